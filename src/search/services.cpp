// Entry points of the search subsystem: the criterion option and reset, the criterion the
// data-set and tree code ask for scores, lengths and settings (dispatched here to parsimony,
// likelihood and distance), and the search listeners to the data-set code's events.
#include "search/services.h"

#include <climits>

#include "data/data_events.h"

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "lang/option_registry.h"
#include "search/criterion.h"
#include "search/likelihood_search.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/likelihood_ancestral_states.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/lscores_command.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/services.h"
#include "likelihood/model.h"
#include "lang/command_table.h"
#include "search/search_options.h"
#include "distance/distance_options.h"
#include "distance/distance_settings_report.h"
#include "parsimony/parsimony_events.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/lundberg_rooting.h"
#include "parsimony/node_states.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/services.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/zero_length_branches.h"
#include "distance/distance_tree_score.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "search/constraint_records.h"
#include "search/constraints.h"
#include "search/tree_evaluation.h"
#include "trees/branch_table.h"
#include "trees/tree_criterion.h"
#include "trees/tree_score_cache.h"
#include "search/frequency_distribution.h"
#include "trees/services.h"

namespace {
const char *const kCriterionNames[] = {"parsimony", "likelihood", "distance"};

const char *criterionName(int c) { return kCriterionNames[c >= 0 && c <= 2 ? c : 0]; }
} // namespace

int getCriterion() { return searchOptions.criterion; }

