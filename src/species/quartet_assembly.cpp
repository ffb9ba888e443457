// The assembly dispatcher: runs the chosen method on the stored quartets, scores the tree
// against them, reports the compatible and incompatible weights and stores and draws the tree.
#include "species/quartet_assembly.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <vector>

#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/processor_info.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/data_set.h"
#include "search/qmc_runner.h"
#include "species/bryant_steel_assembly.h"
#include "species/quartet_data.h"
#include "species/quartet_joining.h"
#include "species/quartet_local_search.h"
#include "species/quartet_trees.h"
#include "species/species_options.h"
#include "species/weight_optimization.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_lists.h"
#include "trees/trees_in_memory.h"

namespace {

// Turns stored quartet weights into a tree. The options are first copied into a settings struct,
// with values forced into range; assembleQuartetTree passes it to runMethod, whose methods give
// clusters to build the tree from, except QMC, which fills the tree itself. An optional local
// search follows, then the weight is divided into agreeing and contradicting parts, and the tree
// is reported and stored unless the request asks for no output. Four taxa bypass both the method
// and the search. The record must already hold a store, which requireQuartetData checks. This
// table is indexed by the method's value.
const char *const kMethodNames[] = {"QFM", "WO", "Bryant-Steel", "QJ", "QMC"};

// Half the usable cores, but at least one: 8 cores give 4 threads, and a single core gives 0,
// raised to 1.
uint32_t automaticThreads() { return std::max(getUsableCoreCount() / 2, 1u); }

// Adapter for runQmcProgram, which sees the store only as an untyped context; the cast relies on
// runMethod passing the store itself.
double storedWeight(const void *context, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return quartetWeight(static_cast<const QuartetStore *>(context), a, b, c, d);
}

// Runs the method into tree; 0, 1 or 2.
int runMethod(QuartetData *record, Tree *tree, DataSet *dataSet, const QuartetAssemblySettings &settings,
              RandomGenerator *generator) {
  const QuartetStore *store = record->store.get();
  uint32_t n = store->n;
  std::vector<std::vector<uint64_t>> clusters;
  int rc = 0;
  switch (settings.method) {
  case AssemblyMethod::QFM: {
    QfmSettings qfm = settings.qfm;
    // Whether the quartets are weighted comes from the record, overriding what the settings hold.
    qfm.weighted = record->weighted;
    qfm.threads = resolveAssemblyThreads(settings.threads);
    qfm.hashThresholdBytes = settings.hashThresholdBytes;
    AssemblyTree result(0);
    rc = runQFM(store, qfm, &result);
    if (rc == 0) clusters = result.clustersFrom(0, n);
    break;
  }
  case AssemblyMethod::WO: {
    // The replicate count takes effect only with random order; otherwise one run is made whatever
    // the option says.
    WoSettings wo{settings.woRandomOrder, settings.woRandomOrder ? settings.woReplicates : 1, settings.woShowRandom,
                  record->weighted};
    AssemblyTree result(0);
    rc = weightOptimizationTree(store, wo, generator, &result);
    if (rc == 0) clusters = result.clustersFrom(0, n);
    break;
  }
  case AssemblyMethod::BS:
    rc = bryantSteelTree(store, settings.bsHash, &clusters);
    break;
  case AssemblyMethod::QJ: {
    AssemblyTree result(0);
    rc = quartetJoiningTree(store, &result);
    if (rc == 0) clusters = result.clustersFrom(0, n);
    break;
  }
  case AssemblyMethod::QMC: {
    QmcQuartets quartets{n, record->weighted, storedWeight, store};
    QmcSettings qmc{settings.qmcCommand.c_str(), settings.qmcOutput};
    // Returns at once because the program's result goes straight into tree: there are no clusters
    // to build from, and its code skips the translation below.
    return runQmcProgram(quartets, qmc, dataSet, tree);
  }
  }
  // Code 1 gets its message here and is then returned by the last test. Code -1 was already
  // reported, so it becomes 1 without a second message, and 2 passes through as an interrupt.
  if (rc == 1) printHooks.error(0, "Not enough memory for quartet assembly.");
  if (rc == -1) return 1;  // reported by the method
  if (rc != 0) return rc;
  return buildTreeFromClusters(tree, n, clusters) == 0 ? 0 : printHooks.error(0, "Not enough memory for the tree.");
}

void setUnitLengths(Tree *tree) {
  // Assembly yields only a topology, so the lengths are placeholders.
  for (uint32_t s = 0; s < tree->slotCount; s++) tree->nodes[s].length = 1.0;
}

} // namespace

