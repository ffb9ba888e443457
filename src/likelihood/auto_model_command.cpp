// The autoModel command: the candidate nucleotide models fitted to one or more trees in
// memory and ranked by information criteria; the lset command of each criterion's choice is
// printed, and that of the criterion named by the `lset` option is applied. The candidates
// are fitted on copies of the likelihood settings: the user's settings change only by that
// command.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/lset_command.h"
#include "likelihood/model_selection.h"
#include "likelihood/model_tables.h"
#include "likelihood/services.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"

namespace {

// Leaves the interrupt scope and puts the criterion back on every exit.
struct AutoModelScope {
  // Stays -1 until autoModelCommand is about to switch criteria, so a return before that point
  // leaves the criterion alone in the destructor.
  int savedCriterion = -1;
  AutoModelScope() { enterOrLeaveInterruptScope(1); }
  // The scope is the first local of autoModelCommand and so is destroyed last: refused option
  // values have already gone back by the time the criterion is switched. The interrupt scope is
  // left only after that switch, which therefore still runs inside it.
  ~AutoModelScope() {
    clearStatusText();
    if (savedCriterion >= 0) analysisServices().switchCriterion(savedCriterion);
    enterOrLeaveInterruptScope(0);
  }
};

// Writes a chosen model into the lset settings, as typing its command would.
void applyChosenModel(const LikelihoodSettings &s) {
  // Only the fields written below change; every other lset option keeps the user's value. A model
  // field added to LikelihoodSettings must be copied here too, or the applied model would differ
  // from the chosen one.
  LikelihoodOptions &o = likelihoodOptions;
  LikelihoodUserValues &u = likelihoodUserValues;
  o.NST = s.NST;
  o.userTratio = s.userTratio;
  o.estTratio = s.estTratio;
  // The order of both arrays must match the indexes of nucleotideRates and nucleotideClasses: AC,
  // AG, AT, CG, CT, GT. Index 1, for example, writes rAG and cAG.
  double *rates[6] = {&o.rAC, &o.rAG, &o.rAT, &o.rCG, &o.rCT, &o.rGT};
  int32_t *classes[6] = {&o.cAC, &o.cAG, &o.cAT, &o.cCG, &o.cCT, &o.cGT};
  for (size_t i = 0; i < 6; ++i) {
    *rates[i] = s.nucleotideRates[i];
    *classes[i] = s.nucleotideClasses[i];
  }
  o.estRmatrixDna = s.estRmatrixDna;
  u.baseFreqMode = s.baseFreqMode;
  u.baseFreqCount = s.baseFreqCount;
  // The length copied is that of s.baseFreqs, not baseFreqCount, so the destination needs room for
  // the whole source array.
  std::copy(s.baseFreqs.begin(), s.baseFreqs.end(), u.baseFreqs);
  o.rates = s.rates;
  o.userGammaShape = s.userGammaShape;
  o.estGammaShape = s.estGammaShape;
  o.userPInvar = s.userPInvar;
  o.estPInvar = s.estPInvar;
  // Comes after the last field is written, so that nothing computed under the former model is
  // taken as valid for the new one.
  invalidateLikelihoodResults();
  invalidatePatterns(true);
}

// Prints the command of a criterion's choice and, when applying, applies it. 0 or 1.
int printChosenModelCommand(const ModelSelectionRun &run, int32_t position, bool apply) {
  // The position is an index into run.criteria, not a criterion code; the code is looked up from
  // it for the name.
  const ModelCandidate &m = chosenCandidate(run, position);
  const char *criterion = criterionName(run.criteria[static_cast<size_t>(position)]);
  const char *lset = getCommandNameForHandler(lsetCommand);
  if (apply) printHooks.print("\nApplying command to set %s model chosen by %s:\n  %s", m.name.c_str(), criterion, lset);
  else printHooks.print("\nCommand to set %s model chosen by %s would be:\n\n  %s", m.name.c_str(), criterion, lset);
  printHooks.print("\b%s;\n", chosenModelOptions(run, position).c_str());
  if (!apply) return 0;
  applyChosenModel(chosenModelSettings(run, position, likelihoodSettingsFromOptions()));
  // Runs once the options hold the new model; its result becomes the result of the whole command.
  return applyLsetActions("", getActiveDataSet());
}

// Each best[t][c] belongs to trees[t] and run.criteria[c] and pairs a score with a zero-based
// candidate index. The tree list must not be empty, as its last element is read at once.
void printSummary(const ModelSelectionRun &run, const std::vector<uint32_t> &trees,
                  const std::vector<std::vector<std::pair<double, int32_t>>> &best) {
  // The last tree number sets the column width, which relies on the numbers ascending. The minimum
  // of 4 fits the heading "Tree": a last tree 87 gives 4, a last tree 12345 gives 5.
  const int first = std::max(4, static_cast<int>(std::to_string(trees.back()).size()));
  printHooks.print("\nSummary of best scores for each tree:\n\n%*s", first, "");
  for (int32_t c : run.criteria) printHooks.print("    ---------- %4s ---------- ", criterionName(c));
  printHooks.print("\n%-*s", first, "Tree");
  for (size_t c = 0; c < run.criteria.size(); ++c) printHooks.print("%6s %-10s%16s", "#", "Model", "Score ");
  printHooks.print("\n");
  printDashedRule(first + 32 * static_cast<int>(run.criteria.size()), 0);
  for (size_t t = 0; t < trees.size(); ++t) {
    printHooks.print("%*u", first, trees[t]);
    for (size_t c = 0; c < run.criteria.size(); ++c) {
      const auto [value, candidate] = best[t][c];
      const int decimals = run.criteria[c] == kCriterionDT ? 6 : run.decimals;
      char text[64];
      std::snprintf(text, sizeof text, "%.*f", decimals, value);
      // Candidates are shown counting from 1, so index 0 prints as 1. The star needs exact
      // equality with the best score over all trees, so trees that tie exactly are all starred,
      // even where rounded scores merely look equal to others.
      printHooks.print("%6d %-10s%13s%c", candidate + 1, run.candidates[static_cast<size_t>(candidate)].name.c_str(),
                       text, value == run.overallBest[c] ? '*' : ' ');
    }
    printHooks.print("\n");
  }
  printHooks.print("\n   * = best score over all trees\n");
}

int runModelSelection(ModelSelectionRun &run, const std::vector<uint32_t> &trees, bool apply) {
  TimeStamp start;
  stampTimer(&start);
  invalidateLikelihoodResults();
  int rc = prepareAnalysis(kLikelihoodCriterion, 0, false);
  if (rc != 0) return rc;
  // Counted once, after the preparation has succeeded, and used for every tree, so the criteria of
  // different trees rest on the same sample size.
  run.sampleSize = countIncludedChars(run.dataSet, 0);
  std::vector<std::vector<std::pair<double, int32_t>>> best;
  for (uint32_t number : trees) {
    printHooks.print("\nEvaluating models for tree %u:\n", number);
    // Each tree is loaded into the same run.tree, replacing the one before.
    loadTreeFromBuffer(getTreeBuffer(nullptr), number, run.tree);
    rc = evaluateCandidateModels(run, run.sampleSize, likelihoodOptions.autoModelShowModelScores != 0,
                                 likelihoodOptions.autoModelShowParamEst != 0, true);
    if (rc != 0) return rc;
    std::vector<std::pair<double, int32_t>> row;
    // The tree's results are copied out now because the run's treeBest fields serve the next tree
    // as well.
    for (size_t c = 0; c < run.criteria.size(); ++c) row.emplace_back(run.treeBest[c], run.treeBestCandidate[c]);
    best.push_back(row);
  }
  if (run.context) stopLikelihoodThreads(*run.context);
  if (trees.size() > 1) printSummary(run, trees, best);
  // The criterion to be applied is held back so that its command comes last. With lsetCriterion at
  // -1 no position matches, and every criterion gets a "would be" command.
  for (size_t c = 0; c < run.criteria.size(); ++c)
    if (static_cast<int32_t>(c) != run.lsetCriterion) printChosenModelCommand(run, static_cast<int32_t>(c), false);
  if (run.lsetCriterion >= 0) rc = printChosenModelCommand(run, run.lsetCriterion, apply);
  TimeStamp end;
  stampTimer(&end);
  printHooks.print("\n");
  printTimeUsed(&start, &end, 0, " for model selection", nullptr);
  return rc;
}

} // namespace

