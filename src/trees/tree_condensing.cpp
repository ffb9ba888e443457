// Condensing the trees in memory: duplicates are found against a scratch buffer first, so a
// failure changes nothing, and each kept tree then moves down with its extras.
#include "trees/tree_condensing.h"

#include <cstring>
#include <vector>

#include <memory>

#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "trees/tree.h"
#include "trees/tree_commands.h"
#include "trees/tree_criterion.h"
#include "trees/tree_buffer.h"
#include "trees/tree_filter.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

// Codes of the criterion in force (currentCriterion).
constexpr int kLikelihoodCriterionCode = 1, kDistanceCriterionCode = 2;

constexpr int kCondenseOptionSet = 75;

// Lets unique_ptr release the scratch buffer on each early return of collapseTreesInBuffer.
struct BufferDeleter {
  void operator()(TreeBuffer *buffer) const { freeTreeBuffer(buffer); }
};

// Every tree of the buffer with its zero-length branches collapsed, in place: the collapsed
// trees are made in a scratch buffer first, so a failure changes nothing, then their
// encodings (and stored lengths) take the place of the old ones, the extras staying where
// they are. 0, or 1 after a reported error.
int collapseTreesInBuffer(TreeBuffer *buffer, DataSet *dataSet, int rule, ProgressMeter *meter) {
  uint32_t count = getBufferTreeCount(buffer);
  bool lengths = hasStoredBranchLengths(buffer);
  // The scratch buffer carries no weights, scores or names, because those stay in place in the
  // main buffer. Its requested capacity is at least 1, even when there are no trees.
  std::unique_ptr<TreeBuffer, BufferDeleter> scratch(
      newTreeBuffer(buffer->ntax, count ? count : 1, buffer->taxonNames, false, false, false));
  OwnedTree tree(newTree(buffer->ntax, 0, true));
  if (!scratch || !tree || (lengths && createBranchLengthStore(scratch.get()) != 0))
    return printHooks.error(0, "Not enough memory to condense the trees.");
  // Encodings are later copied byte for byte between the two buffers, so record size and id width
  // must agree; otherwise the copy would run past a record or its ids would be misread.
  if (scratch->bytesPerTree != buffer->bytesPerTree || scratch->idWidth != buffer->idWidth)
    return printHooks.error(0, "The trees in memory cannot be condensed.");
  setTreesRooted(scratch.get(), areTreesRooted(buffer));
  std::vector<double> stored(tree->slotCount);
  for (uint32_t i = 1; i <= count; i++) {
    loadTreeFromBuffer(buffer, i, tree.get());
    // Scoring may write fitted lengths into the nodes; the stored ones stay with the tree.
    for (uint32_t k = 0; k < tree->slotCount; k++) stored[k] = tree->nodes[k].length;
    // Results 0 and 1 both go on, since an unchanged tree must also reach the scratch buffer. Both
    // -1 and the 2 handed up from length fitting end the run while the main buffer is still
    // untouched.
    const int rc = collapseZeroLengthBranches(tree.get(), dataSet, rule);
    if (rc < 0 || rc == 2) return 1;
    for (uint32_t k = 0; k < tree->slotCount; k++) tree->nodes[k].length = stored[k];
    // With the duplicate check off, two trees that become equal both get stored, so scratch tree i
    // remains the counterpart of main tree i, which the copying loop relies on. Tree numbers start
    // at 1 and length records at 0, so tree 1 has its lengths in record 0.
    int32_t number = addTreeToBuffer(tree.get(), scratch.get(), false);
    if (number <= 0 || (lengths && storeBranchLengths(scratch.get(), tree.get(), static_cast<uint32_t>(number) - 1,
                                                      false, static_cast<int>(getBranchLengthDecimals(buffer))) != 0))
      return printHooks.error(0, "Not enough memory to condense the trees.");
    advanceProgress(meter);
  }
  // Overwriting starts only once each collapsed tree has been stored in the scratch buffer.
  for (uint32_t i = 1; i <= count; i++) {
    std::memcpy(getEncodedTree(buffer, i - 1), getEncodedTree(scratch.get(), i - 1), buffer->bytesPerTree);
    if (lengths) {
      // Lengths go through a loaded tree rather than a raw copy, so they are written for the nodes
      // of the collapsed topology.
      loadTreeFromBuffer(scratch.get(), i, tree.get());
      storeBranchLengths(buffer, tree.get(), i - 1, false, static_cast<int>(getBranchLengthDecimals(buffer)));
    }
  }
  // The hash was built from the old encodings and would miss the new ones. The tree count is the
  // same, so the table need not be reallocated.
  rehashTreeBuffer(buffer, false);
  return 0;
}

} // namespace

