// The showTrees command: text diagrams of the trees of a tree list, each under its heading
// (number, name and how an unrooted tree was rooted for the drawing); and the tree list that
// showTrees and describeTrees share, the one given last being used again when none is given.
#include "trees/tree_display.h"

#include <memory>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/taxon_status.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/trees_in_memory.h"

namespace {

// Owned here and null until a list has been read. Use it through getDisplayTreeList, which also
// registers it.
Set *rememberedList = nullptr;

using SetPtr = std::unique_ptr<Set, Set *(*)(Set *)>;

} // namespace

// The first call registers the address of the pointer, not the set, so the set may be replaced
// freely afterwards.
Set **getDisplayTreeList() {
  static bool registered = false;
  if (!registered) {
    registerRememberedTreeList(&rememberedList);
    registered = true;
  }
  return &rememberedList;
}

void printTreeHeading(const Tree *tree, const DataSet *dataSet, uint32_t treeNumber) {
  if (isSpeciesTree(tree)) {
    const char *partition = speciesPartitionName();
    printHooks.print("\nSpecies tree defined using taxon partition '%s':\n", partition ? partition : "");
    return;
  }
  char text[160];
  // The line is left open here and finished below, by a colon for a rooted tree or by the rooting
  // method in parentheses.
  printHooks.print("\nTree %s", formatTreeNumberAndName(treeNumber, 0, text, sizeof text));
  if (tree->flags & kTreeRooted) {
    printHooks.print(":\n");
    return;
  }
  printHooks.print(" (rooted using ");
  if (treeOptions.rootMethod == kRootLundberg) {
    AssumptionsState *sets = getAssumptionsState();
    const NamedSet *anc = sets ? sets->currentAncStates : nullptr;
    printHooks.print("Lundberg method, AncStates = %s", anc ? anc->name : "");
  } else if (treeOptions.rootMethod == kRootMidpoint) {
    printHooks.print("midpoint method");
  } else {
    printHooks.print("%s outgroup", dataSet && getOutgroupSize(dataSet, false) > 0 ? "user-specified" : "default");
  }
  printHooks.print(")\n");
}

int prepareTreeWithHeading(Tree *tree, const DataSet *dataSet, uint32_t treeNumber, bool score, bool storedLengths,
                           bool adjustRootSplit, RootSplit *split) {
  // Loaded first: the heading tells how the tree as stored is rooted.
  loadTreeFromBuffer(getTreeBuffer(nullptr), treeNumber, tree);
  printTreeHeading(tree, dataSet, treeNumber);
  // alreadyLoaded is the opposite of score on purpose: a loaded tree with score set would return
  // before any scoring. When scoring, the tree is therefore loaded a second time.
  int rc = prepareTreeForDisplay(tree, dataSet, treeNumber, !score, true, score, storedLengths, adjustRootSplit,
                                 nullptr, split);
  // The particular error code is dropped; callers learn only whether the failure came with an
  // interrupt (2) or not (1).
  if (rc != 0) return isInterruptPending() ? 2 : 1;
  return 0;
}

int readDisplayTreeList(Set **selection, int optionSet) {
  Set **remembered = getDisplayTreeList();
  int rc = requireTrees(false, 0, nullptr);
  if (rc != 0) return rc < 0 ? -1 : rc;
  if (makeTreeSelection(remembered, selection, false) != 0) return 1;
  // A wrong list or wrong options leave the remembered list as it was.
  if (parseTreeList(*selection, true, false) != 0 || parseOptionsToSemicolon(optionSet) != 0) {
    *selection = freeSet(*selection);
    return 1;
  }
  // The old list is freed only once both the list and the options have parsed. The remembered set
  // is a separate copy, so the caller owns *selection and must free it.
  freeSet(*remembered);
  *remembered = duplicateSet(*selection);
  return 0;
}

int showTreesCommand() {
  DataSet *dataSet = getActiveDataSet();
  Set *raw = nullptr;
  Set *remembered = *getDisplayTreeList();
  // Reading a new list replaces the remembered one, so a copy is taken beforehand for the rooting
  // checks that may still reject the command.
  SetPtr previousList(remembered ? duplicateSet(remembered) : nullptr, freeSet);
  int rc = readDisplayTreeList(&raw, kShowTreesOptions);
  // Having no trees is not an error for the command: -1 becomes 0, while other codes are passed
  // on.
  if (rc != 0) return rc < 0 ? 0 : rc;
  SetPtr selection(raw, freeSet);
  Tree *tree = getWorkingTree();
  if (!dataSet || !tree) return printHooks.error(0, "No taxa have been defined.");
  bool rooted = areTreesRooted(nullptr);
  bool user = treeOptions.showUserBrLens && usesStoredBranchLengths();
  // Hands the saved copy over to the remembered list, or clears that list if there was none
  // before. release gives up ownership, so this can serve only once per command.
  auto restoreList = [&]() {
    Set **remembered = getDisplayTreeList();
    freeSet(*remembered);
    *remembered = previousList.release();
  };
  // Midpoint rooting with the user's lengths needs stored lengths. This is checked before the
  // general rooting check so that the message names the cause.
  if (!rooted && treeOptions.rootMethod == kRootMidpoint && treeOptions.showUserBrLens && !usesStoredBranchLengths()) {
    restoreList();
    return printHooks.error(742, "No user-input branch lengths are available for midpoint rooting.");
  }
  // Diagrams drawn with the user's lengths root on those lengths.
  if (checkRootingForOutput(dataSet, user, false, false, user) != 0) {
    restoreList();
    return 1;
  }
  if (!rooted && treeOptions.rootMethod == kRootOutgroup) noteArbitraryRooting(setSize(selection.get()), dataSet);
  SetIterator it;
  // Set members count from 0 and tree numbers from 1, hence i + 1. Once drawing has begun the new
  // list stays remembered, even if a tree fails.
  for (uint32_t i = firstSetMember(selection.get(), &it); i != kNoSetMember; i = nextSetMember(&it)) {
    RootSplit split;
    // With the user's lengths the tree is scored on them and its root branch divided by the
    // midpoint rule; without them it is only rooted. The split returned places the two root
    // branches of the phylogram.
    rc = prepareTreeWithHeading(tree, dataSet, i + 1, user, user, user, &split);
    if (rc != 0) return rc;
    plotTree(tree, user ? kDiagramPhylogram : kDiagramCladogram, 0, false, dataSet, &split);
    if (isInterruptPending()) return 2;
  }
  return 0;
}
