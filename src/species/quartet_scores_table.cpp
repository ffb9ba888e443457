// The compatibility table of the trees in memory with the stored quartets (qScores, and
// svdQuartets with treeInf=curTrees), and the qScores and qSearch commands.
#include "species/quartet_scores_table.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/data_set.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "species/quartet_assembly.h"
#include "species/quartet_data.h"
#include "species/quartet_trees.h"
#include "species/species_commands.h"
#include "species/species_options.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

namespace {

int digitsOf(uint32_t x) { return static_cast<int>(std::to_string(x).size()); }

std::string percent(double part, double total) {
  char text[32];
  std::snprintf(text, sizeof text, "(%.3f%%)", total > 0 ? 100.0 * part / total : 0.0);
  return text;
}

std::string weightIn15(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%15.6f", x);
  return text;
}

} // namespace

int printQuartetScores(QuartetData *record, DataSet *dataSet) {
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  uint32_t T = getBufferTreeCount(buffer);
  Tree *tree = getWorkingTree();
  if (!tree) return printHooks.error(0, "No taxa have been defined.");
  int nw = std::max(4, digitsOf(T));
  bool named = hasTreeNames(buffer);
  int namew = named ? std::max(4, static_cast<int>(maxTreeNameLength(buffer, nullptr, 0))) : 0;
  printHooks.print("\nQuartet compatibility scores for trees currently in memory\n\n");
  std::string heading = record->weighted ? "-------------- sum of quartet weights --------------"
                                         : "------------------ quartet counts ------------------";
  printHooks.print("    %*s\n", nw + namew + 55, heading.c_str());
  char line[512];
  int length;
  if (named)
    length = std::snprintf(line, sizeof line, "    %*s %-*s", nw, "", namew, "tree");
  else
    length = std::snprintf(line, sizeof line, "    %*s", nw, "tree");
  int rest = std::snprintf(line + length, sizeof line - length, "%27s %27s", "    incompatible    ",
                           "     compatible     ");
  printHooks.print("%s\n", line);
  printHooks.print("    %s\n", std::string(static_cast<size_t>(length + rest - 4 + 1), '-').c_str());
  QuartetStore *store = record->store.get();
  double bestCompatible = -1.0;
  uint32_t best = 0;
  for (uint32_t i = 1; i <= T; i++) {
    loadTreeFromBuffer(buffer, i, tree);
    store->totalWeight = 0.0;
    double incompatible = 0.0;
    double compatible = quartetCompatibility(store, tree, &incompatible);
    printHooks.print("    %*d", nw, static_cast<int>(i));
    if (named) {
      const char *name = getExplicitTreeName(buffer, i);
      printHooks.print(" %-*s", namew, name && *name ? name : "-");
    }
    double sum = compatible + incompatible;
    if (record->weighted)
      printHooks.print("%16s %10s %16s %10s\n", weightIn15(incompatible).c_str(), percent(incompatible, sum).c_str(),
                       weightIn15(compatible).c_str(), percent(compatible, sum).c_str());
    else
      printHooks.print("%16.10g %10s %16.10g %10s\n", incompatible, percent(incompatible, sum).c_str(), compatible,
                       percent(compatible, sum).c_str());
    if (compatible > bestCompatible) {
      bestCompatible = compatible;
      best = i;
    }
    if (isInterruptPending()) return 2;
  }
  if (T > 1) {
    printHooks.print("\n    best tree = %d", static_cast<int>(best));
    if (named) {
      const char *name = getExplicitTreeName(buffer, best);
      printHooks.print(" (\"%s\")", name && *name ? name : "-");
    }
    printHooks.print("\n");
  }
  store->totalWeight = 0.0;
  return 0;
}

int qScoresCommand() {
  DataSet *ds = getActiveDataSet();
  if (requireQuartetData(ds, "qScores") != 0) return 1;
  if (skipToSemicolon() < 0) return 1;
  if (getBufferTreeCount(getTreeBuffer(nullptr)) == 0) return printHooks.error(704, "There are no trees in memory.");
  return printQuartetScores(getQuartetData(ds), ds);
}

int qSearchCommand() {
  DataSet *ds = getActiveDataSet();
  // The QMC command's buffer holds its default until a first value is given.
  if (!speciesOptions.qSearchQmcExec && ensurePathBuffer(&speciesOptions.qSearchQmcExec, "qmc") != 0) return 1;
  int parsed = parseCommandOptions(kQSearchOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  if (requireQuartetData(ds, "qSearch") != 0) return 1;
  QuartetAssemblySettings settings = quartetAssemblySettingsFromOptions();
  RandomGenerator generator{};
  uint64_t seedA = 0, seedB = 0;
  const uint32_t *s = speciesOptions.qSearchSeed;
  seedFromParts(s[0], s[1], s[2], s[3], &seedA, &seedB);
  seedRandomGenerator(&generator, seedA, seedB);
  uint32_t threads = resolveAssemblyThreads(settings.threads);
  printHooks.print("\nSearching for trees that minimize quartet incompatibilty:\n");
  printQuartetSearchSettings(settings, threads);
  printHooks.print("\n");
  startTimer();
  resetTrees(0, 0);
  AssemblyRequest request;
  request.generator = &generator;
  request.showTree = true;
  double incompatible = 0.0;
  int rc = assembleQuartetTree(getQuartetData(ds), getWorkingTree(), ds, settings, request, &incompatible);
  if (rc == 2) printHooks.print("\nQuartet assembly aborted by user.\n");
  return rc;
}
