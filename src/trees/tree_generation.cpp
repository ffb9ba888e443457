// Tree generation: enumeration of all trees by inserting each taxon on every branch (and,
// with polytomies, on every node), random addition, the Yule process, tip permutation,
// balanced and caterpillar trees, and the generateTrees command that stores them.
#include "trees/tree_generation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <cstdio>
#include <vector>

#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_commands.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"
#include "trees/tree_criterion.h"
#include "trees/tree_filter.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

// The three option-set numbers in this source select which options parseOptionsToSemicolon
// accepts; this one serves generateTrees, and the two TREES-block commands have their own.
constexpr int kGenerateTreesOptionSet = 67;
// Compared with the taxon count plus one for rooted trees, because a rooted tree counts as an
// unrooted one with an extra leaf. So 20 unrooted taxa pass this test, while 20 rooted taxa count
// as 21 and are refused.
constexpr uint32_t kMaxEnumerationLeaves = 20;

// spare takes node's place among its parent's children, with node and tip as its children.
void insertTipAbove(TreeNode *node, TreeNode *tip, TreeNode *spare) {
  tip->firstChild = nullptr;
  // node is both the child being replaced and the first child of the new pair, so the tip ends up
  // as its right-hand sibling.
  hangPairFromSpare(node->parent, node, spare, node, tip);
}

// Undoes insertTipAbove: node takes the spare's place again.
void removeTipAbove(TreeNode *node, TreeNode *tip, TreeNode *spare) {
  // The spare must still be linked to its parent here, so its own links are cleared only after
  // node has taken its place. Clearing them, and the tip's, leaves both detached for the next
  // insertion.
  replaceChild(spare->parent, spare, node);
  spare->parent = spare->firstChild = nullptr;
  tip->parent = tip->nextSibling = nullptr;
}

// The root itself is left out because no taxon is inserted above it: it is the basal node of a
// rooted tree, or the tip an unrooted tree hangs from. The branch above the returned node is still
// a valid insertion point.
TreeNode *startNodeOf(Tree *tree) { return tree->root->firstChild; }

// Common last step of the builders. The rooted flag is written both ways because a work tree is
// reused and may carry the flag of an earlier build.
void finishBuiltTree(Tree *tree, bool rooted) {
  if (rooted)
    tree->flags |= kTreeRooted;
  else
    tree->flags &= ~kTreeRooted;
  markTreeTaxaChanged(tree);
}

// Depth-first enumeration on one shared tree: each level inserts taxon k at a position, recurses
// for k + 1, then undoes the insertion. The visitor therefore sees the working tree itself and
// must store what it wants to keep and leave the topology unchanged, or the undo steps above it no
// longer match.
struct Enumeration {
  Tree *tree;
  uint32_t ntax;
  bool nonbinary;
  // Borrowed pointers to the caller's functions, valid for the length of the enumerateAllTrees
  // call.
  const std::function<int(Tree *)> *visit;
  const std::function<bool(Tree *)> *keeps;  // a partial tree failing it is not extended
  // One list per depth is needed because a deeper call fills its own list while this level is
  // still walking its own. The outer vector is sized before the recursion starts, so references to
  // its elements stay valid.
  std::vector<std::vector<TreeNode *>> levels;  // one preorder list per taxon added

  // Tests the tree as it stands before taxon k is added. Returning 0 for a rejected tree skips its
  // whole branch of the search without stopping the enumeration. Complete trees pass through here
  // too, so they are tested before being visited.
  int next(uint32_t k) { return *keeps && !(*keeps)(tree) ? 0 : place(k); }

  int place(uint32_t k) {
    // All taxa are in. The same Tree object was changed link by link since the last visit, so it
    // is marked as changed before the visitor reads it.
    if (k == ntax) {
      markTreeTopologyChanged(tree);
      return (*visit)(tree);
    }
    // 2 is also what the visitor in generate returns for a cancelled run, so callers handle both
    // the same way.
    if (isInterruptPending()) return 2;
    // The positions are listed before anything is inserted. Walking the live tree instead would
    // also meet the spare node and the new tip that the loop hangs in it.
    std::vector<TreeNode *> &nodes = levels[k];
    nodes.clear();
    TreeNode *start = startNodeOf(tree);
    for (TreeNode *p = start; p; p = nextInSubtree(p, start)) nodes.push_back(p);
    TreeNode *tip = &tree->tips[k];
    for (TreeNode *node : nodes) {
      TreeNode *spare = findSpareNode(tree);
      insertTipAbove(node, tip, spare);
      int rc = next(k + 1);
      // The undo comes before the test of rc, so the tree is put back to the start tree on the way
      // out even when the enumeration is stopped.
      removeTipAbove(node, tip, spare);
      if (rc != 0) return rc;
      // Joining an existing internal node, rather than splitting a branch, makes a polytomy. With
      // three unrooted taxa there are three branches and one internal node, so the fourth taxon
      // gives 3 + 1 = 4 trees, which matches countAllTrees(4, false).
      if (nonbinary && node->firstChild) {
        appendChild(node, tip);
        rc = next(k + 1);
        unlinkChild(node, tip);
        tip->parent = tip->nextSibling = nullptr;
        if (rc != 0) return rc;
      }
    }
    return 0;
  }
};

