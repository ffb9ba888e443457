// The flat simulation tree: conversion from and to the program's Tree, heights, Newick text
// and the cluster and split lists that tallies compare.
#include "species/sim_tree.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "trees/tree.h"
#include "trees/tree_surgery.h"

// Keeps a tree as parallel arrays indexed by node, with children as linked lists. A tree is built
// by sizing the arrays, linking the children and then listing the nodes in preorder; heights, text
// and taxon lists all walk that list, so it has to be rebuilt after the links change. Walking it
// forwards meets parents first, backwards children first. The cluster and split functions start
// from sorted taxon lists per node, and sort their results so that two trees can be compared list
// by list.
void resetSimTree(SimTree &tree, uint32_t nodeCount) {
  tree.parent.assign(nodeCount, -1);
  tree.firstChild.assign(nodeCount, -1);
  tree.nextSibling.assign(nodeCount, -1);
  tree.length.assign(nodeCount, 0.0);
  tree.height.assign(nodeCount, 0.0);
  tree.taxon.assign(nodeCount, -1);
  tree.slot.assign(nodeCount, -1);
  tree.preorder.clear();
  tree.root = 0;
  tree.tipCount = 0;
}

void linkSimChild(SimTree &tree, uint32_t parent, uint32_t child) {
  tree.parent[child] = static_cast<int32_t>(parent);
  // The child becomes the last of its siblings, so it must not still be linked under another
  // parent: its old sibling link is lost here.
  tree.nextSibling[child] = -1;
  int32_t c = tree.firstChild[parent];
  if (c < 0) {
    tree.firstChild[parent] = static_cast<int32_t>(child);
    return;
  }
  while (tree.nextSibling[c] >= 0) c = tree.nextSibling[c];
  tree.nextSibling[c] = static_cast<int32_t>(child);
}

void buildSimPreorder(SimTree &tree) {
  tree.preorder.clear();
  tree.preorder.reserve(tree.size());
  // Walks the links: down to the first child, else up to the nearest next sibling. Nothing
  // is allocated beyond the list, which gene trees rebuild for every column.
  uint32_t node = tree.root;
  while (true) {
    // For a root with children A and D, where A has tips B and C, the order is root, A, B, C, D:
    // after C the walk climbs to A, whose sibling is D.
    tree.preorder.push_back(node);
    if (tree.firstChild[node] >= 0) {
      node = static_cast<uint32_t>(tree.firstChild[node]);
      continue;
    }
    while (node != tree.root && tree.nextSibling[node] < 0) node = static_cast<uint32_t>(tree.parent[node]);
    // Climbing back to the root means every subtree is done. A root without children ends here at
    // once.
    if (node == tree.root) break;
    node = static_cast<uint32_t>(tree.nextSibling[node]);
  }
  // Counted over the preorder list, so slots not linked into the tree are left out.
  tree.tipCount = 0;
  for (uint32_t node : tree.preorder)
    if (tree.isTip(node)) tree.tipCount++;
}

std::vector<uint32_t> simChildren(const SimTree &tree, uint32_t node) {
  std::vector<uint32_t> kids;
  for (int32_t c = tree.firstChild[node]; c >= 0; c = tree.nextSibling[c]) kids.push_back(static_cast<uint32_t>(c));
  return kids;
}

void computeSimTreeHeights(SimTree &tree) {
  // Preorder backwards, so a child's height is ready when its parent needs it.
  for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
    uint32_t node = *it;
    int32_t c = tree.firstChild[node];
    // Measured down the first child alone, which fits the other paths only if all tips are equally
    // far from the root. A child of height 2 on a branch of 3 puts its parent at 5.
    tree.height[node] = c < 0 ? 0.0 : tree.height[c] + tree.length[c];
  }
}

