// Entry points of the search subsystem: the criterion option and reset, and the hooks that
// the data-set code reaches the criterion through.
#include "search/services.h"

#include "data/analysis_hooks.h"

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "lang/option_registry.h"
#include "search/criterion.h"
#include "search/likelihood_search.h"
#include "likelihood/likelihood_ancestral_states.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "lang/command_table.h"
#include "trees/tree_condensing.h"
#include "search/search_options.h"
#include "distance/distance_options.h"
#include "distance/distance_settings_report.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "search/constraint_records.h"
#include "search/constraints.h"
#include "search/tree_evaluation.h"
#include "trees/branch_table.h"
#include "trees/tree_distances.h"
#include "trees/tree_filter.h"
#include "trees/tree_rooting.h"
#include "trees/tree_score_cache.h"
#include "search/frequency_distribution.h"
#include "trees/services.h"

namespace {
const char *const kCriterionNames[] = {"parsimony", "likelihood", "distance"};

const char *criterionName(int c) { return kCriterionNames[c >= 0 && c <= 2 ? c : 0]; }
} // namespace

int getCriterion() { return searchOptions.criterion; }

// A changed criterion is announced and its change actions run.
int onCriterionOptionSet(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) applyCriterionChange(true);
  return 0;
}
// Every option back to its factory default; the change actions run when the criterion
// changed.
int resetOptionsToDefaults() {
  int before = getCriterion();
  int rc = resetOptionSet(0, true);
  if (getCriterion() != before) applyCriterionChange(false);
  return rc;
}
int closeScoreDistributionFile() { return 0; }
int closeTreeScoreFile() { return 0; }
char *formatCriterionDescription(char *buffer, int size) {
  copyStringBounded(buffer, criterionName(getCriterion()), static_cast<size_t>(size));
  return buffer;
}

