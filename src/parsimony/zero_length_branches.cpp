// Positive-length branches under parsimony, character by character: the least cost of each
// subtree given its top state (bottom-up) and of the rest of the tree given a node's state
// (top-down) say which pairs of end states some most-parsimonious reconstruction gives a
// branch, and so the least and greatest change it can carry and the MPR-sets of its ends.
#include "parsimony/zero_length_branches.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "data/data_set.h"
#include "parsimony/directed_data.h"
#include "parsimony/state_reconstruction.h"
#include "trees/tree.h"

namespace {

constexpr int64_t kImpossible = int64_t(1) << 40;

struct BranchScan {
  uint32_t slots = 0, states = 0;
  bool ordered = false;
  std::vector<std::vector<uint32_t>> children;
  std::vector<uint32_t> postorder;
  int32_t root = -1;

  int64_t cost(uint32_t a, uint32_t b) const {
    if (a == b) return 0;
    return ordered ? static_cast<int64_t>(a > b ? a - b : b - a) : 1;
  }
};

// The least cost of the subtree of each node given its state (down), of the node's branch and
// subtree given the parent's state (contribution), and of the rest of the tree given the
// node's state (rest); the tree's length is the least down at the root.
struct CharacterCosts {
  std::vector<int64_t> down, contribution, rest;
  int64_t length = 0;
};

void computeCosts(const BranchScan &scan, const uint64_t *tipSets, const std::vector<uint8_t> &isTip,
                  CharacterCosts &c) {
  uint32_t K = scan.states;
  c.down.assign(size_t(scan.slots) * K, 0);
  c.contribution.assign(size_t(scan.slots) * K, 0);
  c.rest.assign(size_t(scan.slots) * K, 0);
  for (uint32_t v : scan.postorder) {
    int64_t *d = &c.down[size_t(v) * K];
    if (isTip[v])
      for (uint32_t s = 0; s < K; s++) d[s] = (tipSets[v] >> s) & 1 ? 0 : kImpossible;
    for (uint32_t ch : scan.children[v]) {
      const int64_t *dc = &c.down[size_t(ch) * K];
      int64_t *contribution = &c.contribution[size_t(ch) * K];
      for (uint32_t s = 0; s < K; s++) {
        int64_t best = kImpossible;
        for (uint32_t t = 0; t < K; t++) best = std::min(best, scan.cost(s, t) + dc[t]);
        contribution[s] = best;
        d[s] = std::min(kImpossible, d[s] + best);
      }
    }
  }
  const int64_t *top = &c.down[size_t(scan.root) * K];
  c.length = *std::min_element(top, top + K);
  for (size_t k = scan.postorder.size(); k-- > 0;) {
    uint32_t p = scan.postorder[k];
    const int64_t *dp = &c.down[size_t(p) * K], *rp = &c.rest[size_t(p) * K];
    for (uint32_t v : scan.children[p]) {
      const int64_t *cv = &c.contribution[size_t(v) * K];
      int64_t *rv = &c.rest[size_t(v) * K];
      for (uint32_t a = 0; a < K; a++) {
        int64_t best = kImpossible;
        for (uint32_t b = 0; b < K; b++) best = std::min(best, scan.cost(a, b) + rp[b] + dp[b] - cv[b]);
        rv[a] = best;
      }
    }
  }
}

// The tree of a reconstruction as children lists, its postorder and its tips.
void buildScan(Tree *tree, const TreeReconstruction &rec, BranchScan &scan, std::vector<uint8_t> &present,
               std::vector<uint8_t> &isTip) {
  scan.slots = rec.slotCount;
  scan.children.assign(scan.slots, {});
  present.assign(scan.slots, 0);
  isTip.assign(scan.slots, 0);
  for (uint32_t s = 0; s < scan.slots; s++) {
    if (rec.parentSlot[s] < 0) continue;
    scan.children[static_cast<uint32_t>(rec.parentSlot[s])].push_back(s);
    present[s] = present[static_cast<uint32_t>(rec.parentSlot[s])] = 1;
  }
  scan.root = -1;
  for (uint32_t s = 0; s < scan.slots; s++) {
    if (!present[s]) continue;
    if (rec.parentSlot[s] < 0) scan.root = static_cast<int32_t>(s);
    isTip[s] = s >= 1 && s <= tree->ntax;
  }
  scan.postorder.clear();
  if (scan.root < 0) return;
  std::vector<std::pair<uint32_t, size_t>> stack{{static_cast<uint32_t>(scan.root), 0}};
  while (!stack.empty()) {
    auto &[v, next] = stack.back();
    if (next < scan.children[v].size()) {
      uint32_t ch = scan.children[v][next++];
      stack.push_back({ch, 0});
    } else {
      scan.postorder.push_back(v);
      stack.pop_back();
    }
  }
}

// The states of a column: as many as the highest state its tips hold, plus one; 0 when its
// tips hold none.
uint32_t columnStates(const BranchScan &scan, const uint64_t *sets, const std::vector<uint8_t> &present,
                      const std::vector<uint8_t> &isTip) {
  uint64_t all = 0;
  for (uint32_t s = 0; s < scan.slots; s++)
    if (isTip[s] && present[s]) all |= sets[s];
  return all ? static_cast<uint32_t>(63 - __builtin_clzll(all)) + 1 : 0;
}

// A tree made ready for the per-character costs: its reconstruction (columns, tip sets,
// weights) and its shape.
struct ScannedTree {
  TreeReconstruction rec;
  BranchScan scan;
  std::vector<uint8_t> present, isTip;
};

// 0, or 1 after a reported error.
int scanTree(Tree *tree, DataSet *dataSet, ScannedTree &t) {
  if (reconstructTreeStates(dataSet, tree, kAccTran, t.rec) != 0) return 1;
  buildScan(tree, t.rec, t.scan, t.present, t.isTip);
  return 0;
}

// The costs of column k; false when its tips hold no state.
bool columnCosts(ScannedTree &t, uint32_t k, CharacterCosts &costs) {
  const uint64_t *sets = &t.rec.assigned[size_t(k) * t.rec.slotCount];
  t.scan.states = columnStates(t.scan, sets, t.present, t.isTip);
  if (!t.scan.states) return false;
  t.scan.ordered = t.rec.columnOrdered[k] != 0;
  computeCosts(t.scan, sets, t.isTip, costs);
  return true;
}

} // namespace

