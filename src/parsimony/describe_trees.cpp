// The describeTrees command: for each tree of a tree list its heading and diagrams, with the
// rooting used for unrooted trees. Scores, branch-length tables, fit indices, reconstructions
// and the other per-tree sections need the evaluation of trees under the criterion, which
// this version does not have yet: describeTreeScores says so once per command.
#include <memory>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/taxon_status.h"
#include "lang/option_sets.h"
#include "parsimony/parsimony_commands.h"
#include "parsimony/parsimony_options.h"
#include "trees/services.h"
#include "trees/tree.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_display.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"

namespace {

using SetPtr = std::unique_ptr<Set, Set *(*)(Set *)>;

// The sections of a description that need the tree scored under the criterion (or, for
// stored lengths, the branch-length table): not built yet.
void describeTreeScores() {
  printHooks.print("\nNote: Tree scores, branch lengths, fit indices and reconstructions cannot be described in "
                   "this version; only the diagrams are shown.\n");
}

void printRootingHeader(const DataSet *dataSet, bool userMode, uint32_t treeCount) {
  printHooks.print("\nTree description:\n\n");
  if (areTreesRooted(nullptr)) return;
  if (treeOptions.rootMethod == kRootMidpoint) {
    printHooks.print("  Unrooted tree(s) rooted using midpoint method\n");
  } else if (treeOptions.rootMethod == kRootLundberg && !userMode) {
    AssumptionsState *sets = getAssumptionsState();
    const NamedSet *anc = sets ? sets->currentAncStates : nullptr;
    printHooks.print("  Unrooted tree(s) rooted using Lundberg method (AncStates=%s)\n", anc ? anc->name : "");
  } else {
    printHooks.print("  Unrooted tree(s) rooted using outgroup method\n");
    noteArbitraryRooting(treeCount, dataSet);
  }
}

} // namespace

int describeTreesCommand() {
  DataSet *dataSet = getActiveDataSet();
  Tree *tree = getWorkingTree();
  if (!dataSet || !tree) return printHooks.error(0, "No taxa have been defined.");
  if (requireMinTaxa(areTreesRooted(nullptr) ? 2 : 3, nullptr, nullptr) != 0) return 1;
  bool hasData = (dataSet->dataFlags & (kDataCharacters | kDataDistances)) != 0;
  if (!hasData && !usesStoredBranchLengths())
    return printHooks.error(758, "Tree description requires character data, distance data or user-provided branch "
                                 "lengths.");
  // Stored lengths without data to compute others: the lengths as stored are described.
  bool userMode = usesStoredBranchLengths() && !hasData;
  Set *remembered = *getDisplayTreeList();
  SetPtr previousList(remembered ? duplicateSet(remembered) : nullptr, freeSet);
  if (parsimonyOptions.ancSeqFile) parsimonyOptions.ancSeqFile[0] = '\0';
  Set *raw = nullptr;
  int rc = readDisplayTreeList(&raw, kDescribeTreesOptions);
  if (rc != 0) return rc < 0 ? 0 : rc;
  SetPtr selection(raw, freeSet);
  auto fail = [&](int result) {
    Set **list = getDisplayTreeList();
    freeSet(*list);
    *list = previousList.release();
    return result;
  };
  if (checkRootingForOutput(dataSet, userMode) != 0) return fail(1);
  printRootingHeader(dataSet, userMode, setSize(selection.get()));
  describeTreeScores();
  // Phylograms need lengths: stored ones in user mode; the criterion's are not available.
  bool phylogram = (parsimonyOptions.plot & 2) != 0 && userMode;
  bool cladogram = (parsimonyOptions.plot & 1) != 0;
  SetIterator it;
  for (uint32_t i = firstSetMember(selection.get(), &it); i != kNoSetMember; i = nextSetMember(&it)) {
    RootSplit split;
    rc = prepareTreeWithHeading(tree, dataSet, i + 1, userMode, true, &split);
    if (rc != 0) return fail(rc);
    if (phylogram) plotTree(tree, kDiagramPhylogram, 0, parsimonyOptions.labelNode != 0, dataSet, &split);
    if (cladogram) plotTree(tree, kDiagramCladogram, 0, parsimonyOptions.labelNode != 0, dataSet, &split);
    if (isInterruptPending()) return fail(2);
  }
  return 0;
}
