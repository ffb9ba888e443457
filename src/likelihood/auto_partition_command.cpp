// The autoPartition command: the subsets of a character partition grouped into blocks with
// models of their own, the grouping judged by an information criterion on tree 1; with `lset`
// the best scheme is installed as the model partition "autopart" with one named model per
// block. The search runs on copies of the likelihood settings: nothing else of the user's
// settings changes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/partitioned_list.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/string_utils.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/command_table.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/lset_command.h"
#include "likelihood/model.h"
#include "likelihood/partition_selection.h"
#include "likelihood/services.h"
#include "likelihood/model_selection.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

namespace {

struct AutoPartitionScope {
  int savedCriterion = -1;
  Set *excluded = nullptr;
  ProgressMeter *meter = nullptr;
  AutoPartitionScope() { enterOrLeaveInterruptScope(1); }
  ~AutoPartitionScope() {
    clearStatusText();
    freeProgress(meter);
    freeSet(excluded);
    if (savedCriterion >= 0) analysisServices().switchCriterion(savedCriterion);
    enterOrLeaveInterruptScope(0);
  }
};

// The best scheme as the model partition "autopart" of the settings, with a named model
// "block%d" per block, by the block's row as the best-scheme table shows it. 0 or 1.
int installBestScheme(PartitionSearch &search) {
  const std::vector<const BlockFit *> fits = bestSchemeFits(search);
  NamedSet *set = newNamedPartitionSet("autopart", kModelPartitionKind, static_cast<uint32_t>(fits.size()));
  Partition *p = set ? getSetPartition(set) : nullptr;
  if (p == nullptr || p->subsets == nullptr)
    return printHooks.error(0, "Memory allocation failed while installing the partition.");
  const LikelihoodSettings base = likelihoodSettingsFromOptions();
  for (size_t b = 0; b < fits.size(); ++b) {
    const std::string name = "block" + std::to_string(partitionBlockRow(search, search.bestScheme[b]));
    p->subsetNames[b] = duplicateText(name.c_str());
    for (uint32_t c : blockCharacters(search, search.bestScheme[b])) addToPtnList(p->subsets, static_cast<uint32_t>(b), c);
    const BlockFit &fit = *fits[b];
    if (fit.candidate < 0) continue;
    const ModelCandidate &m = search.run.candidates[static_cast<size_t>(fit.candidate)];
    LikelihoodSettings settings = fittedModelSettings(m, fit.estimates, base);
    settings.modelPartition.clear();
    if (storeNamedModel(settings, name.c_str(), false, sessionLikelihoodContext()) == nullptr) {
      freeNamedSet(set, kModelPartitionKind);
      return 1;
    }
  }
  freezePtnList(p->subsets, static_cast<uint32_t>(fits.size()));
  installModelPartition(set, false);
  likelihoodUserValues.modelPartition = set;
  invalidateLikelihoodResults();
  invalidatePatterns(true);
  return 0;
}

// Whether an included character of the subset is constant (the data flags computed).
bool hasIncludedConstantCharacter(const PtnList *lists, uint32_t subset, const DataSet *ds) {
  for (uint32_t c = getPtnListFirst(lists, subset); c != UINT32_MAX; c = getPtnListNext(lists, c)) {
    if (c >= ds->charCount) continue;
    const uint32_t status = ds->charStatus[c];
    if ((status & kCharConstant) && !(status & (kCharExcluded | kCharEliminated))) return true;
  }
  return false;
}

} // namespace