// Builds a tree from child lists of a topology whose leaves 0..n-1 carry the taxa
// label[leaf] and whose internal nodes n.. become the internal slots in order; the top node
// hangs from the basal root node.
void materialize(Tree *tree, uint32_t ntax, const std::vector<std::vector<uint32_t>> &children, uint32_t top,
                 const std::vector<uint32_t> &label) {
  // label must be a permutation of 0..ntax-1; a repeated taxon would be hung in two places.
  resetTree(tree, ntax);
  // Slot 0 is the basal node and slots 1..ntax are the tips, so internal ids are shifted by one.
  // With 4 taxa, leaf ids are 0..3 and the first internal id, 4, goes to slot 5.
  auto nodeOf = [&](uint32_t id) { return id < ntax ? &tree->tips[label[id]] : &tree->nodes[id + 1]; };
  // Ids without children, such as the leaves and the unused end of the list, add nothing. Children
  // are appended in list order, which fixes their left-to-right order in the tree.
  for (uint32_t id = 0; id < children.size(); id++)
    for (uint32_t c : children[id]) appendChild(nodeOf(id), nodeOf(c));
  TreeNode *basal = &tree->nodes[0];
  basal->firstChild = nullptr;
  appendChild(basal, nodeOf(top));
  basal->parent = basal->nextSibling = nullptr;
  tree->root = basal;
  // The result is rooted whatever the caller wants; buildYuleTree unroots it afterwards when
  // needed.
  tree->flags |= kTreeRooted;
}

} // namespace

double countBinaryTrees(uint32_t ntax, bool rooted) {
  // For 4 rooted taxa m is 5, and the loop multiplies 3 * 5 = 15.
  uint32_t m = rooted ? ntax + 1 : ntax;
  double count = 1.0;
  // The bound is written as j + 5 <= 2 * m because 2 * m - 5 would wrap around in unsigned
  // arithmetic for m below 3. For such m, and for m = 3, the product stays 1.
  for (uint32_t j = 3; j + 5 <= 2 * m; j += 2) count *= j;
  return count;
}

// Counts trees by their number of internal branches, adding one leaf at a time, and sums over all
// of them at the end. The result is a double so that large counts can be compared with the tree
// limit before any conversion to an integer.
double countAllTrees(uint32_t ntax, bool rooted) {
  uint32_t m = rooted ? ntax + 1 : ntax;
  if (m < 4) return 1.0;
  // N[k] is the number of trees with the current number of leaves and k internal branches.
  std::vector<double> N(m, 0.0), next(m, 0.0);
  N[0] = 1.0;  // three leaves: one tree without internal branches
  for (uint32_t leaves = 3; leaves < m; leaves++) {
    std::fill(next.begin(), next.end(), 0.0);
    // With no internal branch there is just the star tree.
    next[0] = 1.0;
    // A new leaf either joins one of the k + 1 internal nodes, leaving k internal branches, or
    // splits one of the leaves + k - 1 branches of a tree that had k - 1. From four leaves, N =
    // {1, 3}, five leaves give 1, then 2 * 3 + 4 * 1 = 10, then 5 * 3 = 15, in total 26.
    for (uint32_t k = 1; k <= leaves - 2; k++) next[k] = (k + 1) * N[k] + (leaves + k - 1) * N[k - 1];
    N.swap(next);
  }
  double total = 0.0;
  for (double v : N) total += v;
  return total;
}

int enumerateAllTrees(Tree *tree, uint32_t ntax, bool rooted, bool nonbinary, const std::function<int(Tree *)> &visit,
                      const std::function<bool(Tree *)> &keeps) {
  // A return of 1 means too few taxa for a start tree and that visit was not called. A visitor
  // that itself returns 1 cannot be told apart from this.
  if (ntax < (rooted ? 2u : 3u)) return 1;
  if (rooted)
    makeThreeTaxonTree(tree, -1, 0, 1, ntax);
  else
    makeThreeTaxonTree(tree, 0, 1, 2, ntax);
  finishBuiltTree(tree, rooted);
  Enumeration e{tree, ntax, nonbinary, &visit, &keeps, {}};
  // The recursion fills levels[k] only for k below ntax; this must be sized before the first call.
  e.levels.resize(ntax + 1);
  uint32_t first = rooted ? 2 : 3;
  // Starts with next rather than place so that the start tree is tested as well; if it fails
  // keeps, the result is 0 without a single visit.
  return e.next(first);
}

void buildRandomTree(Tree *tree, uint32_t ntax, bool rooted, RandomGenerator *generator) {
  // The empty function accepts each placement at once. The interrupt test comes only after a
  // rejection, so the result is always 0 here and can be ignored.
  buildRandomTreeWithin(tree, ntax, rooted, generator, {});
}

