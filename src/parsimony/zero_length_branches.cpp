// Positive-length branches under parsimony, character by character: the least cost of each
// subtree given its top state (bottom-up) and of the rest of the tree given a node's state
// (top-down) say which pairs of end states some most-parsimonious reconstruction gives a
// branch, and so the least and greatest change it can carry and the MPR-sets of its ends.
#include "parsimony/zero_length_branches.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "data/character_status.h"
#include "data/data_set.h"
#include "data/user_types.h"
#include "parsimony/directed_data.h"
#include "parsimony/node_states.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/state_reconstruction.h"
#include "trees/tree.h"

namespace {

constexpr int64_t kImpossible = int64_t(1) << 40;

struct BranchScan {
  uint32_t slots = 0, states = 0;
  bool ordered = false;
  // A user type's costs between the column's states (states x states, in units of 1 / scale;
  // kImpossible where the change cannot happen); empty for ordered and unordered columns.
  std::vector<int64_t> matrix;
  double scale = 1;
  std::vector<std::vector<uint32_t>> children;
  std::vector<uint32_t> postorder;
  int32_t root = -1;

  int64_t cost(uint32_t a, uint32_t b) const {
    if (!matrix.empty()) return matrix[size_t(a) * states + b];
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

// The costs of column k; false when its tips hold no state. With userCosts, the column of a
// user-type character (its representative c) takes its type's costs over all the states its
// masks stand for.
bool columnCosts(ScannedTree &t, uint32_t k, CharacterCosts &costs, const DataSet *userCosts = nullptr,
                 uint32_t c = 0) {
  const uint64_t *sets = &t.rec.assigned[size_t(k) * t.rec.slotCount];
  t.scan.states = columnStates(t.scan, sets, t.present, t.isTip);
  if (!t.scan.states) return false;
  t.scan.ordered = t.rec.columnOrdered[k] != 0;
  t.scan.matrix.clear();
  t.scan.scale = 1;
  const UserType *type = userCosts ? getCharUserType(userCosts, c) : nullptr;
  if (type && (userCosts->charStatus[c] & kCharTypeMask) == kCharTypeStepmatrix) {
    // The states the column's lengths are counted over (a two-state character its two, a
    // stepmatrix character those the data preparation chose) may stand at a node.
    const uint64_t allowed = t.rec.columnStates[k];
    const uint32_t K = t.scan.states = std::max<uint32_t>(t.scan.states, 64 - static_cast<uint32_t>(std::countl_zero(allowed)));
    std::vector<double> real(size_t(K) * K);
    bool whole = true;
    for (uint32_t a = 0; a < K; a++)
      for (uint32_t b = 0; b < K; b++) {
        const bool used = (allowed >> a & 1) && (allowed >> b & 1);
        real[size_t(a) * K + b] = a == b ? 0 : used ? getReconstructedChangeCost(userCosts, t.rec, c, a, b) : 1e37;
        whole = whole && (real[size_t(a) * K + b] >= 1e30 || real[size_t(a) * K + b] == std::floor(real[size_t(a) * K + b]));
      }
    t.scan.scale = whole ? 1 : 1e6;
    t.scan.matrix.resize(real.size());
    for (size_t i = 0; i < real.size(); i++)
      t.scan.matrix[i] = real[i] >= 1e30 ? kImpossible : std::llround(real[i] * t.scan.scale);
  }
  computeCosts(t.scan, sets, t.isTip, costs);
  return true;
}

// Dollo characters: each threshold j of the states (counted from the ancestral end) arises
// once and may be lost any number of times, so the nodes that have the states from j up form
// one connected region that holds every taxon certain to have them. The least cost of a view
// (a node's side of a branch, as a rooted subtree) given its node's state: A the node lacks
// them and nothing below has them, B it lacks them and they arise below, C it has them.
struct DolloView {
  int64_t a = 0, b = kImpossible, c = 0;
};

int64_t capped(int64_t x) { return std::min(x, kImpossible); }

// A node from the views around it (its own cell, for a tip, restricting its state).
DolloView combineDolloViews(const std::vector<const DolloView *> &views, bool can0, bool can1) {
  DolloView v;
  v.a = can0 ? 0 : kImpossible;
  v.c = can1 ? 0 : kImpossible;
  for (const DolloView *w : views) {
    v.a = capped(v.a + w->a);
    v.c = capped(v.c + std::min(w->c, w->a + 1));
  }
  v.b = kImpossible;
  if (can0)
    for (size_t i = 0; i < views.size(); i++) {
      int64_t x = std::min(views[i]->b, views[i]->c + 1);
      for (size_t j = 0; j < views.size() && x < kImpossible; j++)
        if (j != i) x = capped(x + views[j]->a);
      v.b = std::min(v.b, x);
    }
  return v;
}

// The Dollo part of the join costs: for every branch, the length of the tree rooted on it
// below the ancestor, threshold by threshold, added (weighted) to costBySlot.
void addDolloJoinCosts(const Tree *tree, const ScannedTree &t, const DataSet *ds, uint32_t k,
                       const std::vector<uint32_t> &members, std::vector<double> &costBySlot) {
  const TreeReconstruction &rec = t.rec;
  const BranchScan &scan = t.scan;
  const uint32_t c0 = members[0];
  const bool down = (ds->charStatus[c0] & kCharDirectionDown) != 0;
  // The taxa's cells (the tip the tree hangs from too; 0 missing), and the states of the
  // column as a range, ranked from the ancestral end.
  std::vector<uint64_t> sets(scan.slots, 0);
  uint64_t observed = 0;
  for (uint32_t s = 0; s < scan.slots; s++) {
    if (!t.isTip[s] || !t.present[s]) continue;
    const int32_t taxon = tree->nodes[s].number;
    if (taxon < 0 || static_cast<uint32_t>(taxon) >= ds->activeTaxonCount ||
        isCellMissing(ds, static_cast<uint32_t>(taxon), c0))
      continue;
    const uint64_t m = getCellStateMask(ds, static_cast<uint32_t>(taxon), c0, nullptr);
    sets[s] = m == ~0ull ? 0 : m;
    observed |= sets[s];
  }
  for (uint32_t c : members) observed |= getAncestorStates(ds, c);
  if (!observed) return;
  const int lo = std::countr_zero(observed), hi = 63 - std::countl_zero(observed);
  auto rank = [&](int state) { return down ? hi - state : state - lo; };
  // Per member, the ancestor's lowest and highest rank (-1: missing).
  std::vector<int> ancestorLow(members.size(), -1), ancestorHigh(members.size(), -1);
  for (size_t i = 0; i < members.size(); i++)
    for (uint64_t m = getAncestorStates(ds, members[i]); m; m &= m - 1) {
      const int r = rank(std::countr_zero(m));
      ancestorLow[i] = ancestorLow[i] < 0 ? r : std::min(ancestorLow[i], r);
      ancestorHigh[i] = std::max(ancestorHigh[i], r);
    }
  // The views of every node for one threshold: below its branch and beyond it. A column the
  // ancestor certainly has is stored complemented (its ancestral state 0 again): the lack of
  // the states then arises once (flip).
  std::vector<uint8_t> can0(scan.slots, 1), can1(scan.slots, 1);
  auto views = [&](int j, bool flip, std::vector<DolloView> &below, std::vector<DolloView> &above) {
    for (uint32_t s = 0; s < scan.slots; s++) {
      if (!t.isTip[s] || !t.present[s]) continue;
      int least = 0, most = hi - lo;  // a missing cell: any state
      if (sets[s]) {
        least = 64, most = -1;
        for (uint64_t m = sets[s]; m; m &= m - 1) {
          least = std::min(least, rank(std::countr_zero(m)));
          most = std::max(most, rank(std::countr_zero(m)));
        }
      }
      can0[s] = flip ? most >= j : least < j;
      can1[s] = flip ? least < j : most >= j;
    }
    std::vector<const DolloView *> around;
    for (uint32_t v : scan.postorder) {
      around.clear();
      for (uint32_t ch : scan.children[v]) around.push_back(&below[ch]);
      below[v] = combineDolloViews(around, can0[v], can1[v]);
    }
    for (size_t i = scan.postorder.size(); i-- > 0;) {
      const uint32_t p = scan.postorder[i];
      for (uint32_t v : scan.children[p]) {
        around.clear();
        if (rec.parentSlot[p] >= 0) around.push_back(&above[p]);
        for (uint32_t w : scan.children[p])
          if (w != v) around.push_back(&below[w]);
        above[v] = combineDolloViews(around, can0[p], can1[p]);
      }
    }
  };
  std::vector<DolloView> below(scan.slots), above(scan.slots), belowFlipped(scan.slots), aboveFlipped(scan.slots);
  for (int j = 1; j <= hi - lo; j++) {
    views(j, false, below, above);
    bool flipped = false;
    for (size_t i = 0; i < members.size(); i++) {
      if (ancestorLow[i] < 0) continue;
      // The ancestor lacks the states, has them (complemented), or may have them (the ends
      // of the branch to it take their cheaper states).
      const bool lacks = ancestorHigh[i] < j, has = ancestorLow[i] >= j;
      if (has && !flipped) {
        views(j, true, belowFlipped, aboveFlipped);
        flipped = true;
      }
      const double weight = ds->weights[members[i]].weight;
      for (uint32_t v = 0; v < scan.slots; v++) {
        if (!t.present[v] || rec.parentSlot[v] < 0) continue;
        const auto &b = has ? belowFlipped : below;
        const auto &a = has ? aboveFlipped : above;
        const DolloView root = combineDolloViews({&b[v], &a[v]}, true, true);
        int64_t cost = std::min({root.a, root.b, root.c + 1});
        if (!lacks && !has) cost = std::min({cost, root.c, root.a + 1});
        costBySlot[v] += weight * static_cast<double>(cost);
      }
    }
  }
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
  const ParsimonyData *pd = getParsimonyData(dataSet);
  for (uint32_t k = 0; k < rec.columnCount; k++) {
    members.clear();
    for (uint32_t c = 0; c < rec.column.size() && c < dataSet->charCount; c++)
      if (rec.column[c] == k && getAncestorStates(dataSet, c) != 0) members.push_back(c);
    if (members.empty()) continue;
    if (pd && members[0] < pd->charCount && pd->chars[members[0]].cls == kClassDollo) {
      addDolloJoinCosts(tree, scanned, dataSet, k, members, *costBySlot);
      continue;
    }
    if (!columnCosts(scanned, k, costs, dataSet, members[0])) continue;
    uint32_t K = scan.states;
    for (uint32_t c : members) {
      uint64_t ancestor = getAncestorStates(dataSet, c);
      double weight = dataSet->weights[c].weight;
      // The ancestor joins branch (v, parent) through a new node of state x: the cost of its
      // own branch, of v's side and of the rest, above the tree's length.
      // (The ancestor's state need not be one the column's nodes take: a user type costs the
      // change to it from its table.)
      std::vector<int64_t> toAncestor(K, kImpossible);
      for (uint32_t x = 0; x < K; x++)
        for (uint32_t a = 0; a < 64; a++) {
          if (!((ancestor >> a) & 1)) continue;
          int64_t cost = scan.matrix.empty() ? scan.cost(x, a) : 0;
          if (!scan.matrix.empty() && x != a) {
            const double real = getReconstructedChangeCost(dataSet, rec, c, x, a);
            cost = real >= 1e30 ? kImpossible : std::llround(real * scan.scale);
          }
          toAncestor[x] = std::min(toAncestor[x], cost);
        }
      for (uint32_t v = 0; v < scan.slots; v++) {
        if (!present[v] || rec.parentSlot[v] < 0) continue;
        const int64_t *cv = &costs.contribution[size_t(v) * K], *rv = &costs.rest[size_t(v) * K];
        int64_t best = kImpossible;
        for (uint32_t x = 0; x < K; x++) best = std::min(best, toAncestor[x] + cv[x] + rv[x]);
        (*costBySlot)[v] += weight * static_cast<double>(best - costs.length) / scan.scale;
      }
    }
  }
  return 0;
}

