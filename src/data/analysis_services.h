// What the data-set code asks of the analysis in force: the optimality criterion, the trees
// held on a data set, and what the criterion's prepared data tell (state counts, the states
// last reconstructed, steps between taxa, lengths between taxa fitted under a model). The
// layers above install their answers at start-up (the trees layer's, extended by the search
// layer's); until then the stand-alone answers hold (the criterion kept here, no trees, no
// prepared data), so the data-set code also runs alone.
#pragma once

#include <cstdint>
#include <string>

#include "core/print_hooks.h"

struct DataSet;
struct DistanceMatrix;
struct Set;
struct NodeStateSource;

// The optimality criteria, as criterion() gives them and prepareAnalysis takes them.
constexpr int kParsimonyCriterion = 0, kLikelihoodCriterion = 1, kDistanceCriterion = 2;

class AnalysisServices {
 public:
  AnalysisServices() = default;
  AnalysisServices(const AnalysisServices &) = delete;
  AnalysisServices &operator=(const AnalysisServices &) = delete;
  virtual ~AnalysisServices() = default;

  // The optimality criterion in force: 0 parsimony, 1 likelihood, 2 distance.
  virtual int criterion() const { return criterion_; }
  // Switches to a criterion that the data call for: its change actions run, so that scores are
  // compared and printed as the new criterion's (the data-set code prints its own note).
  virtual void switchCriterion(int criterion) { criterion_ = criterion; }
  // The criterion's name and main setting, as the character-status summary shows them.
  virtual std::string describeCriterion() const;

  // How many trees are held on the data set, and the clearing of the trees in memory.
  virtual uint32_t treeCount(const DataSet *) const { return 0; }
  // Whether a tree filter is in effect.
  virtual bool treeFilterActive() const { return false; }
  virtual void clearTrees() {}
  // Removes the taxa of deleted (a set over all taxa) from every tree held on the data set,
  // while its maps still give the taxa active before: trees left with too few taxa go,
  // identical trees are merged (their weights added) when condense is set, and the counts are
  // printed. 0; 1 after a reported failure, with the trees as they were.
  virtual int pruneTrees(DataSet *, const Set * /*deleted*/, bool /*condense*/) { return 0; }

  // The per-character state counts of the data as the criterion packed them; null when none.
  virtual const uint8_t *stateCounts(const DataSet *) const { return nullptr; }
  // The internal nodes and state sets of the tree last reconstructed on the data set, which
  // the matrix display and the ancestral-sequence writer show; null when none.
  virtual const NodeStateSource *reconstructedStates(const DataSet *) const { return nullptr; }

  // Steps between taxa, for the distances that count character differences: whether they can
  // be counted; the data packed for the count (0, or 1 after a reported error); the weighted
  // least number of steps between the cells of two active taxa (asymmetric costs taken the
  // cheaper way).
  virtual bool countsSteps() const { return false; }
  virtual int prepareStepCounting(DataSet *) { return 0; }
  virtual double stepsBetween(const DataSet *, uint32_t, uint32_t) const { return 0; }

  // Lengths between taxa fitted under a substitution model, for the distances estimated by
  // maximum likelihood: whether they can be fitted; the matrix of the active taxa (sized for
  // them) with, for every pair, the branch length of the most likely tree of the two taxa
  // under the model of the likelihood settings, pairs without a shared site stored as negative
  // zero and counted, the largest length, none above 9. 0; 1 after a reported error; 2 when
  // the user interrupted.
  virtual bool fitsPairLengths() const { return false; }
  virtual int fitPairLengths(DataSet *, DistanceMatrix &) { return 1; }
  // The settings those lengths are fitted under (the model), printed through print, for the
  // report of the distance settings.
  virtual void printPairLengthSettings(PrintFunction) {}

 private:
  int criterion_ = 0;
};

// The services in force: those installed, else the stand-alone ones.
AnalysisServices &analysisServices();
// Installs the services of the layers above; null brings back fresh stand-alone services
// (the criterion back to parsimony).
void setAnalysisServices(AnalysisServices *services);

// The criterion in force (analysisServices().criterion()).
int currentCriterion();