// Adds the taxa in order, each on a uniformly drawn branch. All binary trees of i taxa have the
// same number of branches, and each larger tree arises from one sequence of choices, so without
// keeps the trees are equally likely. With keeps, each taxon must have at least one acceptable
// position, since the redraws otherwise end only with an interrupt.
int buildRandomTreeWithin(Tree *tree, uint32_t ntax, bool rooted, RandomGenerator *generator,
                          const std::function<bool(Tree *)> &keeps) {
  if (ntax < (rooted ? 2u : 3u)) {  // too few taxa to resolve: a bush
    makeStarTree(tree, ntax, rooted, ntax, nullptr);
    return 0;
  }
  if (rooted)
    makeThreeTaxonTree(tree, -1, 0, 1, ntax);
  else
    makeThreeTaxonTree(tree, 0, 1, 2, ntax);
  // Internal node n + j is slot n + 1 + j; the start tree's node is the first.
  uint32_t placed = rooted ? 2 : 3;
  for (uint32_t i = placed; i < ntax; i++) {
    // The number of branches open to taxon i. Rooted, these lie above i tips and i - 1 internal
    // nodes; unrooted, above i - 1 tips and i - 2 internal nodes, since tip 0 is the root and has
    // none above it.
    uint32_t d = rooted ? 2 * i - 1 : 2 * i - 3;
    TreeNode *spare = &tree->nodes[ntax + 1 + (rooted ? i - 1 : i - 2)];
    for (;;) {
      // Unrooted draws start at 1 to skip tip 0. For i = 4, d is 5 and g runs from 1 to 5: values
      // 1 to 3 are tips, 4 and 5 the two internal nodes, and the spare is the third internal slot.
      uint32_t g = randomInteger(generator, d) + (rooted ? 0 : 1);
      TreeNode *branch = g < i ? &tree->tips[g] : &tree->nodes[ntax + 1 + (g - i)];
      insertTipAbove(branch, &tree->tips[i], spare);
      // Under a constraint the taxon is placed again until the tree can still satisfy it.
      if (!keeps || keeps(tree)) break;
      removeTipAbove(branch, &tree->tips[i], spare);
      // On an interrupt the tree lacks taxon i and those after it, so the caller must not store
      // it.
      if (isInterruptPending()) return 2;
    }
  }
  finishBuiltTree(tree, rooted);
  tree->flags |= kTreeResolved;
  return 0;
}

void buildYuleTree(Tree *tree, uint32_t ntax, bool rooted, RandomGenerator *generator) {
  if (ntax < 2) {
    makeStarTree(tree, ntax, rooted, ntax, nullptr);
    return;
  }
  // Leaves 0..ntax-1, internal nodes from ntax in the order of the splits.
  std::vector<std::vector<uint32_t>> children(2 * ntax);
  // UINT32_MAX stands for no parent. Once leaves 0 and 1 are joined, each leaf already in the tree
  // has one, so the lookup in the loop below finds a real node.
  std::vector<uint32_t> parentOf(2 * ntax, UINT32_MAX);
  uint32_t next = ntax;
  uint32_t top = 0;
  if (ntax >= 2) {
    // The first split stays the top of the tree, because later splits replace a leaf below it.
    top = next++;
    children[top] = {0, 1};
    parentOf[0] = parentOf[1] = top;
  }
  for (uint32_t i = 2; i < ntax; i++) {
    // Each of the i present leaves is equally likely to split. With 4 taxa, node 4 starts as {0,
    // 1}; if leaf 1 is chosen at i = 2, node 5 takes its place, giving 4 = {0, 5} and 5 = {1, 2}.
    uint32_t chosen = randomInteger(generator, i);
    uint32_t split = next++;
    uint32_t parent = parentOf[chosen];
    for (uint32_t &c : children[parent])
      if (c == chosen) c = split;
    // parentOf[chosen] was read above and is overwritten only after the new node has inherited it.
    parentOf[split] = parent;
    children[split] = {chosen, i};
    parentOf[chosen] = parentOf[i] = split;
  }
  std::vector<uint32_t> label(ntax);
  // Leaf numbers follow the order of splitting, so low numbers tend to sit differently from high
  // ones. The random labels keep this from favouring particular taxa.
  randomPermutation(generator, label.data(), ntax);
  materialize(tree, ntax, children, top, label);
  if (!rooted) unrootTree(tree, &tree->tips[0], false);
  finishBuiltTree(tree, rooted);
  tree->flags |= kTreeResolved;
}

void buildBalancedTree(Tree *tree, uint32_t ntax) {
  if (ntax < 2) {
    makeStarTree(tree, ntax, true, ntax, nullptr);
    return;
  }
  std::vector<std::vector<uint32_t>> children(2 * ntax);
  uint32_t next = ntax;
  // Splits a run of consecutive leaves in halves, the right one taking the odd leaf, and returns
  // the id of the node above it. Five taxa give node 5 = {6, 7}, 6 = {0, 1}, 7 = {2, 8} and 8 =
  // {3, 4}. A std::function is used because the lambda calls itself.
  std::function<uint32_t(uint32_t, uint32_t)> build = [&](uint32_t first, uint32_t count) -> uint32_t {
    if (count == 1) return first;
    // The id is taken before the recursive calls, so a node is numbered ahead of its descendants
    // and the top is ntax.
    uint32_t node = next++;
    uint32_t half = count / 2;
    uint32_t left = build(first, half);
    uint32_t right = build(first + half, count - half);
    children[node] = {left, right};
    return node;
  };
  std::vector<uint32_t> label(ntax);
  for (uint32_t i = 0; i < ntax; i++) label[i] = i;
  uint32_t top = build(0, ntax);
  materialize(tree, ntax, children, top, label);
  finishBuiltTree(tree, true);
}

