// Maximum agreement subtrees of two trees by dynamic programming over pairs of rooted
// subtrees: a pair's best is the better of following one side's child and of a maximum-weight
// matching of the two sides' children. Unrooted trees use every oriented branch as a root.
#include "trees/agreement_subtrees.h"

#include <algorithm>
#include <new>
#include <vector>

#include "trees/tree.h"
#include "trees/tree_distance_measures.h"

namespace {

// A tree as oriented branches: branch k leads from one node into the subtree of its head;
// its children are the branches leaving the head away from the tail.
struct OrientedTree {
  std::vector<std::vector<uint32_t>> children;  // by branch
  std::vector<int32_t> taxon;                    // by branch: the head's taxon, or -1
  std::vector<std::vector<uint32_t>> around;     // by node: the branches leaving it (unrooted)
  std::vector<uint32_t> roots;                   // rooted: the one branch into the root
};

void buildOriented(Tree *tree, bool rooted, OrientedTree *out) {
  ensureTraversal(tree, 0);
  uint32_t slots = tree->slotCount;
  std::vector<TreeNode *> order(slots);
  order.resize(collectPostorder(tree, order.data()));
  std::vector<std::vector<uint32_t>> next(slots);
  for (TreeNode *p : order) {
    uint32_t x = slotOf(tree, p), y = slotOf(tree, p->parent);
    next[x].push_back(y);
    next[y].push_back(x);
  }
  uint32_t ntax = tree->ntax;
  auto taxonOf = [&](uint32_t slot) {
    int32_t n = tree->nodes[slot].number;
    return n >= 0 && static_cast<uint32_t>(n) < ntax ? n : -1;
  };
  // Branch ids: one per (tail, head) of adjacent slots.
  std::vector<std::vector<uint32_t>> ids(slots);
  uint32_t count = 0;
  for (uint32_t x = 0; x < slots; x++) {
    ids[x].resize(next[x].size());
    for (size_t k = 0; k < next[x].size(); k++) ids[x][k] = count++;
  }
  out->children.assign(count, {});
  out->taxon.assign(count, -1);
  out->around.assign(slots, {});
  for (uint32_t x = 0; x < slots; x++) {
    for (size_t k = 0; k < next[x].size(); k++) {
      uint32_t head = next[x][k], id = ids[x][k];
      out->taxon[id] = next[head].size() == 1 ? taxonOf(head) : -1;
      for (size_t m = 0; m < next[head].size(); m++)
        if (next[head][m] != x) out->children[id].push_back(ids[head][m]);
      out->around[x].push_back(id);
    }
  }
  out->roots.clear();
  if (rooted) {
    // The branch from the root holder into the start node (or a virtual one over the root).
    TreeNode *start = getStartNode(tree);
    uint32_t s = slotOf(tree, start);
    if (start != tree->root) {
      uint32_t h = slotOf(tree, tree->root);
      for (size_t k = 0; k < next[h].size(); k++)
        if (next[h][k] == s) out->roots.push_back(ids[h][k]);
    } else {
      out->children.push_back(out->around[s]);
      out->taxon.push_back(-1);
      out->roots.push_back(count);
    }
  }
}

// The weight of a maximum-weight matching between rows and columns of a small matrix.
int32_t maximumMatching(const std::vector<int32_t> &weight, uint32_t rows, uint32_t columns) {
  if (rows == 0 || columns == 0) return 0;
  if (rows == 1) return *std::max_element(weight.begin(), weight.begin() + columns);
  if (columns == 1) {
    int32_t best = 0;
    for (uint32_t r = 0; r < rows; r++) best = std::max(best, weight[r]);
    return best;
  }
  if (rows == 2 && columns == 2) return std::max(weight[0] + weight[3], weight[1] + weight[2]);
  // Square cost matrix of negated weights (empty rows or columns cost 0).
  uint32_t m = std::max(rows, columns);
  std::vector<int64_t> cost(static_cast<size_t>(m) * m, 0);
  for (uint32_t i = 0; i < rows; i++)
    for (uint32_t j = 0; j < columns; j++) cost[static_cast<size_t>(i) * m + j] = -static_cast<int64_t>(weight[i * columns + j]);
  return static_cast<int32_t>(-minimumAssignment(cost, m));
}

struct Solver {
  const OrientedTree &a, &b;
  std::vector<int32_t> memo;  // -1: not computed
  size_t width;
  std::vector<int32_t> scratch;

  Solver(const OrientedTree &first, const OrientedTree &second)
      : a(first), b(second), memo(first.children.size() * second.children.size(), -1),
        width(second.children.size()) {}

  // The largest agreement subtree of the subtrees of branches e (first) and f (second).
  int32_t best(uint32_t e, uint32_t f) {
    int32_t &slot = memo[e * width + f];
    if (slot >= 0) return slot;
    int32_t result = 0;
    if (a.taxon[e] >= 0 || b.taxon[f] >= 0) {
      // A single taxon agrees when the other subtree holds it.
      int32_t t = a.taxon[e] >= 0 ? a.taxon[e] : b.taxon[f];
      result = a.taxon[e] >= 0 ? holds(b, f, t) : holds(a, e, t);
      if (a.taxon[e] >= 0 && b.taxon[f] >= 0) result = a.taxon[e] == b.taxon[f] ? 1 : 0;
    } else {
      result = matchChildren(a.children[e], b.children[f]);
      for (uint32_t c : a.children[e]) result = std::max(result, best(c, f));
      for (uint32_t c : b.children[f]) result = std::max(result, best(e, c));
    }
    memo[e * width + f] = result;
    return result;
  }

  int32_t matchChildren(const std::vector<uint32_t> &x, const std::vector<uint32_t> &y) {
    std::vector<int32_t> weight(x.size() * y.size());
    for (size_t i = 0; i < x.size(); i++)
      for (size_t j = 0; j < y.size(); j++) weight[i * y.size() + j] = best(x[i], y[j]);
    return maximumMatching(weight, static_cast<uint32_t>(x.size()), static_cast<uint32_t>(y.size()));
  }

  // 1 when the subtree of branch e of tree t holds taxon.
  int32_t holds(const OrientedTree &t, uint32_t e, int32_t taxon) {
    std::vector<uint32_t> stack(1, e);
    while (!stack.empty()) {
      uint32_t k = stack.back();
      stack.pop_back();
      if (t.taxon[k] == taxon) return 1;
      for (uint32_t c : t.children[k]) stack.push_back(c);
    }
    return 0;
  }
};

} // namespace

int32_t agreementSubtreeSize(Tree *first, Tree *second, bool rooted) {
  try {
    OrientedTree a, b;
    buildOriented(first, rooted, &a);
    buildOriented(second, rooted, &b);
    Solver solver(a, b);
    if (rooted) return solver.best(a.roots[0], b.roots[0]);
    // Unrooted: the agreement subtree has a node (or a taxon) where both trees match the
    // branches around one node of each.
    int32_t result = 0;
    for (const auto &x : a.around) {
      if (x.empty()) continue;
      for (const auto &y : b.around) {
        if (y.empty()) continue;
        result = std::max(result, solver.matchChildren(x, y));
      }
    }
    return result;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
