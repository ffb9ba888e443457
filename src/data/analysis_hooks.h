// What the data-set code asks of the analyses above it: the criterion in force, the trees
// in memory, and the analysis records to forget when the data change. Each analysis
// subsystem fills in its entries at start-up (its register function, called by the
// program); until then every entry acts as if that subsystem held nothing, so the data-set
// code also runs alone in its tests.
#pragma once

#include <cstdint>

struct DataSet;
struct DistanceMatrix;
struct NamedSet;
struct NodeStateSource;
struct OptionDescriptor;

struct AnalysisHooks {
  // Search: the optimality criterion (0 parsimony, 1 likelihood, 2 distance).
  int (*criterion)();
  void (*setCriterion)(int criterion);
  char *(*describeCriterion)(char *buffer, int size);  // name and main setting
  // Trees: the tree buffer of a data set, and its release with a record that is freed.
  uint32_t (*treeCount)(const DataSet *dataSet);
  void (*releaseTrees)(DataSet *dataSet);
  void (*resetTrees)(int keepAgreementSets, int keepTreeNumber);
  void (*setTreesSaved)(bool saved);
  void (*freeAgreementSets)();
  // Scores of trees to forget: the cached score (search), then the likelihood estimates.
  void (*treeScoreChanged)();
  void (*likelihoodEstimatesChanged)();
  // Parsimony: the per-character state counts of its packed data; null when none.
  const uint8_t *(*parsimonyStateCounts)(const DataSet *dataSet);
  // Parsimony: its packed data of a record, released with a record that is freed.
  void (*releaseParsimonyData)(DataSet *dataSet);
  // Parsimony: the preparation of its packed data for an analysis under the (resolved)
  // criterion, the first phase alone for setupOnly; 0 ok, 1 after a reported error.
  int (*prepareParsimony)(DataSet *dataSet, int criterion, bool setupOnly);
  // Parsimony: the internal nodes and state sets of the tree last reconstructed on the data
  // set, which the matrix display and the ancestral-sequence writer show; null when none.
  const NodeStateSource *(*nodeStateSource)(const DataSet *dataSet);
  // Parsimony: the weighted least number of steps between the cells of two active taxa over
  // its prepared data (asymmetric costs taken the cheaper way); null when parsimony is absent.
  double (*parsimonyPairDistance)(const DataSet *dataSet, uint32_t taxonA, uint32_t taxonB);
  // Distance: computed matrices to drop, and the reactions to new character types, to the
  // characters of a DATA or CHARACTERS block just installed, and to a user matrix read from a
  // DISTANCES block.
  void (*freeComputedDistances)();
  void (*characterTypesChanged)();
  void (*charactersInstalled)(const DataSet *dataSet);
  void (*userDistancesRead)();
  // Distance: the scoring state of the distance criterion made from the matrix of the active
  // taxa under the current settings; 0 ok, 1 after a reported error, 2 interrupted.
  int (*prepareDistanceScoring)(DataSet *dataSet);
  // Likelihood: the maximum-likelihood distances of the active taxa into the matrix (the
  // distance measure ML); 0, 1 after a reported error, 2 interrupted.
  int (*likelihoodDistances)(DataSet *dataSet, DistanceMatrix &matrix);
  // Likelihood: site patterns to discard, and the models an analysis needs (0 ok).
  void (*patternsChanged)(bool freeSets);
  int (*prepareModels)(int criterion, bool setupOnly);
  // Likelihood: a named set about to be freed, which its settings and models may name.
  void (*namedSetReleased)(const NamedSet *set);
  // Species trees: the quartets hung on a data set.
  void (*freeQuartetData)(DataSet *dataSet);
  // The program: the release of a data set with every analysis record hung on it, and the
  // settings that hold scores of the released data.
  void (*releaseDataSet)(DataSet *dataSet, bool keepTaxa, bool keepModels, bool freeRecord);
  void (*clearScoreValuedOptions)();
};

extern AnalysisHooks analysisHooks;

// Every entry back to its stand-alone default (for tests).
void resetAnalysisHooks();

// The criterion in force, through the hook.
int currentCriterion();

// Value hooks that the option tables of every analysis share.
int invalidatePreparedDataOnChange(OptionDescriptor *option);
int invalidateTreeScoresOnChange(OptionDescriptor *option);