void buildCaterpillarTree(Tree *tree, uint32_t ntax) {
  if (ntax < 2) {
    makeStarTree(tree, ntax, true, ntax, nullptr);
    return;
  }
  std::vector<std::vector<uint32_t>> children(2 * ntax);
  uint32_t next = ntax;
  uint32_t top = 0, last = 0;
  for (uint32_t i = 1; i < ntax; i++) {
    uint32_t node = next++;
    // The new node takes over the last node's right-hand leaf, which must be read before that
    // entry is redirected to the new node. Four taxa give 4 = {0, 5}, 5 = {1, 6} and 6 = {2, 3},
    // that is (0,(1,(2,3))).
    children[node] = {i == 1 ? 0u : children[last][1], i};
    if (i == 1)
      top = node;
    else
      children[last][1] = node;
    last = node;
  }
  std::vector<uint32_t> label(ntax);
  for (uint32_t i = 0; i < ntax; i++) label[i] = i;
  materialize(tree, ntax, children, top, label);
  finishBuiltTree(tree, true);
}

// source and destination must be different trees, since destination is reset before source is
// read, and permutation must hold each of 0..ntax-1 once.
void permuteTreeTips(const Tree *source, Tree *destination, const uint32_t *permutation) {
  uint32_t ntax = source->ntax;
  resetTree(destination, ntax);
  auto map = [&](const TreeNode *node) -> TreeNode * {
    // Slots 1..ntax are tips and go to their new taxon; the basal node and the internal nodes keep
    // their slot numbers.
    uint32_t slot = slotOf(source, node);
    if (slot >= 1 && slot <= ntax) return &destination->tips[permutation[slot - 1]];
    return &destination->nodes[slot];
  };
  TreeNode *root = source->root;
  // Preorder appends siblings in their original order, so the shape is copied with its
  // left-to-right layout.
  for (const TreeNode *p = root; p; p = nextInSubtree(const_cast<TreeNode *>(p), root))
    if (p != root) appendChild(map(p->parent), map(p));
  destination->root = map(root);
  destination->root->parent = destination->root->nextSibling = nullptr;
  bool rooted = (source->flags & kTreeRooted) != 0;
  // An unrooted tree hangs from its lowest taxon: taxon 0 unless the tree lacks it.
  TreeNode *holder = nullptr;
  // A tip is in the tree if it has a parent or is the root itself; a source tree may lack some
  // taxa.
  for (uint32_t t = 0; t < ntax && !holder; t++)
    if (destination->tips[t].parent || destination->root == &destination->tips[t]) holder = &destination->tips[t];
  // The copy hangs from whatever taxon the old root tip was given. If tip 0 was the root and
  // permutation[0] is 3, the copy hangs from taxon 3 until it is rerooted at taxon 0.
  if (!rooted && holder && destination->root != holder) rerootAtNode(destination, holder, false);
  finishBuiltTree(destination, rooted);
}

// ---------------------------------------------------------------- generateTrees