// A changed criterion is announced and its change actions run. The scores the user gave under
// the former criterion mean nothing under the new one; the commands that switch the criterion
// for their own run (pscores, lscores) leave them alone.
int onCriterionOptionSet(OptionDescriptor *option) {
  if (!hasOptionValueChanged(option)) return 0;
  applyCriterionChange(true);
  clearScoreValuedOptions();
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
namespace {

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
  const bool single = context != nullptr && isSinglePrecision(*context);
  getLikelihoodScoreDigits(context != nullptr ? context->settings.scoreDigits : likelihoodOptions.scoreDigits, single,
                           &digits, &decimals);
  // Digits set by scoreDigits leave the decimals open: those that many digits give this score
  // (taken as they stand they asked printf for two thousand million decimals).
  if (decimals == INT_MAX) decimals = getLikelihoodDecimals(digits, score, single);
  // A likelihood of zero is shown as lscores shows it, not as the value that stands for it.
  if (score >= kInfiniteLikelihoodScore) {
    printHooks.print("\n-Ln likelihood = -\n");
    printZeroLikelihoodNote();
  } else {
    printHooks.print("\n-Ln likelihood = %.*f\n", decimals, score);
  }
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

// The criterion as the data-set and tree code ask for it.
class SearchCriterion final : public TreeCriterion {
 public:
  int criterion() const override { return getCriterion(); }
  // A criterion the data call for: the change actions run, so that scores are compared and
  // printed as the new criterion's.
  void switchCriterion(int criterion) override { setCriterion(criterion, true); }
  std::string describeCriterion() const override { return criterionName(getCriterion()); }

  const uint8_t *stateCounts(const DataSet *dataSet) const override { return getParsimonyStateCounts(dataSet); }
  const NodeStateSource *reconstructedStates(const DataSet *dataSet) const override {
    return getKeptNodeStates(dataSet);
  }
  bool countsSteps() const override { return true; }
  int prepareStepCounting(DataSet *dataSet) override {
    return prepareParsimonyForAnalysis(dataSet, kParsimonyCriterion, false);
  }
  double stepsBetween(const DataSet *dataSet, uint32_t a, uint32_t b) const override {
    return computeParsimonyDistance(dataSet, a, b, true);
  }
  bool fitsPairLengths() const override { return true; }
  int fitPairLengths(DataSet *dataSet, DistanceMatrix &matrix) override {
    return computeSessionLikelihoodDistances(dataSet, matrix);
  }
  void printPairLengthSettings(PrintFunction print) override {
    const LikelihoodContext *context = sessionLikelihoodContext();
    // Pair lengths are fitted under the continuous gamma.
    printLikelihoodSettings(context ? context->settings : likelihoodSettingsFromOptions(), context, true, print, true);
  }

  bool scoresTrees() const override { return true; }
  bool needsRootedTrees() const override { return criterionNeedsRootedTrees(); }
  int checkTreeRooting(bool treesRooted) override {
    return checkTreeRootingForCriterion(treesRooted, kCurrentCriterionCode);
  }
  int evaluateAndRootTree(Tree *tree, DataSet *dataSet, int32_t treeNumber, bool reportTies,
                          bool skipScore) override {
    return ::evaluateAndRootTree(tree, dataSet, treeNumber, reportTies, skipScore, nullptr);
  }
  int evaluateTreeForDescription(Tree *tree, DataSet *dataSet, int32_t treeNumber, bool skipScore) override {
    return ::evaluateTreeForDescription(tree, dataSet, treeNumber, skipScore);
  }
  int checkRootingSettings(bool willScore, DataSet *dataSet) override {
    return ::checkRootingSettings(willScore, dataSet);
  }
  bool rootsByAncestor() const override { return true; }
  int locateLundbergRoot(Tree *tree, DataSet *dataSet, bool reportTies) override {
    return ::locateLundbergRoot(tree, dataSet, reportTies);
  }
  bool isValidScore(double score) const override { return isCurrentScoreValid(score); }

  bool givesBranchLengths(int) const override { return true; }
  // Under likelihood the tree is scored with its optimised lengths; under distances its
  // lengths are fitted to the matrix.
  int fitBranchLengths(Tree *tree, DataSet *dataSet) override {
    if (getCriterion() == kLikelihoodCriterion)
      return scoreTreeForOutputByLikelihood(tree) < 1e37 ? 0 : isInterruptPending() ? 2 : 1;
    if (getCriterion() == kDistanceCriterion) {
      double score = 0;
      return scoreTreeByDistanceForOutput(tree, dataSet, &score);
    }
    return 1;
  }
  int markPositiveBranches(Tree *tree, DataSet *dataSet, int rule, std::vector<uint8_t> *keep) override {
    return markPositiveParsimonyBranches(tree, dataSet, rule, keep);
  }
  double minimumBranchLength() const override {
    const LikelihoodContext *context = sessionLikelihoodContext();
    return context ? getMinimumBranchLength(*context) : 0.0;
  }

  std::string formatLength(int criterion, int width, int decimals, double value) const override {
    return formatBranchLength(criterion, width, decimals, value);
  }
  double setZeroThreshold(double value) override { return setScoreZeroThreshold(value); }
  double setExponentThreshold(double value) override { return setScoreExponentThreshold(value); }
  int lengthDecimals(int criterion) const override { return branchLengthDecimals(criterion); }
  int branchTableColumns() const override { return likelihoodBranchColumns(); }
  void branchStatistics(const TreeNode *node, double *standardError, double *lnLDifference) const override {
    likelihoodBranchValues(node, standardError, lnLDifference);
  }
  double commonBranchLength() const override { return commonLikelihoodBranchLength(); }
  std::string formatValue(int maxWidth, int decimals, double value) const override {
    return formatBranchTableValue(maxWidth, decimals, value);
  }
  int compareScores(double a, double b) const override { return ::compareScores(a, b); }
  std::string formatScore(double score) const override { return formatFilterScore(score); }
  const char *lengthScoreName() const override { return parsimonyScoreName(); }
  void printSettings() override { printSortingCriterion(); }
  void printValueDistribution(const double *values, size_t count, const char *title, int classes) override {
    printDistanceDistribution(values, count, title, classes);
  }

  int prepareTreeScoring() override { return prepareFilterScoring(); }
  int scoreTree(Tree *tree, double *score) override { return scoreFilteredTree(tree, score); }

  // Trees are described here under likelihood and distances (parsimony describes its own).
  bool describesTrees(int criterion) const override {
    return criterion == kLikelihoodCriterion || criterion == kDistanceCriterion;
  }
  // The probability table of allProbs needs the reconstruction as much as the listings do.
  void reconstructStates(bool on) override {
    if (getCriterion() == kLikelihoodCriterion) setReconstructAncestralStates(on || likelihoodOptions.allProbs);
  }
  int beginDescription(bool branchDetails) override {
    return getCriterion() == kLikelihoodCriterion ? prepareLikelihoodDescription(branchDetails) : 0;
  }
  void printDescriptionSettings(DataSet *dataSet) override {
    if (getCriterion() == kDistanceCriterion) printDistanceSettings(true, true, true, dataSet, nullptr);
    if (getCriterion() == kLikelihoodCriterion) printLikelihoodSummary();
  }
  void printDescribedScore(double score) override {
    if (getCriterion() == kDistanceCriterion) printDistanceScoreLine(score);
    if (getCriterion() == kLikelihoodCriterion) printLikelihoodScoreLine(score);
  }
  void endDescription() override { endLikelihoodDescription(); }

  const NodeStateSource *criterionNodeStates(const DataSet *dataSet) const override {
    return getLikelihoodNodeStateSource(dataSet);
  }
  int64_t criterionStateSet(const DataSet *dataSet, int32_t node, uint32_t character) const override {
    return getAncestralStateMask(dataSet, node, character);
  }
  int reconstructionProbability(const DataSet *dataSet, uint32_t character, double *reconstruction,
                                double *pattern) const override {
    return getReconstructionProbability(dataSet, character, reconstruction, pattern);
  }
  void printStateProbabilities(const Tree *tree, const DataSet *dataSet) const override {
    printLikelihoodStateProbabilities(sessionLikelihoodContext(), tree, dataSet);
  }

  bool testsConstraints() const override { return true; }
  bool isConstraintDefined(const char *name) const override { return ::findConstraint(name) != nullptr; }
  int findConstraint(const char *name, bool makeCurrent, const void **constraint, bool *uninformative) override {
    return findConstraintForTrees(name, makeCurrent, constraint, uninformative);
  }
  bool treeSatisfiesConstraint(Tree *tree, const void *constraint, bool converse) override {
    return treeSatisfiesNamedConstraint(tree, constraint, converse);
  }
  std::string describeConstraint(const void *constraint) const override {
    return describeConstraintForTrees(constraint);
  }
  const std::vector<std::vector<uint64_t>> *constraintGroups(const void *constraint) const override {
    return constraintGroupsForTrees(constraint);
  }
};

} // namespace

void resetSearchState() {
  resetParsimonyState();
  freeAllConstraints();
}

void registerSearchListeners() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  static SearchCriterion criterion;
  setTreeCriterion(&criterion);
  DataEvents &events = dataEvents();
  events.taxaReleasing.add([](DataSet *) { freeAllConstraints(); });
  // Limits that are scores of the former characters go.
  events.characterBlockStarting.add([] { clearScoreValuedOptions(); });
  // So do limits that are scores under the former parsimony weighting.
  parsimonyEvents().weightingChanged.add([] { clearScoreValuedOptions(); });
}
