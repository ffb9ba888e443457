// What tree input, output, rooting, condensing, filtering and description ask of the
// optimality criterion in force: scoring and rooting a tree, its branch lengths, how scores
// and lengths print, the criterion's settings summary and reconstructed states, and the
// constraints trees are tested against. The search layer, which owns the criterion, installs
// its implementation at start-up and dispatches to parsimony, likelihood and distance itself;
// the trees layer's own one stands in until then (no scoring, plain numbers, no constraints).
// It extends what the data-set code asks (the trees held on a data set are answered here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/analysis_services.h"

struct DataSet;
struct NodeStateSource;
struct Set;
struct Tree;
struct TreeNode;

class TreeCriterion : public AnalysisServices {
 public:
  // The trees of the data set, and clearing the trees in memory.
  uint32_t treeCount(const DataSet *dataSet) const override;
  bool treeFilterActive() const override;
  void clearTrees() override;
  int pruneTrees(DataSet *dataSet, const Set *deleted, bool condense) override;

  // ---- scoring and rooting trees for output
  // Whether trees are scored here at all; the operations of this group serve only then.
  virtual bool scoresTrees() const { return false; }
  // Whether the criterion and its settings call for rooted trees.
  virtual bool needsRootedTrees() const { return false; }
  // Whether the criterion accepts trees so rooted: 0, or 1 after a reported error.
  virtual int checkTreeRooting(bool) { return 0; }
  // Scores the tree under the criterion (unless skipScore), gives its branches the criterion's
  // lengths and roots it for output; reportTies lists equally good root places. 0, 1 after a
  // reported error, 2 interrupted.
  virtual int evaluateAndRootTree(Tree *, DataSet *, int32_t /*treeNumber*/, bool /*reportTies*/,
                                  bool /*skipScore*/) {
    return 1;
  }
  // The same for a tree description: ties reported, the criterion's per-tree records (the
  // least and greatest possible lengths) made valid first; 1 also when no score was kept.
  virtual int evaluateTreeForDescription(Tree *, DataSet *, int32_t /*treeNumber*/, bool /*skipScore*/) { return 1; }
  // The criterion's check of the rooting and optimization settings before trees are rooted or
  // described (willScore: they will be scored): 0 go on, negative when the user refused a
  // needed change.
  virtual int checkRootingSettings(bool /*willScore*/, DataSet *) { return 0; }
  // Lundberg rooting: the branch where the ancestor joins the tree most cheaply, recorded as
  // tree->rootBranch (lower, upper); 0, or 1 after a reported error.
  virtual bool rootsByAncestor() const { return false; }
  virtual int locateLundbergRoot(Tree *, DataSet *, bool /*reportTies*/) { return 1; }
  // A valid score of a tree (a fit may be negative): by default any strictly between -1e37
  // and 1e37.
  virtual bool isValidScore(double score) const;

  // ---- branch lengths under a criterion (0 parsimony, 1 likelihood, 2 distance)
  virtual bool givesBranchLengths(int /*criterion*/) const { return false; }
  // Gives the tree the branch lengths of the criterion in force, left in its nodes: 0, 1 after
  // a reported error, 2 interrupted.
  virtual int fitBranchLengths(Tree *, DataSet *) { return 1; }
  // Under parsimony, keep (by node slot) gets 1 for every internal branch below the start node
  // that has positive length under the collapse rule; 0, or 1 after a reported error.
  virtual int markPositiveBranches(Tree *, DataSet *, int /*rule*/, std::vector<uint8_t> * /*keep*/) { return 1; }
  // The smallest branch length the settings of the criterion in force allow.
  virtual double minimumBranchLength() const { return 0; }