namespace {

constexpr int kTreesBlockAllOptionSet = 68;
constexpr int kTreesBlockRandomOptionSet = 69;

// The values index kProgressTitles, so the two must keep the same order.
enum GenerationMethod { kGenerateRandom = 0, kGenerateAll = 1, kGeneratePermute = 2, kGenerateUnbalanced = 3, kGenerateBalanced = 4 };

const char *const kProgressTitles[] = {"Generating random trees", "Generating all trees",
                                       "Generating trees by permuting tip labels", "Generating unbalanced tree",
                                       "Generating balanced tree"};

// One generation run, filled from the generateTrees options or from a TREES-block command.
struct GenerationSettings {
  int method = kGenerateRandom;
  bool rooted = false;
  bool nonbinary = false;
  int32_t ntrees = 0;
  bool yule = false;
  // Points to the four seed parts in treeOptions. It may stay null for the all command, as only
  // the random and permute methods read it.
  const uint32_t *seed = nullptr;
  // Counted from 1.
  int32_t treeNum = 1;
  bool treesBlock = false;   // the TREES-block all or random command
  bool *treesReplaced = nullptr;  // set when the trees in memory are emptied (TREES block only)
  bool unlabelled = false;   // asked for unlabelled trees (TREES block only)
  int32_t ntaxOption = 0;    // the TREES block's ntax (ignored)
  const void *constraint = nullptr;  // trees must satisfy it (converse: must not)
  bool converse = false;
};

// The constraints option of generateTrees: for this command only.
std::string generationConstraintName;

// Whether the tree satisfies the run's constraint (or, with converse, does not).
bool satisfiesRunConstraint(const GenerationSettings &g, Tree *tree, bool converse) {
  return treeCriterion().treeSatisfiesConstraint(tree, g.constraint, converse);
}

// A random binary tree with the constraint's groups as clades, the rest resolved at random:
// the Yule trees under a constraint.
int buildYuleTreeOnBackbone(Tree *tree, uint32_t ntax, bool rooted, const void *constraint, RandomGenerator *generator) {
  // A separate array, so the constraint's own groups are not changed; the deleter frees it on each
  // return path.
  std::unique_ptr<TaxonSetArray, TaxonSetArray *(*)(TaxonSetArray *)> groups(
      newTaxonSetArray(64, ntax, false), freeTaxonSetArray);
  if (!groups || appendInternalGroups(*treeCriterion().constraintGroups(constraint), groups.get())) return 1;
  resetTree(tree, ntax);
  // The tree is built and resolved as rooted, and the unrooting comes last.
  tree->flags |= kTreeRooted;
  if (buildTreeFromGroups(tree, ntax, groups.get(), nullptr, &tree->nodes[0]) != 0) return 1;
  resolvePolytomiesRandomly(tree, generator);
  if (!rooted) unrootTree(tree, &tree->tips[0], false);
  finishBuiltTree(tree, rooted);
  tree->flags |= kTreeResolved;
  return 0;
}

// Raises Maxtrees to count after asking; 0 when it is high enough, 2 when the user declined.
int ensureMaxTrees(double count, bool all, bool rooted, uint32_t ntax) {
  // Compared as double, so a large count is not narrowed before the test.
  if (treeOptions.maxtrees >= count) return 0;
  int yes = all ? askYesNo(1, "OK to reset 'Maxtrees' to %u (number of possible %s trees for %d taxa) ?",
                           static_cast<uint32_t>(count), rooted ? "rooted" : "unrooted", static_cast<int>(ntax))
                : askYesNo(1, "OK to reset 'Maxtrees' to %d (value specified for 'NTrees')?", static_cast<int>(count));
  if (!yes) return 2;
  // Read before the change because the message reports the old value.
  int32_t previous = treeOptions.maxtrees;
  if (setMaxTrees(static_cast<int32_t>(count)) != 0) return 1;
  printMaxTreesChange(previous, getMaxTreesIncrement());
  return 0;
}

void warnCompatibilityOptions(const GenerationSettings &g) {
  if (!g.treesBlock) return;
  if (g.unlabelled)
    printHooks.warning(763, "VOKR* does not support generation of unlabelled trees (option provided only for "
                            "compatibility with COMPONENT). Equiprobable model will be used instead.");
  if (g.ntaxOption != 0)
    printHooks.warning(764, "VOKR* does not support 'NTax' in TREES block (option provided only for compatibility "
                            "with COMPONENT); value is ignored.");
}

// Empties the trees in memory for the generated ones. The TREES-block commands leave what was
// chosen among the trees (filter, tree lists, reference tree) to the block's reader, which
// forgets it when the reading succeeds and keeps it when a failed reading puts the trees back.
void replaceTreesInMemory(const GenerationSettings &g) {
  if (g.treesBlock) {
    invalidateCachedTreeScore();
    emptyTreesInMemory(0);
    *g.treesReplaced = true;
  } else {
    resetTrees(0, 0);
  }
}

// rc is what the run returns; the two flags choose the closing message, and bufferFull also turns
// the result into -1.
struct GenerationOutcome {
  int rc = 0;
  bool interrupted = false;
  bool bufferFull = false;
};

// Fills the buffer by the chosen method. For all, balanced and unbalanced the caller has already
// emptied the buffer; random and permute empty it here, since permute must first read its source
// tree from it.
GenerationOutcome generate(const GenerationSettings &g, DataSet *dataSet, Tree *work, ProgressMeter *meter) {
  GenerationOutcome out;
  TreeBuffer *buffer = getTreeBuffer(dataSet);
  uint32_t ntax = dataSet->activeTaxonCount;
  bool rooted = g.rooted;
  // Returns 0 to go on, 2 when the progress meter reports a cancel and -1 when the tree was not
  // added. These fit the visitor contract of enumerateAllTrees, so any nonzero value stops the
  // enumeration.
  auto store = [&](Tree *tree) -> int {
    int32_t added = addTreeToBuffer(tree, buffer, false);
    if (added <= 0) return -1;
    if (meter && updateProgress(meter, getBufferTreeCount(buffer)) == 2) return 2;
    return 0;
  };
  if (g.method == kGenerateAll) {
    // A positive constraint prunes partial trees; a converse one is tested on whole trees.
    std::function<bool(Tree *)> keeps;
    std::function<int(Tree *)> visit = store;
    // A partial tree that already breaks the constraint cannot be mended by more taxa, so it can
    // be pruned. The converse test gets no such pruning: a partial tree that satisfies the
    // constraint may still break it once later taxa are in.
    if (g.constraint && !g.converse) keeps = [&](Tree *tree) { return satisfiesRunConstraint(g, tree, false); };
    if (g.constraint && g.converse)
      visit = [&](Tree *tree) { return satisfiesRunConstraint(g, tree, true) ? store(tree) : 0; };
    int rc = enumerateAllTrees(work, ntax, rooted, g.nonbinary, visit, keeps);
    if (rc == -1) out.bufferFull = true;
    if (rc == 2) out.interrupted = true;
    out.rc = rc;
    return out;
  }
  if (g.method == kGenerateBalanced || g.method == kGenerateUnbalanced) {
    if (g.method == kGenerateBalanced)
      buildBalancedTree(work, ntax);
    else
      buildCaterpillarTree(work, ntax);
    out.rc = store(work) == 0 ? 0 : 1;
    return out;
  }
  uint64_t seedA = 0, seedB = 0;
  // The generator is local to the run and starts from the same seed that runGeneration prints in
  // the settings summary.
  seedFromParts(g.seed[0], g.seed[1], g.seed[2], g.seed[3], &seedA, &seedB);
  RandomGenerator generator{};
  seedRandomGenerator(&generator, seedA, seedB);
  std::vector<uint32_t> permutation(ntax);
  Tree *source = nullptr;
  if (g.method == kGeneratePermute) {
    source = newTree(ntax, 0, true);
    if (!source) {
      out.rc = 1;
      return out;
    }
    // Must come before replaceTreesInMemory, which empties the buffer this tree is read from.
    loadTreeFromBuffer(buffer, static_cast<uint32_t>(g.treeNum), source);
    // Permuted trees take their rooting from the stored trees, not from the command's rooted
    // option, and this too must be read before the buffer is emptied.
    rooted = areTreesRooted(buffer);
  }
  replaceTreesInMemory(g);
  setTreeSource(kSourceRandom);
  setTreesRooted(buffer, rooted);
  for (int32_t k = 0; k < g.ntrees; k++) {
    if (g.method == kGeneratePermute) {
      randomPermutation(&generator, permutation.data(), ntax);
      permuteTreeTips(source, work, permutation.data());
    } else if (g.yule && g.constraint) {
      if (buildYuleTreeOnBackbone(work, ntax, rooted, g.constraint, &generator) != 0) {
        out.rc = 1;
        break;
      }
    } else if (g.yule) {
      buildYuleTree(work, ntax, rooted, &generator);
    } else if (g.constraint) {
      if (buildRandomTreeWithin(work, ntax, rooted, &generator,
                                [&](Tree *tree) { return satisfiesRunConstraint(g, tree, false); }) == 2) {
        printHooks.print("  Tree generation canceled by user\n");
        out.interrupted = true;
        out.rc = 2;
        break;
      }
    } else {
      buildRandomTree(work, ntax, rooted, &generator);
    }
    int rc = store(work);
    // The interrupt is tested after storing, so the tree just made stays in the buffer and is
    // counted in the final message.
    if (rc == 2 || isInterruptPending()) {
      printHooks.print("  Tree generation canceled by user\n");
      out.interrupted = true;
      out.rc = 2;
      break;
    }
    if (rc != 0) {
      out.rc = 1;
      break;
    }
  }
  // Failures in the loop break instead of returning, so that the source tree is released here.
  freeTree(source, true);
  return out;
}

// Checks what can be checked before the trees in memory are replaced, then generates. The
// options of the command (when given) are kept once the checks pass; before, they go back.
int runGeneration(const GenerationSettings &g, OptionSettingsSnapshot *options = nullptr) {
  // Refusals come first and leave the trees in memory alone. After that the order is: raise
  // Maxtrees, keep the options, print the settings, empty the buffer, generate, and report.
  DataSet *dataSet = getActiveDataSet();
  if (!dataSet || !getTreeBuffer(dataSet)) {
    requireMinTaxa(1, nullptr, nullptr);  // reports the missing taxa
    return 1;
  }
  uint32_t ntax = dataSet->activeTaxonCount;
  TreeBuffer *buffer = getTreeBuffer(dataSet);
  bool rooted = g.rooted;
  double count = 1.0;
  if (g.method == kGeneratePermute) {
    // The tree number must name a tree in memory.
    uint32_t stored = getBufferTreeCount(buffer);
    if (g.treeNum < 1 || static_cast<uint32_t>(g.treeNum) > stored)
      return printHooks.error(0, "Tree %d does not exist (there %s %u %s in memory).", g.treeNum,
                              stored == 1 ? "is" : "are", stored, stored == 1 ? "tree" : "trees");
    rooted = areTreesRooted(buffer);
    count = g.ntrees;
  } else if (g.method == kGenerateAll) {
    if (requireMinTaxa(rooted ? 2 : 3, rooted ? "Generation of rooted trees" : "Generation of unrooted trees", nullptr) != 0)
      return 1;
    if (g.constraint) {
      // A nominal 1 that passes the limit test below and serves as the progress total; the
      // Maxtrees step is skipped for this case.
      count = 1;  // how many trees satisfy it is not known before they are made
    } else if (ntax + (rooted ? 1 : 0) > kMaxEnumerationLeaves)
      return printHooks.error(765, "Too many taxa are present for generation of all possible trees.\tConsider "
                                   "deleting taxa or generating random trees instead.");
    if (!g.constraint) count = g.nonbinary ? countAllTrees(ntax, rooted) : countBinaryTrees(ntax, rooted);
    // This test also guarantees that count fits the integer conversions in ensureMaxTrees and in
    // the progress total.
    if (count > kMaxMaxTrees)
      return printHooks.error(766, "The maximum possible number of %s trees for %d taxa (=%.16g) exceeds the limit on "
                                   "the number of trees (=%d) that can be stored in this version of VOKR*.",
                              rooted ? "rooted" : "unrooted", static_cast<int>(ntax), count, kMaxMaxTrees);
  } else if (g.method == kGenerateRandom) {
    // One taxon more than enumeration requires: with fewer, there is just one binary tree and
    // nothing to draw.
    if (requireMinTaxa(rooted ? 3 : 4, nullptr, nullptr) != 0) return 1;
    if (g.treesBlock && g.ntrees <= 0)
      return printHooks.error(767, "You must specify NTrees=n in the \"Random\" command (with n > 0).");
    count = g.ntrees;
  } else if (requireMinTaxa(2, nullptr, nullptr) != 0) {
    return 1;
  }
  // Balanced and unbalanced store a single tree, and a constrained enumeration has no known count,
  // so Maxtrees is not raised for them. The constrained run can therefore end with a full buffer.
  if (g.method != kGenerateBalanced && g.method != kGenerateUnbalanced && !(g.method == kGenerateAll && g.constraint)) {
    int rc = ensureMaxTrees(count, g.method == kGenerateAll, rooted, ntax);
    // Still before keep, so declining the question (2) or failing to raise the limit (1) drops the
    // command's option changes.
    if (rc != 0) return rc;
    setMaxTreesLimitHit(false);
  }
  // From here on a failure no longer restores the old option values. The TREES-block commands pass
  // no snapshot.
  if (options) options->keep();
  Tree *work = newTree(ntax, 0, true);
  if (!work) return 1;
  clearSettingsSummary();
  if (g.method == kGenerateAll) {
    warnCompatibilityOptions(g);
    appendSettingsSummary("\nGenerating all %s trees", rooted ? "rooted" : "unrooted");
    if (g.constraint)
      appendSettingsSummary("%s compatible with %s", g.converse ? " NOT" : "",
                            treeCriterion().describeConstraint(g.constraint).c_str());
    else
      appendSettingsSummary(" for %d taxa", static_cast<int>(ntax));
    appendSettingsSummary(":\n");
  } else if (g.method == kGenerateBalanced || g.method == kGenerateUnbalanced) {
    appendSettingsSummary("\nGenerating %sbalanced tree\n", g.method == kGenerateBalanced ? "a " : "an un");
  } else {
    warnCompatibilityOptions(g);
    uint64_t seedA = 0, seedB = 0;
    seedFromParts(g.seed[0], g.seed[1], g.seed[2], g.seed[3], &seedA, &seedB);
    appendSettingsSummary("\nGenerating %d (%s) random %s", g.ntrees, rooted ? "rooted" : "unrooted",
                          g.ntrees == 1 ? "tree" : "trees");
    if (g.method == kGeneratePermute)
      appendSettingsSummary(" by permuting tip labels on current tree %d\n", g.treeNum);
    else
      appendSettingsSummary("%s%s:\n  Model = %s\n", g.constraint ? " compatible with " : "",
                            g.constraint ? treeCriterion().describeConstraint(g.constraint).c_str() : "",
                            g.yule ? "Markovian (Yule)" : "equiprobable (uniform)");
    appendSettingsSummary("  Starting seed = %s\n", seedText(seedA, seedB).c_str());
    if (g.nonbinary)
      appendSettingsSummary("\n  Note: \"nonbinary\" option is ignored unless generating all possible trees.\n\n");
  }
  // Random and permute do this inside generate instead, once the permute source has been loaded.
  if (g.method != kGenerateRandom && g.method != kGeneratePermute) {
    replaceTreesInMemory(g);
    setTreeSource(kSourceAllPossible);
    setTreesRooted(buffer, rooted);
  }
  uint32_t total = g.method == kGenerateAll ? static_cast<uint32_t>(std::lround(count))
                   : g.method == kGenerateBalanced || g.method == kGenerateUnbalanced ? 1u
                                                                                       : static_cast<uint32_t>(g.ntrees);
  ProgressMeter *meter = newProgress(total, 0, kProgressTitles[g.method]);
  GenerationOutcome outcome = generate(g, dataSet, work, meter);
  freeProgress(meter);
  freeTree(work, true);
  // The number comes from the buffer itself, so it is right for interrupted runs too, whose trees
  // are kept.
  printHooks.print("\n  %u \btrees stored in tree buffer%s\n", getBufferTreeCount(buffer),
                   outcome.interrupted ? " (tree generation was aborted by user)"
                   : outcome.bufferFull ? " (tree generation was canceled due to tree buffer becoming full)"
                                        : "");
  // For the TREES block, only the cached score is dropped, as the tree lists are left to the
  // block's reader.
  if (g.treesBlock)
    invalidateCachedTreeScore();
  else
    resetTreeLists(true);
  if (outcome.bufferFull) return -1;
  return outcome.rc;
}

} // namespace

