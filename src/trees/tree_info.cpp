// The treeInfo command: how many trees are in memory, rooted or not, how many the filter
// hides and where the trees came from.
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "lang/nexus_tokenizer.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_filter.h"
#include "trees/trees_in_memory.h"

namespace {

const char *const kSourceNames[] = {
    "user defined",      "heuristic search",  "branch-and-bound search", "exhaustive search",
    "neighbor joining",  "UPGMA",             "input from treefile",     "random",
    "all possible",      "quartet puzzling",  "star decomposition",
};

const char *sourceName(int code) {
  return code >= 0 && code < static_cast<int>(sizeof kSourceNames / sizeof *kSourceNames) ? kSourceNames[code] : "";
}

} // namespace

int treeInfoCommand() {
  if (!areCommandArgumentsPreset() && expectSemicolon() != 0) return 1;
  TreeBuffer *main = getTreeBuffer(nullptr);
  uint32_t count = getBufferTreeCount(main);
  if (count == 0) {
    printHooks.print("\nThere are no trees in memory\n");
    return 0;
  }
  // Rooting is a property of the stored trees, whichever tree was decoded last.
  printHooks.print("\n%d %s %s in memory\n", static_cast<int>(count), areTreesRooted(main) ? "rooted" : "unrooted",
                   count == 1 ? "tree" : "trees");
  if (isTreeFilterActive())
    printHooks.print("%d trees hidden by filter\n", static_cast<int>(count - countUnhiddenTrees(count)));
  else
    printHooks.print("No tree filter in effect\n");
  printHooks.print("Source of trees: ");
  if (hasTreeSourceFlag(kSourceBootstrapConsensus) || hasTreeSourceFlag(kSourceJackknifeConsensus))
    printHooks.print("%s consensus (%s)", hasTreeSourceFlag(kSourceBootstrapConsensus) ? "bootstrap" : "jackknife",
                     sourceName(getTreeSource()));
  else
    printHooks.print("%s", sourceName(getTreeSource()));
  printHooks.print("\n");
  return 0;
}