SimTree simTreeFromTree(const Tree *source) {
  SimTree tree;
  // A node keeps its offset in the source's node array as its index, so some slots can stay
  // unused.
  resetSimTree(tree, source->slotCount + 1);
  const TreeNode *holder = source->root;
  // An empty source gives a tree with an empty preorder list, which simTreeNewick writes as a lone
  // semicolon.
  if (!holder || !holder->firstChild) return tree;
  auto indexOf = [&](const TreeNode *node) { return static_cast<uint32_t>(node - source->nodes); };
  auto isTipNode = [&](const TreeNode *node) { return node->number >= 0 && static_cast<uint32_t>(node->number) < source->ntax; };
  // The holder of a rooted tree is the basal node above the top node; an unrooted tree hangs
  // from a tip, or (rooted for output) from a node of several children.
  bool single = holder->firstChild->nextSibling == nullptr;
  const TreeNode *top = single ? holder->firstChild : holder;
  // A node's children are linked in order before they are taken off the stack, so the stack's
  // reversed order does not change the order of siblings.
  std::vector<const TreeNode *> stack{top};
  while (!stack.empty()) {
    const TreeNode *node = stack.back();
    stack.pop_back();
    uint32_t k = indexOf(node);
    tree.slot[k] = static_cast<int32_t>(k);
    tree.length[k] = node->length;
    if (!node->firstChild) tree.taxon[k] = node->number;
    for (const TreeNode *c = node->firstChild; c; c = c->nextSibling) {
      linkSimChild(tree, k, indexOf(c));
      stack.push_back(c);
    }
  }
  tree.root = indexOf(top);
  tree.parent[tree.root] = -1;
  if (single && isTipNode(holder)) {
    // The holder tip becomes a child of the basal node, with the branch between them.
    uint32_t k = indexOf(holder);
    tree.slot[k] = static_cast<int32_t>(k);
    tree.taxon[k] = holder->number;
    // The source keeps this branch on the top node, which is now the root and has none. If tip 1
    // hangs by 0.3 from a node with two children, the root gets three, the last being tip 1 with
    // length 0.3.
    tree.length[k] = top->length;
    linkSimChild(tree, tree.root, k);
  }
  tree.length[tree.root] = 0.0;
  buildSimPreorder(tree);
  return tree;
}

void buildTreeFromSimTree(const SimTree &simTree, Tree *tree) {
  uint32_t ntax = tree->capacity;
  resetTree(tree, ntax);
  std::vector<TreeNode *> nodeOf(simTree.size(), nullptr);
  // Slot 0 is the basal node set up below, and internal nodes are numbered from ntax + 1 in
  // preorder. Taxon indices have to be below the capacity, since they select the tip directly.
  uint32_t nextInternal = ntax + 1;
  for (uint32_t node : simTree.preorder) {
    if (simTree.isTip(node))
      nodeOf[node] = &tree->tips[simTree.taxon[node]];
    else
      nodeOf[node] = &tree->nodes[nextInternal++];
    nodeOf[node]->length = simTree.length[node];
    nodeOf[node]->height = simTree.height[node];
  }
  for (uint32_t node : simTree.preorder)
    if (simTree.parent[node] >= 0) appendChild(nodeOf[simTree.parent[node]], nodeOf[node]);
  TreeNode *basal = &tree->nodes[0];
  basal->firstChild = basal->parent = basal->nextSibling = nullptr;
  appendChild(basal, nodeOf[simTree.root]);
  tree->root = basal;
  tree->flags |= kTreeRooted;
  markTreeTaxaChanged(tree);
  // The traversal comes last, once the links, the root and the rooted flag are in place.
  buildTraversal(tree, 0);
}

namespace {

void appendNewick(const SimTree &tree, uint32_t node, std::string &out) {
  char number[64];
  if (tree.isTip(node)) {
    // Taxa count from 0 here but from 1 in the text. Two tips under a root read (1:0.1,2:0.2);
    // with no length after the root.
    std::snprintf(number, sizeof number, "%d", tree.taxon[node] + 1);
    out += number;
  } else {
    out += '(';
    bool first = true;
    for (int32_t c = tree.firstChild[node]; c >= 0; c = tree.nextSibling[c]) {
      if (!first) out += ',';
      first = false;
      appendNewick(tree, static_cast<uint32_t>(c), out);
    }
    out += ')';
  }
  if (node != tree.root) {
    std::snprintf(number, sizeof number, ":%.10g", tree.length[node]);
    out += number;
  }
}

} // namespace

std::vector<std::vector<uint32_t>> taxaBelow(const SimTree &tree) {
  std::vector<std::vector<uint32_t>> below(tree.size());
  // Backwards through the preorder, so the children's lists are complete before they are joined.
  for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
    uint32_t node = *it;
    if (tree.isTip(node)) {
      below[node].push_back(static_cast<uint32_t>(tree.taxon[node]));
      continue;
    }
    for (int32_t c = tree.firstChild[node]; c >= 0; c = tree.nextSibling[c])
      below[node].insert(below[node].end(), below[c].begin(), below[c].end());
    // Callers search and intersect these lists, which needs them ascending.
    std::sort(below[node].begin(), below[node].end());
  }
  return below;
}