QuartetAssemblySettings quartetAssemblySettingsFromOptions() {
  const SpeciesOptions &o = speciesOptions;
  QuartetAssemblySettings s;
  // The range matches the five entries of kMethodNames, which is indexed without a check.
  s.method = static_cast<AssemblyMethod>(std::clamp(o.qSearchMethod, 0, 4));
  s.localSearch = std::clamp(o.qSearchLocalSearch, 0, 3);
  s.reconLimit = std::max(o.qSearchReconLimit, 0);
  s.slowLocalScore = o.qSearchSlowTBR != 0;
  s.qfm.partition = static_cast<QfmPartition>(std::clamp(o.qSearchQfmPtn, 0, 3));
  s.qfm.iteration = static_cast<QfmIteration>(std::clamp(o.qSearchQfmIter, 0, 2));
  // Zero and negative values both become -1, which QfmSettings reads as unlimited.
  s.qfm.maxSplitsB = o.qSearchMaxSplitsB > 0 ? o.qSearchMaxSplitsB : -1;
  s.woRandomOrder = o.qSearchWoAddSeq == 1;
  s.woShowRandom = o.qSearchWoShowRandom != 0;
  s.woReplicates = static_cast<uint32_t>(std::max(o.qSearchNreps, 1));
  s.bsHash = o.qSearchBsHash != 0;
  // Zero is kept and means automatic; resolveAssemblyThreads turns it into a number when the
  // method runs.
  s.threads = static_cast<uint32_t>(std::max(o.qSearchNthreads, 0));
  s.qmcCommand = o.qSearchQmcExec;  // the option's buffer is made with the program
  s.qmcOutput = o.qSearchQmcOutput != 0;
  // The option counts units of 2^20 bytes, so 1024 becomes 1073741824. The cast comes before the
  // shift because 4096 shifted in 32 bits would overflow. Negative values become 0.
  s.hashThresholdBytes = static_cast<uint64_t>(std::max(o.qSearchQwtHashThresh, 0)) << 20;
  return s;
}

const char *assemblyMethodName(AssemblyMethod method) { return kMethodNames[static_cast<int>(method)]; }

void printQuartetSearchSettings(const QuartetAssemblySettings &settings, uint32_t threads) {
  static const char *const kLocal[] = {"none", "NNI", "SPR", "TBR"};
  printHooks.print("  Quartet assembly algorithm = %s\n", assemblyMethodName(settings.method));
  // Only QFM uses the thread count; passing 0 leaves the line out.
  if (threads != 0 && settings.method == AssemblyMethod::QFM)
    printHooks.print("  Number of threads used = %d\n", static_cast<int>(threads));
  printHooks.print("  Local search = %s\n", kLocal[settings.localSearch]);
}

