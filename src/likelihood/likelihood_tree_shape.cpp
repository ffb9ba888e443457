// The shape of a tree as the likelihood code sees it: every node's children sorted by the
// smallest tip number below them and the optimisation order (a preorder over that order from
// the root holder's child) in which passes visit the branches; and rooted trees taken off their
// root for scoring and put back on it after.
#include <vector>

#include "trees/tree_rooting.h"
#include "trees/tree_surgery.h"

#include "likelihood/likelihood_node_data.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"

void orderTreeForLikelihood(Tree *tree) {
  ensureTraversalAnyKind(tree);
  for (uint32_t k = 0; k < tree->ntax; k++) setLikelihoodSortKey(&tree->tips[k], static_cast<int32_t>(k));
  // Postorder: every child has its key before its parent sorts it.
  for (TreeNode *p = tree->bottomUpHead; p; p = p->prevOrPost) {
    if (p == tree->root) continue;
    if (!p->firstChild) {
      setLikelihoodFirstChild(p, nullptr);
      continue;
    }
    TreeNode *head = nullptr;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) {
      int32_t key = getLikelihoodSortKey(c);
      // Insert in front of the first child whose key is larger (equal keys keep tree order).
      TreeNode *previous = nullptr, *at = head;
      while (at && getLikelihoodSortKey(at) <= key) {
        previous = at;
        at = getLikelihoodNextSibling(at);
      }
      setLikelihoodNextSibling(c, at);
      if (previous)
        setLikelihoodNextSibling(previous, c);
      else
        head = c;
    }
    setLikelihoodFirstChild(p, head);
    setLikelihoodSortKey(p, getLikelihoodSortKey(head));
  }
  TreeNode *root = tree->root;
  setLikelihoodFirstChild(root, root->firstChild);
  if (root->firstChild) setLikelihoodNextSibling(root->firstChild, nullptr);
  // The optimisation order: preorder over the likelihood order from the root holder's child.
  TreeNode *last = root;
  std::vector<TreeNode *> stack;
  if (root->firstChild) stack.push_back(root->firstChild);
  while (!stack.empty()) {
    TreeNode *x = stack.back();
    stack.pop_back();
    setNextOptimizationNode(last, x);
    last = x;
    std::vector<TreeNode *> children;
    for (TreeNode *c = getLikelihoodFirstChild(x); c; c = getLikelihoodNextSibling(c)) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  setNextOptimizationNode(last, nullptr);
}

RootingMemo unrootForLikelihood(Tree *tree, bool userLengths) {
  RootingMemo memo;
  memo.rootChild = tree->root->firstChild;
  TreeNode *b = memo.rootChild;
  if (b && b->firstChild && b->firstChild->nextSibling && !b->firstChild->nextSibling->nextSibling) {
    memo.first = b->firstChild;
    memo.second = memo.first->nextSibling;
  }
  if (userLengths) {
    memo.savedLengths.resize(tree->slotCount);
    for (uint32_t k = 0; k < tree->slotCount; k++) memo.savedLengths[k] = tree->nodes[k].length;
  }
  memo.freed = unrootTree(tree, nullptr, userLengths);
  memo.unrooted = true;
  return memo;
}

namespace {

// The branch tests of the branch the root splits in two, which rerooting left on first: they
// stand on the half that carries its length (the longer), and the other half, which has no
// test of its own, shows none (no standard error, no likelihood difference). That half kept
// the record of a branch it held before the rerooting, that branch's tests, not its own.
void placeRootBranchTests(TreeNode *first, TreeNode *second) {
  const double standardError = getBranchLengthSE(first), difference = getLnLDifference(first);
  TreeNode *carrier = second->length > first->length ? second : first;
  TreeNode *bare = carrier == first ? second : first;
  setBranchLengthSE(carrier, standardError);
  setLnLDifference(carrier, difference);
  setBranchLengthSE(bare, -1.0);
  setLnLDifference(bare, 0.0);
}

} // namespace

void restoreRooting(Tree *tree, TreeNode *first, TreeNode *second, TreeNode *rootChild, TreeNode *freed,
                    const double *savedLengths) {
  // User branch lengths (given back through savedLengths) keep the root where it was.
  bool userLengths = savedLengths != nullptr;
  if (first && second && freed) {
    rerootAtNode(tree, second, true);
    insertRootAboveChild(tree, first, freed);
    if (!userLengths) {
      RootSplit split = splitRootBranchAtMidpoint(first, second, first->length, 0.0);
      first->length = split.lower;
      second->length = split.upper;
    }
  } else if (rootChild) {
    rerootAtNode(tree, rootChild, true);
  }
  hangFromBasalRoot(tree);
  if (userLengths && savedLengths) {
    ensureTraversalAnyKind(tree);
    for (uint32_t k = 0; k < tree->slotCount; k++) tree->nodes[k].length = savedLengths[k];
  }
  if (first && second && freed) placeRootBranchTests(first, second);
  tree->flags |= kTreeRooted;
}