int constraintNameOptionHandler(int operation, OptionDescriptor *, void *place) {
  if (operation == OptionParse) {
    char token[256];
    // The name is only stored here; generateTreesCommand looks it up after all options are read,
    // so an unknown name is reported there.
    if (readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0) return 1;
    generationConstraintName = token;
    return 0;
  }
  // The name lasts for one command, so there is no current value to show.
  if (operation == OptionValueText && place != nullptr) *static_cast<std::string *>(place) = "(none)";
  if (operation == OptionReset) generationConstraintName.clear();
  return 0;
}

int generateTreesCommand() {
  if (!confirmReplaceUnsavedTrees()) return -1;
  // Taken before the per-call resets, so that a refused command leaves treeNum as it was too.
  OptionSettingsSnapshot settings(kGenerateTreesOptionSet);
  // Method, converse, tree number and constraint start fresh for each command. NTrees, model,
  // rooted, nonbinary and seed are not reset and carry over from earlier use.
  treeOptions.genAll = treeOptions.genRandom = treeOptions.genPermuteTips = 0;
  treeOptions.genBalanced = treeOptions.genUnbalanced = 0;
  treeOptions.genConverse = 0;
  treeOptions.genTreeNum = 1;
  generationConstraintName.clear();
  if (parseOptionsToSemicolon(kGenerateTreesOptionSet) != 0) return 1;
  const char *name = currentCommandName() ? currentCommandName() : "generateTrees";
  int methods = treeOptions.genAll + treeOptions.genRandom + treeOptions.genPermuteTips + treeOptions.genBalanced +
                treeOptions.genUnbalanced;
  if (methods == 0)
    return printHooks.error(759, "You must specify either \"all\", \"random\", \"permutetips\", \"balanced\", or "
                                 "\"unbalanced\" on the '%s' command.\tChoose the method you want to be used for tree "
                                 "generation.", name);
  if (methods > 1)
    return printHooks.error(760, "Only one of \"All\", \"Random\" or \"PermuteTips\" may be specified on the '%s' "
                                 "command.\tChoose which method you want to be used.", name);
  GenerationSettings g;
  // Exactly one method flag is set at this point, so the last alternative can only be unbalanced.
  g.method = treeOptions.genAll ? kGenerateAll : treeOptions.genRandom ? kGenerateRandom
           : treeOptions.genPermuteTips ? kGeneratePermute : treeOptions.genBalanced ? kGenerateBalanced
                                                                                     : kGenerateUnbalanced;
  g.rooted = treeOptions.genRooted != 0;
  g.nonbinary = treeOptions.genNonbinary != 0;
  // Overrides a kept NTrees value, as these methods produce one tree.
  g.ntrees = g.method == kGenerateBalanced || g.method == kGenerateUnbalanced ? 1 : treeOptions.genNtrees;
  g.yule = treeOptions.genModel == 1;
  g.seed = treeOptions.genSeed;
  g.treeNum = treeOptions.genTreeNum;
  if (!generationConstraintName.empty()) {
    bool uninformative = false;
    if (!treeCriterion().testsConstraints())
      return printHooks.error(0, "Generating trees within a constraint is not available in this version.");
    if (treeCriterion().findConstraint(generationConstraintName.c_str(), false, &g.constraint, &uninformative) != 0)
      return 1;
    // The other methods ignore a constraint, though a name that cannot be found has already
    // stopped the command.
    if (g.method != kGenerateAll && g.method != kGenerateRandom) g.constraint = nullptr;
  }
  // Converse has no meaning without a constraint, so it is dropped then rather than reported.
  g.converse = treeOptions.genConverse != 0 && g.constraint;
  if (g.method == kGenerateRandom && g.converse)
    return printHooks.error(762, "Converse constraints are not permitted with random tree generation.\tYou can only "
                                 "use this option with generation of all possible trees.");
  if ((g.method == kGenerateRandom || g.method == kGeneratePermute) && g.ntrees <= 0)
    return printHooks.error(761, "Number of trees to generate must exceed 0\tYou need to specify a valid value for "
                                 "'NTrees'.");
  if ((g.method == kGenerateBalanced || g.method == kGenerateUnbalanced) && !g.rooted)
    return printHooks.error(0, "The 'balanced' and 'unbalanced' methods are only allowed with generation of rooted "
                               "trees.\tAdd the '%s' keyword to your command.", "rooted");
  // The snapshot goes along so that runGeneration decides when the new option values are kept.
  return runGeneration(g, &settings);
}