// Returns 0 when done and 2 when interrupted. *incompatible stays DBL_MAX on any return before the
// weights are settled, so a failed assembly cannot pass for a good score.
int assembleQuartetTree(QuartetData *record, Tree *tree, DataSet *dataSet, const QuartetAssemblySettings &settings,
                        const AssemblyRequest &request, double *incompatible) {
  TimeStamp start{}, end{};
  stampTimer(&start);
  QuartetStore *store = record->store.get();
  uint32_t n = store->n;
  *incompatible = DBL_MAX;
  double compatible = 0.0, against = 0.0;
  if (n != 4) {
    if (int rc = runMethod(record, tree, dataSet, settings, request.generator); rc != 0) return rc;
    // The local search replaces both weights with its own result; without it, only compatible is
    // kept from this call.
    compatible = quartetCompatibility(store, tree, &against);
    if (settings.localSearch != 0) {
      if (request.meter) restartProgress(request.meter, 1, "Doing local search");
      QuartetLocalSearchSettings local{settings.localSearch, settings.reconLimit, settings.slowLocalScore};
      double best = DBL_MAX;
      int rc = runQuartetLocalSearch(store, tree, local, &best);
      if (rc == 1) return printHooks.error(0, "Not enough memory for the local search.");
      if (rc == 3)
        return printHooks.error(0, "The assembled tree does not hold every taxon of the quartets, so no local search "
                                   "can start from it.");
      // Other codes, an interrupt among them, go up unchanged and no tree is stored.
      if (rc != 0) return rc;
      // The search's best is the contradicted weight; the rest of the total agrees.
      against = best;
      compatible = totalWeightMinus(store, against);
    }
  } else {
    // Four taxa: the heaviest of the three resolutions, 01|23 on ties.
    const uint32_t tops[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
    // The strict comparison keeps the earlier resolution on ties: weights 2, 5 and 5 choose the
    // second, 02|13.
    int best = 0;
    for (int t = 1; t < 3; t++)
      if (quartetWeight(store, tops[t][0], tops[t][1], tops[t][2], tops[t][3]) >
          quartetWeight(store, tops[best][0], tops[best][1], tops[best][2], tops[best][3]))
        best = t;
    // One cluster is enough to resolve four taxa, and bit i stands for taxon i. For 02|13 the pair
    // is 1 and 3, giving 2 + 8 = 10. Taxon 0 always stays on the other side.
    std::vector<uint64_t> pair(1, (1ull << tops[best][2]) | (1ull << tops[best][3]));
    if (buildTreeFromClusters(tree, 4, {pair}) != 0) return printHooks.error(0, "Not enough memory for the tree.");
    compatible = quartetCompatibility(store, tree, &against);
  }
  // Takes the contradicting weight as the rest of the total, so the two parts add up: 9 compatible
  // of 12 leaves 3, reported as 25.000%. The value that quartetCompatibility wrote to against is
  // replaced.
  if (n == 4 || settings.localSearch == 0) against = totalWeightMinus(store, compatible);
  *incompatible = against;
  if (request.speciesTree)
    tree->flags |= kTreeSpecies;
  else
    tree->flags &= ~kTreeSpecies;
  // Such a caller gets the topology, the species flag and the weight; unit lengths, report and
  // storage are skipped.
  if (request.noOutput) return 0;
  setUnitLengths(tree);
  double total = compatible + against;
  if (store->totalWeight != 0.0) {
    printHooks.print("\nQuartet assembly completed:\n");
    printHooks.print("  Total weight of incompatible quartets = %s (%.3f%%)\n", formatQuartetWeight(against).c_str(),
                     total > 0 ? 100.0 * against / total : 0.0);
    printHooks.print("  Total weight of compatible quartets   = %s (%.3f%%)\n", formatQuartetWeight(compatible).c_str(),
                     total > 0 ? 100.0 * compatible / total : 0.0);
    // Four taxa ran no method, so there is no time to report for one.
    if (n != 4) {
      stampTimer(&end);
      char label[64];
      std::snprintf(label, sizeof label, " for %s", assemblyMethodName(settings.method));
      printTimeUsed(&start, &end, 2, label, nullptr);
    }
  }
  resetTreeLists();
  // The trees were cleared for this one: the emptied buffer follows the active taxa first.
  if (!getTreeBuffer(nullptr) || addTreeToBuffer(tree, nullptr, false) <= 0)
    return printHooks.error(0, "Not enough memory to store the tree.");
  // The assembled tree (improved by the local search when asked) is found by a search, for
  // qSearch, svdQuartets and vASTRAL alike.
  setTreeSource(kSourceHeuristic);
  if (request.originCode != 0) tagTreeOrigin(tree, request.originCode);
  if (request.meter) endProgress(request.meter);
  // The line is left open and finished further down, according to whether the tree is shown.
  printHooks.print("\nTree from ");
  if (request.analysisName)
    printHooks.print("%s analysis", request.analysisName);
  else
    printHooks.print("%s quartet assembly", assemblyMethodName(settings.method));
  if (request.showTree) {
    printHooks.print(" (also stored to tree buffer):\n");
    // The tree was just added at the end, so the buffer's count is its number.
    uint32_t number = getBufferTreeCount(getTreeBuffer(nullptr));
    RootSplit *split = nullptr;
    if (prepareTreeForDisplay(tree, dataSet, number, false, false, false, false, false, nullptr, split) == 0)
      plotTree(tree, kDiagramCladogram, 0, false, dataSet);
  } else {
    printHooks.print(" stored to tree buffer\n");
  }
  // An interrupt noticed this late still returns 2, although the tree is already stored.
  return isInterruptPending() ? 2 : 0;
}

// Both tests are needed, since a record can exist without a store of quartets.
int requireQuartetData(const DataSet *dataSet, const char *commandName) {
  const QuartetData *record = getQuartetData(dataSet);
  if (record && record->store) return 0;
  return printHooks.error(0, "The '%s' command requires previously stored quartet data, but none are available.\tYou "
                             "must either obtain and store quartet data using the %s command, or read in quartet "
                             "data from a file.",
                          commandName, "svdQuartets");
}

uint32_t resolveAssemblyThreads(uint32_t requested) { return requested != 0 ? requested : automaticThreads(); }