int autoModelCommand() {
  AutoModelScope scope;
  DataSet *ds = modelSelectionDataSet();
  if (ds == nullptr) return 1;
  if (requireIncludedCharacters(ds) != 0) return 1;
  // Read before the command's own options are parsed; it serves the partition check here and later
  // becomes the starting point of the candidates' settings.
  const LikelihoodSettings user = likelihoodSettingsFromOptions();
  if (!user.modelPartition.empty())
    return printHooks.error(0, "Automated model selection is currently limited to unpartitioned models, but a model "
                               "partition is now in effect.\tNote that automated partitioning (Autopartition "
                               "command) also does model selection.  You can issue the command '%s %s=none' to turn "
                               "off model partitioning.",
                            getCommandNameForHandler(lsetCommand), "mpartition");
  // The candidates are nucleotide models.
  if (!isNucleotideDataType(ds->dataType))
    return printHooks.error(0, "Automated model selection is available for nucleotide data only.\tThe candidate "
                               "models are the nucleotide substitution models; choose a model for these data with "
                               "the '%s' command.",
                            getCommandNameForHandler(lsetCommand));
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  // Without a tree buffer the trees count as unrooted, which asks for three taxa instead of two.
  const bool rooted = buffer && areTreesRooted(buffer);
  if (requireMinTaxa(rooted ? 2 : 3, "Automated model-selection for ", rooted ? "rooted tree(s) " : "unrooted tree(s) ") !=
      0)
    return 1;
  // A command refused after its options are read leaves them as they were.
  OptionSettingsSnapshot settings(kAutoModelOptions);
  // Zero ends the command just as a negative result does; only a positive one goes on to the
  // analysis.
  if (parseCommandOptions(kAutoModelOptions, nullptr, nullptr) <= 0) return 1;

  Set *selection = nullptr;
  if (makeTreeSelection(&likelihoodOptions.autoModelTrees, &selection, false) != 0) return 1;
  std::vector<uint32_t> trees;
  SetIterator it;
  // Set members count from 0 and tree numbers from 1: member 0 is tree 1.
  for (uint32_t t = firstSetMember(selection, &it); t != kNoSetMember; t = nextSetMember(&it)) trees.push_back(t + 1);
  freeSet(selection);
  if (trees.empty()) return printHooks.error(0, "No trees are selected.");

  const LikelihoodOptions &o = likelihoodOptions;
  // Without constant characters the likelihoods are conditioned on variability, which allows
  // no invariable sites: the +I candidates are refused here, before any is fitted, naming the
  // options that leave them out (not the pinvar setting the candidates themselves would set).
  if ((o.modSelInvarSites || o.modSelIplusG) && initDataFlags(ds) == 0 && isConditionedOnVariability(ds, o.condVar))
    return printHooks.error(0, "Models with invariable sites cannot be fitted when likelihoods are conditioned on "
                               "character variability (no constant characters are present).\tUse the options "
                               "'%s=no' and '%s=no' to leave them out, or the command \"%s %s=no;\" to turn the "
                               "conditioning off.",
                            "invarSites", "IplusG", getCommandNameForHandler(lsetCommand), "condVar");
  std::vector<int32_t> variants;
  if (o.modSelEqualRates) variants.push_back(kEqualRates);
  if (o.modSelInvarSites) variants.push_back(kInvariable);
  if (o.modSelGammaRates) variants.push_back(kGamma);
  if (o.modSelIplusG) variants.push_back(kInvariableGamma);
  std::vector<int32_t> criteria;
  if (o.autoModelAIC) criteria.push_back(kCriterionAIC);
  if (o.autoModelAICc) criteria.push_back(kCriterionAICc);
  if (o.autoModelBIC) criteria.push_back(kCriterionBIC);
  if (o.autoModelDT) criteria.push_back(kCriterionDT);
  // "no" gives -1, AIC 0 and DT 3. The number counts keywords, not entries of the criteria list:
  // with AIC switched off, BIC still gives 2.
  const int32_t lsetCriterion = o.autoModelLset - 1;  // keywords "no", "AIC", "AICc", "BIC", "DT"

  ModelSelectionRun run;
  run.dataSet = ds;
  // The selected trees are loaded into this working tree, so its former contents are lost once the
  // fitting starts.
  run.tree = getWorkingTree();
  if (run.tree == nullptr) return 1;
  if (setupModelSelectionRun(run, o.autoModelModelset, variants, criteria, lsetCriterion) != 0) return 1;
  // The setup is the last step that can refuse the options. From here on the typed values stay,
  // even if the fitting fails; any return above puts the old ones back.
  settings.keep();
  // A copy, so the adjustments below do not reach likelihoodOptions.
  run.settings = user;
  run.settings.userBrLens = 0;  // every candidate optimises the branch lengths
  run.settings.estRateScaler = 0;
  run.estimateFreqs = o.autoModelStateFreq == 0;  // keywords "estimate", "empirical"
  run.penTopology = o.autoModelPenTopology != 0;

  const int current = currentCriterion();
  if (current != kLikelihoodCriterion) {
    // Stored before the switch, so that the scope's destructor puts the user's criterion back on
    // every later exit. When likelihood is already current, nothing is stored or switched.
    scope.savedCriterion = current;
    analysisServices().switchCriterion(kLikelihoodCriterion);
  }
  // One step per tree and candidate: 3 trees with 20 candidates make 60. The candidates must
  // therefore be set up first.
  run.meter = newProgress(static_cast<uint32_t>(trees.size() * run.candidates.size()), 32, "Automated model selection");
  // The former level is put back below whatever the run returns, so no return may be added in
  // between.
  const int savedLevel = setStopConfirmLevel(-2);
  const int rc = runModelSelection(run, trees, o.autoModelLset != 0);
  setStopConfirmLevel(savedLevel);
  freeProgress(run.meter);
  run.meter = nullptr;
  return rc;
}
