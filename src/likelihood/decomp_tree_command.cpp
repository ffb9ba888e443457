// The hidden decompTree command: the heights of the cluster hierarchies of the trees in memory,
// or of every rooted binary tree of the active taxa, one line per tree when asked and their
// minimum, maximum and mean.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/decomposition_tree.h"
#include "likelihood/likelihood_commands.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_generation.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"

namespace {

// The command entry point gathers the options into one HeightListing and hands it to listHeights
// through the interruptible runner. listHeights then brings trees one at a time into the working
// tree, either from the enumeration or from the tree buffer, and measure folds each height into
// the listing's running extremes and sum. The tree count is fixed before the run starts, because
// it decides the layout: a single height, a table, or a short summary.
constexpr const char *kRule = "-------------------------";  // as long as the header line

// The extremes start at opposite ends, so the first height measured replaces both. `count` is set
// by the caller and is not a running tally; `current` is the number printed beside a tree.
struct HeightListing {
  double sum = 0.0;
  uint32_t minimum = UINT32_MAX;
  uint32_t maximum = 0;
  uint32_t ntax = 0;
  uint32_t count = 0;
  uint32_t current = 0;
  bool verbose = false;
  bool allTrees = false;
  const Set *list = nullptr;
};

void measure(HeightListing &h, const Tree *tree) {
  DecompositionShape shape;
  shapeOfTree(tree, shape, nullptr);
  DecompositionTree decomposition;
  // A shape that cannot be built is entered as height 0 and still takes part in the minimum,
  // maximum and sum.
  const auto height =
      static_cast<uint32_t>(buildDecompositionTree(shape, decomposition, kOrderByAge) == 0 ? decomposition.height() : 0);
  // Trees made by the enumeration hold every active taxon.
  const uint32_t tips = h.allTrees ? h.ntax : tree->tipCount;
  // The condition matches the one for the header in listHeights, so rows never appear without
  // their headings.
  if (h.verbose && h.count > 1) printHooks.print("%7u%8u%10u\n", h.current, tips, height);
  h.minimum = std::min(h.minimum, height);
  h.maximum = std::max(h.maximum, height);
  h.sum += height;
}

int listHeights(void *data) {
  HeightListing &h = *static_cast<HeightListing *>(data);
  printHooks.print("\nDecomposition tree heights");
  if (h.allTrees) printHooks.print("\n\n");
  else printHooks.print(" (%u tree%s)\n\n", h.count, h.count == 1 ? "" : "s");
  if (h.count > 1 && h.verbose) printHooks.print("%7s%8s%10s\n%s\n", "Tree", "# Tips", "Height", kRule);
  Tree *tree = getWorkingTree();
  if (tree == nullptr) return 1;
  if (h.allTrees) {
    // An interrupt gives 2 here as in the buffer loop below, and a nonzero result leaves before
    // any summary is printed.
    const int rc = enumerateAllTrees(tree, h.ntax, true, false, [&](Tree *t) {
      h.current++;
      measure(h, t);
      return isInterruptPending() ? 2 : 0;
    });
    if (rc != 0) return rc;
  } else {
    TreeBuffer *buffer = getTreeBuffer(nullptr);
    SetIterator it;
    // Set members count from 0 but trees are loaded and shown from 1, so member 4 is tree 5.
    for (uint32_t t = firstSetMember(h.list, &it); t != kNoSetMember; t = nextSetMember(&it)) {
      h.current = t + 1;
      if (loadTreeFromBuffer(buffer, t + 1, tree) == 0) continue;
      measure(h, tree);
      if (isInterruptPending()) return 2;
    }
  }
  if (h.count == 1) {
    printHooks.print("    height = %u\n", h.minimum);
  } else if (h.verbose) {
    printHooks.print("%s\n", kRule);
    // The widths 8 + 7 + 10 add up to the same 25 columns as the rows' 7 + 8 + 10, which keeps
    // these values under the Height column.
    printHooks.print("%8s%7s%10u\n", "min ", "-", h.minimum);
    printHooks.print("%8s%7s%10u\n", "max ", "-", h.maximum);
    printHooks.print("%8s%7s%10.4f\n", "mean", "-", h.count ? h.sum / h.count : 0.0);
  } else {
    printHooks.print("    min  = %u\n", h.minimum);
    printHooks.print("    max  = %u\n", h.maximum);
    printHooks.print("    mean = %.4f\n", h.count ? h.sum / h.count : 0.0);
  }
  return 0;
}

} // namespace

int decompTreeCommand() {
  // The static flag keeps repeated commands from registering the same list variable again.
  static bool registered = false;
  if (!registered) {
    registerRememberedTreeList(&treeOptions.decompTrees);
    registered = true;
  }
  const DataSet *ds = getActiveDataSet();
  if (ds == nullptr) return printHooks.error(0, "No taxa have been defined.");
  // The list as last given (all trees when none), put back when the options cannot be read.
  const bool anyTrees = getTreeCount(nullptr) > 0;
  Set *previous = nullptr;
  if (anyTrees && takeRememberedTreeList(&treeOptions.decompTrees, &previous) != 0) return 1;
  // Returns 1 so that the failed parse can return it directly; with no trees in memory nothing was
  // taken, so nothing is put back.
  auto restore = [&]() {
    if (anyTrees) restoreRememberedTreeList(previous, treeOptions.decompTrees);
    return 1;
  };
  // Cleared before each parse, so a request for all trees does not carry over from an earlier
  // command.
  treeOptions.decompAllPossTrees = 0;
  if (parseCommandOptions(kDecompTreeOptions, nullptr, nullptr) < 1) return restore();
  // The old list is released only now, since restore needs it until parsing has succeeded.
  freeSet(previous);

  HeightListing listing;
  listing.verbose = treeOptions.decompVerbose != 0;
  listing.allTrees = treeOptions.decompAllPossTrees != 0;
  listing.ntax = ds->activeTaxonCount;
  listing.list = treeOptions.decompTrees;
  const uint32_t listed = listing.list ? setSize(listing.list) : 0;
  if (listing.allTrees) {
    if (listing.ntax < 2) return printHooks.error(0, "At least two taxa must be active.");
    // The note appears only when the list is a real selection: with 10 trees in memory, 4 listed
    // trees bring it up and all 10 do not.
    if (anyTrees && listed != getTreeCount(nullptr))
      printHooks.print("\nNote: 'allTrees' takes precedence over the '%s' option in the '%s' command.\n\n",
                       getOptionNameForVariable(kDecompTreeOptions, &treeOptions.decompTrees),
                       getCommandNameForHandler(decompTreeCommand));
    listing.count = static_cast<uint32_t>(countBinaryTrees(listing.ntax, true));
  } else {
    if (!anyTrees || listed == 0) return printHooks.error(0, "No trees are selected.");
    listing.count = listed;
  }
  return runInterruptibleCallback(listHeights, &listing);
}
