// The compatibility table of the trees in memory with the stored quartets, which qScores and
// svdQuartets with treeInf=curTrees print.
#include "species/quartet_scores_table.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "species/quartet_data.h"
#include "species/quartet_trees.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

namespace {

// Counts the characters of the decimal text, so 0 takes one digit and 12345 takes five.
int digitsOf(uint32_t x) { return static_cast<int>(std::to_string(x).size()); }

// A total of zero or less gives "(0.000%)" instead of a division by zero, as happens when a tree
// has neither compatible nor incompatible weight.
std::string percent(double part, double total) {
  char text[32];
  std::snprintf(text, sizeof text, "(%.3f%%)", total > 0 ? 100.0 * part / total : 0.0);
  return text;
}

} // namespace

// Loads the buffered trees one after another into the working tree, which is overwritten, and
// scores each against the record's store. With no trees only the headings appear; qScoresCommand
// refuses that case before calling.
int printQuartetScores(QuartetData *record, DataSet *dataSet) {
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  uint32_t T = getBufferTreeCount(buffer);
  Tree *tree = getWorkingTree();
  if (!tree) return printHooks.error(0, "No taxa have been defined.");
  // The trees and the quartets must be of the same tips: the taxa, or the species of one taxon
  // partition.
  const bool speciesTrees = T > 0 && buffer->speciesTrees;
  // Partitions are compared by pointer, so species trees pass only when the data set's current
  // partition is the very one the quartets were made for.
  if (record->speciesPartition && T > 0 && !(speciesTrees && dataSet->speciesPartition == record->speciesPartition))
    return printHooks.error(0, "The trees in memory are not species trees of taxon partition '%s': they cannot be "
                               "scored against the quartets of its species.",
                            record->speciesPartition->name);
  if (!record->speciesPartition && speciesTrees)
    return printHooks.error(0, "The trees in memory are species trees: they cannot be scored against quartets of "
                               "the taxa.");
  // The minimum of 4 leaves room for the heading "tree"; the column widens only from 10000 trees
  // on.
  int nw = std::max(4, digitsOf(T));
  // Names as a tree file gives them: a name numbered after a common stem (PAUP_1, PAUP_2) is
  // held as the stem and the number, not as text of its own.
  bool named = hasTreeNames(buffer);
  auto nameOf = [buffer](uint32_t i) {
    std::string name = getTreeName(buffer, i);
    return name.empty() ? std::string("-") : name;
  };
  // Stays 0 without names, so the same width sum serves both layouts.
  int namew = 0;
  if (named) {
    namew = 4;
    for (uint32_t i = 1; i <= T; i++) namew = std::max(namew, static_cast<int>(nameOf(i).size()));
  }
  printHooks.print("\nQuartet compatibility scores for trees currently in memory\n\n");
  std::string heading = record->weighted ? "-------------- sum of quartet weights --------------"
                                         : "------------------ quartet counts ------------------";
  // 55 is the width of the two score columns: 27 + 1 + 27 in the heading, 16 + 1 + 10 + 1 + 16 + 1
  // + 10 in a row.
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
  // Below any possible sum of counts, so a first tree with 0 compatible quartets still becomes the
  // best.
  double bestCompatible = -1.0;
  uint32_t best = 0;
  for (uint32_t i = 1; i <= T; i++) {
    loadTreeFromBuffer(buffer, i, tree);
    // Zero marks the cached total as not computed, so totalWeightMinus would sum the store afresh
    // instead of using an older figure.
    store->totalWeight = 0.0;
    double incompatible = 0.0;
    double compatible = quartetCompatibility(store, tree, &incompatible);
    printHooks.print("    %*d", nw, static_cast<int>(i));
    if (named) printHooks.print(" %-*s", namew, nameOf(i).c_str());
    double sum = compatible + incompatible;
    if (record->weighted)
      printHooks.print("%16s %10s %16s %10s\n", formatQuartetWeightColumn(incompatible).c_str(), percent(incompatible, sum).c_str(),
                       formatQuartetWeightColumn(compatible).c_str(), percent(compatible, sum).c_str());
    else
      printHooks.print("%16.10g %10s %16.10g %10s\n", incompatible, percent(incompatible, sum).c_str(), compatible,
                       percent(compatible, sum).c_str());
    // The strict comparison keeps the earliest tree of a tie: compatible scores 10, 12, 12 give
    // tree 2.
    if (compatible > bestCompatible) {
      bestCompatible = compatible;
      best = i;
    }
    // Tested after the row is printed, so an interrupted table ends on a complete line.
    if (isInterruptPending()) return 2;
  }
  if (T > 1) {
    printHooks.print("\n    best tree = %d", static_cast<int>(best));
    if (named) printHooks.print(" (\"%s\")", nameOf(best).c_str());
    printHooks.print("\n");
  }
  // Leaves no cached total behind: clearQuartetStore does not reset it, so it would outlive the
  // values it was summed from.
  store->totalWeight = 0.0;
  return 0;
}