namespace {
// A criterion the data-set code switches to (the data call for it): the change actions run,
// so that scores are compared and printed as the new criterion's; the data code prints its
// own note.
void switchCriterionForData(int criterion) { setCriterion(criterion, true); }

// Branch-length tables print lengths as scores of the criterion.
std::string formatBranchLength(int criterion, int width, int decimals, double value) {
  return formatScoreRealOrInteger(criterion, width, decimals, value).text;
}
std::string formatBranchTableValue(int maxWidth, int decimals, double value) {
  return formatScoreValue(maxWidth, decimals, value).text;
}
// The likelihood columns of the branch table, by the likelihood settings.
int likelihoodBranchColumns() {
  if (likelihoodOptions.clock) return kLikelihoodClockColumns;
  if (likelihoodOptions.userBrLens || likelihoodOptions.UCM) return kLikelihoodLengthsOnly;
  if (likelihoodOptions.zeroLenTest == 2) return kLikelihoodZeroLengthCrude;
  if (likelihoodOptions.zeroLenTest == 1) return kLikelihoodZeroLengthFull;
  return kLikelihoodStandardErrors;
}
void likelihoodBranchValues(const TreeNode *node, double *standardError, double *lnLDifference) {
  *standardError = getBranchLengthSE(node);
  *lnLDifference = getLnLDifference(node);
}
double commonLikelihoodBranchLength() {
  const LikelihoodContext *context = sessionLikelihoodContext();
  return likelihoodOptions.UCM && context && context->globalRateScaler > 0 ? context->globalRateScaler : 0;
}
// describeTrees under likelihood: branch tests kept for the table, the settings summary, the
// score line of each tree.
int prepareLikelihoodDescription(bool branchDetails) {
  // User-defined lengths asked for but not stored: estimate them, or stop (2).
  if (confirmUserBranchLengths() != 0) return 2;
  setBranchTestsRequested(branchDetails || likelihoodOptions.zeroLenTest != 0);
  if (areBranchTestsRequested()) invalidateCachedTreeScore();
  return prepareAnalysis(kLikelihoodCriterion, 0, false) == 0 ? 0 : 1;
}
void printLikelihoodSummary() {
  const LikelihoodContext *context = sessionLikelihoodContext();
  printLikelihoodSettings(context ? context->settings : likelihoodSettingsFromOptions(), context, true,
                          printHooks.print);
}
void printLikelihoodScoreLine(double score) {
  const LikelihoodContext *context = sessionLikelihoodContext();
  int digits = 0, decimals = 0;
  if (context != nullptr)
    getLikelihoodScoreDigits(context->settings.scoreDigits, isSinglePrecision(*context), &digits, &decimals);
  else
    getLikelihoodScoreDigits(likelihoodOptions.scoreDigits, false, &digits, &decimals);
  printHooks.print("\n-Ln likelihood = %.*f\n", decimals, score);
  if (context != nullptr && anyParameterEstimated(*context))
    printHooks.print("(use the '%s' command (or Tree Scores->Likelihood menu command) to see model parameter "
                     "estimates)\n",
                     getCommandNameForHandler(lscoresCommand));
}
void endLikelihoodDescription() {
  setBranchTestsRequested(false);
  setReconstructAncestralStates(false);
  if (LikelihoodContext *context = sessionLikelihoodContext()) stopLikelihoodThreads(*context);
}
int branchLengthDecimals(int criterion) {
  if (criterion == kParsimonyCriterion) return getParsimonyWeightDecimals();
  if (criterion == kDistanceCriterion) return distanceOptions.precision;
  return 5;
}
// The tree filter and sortTrees score trees under the criterion and test constraints.
int prepareFilterScoring() { return prepareAnalysis(kCurrentCriterionCode, 0, false) == 0 ? 0 : 1; }
int scoreFilteredTree(Tree *tree, double *score) { return scoreTreeUnderCriterion(tree, getActiveDataSet(), score); }
std::string formatFilterScore(double score) {
  std::string text = formatScore(0, score).text;
  text.erase(0, text.find_first_not_of(' '));
  return text;
}
// The tree filter and tree generation test trees against the constraint they name.
int findConstraintForTrees(const char *name, bool makeCurrent, const void **constraint, bool *uninformative) {
  const ConstraintDefinition *c = findConstraint(name);
  if (!c) return printHooks.error(711, "Constraint \"%s\" has not been defined.", name);
  const DataSet *ds = getActiveDataSet();
  if (ds && c->ntax != ds->activeTaxonCount)
    return printHooks.error(0, "Constraint \"%s\" was defined for other taxa; define it again.", c->name.c_str());
  if (makeCurrent) setCurrentConstraint(name);
  *constraint = c;
  *uninformative = c->kind != kConstraintConvexity && c->groups.empty();
  return 0;
}
bool treeSatisfiesNamedConstraint(Tree *tree, const void *constraint, bool converse) {
  return treeSatisfiesConstraint(tree, constraintTermsOf(*static_cast<const ConstraintDefinition *>(constraint)),
                                 converse);
}
std::string describeConstraintForTrees(const void *constraint) {
  return describeConstraint(static_cast<const ConstraintDefinition *>(constraint));
}
const std::vector<std::vector<uint64_t>> *constraintGroupsForTrees(const void *constraint) {
  return &static_cast<const ConstraintDefinition *>(constraint)->groups;
}
// Real-valued tree-to-tree distances as a distribution of raw values.
void printDistanceDistribution(const double *values, size_t count, const char *title, int classes) {
  FrequencyDistribution dist = makeRawDistribution();
  for (size_t i = 0; i < count; i++) addScoreToDistribution(dist, values[i]);
  printFrequencyDistribution(dist, title, false, classes, "");
}
void printSortingCriterion() { printCriterionSettings(printHooks.print); }
// The score line of a tree described under the distance criterion, named by the objective.
void printDistanceScoreLine(double score) {
  const std::string text = formatFilterScore(score);
  if (distanceOptions.objective == 1)
    printHooks.print("\nBalanced-minimum-evolution (BME) score = %s\n", text.c_str());
  else if (distanceOptions.objective == 2)
    printHooks.print("\nMinimum-evolution (OLS) score = %s\n", text.c_str());
  else
    printHooks.print("\n%sum-of-squares = %s\n", distanceOptions.power != 0 ? "Weighted s" : "S", text.c_str());
}
const char *parsimonyScoreName() { return parsimonyOptions.goloboff ? "Goloboff fit" : "tree length"; }
} // namespace