int treesBlockAllCommand(bool *treesReplaced) {
  if (!confirmReplaceUnsavedTrees()) return -1;
  treeOptions.genAllUnrooted = 0;
  treeOptions.genAllNtax = 0;
  treeOptions.genAllModel = 0;
  // This field is shared with generateTrees; without the reset a value set there would carry over
  // into the block's command.
  treeOptions.genNonbinary = 0;
  if (parseOptionsToSemicolon(kTreesBlockAllOptionSet) != 0) return 1;
  GenerationSettings g;
  g.method = kGenerateAll;
  // The option is stated the other way round here: trees are rooted unless unrooted was given.
  g.rooted = !treeOptions.genAllUnrooted;
  g.nonbinary = treeOptions.genNonbinary != 0;
  g.treesBlock = true;
  g.treesReplaced = treesReplaced;
  // Model numbers differ between the two commands: 1 means unlabelled here, while in the random
  // command 1 is Yule and 2 is unlabelled.
  g.unlabelled = treeOptions.genAllModel == 1;
  g.ntaxOption = treeOptions.genAllNtax;
  return runGeneration(g);
}

int treesBlockRandomCommand(bool *treesReplaced) {
  if (!confirmReplaceUnsavedTrees()) return -1;
  // Left at 0 when the command gives no NTrees, which runGeneration then refuses.
  treeOptions.genRandNtrees = 0;
  treeOptions.genRandUnrooted = 0;
  treeOptions.genRandModel = 0;
  treeOptions.genRandNtax = 0;
  if (parseOptionsToSemicolon(kTreesBlockRandomOptionSet) != 0) return 1;
  GenerationSettings g;
  g.method = kGenerateRandom;
  g.rooted = !treeOptions.genRandUnrooted;
  g.ntrees = treeOptions.genRandNtrees;
  g.yule = treeOptions.genRandModel == 1;
  // The seed is the one generateTrees uses; this command does not reset it.
  g.seed = treeOptions.genSeed;
  g.treesBlock = true;
  g.treesReplaced = treesReplaced;
  g.unlabelled = treeOptions.genRandModel == 2;
  g.ntaxOption = treeOptions.genRandNtax;
  return runGeneration(g);
}