// Returns 1 when a branch was collapsed, 0 when none was, -1 on an error and 2 when length fitting
// returned 2. Likelihood and distance judge the lengths in the nodes, fitted first if scoreFirst
// is set; otherwise branches are judged by the marks the criterion makes under rule, and
// scoreFirst plays no part.
int collapseZeroLengthBranches(Tree *tree, DataSet *dataSet, int rule, bool scoreFirst) {
  TreeCriterion &criterion = treeCriterion();
  if (currentCriterion() == kLikelihoodCriterionCode) {
    if (!criterion.givesBranchLengths(kLikelihoodCriterionCode))
      return printHooks.error(0, "Branch lengths under likelihood are not available in this program."), -1;
    if (scoreFirst) {
      const int rc = criterion.fitBranchLengths(tree, dataSet);
      if (rc != 0) return rc == 2 ? 2 : -1;
    }
    // A fitted length at the criterion's minimum counts as zero here, so the limit is that minimum
    // and not 0.
    if (!collapseShortBranches(tree, criterion.minimumBranchLength())) return 0;
    markTreeTopologyChanged(tree);
    return 1;
  }
  if (currentCriterion() == kDistanceCriterionCode) {
    if (scoreFirst) {
      if (!criterion.givesBranchLengths(kDistanceCriterionCode))
        return printHooks.error(0, "Branch lengths under distances are not available in this program."), -1;
      const int rc = criterion.fitBranchLengths(tree, dataSet);
      if (rc != 0) return rc == 2 ? 2 : -1;
    }
    if (!collapseShortBranches(tree, 0.0)) return 0;
    markTreeTopologyChanged(tree);
    return 1;
  }
  if (!criterion.givesBranchLengths(0))
    return printHooks.error(0, "Branch lengths under parsimony are not available in this program."), -1;
  std::vector<uint8_t> keep;
  if (criterion.markPositiveBranches(tree, dataSet, rule, &keep) != 0) return -1;
  ensureTraversalAnyKind(tree);
  // Branches are gathered first and collapsed afterwards, so the walk along the preorder links is
  // over before the tree changes.
  std::vector<TreeNode *> doomed;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (!p->firstChild || !p->parent || !p->parent->parent) continue;
    // Numbers 0 to ntax - 1 are taxa and are kept even when the node has children: with 10 taxa,
    // node 9 stays and node 10 may go.
    if (p->number >= 0 && static_cast<uint32_t>(p->number) < tree->ntax) continue;
    if (!keep[slotOf(tree, p)]) doomed.push_back(p);
  }
  for (TreeNode *p : doomed) collapseBranch(tree, p);
  if (!doomed.empty()) {
    markTreeTopologyChanged(tree);
    invalidateCachedTreeScore();
  }
  return doomed.empty() ? 0 : 1;
}

// Keeps the first of each group of identical trees and returns how many remain, or -1 on failure.
// For trees A, B, A, C the kept numbers are 1, 2 and 4; tree 4 moves to 3 and the count becomes 3.
int64_t eliminateDuplicateTrees(TreeBuffer *buffer) {
  uint32_t count = getBufferTreeCount(buffer);
  TreeBuffer *scratch = newTreeBuffer(buffer->ntax, count ? count : 1, buffer->taxonNames, false, false, false);
  Tree *tree = newTree(buffer->ntax, 0, true);
  if (!scratch || !tree) {
    freeTreeBuffer(scratch);
    freeTree(tree, true);
    return -1;
  }
  setTreesRooted(scratch, areTreesRooted(buffer));
  std::vector<uint32_t> kept;
  int64_t result = 0;
  for (uint32_t i = 1; i <= count; i++) {
    loadTreeFromBuffer(buffer, i, tree);
    int32_t added = addTreeToBuffer(tree, scratch, true);
    if (added > 0) {
      // A tree number means the topology is new to the scratch buffer. A result that is neither a
      // number nor kTreeDuplicate stops the search before any tree has moved.
      kept.push_back(i);
    } else if (added != kTreeDuplicate) {
      result = -1;
      break;
    }
  }
  freeTree(tree, true);
  freeTreeBuffer(scratch);
  if (result < 0) return result;
  // Moving down in increasing order never overwrites a tree still to be moved.
  for (uint32_t k = 0; k < kept.size(); k++)
    if (kept[k] != k + 1 && moveTrees(buffer, kept[k], k + 1, 1, true, false) != 0) return -1;
  setBufferTreeCount(buffer, static_cast<uint32_t>(kept.size()));
  return static_cast<int64_t>(kept.size());
}

