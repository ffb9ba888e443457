// Helpers of the tree tests: an active data set of named taxa whose trees are released with
// it, trees built from a compact parent list, and the Newick text of a tree.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../data/data_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_options.h"
#include "trees/trees_in_memory.h"

namespace testing_support {

// Trees and buffers that free themselves.
struct TreeDeleter {
  void operator()(Tree *tree) const { freeTree(tree, true); }
};
using TreePtr = std::unique_ptr<Tree, TreeDeleter>;
struct BufferDeleter {
  void operator()(TreeBuffer *buffer) const { freeTreeBuffer(buffer); }
};
using BufferPtr = std::unique_ptr<TreeBuffer, BufferDeleter>;

inline TreePtr makeTree(uint32_t ntax, uint32_t extraTaxa = 0) { return TreePtr(newTree(ntax, extraTaxa, true)); }

// An active data set of the given taxa; its tree buffer and working tree go with it, and the
// tree settings and bookkeeping start from their defaults.
class TreesDataSet {
 public:
  explicit TreesDataSet(const std::vector<std::string> &taxa) : data_(taxa, 0) {
    treeOptions.maxtrees = 100;
    treeOptions.increase = 1;
    treeOptions.autoInc = 100;
    treeOptions.warnTree = 1;
    setMaxTreesLimitHit(false);
    setTreeSource(kSourceUserDefined);
    setUsesStoredBranchLengths(false);
  }
  ~TreesDataSet() { releaseDataSetTrees(data_.get()); }
  DataSet *get() const { return data_.get(); }

 private:
  ActiveDataSet data_;
};

inline std::vector<std::string> taxonNames(uint32_t n) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < n; i++) names.push_back(i < 26 ? std::string(1, char('A' + i)) : "T" + std::to_string(i + 1));
  return names;
}

// Builds a tree from (child slot, parent slot) links given in child order; holder is the
// root holder's slot. Lists and sets are left for the tree to build.
inline void linkTree(Tree *tree, uint32_t ntax, uint32_t holder, const std::vector<std::pair<uint32_t, uint32_t>> &links) {
  resetTree(tree, ntax);
  tree->root = &tree->nodes[holder];
  for (auto [child, parent] : links) {
    TreeNode *c = &tree->nodes[child], *p = &tree->nodes[parent];
    c->parent = p;
    c->nextSibling = nullptr;
    if (!p->firstChild) {
      p->firstChild = c;
    } else {
      TreeNode *last = p->firstChild;
      while (last->nextSibling) last = last->nextSibling;
      last->nextSibling = c;
    }
  }
  tree->flags &= ~kTreeRooted;
  if (tree->root->number < 0) tree->flags |= kTreeRooted;
}

// Newick text of the subtree of node by taxon letters (numbers for internal nodes).
inline std::string newickOf(const Tree *tree, const TreeNode *node) {
  if (!node->firstChild) return getNodeTaxonName(tree, node);
  std::string s = "(";
  for (const TreeNode *c = node->firstChild; c; c = c->nextSibling) {
    if (c != node->firstChild) s += ",";
    s += newickOf(tree, c);
  }
  return s + ")";
}

// The whole tree as held: a tip holder is written first inside the outer parentheses.
inline std::string newickOf(const Tree *tree) {
  const TreeNode *root = tree->root;
  if (root->number < 0) return newickOf(tree, root->firstChild);
  std::string inner = newickOf(tree, root->firstChild);
  return "(" + getNodeTaxonName(tree, root) + "," + inner.substr(1);
}

} // namespace testing_support