std::string simTreeNewick(const SimTree &tree) {
  std::string out;
  if (!tree.preorder.empty()) appendNewick(tree, tree.root, out);
  out += ';';
  return out;
}

std::vector<std::vector<uint32_t>> rootedClusters(const SimTree &tree) {
  std::vector<std::vector<uint32_t>> below = taxaBelow(tree), clusters;
  // The root's and the tips' clusters are the same in all trees of the same taxa, so they would
  // tell nothing.
  for (uint32_t node : tree.preorder)
    if (node != tree.root && !tree.isTip(node)) clusters.push_back(below[node]);
  std::sort(clusters.begin(), clusters.end());
  return clusters;
}

std::vector<std::vector<uint32_t>> unrootedSplits(const SimTree &tree, uint32_t taxonCount, uint32_t pivot) {
  std::vector<std::vector<uint32_t>> below = taxaBelow(tree), splits;
  // Marks the taxa this tree has, so that the other side of a split leaves out taxa missing from
  // it. Taxon indices must be below taxonCount.
  std::vector<uint8_t> present(taxonCount, 0);
  for (uint32_t t : below[tree.root]) present[t] = 1;
  uint32_t total = static_cast<uint32_t>(below[tree.root].size());
  for (uint32_t node : tree.preorder) {
    if (node == tree.root || tree.isTip(node)) continue;
    const std::vector<uint32_t> &side = below[node];
    if (side.size() < 2 || total - side.size() < 2) continue;
    // A split can be named by either side, so the side without the pivot is kept. With taxa 0 to 4
    // and pivot 0, {0, 1} becomes {2, 3, 4}. The pivot has to be in the tree for this to work.
    if (std::binary_search(side.begin(), side.end(), pivot)) {
      std::vector<uint32_t> other;
      for (uint32_t t = 0; t < taxonCount; t++)
        if (present[t] && !std::binary_search(side.begin(), side.end(), t)) other.push_back(t);
      splits.push_back(std::move(other));
    } else {
      splits.push_back(side);
    }
  }
  std::sort(splits.begin(), splits.end());
  // The two branches below a bifurcating root make the same split, which is counted once.
  // Duplicates are neighbours only after the sort.
  splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
  return splits;
}

std::vector<std::vector<uint32_t>> groupsAmongTaxa(const SimTree &tree, const std::vector<uint32_t> &taxa, bool rooted) {
  std::vector<std::vector<uint32_t>> below = taxaBelow(tree), groups;
  if (taxa.empty()) return groups;
  for (uint32_t node : tree.preorder) {
    if (node == tree.root || tree.isTip(node)) continue;
    std::vector<uint32_t> side;
    // taxa must be ascending, like the node's own list.
    std::set_intersection(below[node].begin(), below[node].end(), taxa.begin(), taxa.end(), std::back_inserter(side));
    size_t other = taxa.size() - side.size();
    // A rooted group needs at least one taxon outside it, an unrooted one two. The size test comes
    // first, so an empty side does not reach front() below.
    if (side.size() < 2 || other < (rooted ? 1u : 2u)) continue;
    // The first taxon acts as the pivot, and in sorted lists it can only be in front. For taxa {1,
    // 4, 6, 8}, a node above {1, 4, 5} gives {1, 4} rooted and {6, 8} unrooted.
    if (!rooted && side.front() == taxa.front()) {
      std::vector<uint32_t> rest;
      std::set_difference(taxa.begin(), taxa.end(), side.begin(), side.end(), std::back_inserter(rest));
      side = std::move(rest);
    }
    groups.push_back(std::move(side));
  }
  std::sort(groups.begin(), groups.end());
  // Nodes that differ only in taxa outside the list give the same group.
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

std::vector<uint32_t> taxaOfTree(const SimTree &tree) { return taxaBelow(tree)[tree.root]; }

std::vector<uint32_t> simTreeDisplayNumbers(const SimTree &tree) {
  uint32_t ntax = 0;
  for (uint32_t node : tree.preorder)
    if (tree.isTip(node)) ntax = std::max(ntax, static_cast<uint32_t>(tree.taxon[node] + 1));
  std::vector<uint32_t> number(tree.size(), 0);
  // Internal nodes follow the highest tip number in preorder: tips 0, 1 and 2 show as 1 to 3, and
  // the root as 4. Slots outside the tree stay 0.
  uint32_t nextInternal = ntax + 1;
  for (uint32_t node : tree.preorder)
    number[node] = tree.isTip(node) ? static_cast<uint32_t>(tree.taxon[node] + 1) : nextInternal++;
  return number;
}