int autoPartitionCommand() {
  AutoPartitionScope scope;
  DataSet *ds = modelSelectionDataSet();
  if (ds == nullptr) return 1;
  if (getAssumptionsState()->charPartitions == nullptr)
    return printHooks.error(0, "Automated partitioning requires prior definition of at least one character partition.\t"
                               "This is used to define minimal subsets for combination into larger blocks.");
  setCharPartitionOption(nullptr);
  // A command refused after its options are read leaves them as they were.
  OptionSettingsSnapshot settings(kAutoPartitionOptions);
  if (parseCommandOptions(kAutoPartitionOptions, nullptr, nullptr) <= 0) return 1;
  if (initDataFlags(ds) != 0) return 1;
  NamedSet *partitionSet = getCharPartitionOption();
  if (partitionSet == nullptr)
    return printHooks.error(0, "You must specify a previously defined character partition.\tThis partition defines "
                               "the minimal subsets to (possibly) be assembled into larger blocks. The command-line "
                               "option is \"%s=<charpartition-name>\".",
                            "partition");
  if (!isNucleotideDataType(ds->dataType))
    return printHooks.error(0, "Automated partitioning is available for nucleotide data only.\tThe candidate models "
                               "of each block are the nucleotide substitution models.");

  const LikelihoodOptions &o = likelihoodOptions;
  PartitionSearch search;
  search.partition = partitionSet;
  search.method = o.autoPartMethod;
  search.criterion = o.autoPartCriterion;  // keywords "AIC", "AICc", "BIC"
  search.modelSet = o.autoPartModelset;
  search.late = o.autoPartModSel == 1;  // "early", "late"
  search.verbose = o.autoPartVerbose != 0;
  search.showSchemes = o.autoPartShowSchemes;
  {
    const Partition *p = getSetPartition(partitionSet);
    uint32_t count = 0;
    uint32_t *list = p ? listSubsetsWithIncludedChars(p, ds, &count) : nullptr;
    for (uint32_t i = 0; i < count; ++i) search.subsets.push_back(list[i]);
    std::free(list);
  }
  if (search.subsets.empty()) return printHooks.error(0, "No subset of partition '%s' holds an included character.", partitionSet->name);
  // A block is a set of subsets held in the bits of one word.
  if (search.subsets.size() > kMaxSubsetsForPartitionSearch)
    return printHooks.error(0, "Automated partitioning is limited to partitions of at most %u subsets; partition '%s' "
                               "has %zu.\tDefine a partition with fewer, larger subsets.",
                            kMaxSubsetsForPartitionSearch, partitionSet->name, search.subsets.size());
  // Every grouping of many subsets is more than can be fitted: the greedy search is for those.
  if (search.method == kAllSchemes && search.subsets.size() > kMaxSubsetsForAllSchemes)
    return printHooks.error(0, "Evaluation of all possible schemes is limited to partitions of at most %u subsets; "
                               "partition '%s' has %zu, giving %g schemes.\tUse the greedy search ('method=greedy') "
                               "for larger partitions.",
                            kMaxSubsetsForAllSchemes, partitionSet->name, search.subsets.size(),
                            bellNumber(static_cast<uint32_t>(search.subsets.size())));

  // The branch lengths are set under GTR+I+G: without constant characters the likelihoods are
  // conditioned on variability, which allows no invariable sites (refused here, before anything
  // is fitted, rather than at that model with a hint at the pinvar setting).
  if (initDataFlags(ds) == 0 && isConditionedOnVariability(ds, o.condVar))
    return printHooks.error(0, "Automated partitioning sets the branch lengths under a model with invariable sites, "
                               "which cannot be fitted when likelihoods are conditioned on character variability (no "
                               "constant characters are present).\tUse the command \"%s %s=no;\" to turn the "
                               "conditioning off.",
                            getCommandNameForHandler(lsetCommand), "condVar");
  // Every subset is fitted alone first; one without constant characters would have its
  // likelihoods conditioned on variability, under which neither the branch-length model nor
  // the candidates with invariable sites can be fitted.
  if (o.condVar != 0 && (search.late || o.modSelInvarSites || o.modSelIplusG)) {
    const Partition *p = getSetPartition(partitionSet);
    const PtnList *lists = getSubsetLists(p);
    for (uint32_t subset : search.subsets)
      if (!hasIncludedConstantCharacter(lists, subset, ds))
        return printHooks.error(0, "Subset '%s' of partition '%s' has no constant characters: its likelihoods would "
                                   "be conditioned on character variability, under which models with invariable "
                                   "sites cannot be fitted.\tUse the command \"%s %s=no;\" to turn the conditioning "
                                   "off, or join the subset to another.",
                                getSubsetName(p, subset).c_str(), partitionSet->name,
                                getCommandNameForHandler(lsetCommand), "condVar");
  }
  std::vector<int32_t> variants;
  if (o.modSelEqualRates) variants.push_back(kEqualRates);
  if (o.modSelInvarSites) variants.push_back(kInvariable);
  if (o.modSelGammaRates) variants.push_back(kGamma);
  if (o.modSelIplusG) variants.push_back(kInvariableGamma);
  ModelSelectionRun &run = search.run;
  run.dataSet = ds;
  run.tree = getWorkingTree();
  if (run.tree == nullptr) return 1;
  if (setupModelSelectionRun(run, o.autoPartModelset, variants, {search.criterion}, -1) != 0) return 1;
  settings.keep();
  run.settings = likelihoodSettingsFromOptions();
  run.settings.modelPartition.clear();  // the search makes its own blocks
  run.settings.estModelRates = 0;
  run.settings.userBrLens = 0;
  run.settings.estRateScaler = 0;
  run.estimateFreqs = o.autoPartStateFreq == 0;  // keywords "estimate", "empirical"
  loadTreeFromBuffer(getTreeBuffer(nullptr), 1, run.tree);

  scope.excluded = copyExcludedOrEliminatedChars(ds);
  if (scope.excluded == nullptr) return 1;
  search.excludedBefore = scope.excluded;
  const int current = currentCriterion();
  if (current != kLikelihoodCriterion) {
    scope.savedCriterion = current;
    analysisServices().switchCriterion(kLikelihoodCriterion);
  }
  const size_t n = search.subsets.size();
  const uint32_t blockSubsets = search.method == kAllSchemes ? static_cast<uint32_t>((uint64_t{1} << n) - 1)
                                                             : static_cast<uint32_t>(n * (n - 1) + 1);
  scope.meter = newProgress(search.late ? blockSubsets : blockSubsets * static_cast<uint32_t>(run.candidates.size()),
                            32, search.late ? "Initial tree optimization" : "Evaluating partitioning schemes");
  run.meter = scope.meter;
  TimeStamp start;
  stampTimer(&start);
  const int savedLevel = setStopConfirmLevel(-2);
  int rc = runPartitionSearch(search);
  setStopConfirmLevel(savedLevel);
  if (run.context) stopLikelihoodThreads(*run.context);
  if (rc == 0 && o.autoPartLset) rc = installBestScheme(search);
  TimeStamp end;
  stampTimer(&end);
  if (rc == 0) {
    printHooks.print("\n");
    printTimeUsed(&start, &end, 0, " for auto-partitioning analysis", nullptr);
  }
  return rc;
}