void registerSearchHooks() {
  analysisHooks.criterion = getCriterion;
  analysisHooks.setCriterion = switchCriterionForData;
  analysisHooks.describeCriterion = formatCriterionDescription;
  branchTableHooks = {formatBranchLength,     setScoreZeroThreshold,          setScoreExponentThreshold,
                      branchLengthDecimals,   likelihoodBranchColumns,        likelihoodBranchValues,
                      commonLikelihoodBranchLength, formatBranchTableValue};
  treeDistanceHooks.printRealDistribution = printDistanceDistribution;
  treeFilterHooks = {prepareFilterScoring,
                     scoreFilteredTree,
                     compareScores,
                     formatFilterScore,
                     findConstraintForTrees,
                     treeSatisfiesNamedConstraint,
                     describeConstraintForTrees,
                     constraintGroupsForTrees,
                     printSortingCriterion,
                     parsimonyScoreName};
  treeCondensingHooks.optimizeLikelihoodBranchLengths = [](Tree *tree, DataSet *) {
    return scoreTreeForOutputByLikelihood(tree) < 1e37 ? 0 : isInterruptPending() ? 2 : 1;
  };
  treeCondensingHooks.likelihoodMinimumBranchLength = [] {
    const LikelihoodContext *context = sessionLikelihoodContext();
    return context ? getMinimumBranchLength(*context) : 0.0;
  };
  treeIoHooks.criterionNeedsRootedTrees = criterionNeedsRootedTrees;
  treeIoHooks.checkTreeRootingForCriterion = [](bool treesRooted) {
    return checkTreeRootingForCriterion(treesRooted, kCurrentCriterionCode);
  };
  treeIoHooks.evaluateAndRootTree = [](Tree *tree, DataSet *dataSet, int32_t treeNumber, bool reportTies,
                                       bool skipScore) {
    return evaluateAndRootTree(tree, dataSet, treeNumber, reportTies, skipScore, nullptr);
  };
  treeIoHooks.evaluateTreeForDescription = evaluateTreeForDescription;
  treeIoHooks.printDistanceSummary = [](DataSet *dataSet) { printDistanceSettings(true, true, true, dataSet, nullptr); };
  treeIoHooks.printDistanceScoreLine = printDistanceScoreLine;
  treeIoHooks.prepareLikelihoodDescription = prepareLikelihoodDescription;
  treeIoHooks.printLikelihoodSummary = printLikelihoodSummary;
  treeIoHooks.printLikelihoodScoreLine = printLikelihoodScoreLine;
  treeIoHooks.endLikelihoodDescription = endLikelihoodDescription;
  // The probability table of allProbs needs the reconstruction as much as the listings do.
  treeIoHooks.setLikelihoodReconstruction = [](bool on) {
    setReconstructAncestralStates(on || likelihoodOptions.allProbs);
  };
  treeIoHooks.likelihoodNodeStateSource = getLikelihoodNodeStateSource;
  treeIoHooks.printLikelihoodStateProbabilities = [](const Tree *tree, const DataSet *dataSet) {
    printLikelihoodStateProbabilities(sessionLikelihoodContext(), tree, dataSet);
  };
  treeIoHooks.getMLNodeStateSet = getAncestralStateMask;
  treeIoHooks.likelihoodReconstructionProbability = getReconstructionProbability;
  treeRootingHooks.checkRootingSettings = checkRootingSettings;
  setCachedScoreValidity(isCurrentScoreValid);
}