bool collapseShortBranches(Tree *tree, double minimum) {
  ensureTraversalAnyKind(tree);
  std::vector<TreeNode *> doomed;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    // Internal nodes whose parent has a parent: not the start node, not a tip.
    if (!p->firstChild || !p->parent || !p->parent->parent) continue;
    if (static_cast<uint32_t>(p->number) < tree->ntax && p->number >= 0) continue;
    // A positive minimum is inclusive: with 0.5, a length of 0.5 goes and 0.6 stays. With 0.0 only
    // an exact zero goes, so a negative length such as -0.1 is kept.
    bool zero = minimum > 0.0 ? p->length <= minimum : p->length == 0.0;
    if (zero) doomed.push_back(p);
  }
  for (TreeNode *p : doomed) collapseBranch(tree, p);
  // The score is dropped here, but marking the topology as changed is left to the caller.
  if (!doomed.empty()) invalidateCachedTreeScore();
  return !doomed.empty();
}

// Collapsing comes before the search for duplicates, so trees that differ only in collapsed
// branches are merged into one.
int condenseCommand() {
  if (isTreeFilterActive())
    return printHooks.error(743, "Condensing is not permitted while a tree filter is in effect.");
  if (parseOptionsToSemicolon(kCondenseOptionSet) != 0) return 1;
  int rc = requireTrees(true, 0, nullptr);
  // A negative result ends the command as done, not as an error.
  if (rc != 0) return rc < 0 ? 0 : rc;
  DataSet *dataSet = getActiveDataSet();
  int rule = treeOptions.condenseCollapse;
  // Without characters in the active data set, or with collapsing turned off, the trees keep their
  // branches and only duplicates are handled.
  bool collapsing = dataSet && dataSet->charCount > 0 && rule != kCollapseNone;
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  std::unique_ptr<ProgressMeter, int (*)(ProgressMeter *)> meter(
      newProgress(getBufferTreeCount(buffer), ProgressNotInterruptible, "Condensing trees"), freeProgress);
  if (collapsing) {
    if (prepareAnalysis(kCurrentCriterion, 0, false) != 0) return 1;
    if (collapseTreesInBuffer(buffer, dataSet, rule, meter.get()) != 0) return 1;
  }
  // Collapsing keeps the number of trees, so this is still the count from before the command.
  uint32_t original = getBufferTreeCount(buffer);
  // Signed and 64 bits wide, so that -1 can signal failure beside any 32-bit count.
  int64_t distinct = original;
  if (treeOptions.condenseDelDupes) {
    distinct = eliminateDuplicateTrees(buffer);
    if (distinct < 0) return printHooks.error(0, "Not enough memory to condense the trees.");
  }
  meter.reset();
  invalidateCachedTreeScore();
  printHooks.print("\nTrees condensed:\n");
  if (collapsing) {
    printHooks.print("   Branches collapsed if ");
    // Rules other than the two named here are reported as minimum length.
    if (rule == kCollapseAmbEqual)
      printHooks.print("MPR-sets of incident nodes are identical for all characters (\"amb=\")\n");
    else
      printHooks.print("%s length is zero\n", rule == kCollapseMaxBrlen ? "maximum" : "minimum");
  }
  if (treeOptions.condenseDelDupes)
    printHooks.print("   Duplicate trees eliminated%s\n", collapsing ? " (after branch-collapsing)" : "");
  printHooks.print("   Original number of trees = %u\n", original);
  if (treeOptions.condenseDelDupes)
    printHooks.print("   Number of distinct trees after condensing = %d\n", static_cast<int>(distinct));
  else
    printHooks.print("   This number remains unchanged (elimination of duplicates suppressed)\n");
  resetTreeLists(true);
  return 0;
}
