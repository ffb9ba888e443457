// The describeTrees command: for each tree of a tree list its heading and diagrams, with the
// rooting used for unrooted trees, and under parsimony the phylogram of the reconstruction's
// branch lengths, the change and apomorphy lists and the character diagnostics. Scores,
// branch-length tables, fit indices and the patristic matrices are not built yet and
// describeTreeScores says so once per command.
#include <memory>
#include <vector>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/analysis_hooks.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/taxon_status.h"
#include "lang/option_sets.h"
#include "parsimony/change_lists.h"
#include "parsimony/character_diagnostics.h"
#include "parsimony/described_tree_score.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_commands.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "trees/branch_table.h"
#include "parsimony/parsimony_settings.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "parsimony/zero_length_branches.h"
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
void describeTreeScores(bool parsimony) {
  if (parsimony)
    printHooks.print("\nNote: Patristic distances cannot be described in this version.\n");
  else
    printHooks.print("\nNote: Tree scores, branch lengths, fit indices and reconstructions cannot be described in "
                     "this version; only the diagrams are shown.\n");
}

// Gives the rooted tree its parsimony branch lengths and the characters their lengths on it,
// and makes the minimum and maximum lengths valid for it. 0, or 1 after a reported error.
int reconstructForDescription(Tree *tree, DataSet *dataSet, std::vector<float> &lengths) {
  const ParsimonyData *pd = getParsimonyData(dataSet);
  TreePostorderArrays arrays;
  if (!pd || !makeFitchTreeOfTree(tree, pd->taxonCount, arrays))
    return printHooks.error(0, "Character states can be reconstructed only on trees that hold every active taxon.");
  if (computeCharacterLengths(dataSet, arrays.tree, lengths) >= 1e37) return 1;
  if (computeMinMaxLengthsForTree(tree, dataSet) != 0) return 1;
  return computeParsimonyBranchLengths(dataSet, tree);
}

// The per-tree lists that follow the diagrams under parsimony. 0, 1 or 2.
int printParsimonyLists(Tree *tree, DataSet *dataSet, const std::vector<float> &lengths) {
  const ParsimonyOptions &o = parsimonyOptions;
  if (o.chgList || o.apoList) {
    TreeReconstruction rec;
    if (reconstructTreeStates(dataSet, tree, o.opt, rec) != 0) return 1;
    if (o.chgList && printChangeLists(tree, dataSet, rec) != 0) return 2;
    if (o.apoList && printApomorphyLists(tree, dataSet, rec) != 0) return 2;
  }
  if (o.diagnose && printCharacterDiagnostics(dataSet, lengths) != 0) return 2;
  return 0;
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
  // Under parsimony with character data the reconstruction gives the branch lengths.
  // Irreversible, Dollo and stepmatrix characters cannot be reconstructed yet: such data get
  // the diagrams only.
  bool parsimony = !userMode && (dataSet->dataFlags & kDataCharacters) && currentCriterion() == 0;
  if (parsimony && (prepareAnalysis(0, 0, false) != 0 || checkParsimonySettings(dataSet) != 0)) return fail(1);
  if (parsimony && hasDirectedOrStepmatrixClasses(getParsimonyData(dataSet))) parsimony = false;
  printRootingHeader(dataSet, userMode, setSize(selection.get()));
  describeTreeScores(parsimony);
  // Phylograms need lengths: stored ones in user mode, the reconstruction's under parsimony.
  bool phylogram = (parsimonyOptions.plot & 2) != 0 && (userMode || parsimony);
  bool cladogram = (parsimonyOptions.plot & 1) != 0;
  std::vector<float> lengths;
  SetIterator it;
  for (uint32_t i = firstSetMember(selection.get(), &it); i != kNoSetMember; i = nextSetMember(&it)) {
    RootSplit split;
    rc = prepareTreeWithHeading(tree, dataSet, i + 1, userMode, true, &split);
    if (rc != 0) return fail(rc);
    if (parsimonyOptions.describeBrLens && userMode)
      printTreeBranchLengths(tree, dataSet, static_cast<int32_t>(i + 1), true, kUserLengthsCriterion,
                             parsimonyOptions.describeBrLens == 2);
    if (parsimony) {
      if (reconstructForDescription(tree, dataSet, lengths) != 0) return fail(1);
      if (parsimonyOptions.describeBrLens) {
        if (computeBranchChangeRanges(tree, dataSet) != 0) return fail(1);
        printTreeBranchLengths(tree, dataSet, static_cast<int32_t>(i + 1), false, 0, parsimonyOptions.describeBrLens == 2);
      }
      if (printDescribedTreeScore(tree, dataSet) != 0) return fail(1);
      split = splitRootBranch(tree, true, false, 0.1);
    }
    if (phylogram) plotTree(tree, kDiagramPhylogram, 0, parsimonyOptions.labelNode != 0, dataSet, &split);
    if (cladogram) plotTree(tree, kDiagramCladogram, 0, parsimonyOptions.labelNode != 0, dataSet, &split);
    if (parsimony && (rc = printParsimonyLists(tree, dataSet, lengths)) != 0) return fail(rc);
    if (isInterruptPending()) return fail(2);
  }
  return 0;
}