int markPositiveParsimonyBranches(Tree *tree, DataSet *dataSet, int rule, std::vector<uint8_t> *keep) {
  ScannedTree scanned;
  if (scanTree(tree, dataSet, scanned) != 0) return 1;
  const TreeReconstruction &rec = scanned.rec;
  BranchScan &scan = scanned.scan;
  const std::vector<uint8_t> &isTip = scanned.isTip;
  keep->assign(scan.slots, 0);
  if (scan.root < 0) return 0;
  // The branches that may collapse: internal nodes below the start node.
  std::vector<uint32_t> candidates;
  for (uint32_t v : scan.postorder) {
    TreeNode *n = &tree->nodes[v];
    if (n->firstChild && n->parent && n->parent->parent && !isTip[v]) candidates.push_back(v);
  }
  CharacterCosts costs;
  for (uint32_t k = 0; k < rec.columnCount && !candidates.empty(); k++) {
    if (!(rec.columnWeight[k] > 0.0)) continue;
    if (!columnCosts(scanned, k, costs)) continue;
    uint32_t K = scan.states;
    std::vector<uint32_t> still;
    for (uint32_t v : candidates) {
      uint32_t p = static_cast<uint32_t>(rec.parentSlot[v]);
      const int64_t *dv = &costs.down[size_t(v) * K], *cv = &costs.contribution[size_t(v) * K];
      const int64_t *dp = &costs.down[size_t(p) * K], *rp = &costs.rest[size_t(p) * K];
      const int64_t *rv = &costs.rest[size_t(v) * K];
      bool positive = false;
      if (rule == 3) {
        // MPR-sets: the states a node takes in some most-parsimonious reconstruction.
        for (uint32_t s = 0; s < K && !positive; s++)
          positive = (dv[s] + rv[s] == costs.length) != (dp[s] + rp[s] == costs.length);
      } else {
        int64_t least = std::numeric_limits<int64_t>::max(), most = -1;
        for (uint32_t a = 0; a < K; a++)
          for (uint32_t b = 0; b < K; b++)
            if (dv[a] + scan.cost(a, b) + rp[b] + dp[b] - cv[b] == costs.length) {
              least = std::min(least, scan.cost(a, b));
              most = std::max(most, scan.cost(a, b));
            }
        positive = rule == 1 ? most > 0 : least > 0 && least != std::numeric_limits<int64_t>::max();
      }
      if (positive)
        (*keep)[v] = 1;
      else
        still.push_back(v);
    }
    candidates.swap(still);
  }
  return 0;
}

int computeAncestorJoinCosts(Tree *tree, DataSet *dataSet, std::vector<double> *costBySlot) {
  ScannedTree scanned;
  if (scanTree(tree, dataSet, scanned) != 0) return 1;
  const TreeReconstruction &rec = scanned.rec;
  BranchScan &scan = scanned.scan;
  const std::vector<uint8_t> &present = scanned.present;
  costBySlot->assign(scan.slots, 0.0);
  if (scan.root < 0) return 0;
  CharacterCosts costs;
  std::vector<uint32_t> members;
  for (uint32_t k = 0; k < rec.columnCount; k++) {
    members.clear();
    for (uint32_t c = 0; c < rec.column.size() && c < dataSet->charCount; c++)
      if (rec.column[c] == k && getAncestorStates(dataSet, c) != 0) members.push_back(c);
    if (members.empty()) continue;
    if (!columnCosts(scanned, k, costs)) continue;
    uint32_t K = scan.states;
    for (uint32_t c : members) {
      uint64_t ancestor = getAncestorStates(dataSet, c);
      double weight = dataSet->weights[c].weight;
      // The ancestor joins branch (v, parent) through a new node of state x: the cost of its
      // own branch, of v's side and of the rest, above the tree's length.
      std::vector<int64_t> toAncestor(K, kImpossible);
      for (uint32_t x = 0; x < K; x++)
        for (uint32_t a = 0; a < 64; a++)
          if ((ancestor >> a) & 1) toAncestor[x] = std::min(toAncestor[x], scan.cost(x, a));
      for (uint32_t v = 0; v < scan.slots; v++) {
        if (!present[v] || rec.parentSlot[v] < 0) continue;
        const int64_t *cv = &costs.contribution[size_t(v) * K], *rv = &costs.rest[size_t(v) * K];
        int64_t best = kImpossible;
        for (uint32_t x = 0; x < K; x++) best = std::min(best, toAncestor[x] + cv[x] + rv[x]);
        (*costBySlot)[v] += weight * static_cast<double>(best - costs.length);
      }
    }
  }
  return 0;
}