  // ---- how scores and lengths print
  // A length of the criterion in width characters with the decimals (plain fixed decimals by
  // default).
  virtual std::string formatLength(int criterion, int width, int decimals, double value) const;
  // The thresholds below which a printed score is 0, and above which it takes an exponent; 0
  // restores the default. Each returns the previous one.
  virtual double setZeroThreshold(double) { return 0; }
  virtual double setExponentThreshold(double) { return 0; }
  // The decimals of the criterion's lengths.
  virtual int lengthDecimals(int /*criterion*/) const { return 5; }
  // The extra columns of the branch table under the criterion of tree models (a
  // LikelihoodBranchColumns value), a node's standard error (negative: none) and the -lnL
  // difference of its branch at zero length, and the common branch length of a model that
  // gives every branch one (0: none).
  virtual int branchTableColumns() const { return 0; }
  virtual void branchStatistics(const TreeNode *, double * /*standardError*/, double * /*lnLDifference*/) const {}
  virtual double commonBranchLength() const { return 0; }
  // A value in at most maxWidth characters with the decimals (standard errors).
  virtual std::string formatValue(int maxWidth, int decimals, double value) const;
  // Scores of the criterion in force: -1 when a is better, 0 equal, 1 worse (by default equal
  // within a relative 1e-9); and their printed form.
  virtual int compareScores(double a, double b) const;
  virtual std::string formatScore(double score) const;
  // What a length score measures ("tree length", "Goloboff fit"), for sortTrees' report.
  virtual const char *lengthScoreName() const { return "tree length"; }
  // The criterion and its settings, as searches print them.
  virtual void printSettings() {}
  // The frequency distribution of real values (no moments), as the score distributions print.
  virtual void printValueDistribution(const double *, size_t, const char * /*title*/, int /*classes*/) {}

  // ---- trees scored one by one (the filter and sortTrees)
  // The data made ready for scoring: 0, or 1 after a reported error.
  virtual int prepareTreeScoring() { return 0; }
  virtual int scoreTree(Tree *, double * /*score*/) { return 1; }

  // ---- describing trees under a criterion other than parsimony (the criterion in force)
  // Whether trees can be described so (criterion 1 or 2).
  virtual bool describesTrees(int /*criterion*/) const { return false; }
  // The states are reconstructed while trees are scored, or no longer are.
  virtual void reconstructStates(bool) {}
  // The description prepared (branchDetails: the branch tests the table shows): 0 ok, 1 after
  // an error, 2 the user declined to estimate missing user-defined lengths.
  virtual int beginDescription(bool /*branchDetails*/) { return 0; }
  // The settings summary heading the description, and the score line of a described tree.
  virtual void printDescriptionSettings(DataSet *) {}
  virtual void printDescribedScore(double) {}
  // Ends a description or reconstruction begun (see DescriptionScope).
  virtual void endDescription() {}

  // ---- the states the criterion reconstructed on the tree last scored
  // Its internal nodes and states (null when none is valid); a character's state mask at a
  // node (-1 when none); the probability of a character's data with its reconstructed states
  // and that of its pattern (-1 when there is none, 1 for a joint reconstruction, 0 for a
  // marginal one); the probabilities of the states of a described tree, when kept (or the
  // note of a model that cannot give them).
  virtual const NodeStateSource *criterionNodeStates(const DataSet *) const { return nullptr; }
  virtual int64_t criterionStateSet(const DataSet *, int32_t /*node*/, uint32_t /*character*/) const { return -1; }
  virtual int reconstructionProbability(const DataSet *, uint32_t /*character*/, double * /*reconstruction*/,
                                        double * /*pattern*/) const {
    return -1;
  }
  virtual void printStateProbabilities(const Tree *, const DataSet *) const {}

  // ---- the constraints trees are tested against
  virtual bool testsConstraints() const { return false; }
  // Whether a constraint of this name is defined (true where no constraints are kept).
  virtual bool isConstraintDefined(const char * /*name*/) const { return true; }
  // The constraint of this name, made current with makeCurrent (uninformative: every tree
  // satisfies it); 0, or 1 after a reported error (unknown name, defined for other taxa).
  virtual int findConstraint(const char * /*name*/, bool /*makeCurrent*/, const void ** /*constraint*/,
                             bool * /*uninformative*/) {
    return 1;
  }
  // Whether the tree (polytomies and missing taxa allowed) satisfies the constraint; with
  // converse, whether it does not.
  virtual bool treeSatisfiesConstraint(Tree *, const void * /*constraint*/, bool /*converse*/) { return true; }
  // "constraint-tree \"name\"" or "convexity constraint \"name\"...", as settings print it.
  virtual std::string describeConstraint(const void *) const { return ""; }
  // Its groups (or partition subsets) over the taxa in use.
  virtual const std::vector<std::vector<uint64_t>> *constraintGroups(const void *) const { return nullptr; }
};

// The criterion in force: the one installed, else the trees layer's own.
TreeCriterion &treeCriterion();
// Installs the criterion of the layer above, for the data-set code too; null brings back the
// trees layer's own.
void setTreeCriterion(TreeCriterion *criterion);

// Ends a description or reconstruction, once begun, on every way out of a command.
struct DescriptionScope {
  bool on = false;
  ~DescriptionScope() {
    if (on) treeCriterion().endDescription();
  }
};
