// The constraint records of the swapper's tree. Since a record's steps are the Fitch steps of
// the constraint's characters, the test of a joined tree does not depend on where it is
// rooted: a regraft joins the clipped subtree's record (rerooted at the point that joins) to
// the record of the target branch, its two ends combined.
#include "search/swap_constraint_records.h"

#include <algorithm>
#include <climits>
#include <new>

#include "search/constraints.h"
#include "search/parsimony_swapper.h"

namespace {

constexpr ConstraintBlock kAllOnes = ~ConstraintBlock(0);

inline uint32_t rec(const SwapConstraintState &c, uint32_t row, int32_t v) {
  return row * c.d.nodeCount + static_cast<uint32_t>(v);
}
inline int32_t otherKid(const SwapTopology &t, int32_t node, int32_t kid) {
  return t.kids[2 * node] == kid ? t.kids[2 * node + 1] : t.kids[2 * node];
}

// The rest of the tree after the clip: q hangs on g in p's place.
int32_t parentR(const SwapConstraintState &c, const SwapTopology &t, int32_t y) {
  return y == c.q ? c.g : t.parent[y];
}
int32_t siblingR(const SwapConstraintState &c, const SwapTopology &t, int32_t y) {
  const int32_t z = parentR(c, t, y);
  if (z == c.g) return y == c.q ? otherKid(t, z, c.p) : c.q;
  return otherKid(t, z, y);
}
// The record from below of v in the rest.
uint32_t restPrelim(const SwapConstraintState &c, int32_t v) {
  return rec(c, c.stampRest[v] == c.stamp ? kSwapConstraintRestPrelim : kSwapConstraintPrelim, v);
}

// The record above y in the rest, made on demand: the holder's above the rest's top, the
// tree's own above the clip's ancestors (nothing above them moved).
uint32_t restUpper(SwapConstraintState &c, const SwapTopology &t, int32_t y) {
  auto known = [&](int32_t v, uint32_t &r) {
    if (parentR(c, t, v) == t.holder) return r = rec(c, kSwapConstraintPrelim, t.holder), true;
    if (c.stampAbove[v] == c.stamp) return r = rec(c, kSwapConstraintUpper, v), true;
    if (c.stampRestUpper[v] == c.stamp) return r = rec(c, kSwapConstraintRestUpper, v), true;
    return false;
  };
  uint32_t r = 0;
  c.chain.clear();
  for (int32_t v = y; !known(v, r); v = parentR(c, t, v)) c.chain.push_back(v);
  for (size_t i = c.chain.size(); i-- > 0;) {
    const int32_t v = c.chain[i];
    combineConstraintRecords(c.d, restPrelim(c, siblingR(c, t, v)), r, rec(c, kSwapConstraintRestUpper, v));
    c.stampRestUpper[v] = c.stamp;
    r = rec(c, kSwapConstraintRestUpper, v);
  }
  return r;
}

// The record above x within the clipped subtree alone (x below s's children), on demand.
uint32_t subtreeUpper(SwapConstraintState &c, const SwapTopology &t, int32_t x) {
  auto known = [&](int32_t v, uint32_t &r) {
    if (t.parent[v] == c.s) return r = rec(c, kSwapConstraintPrelim, otherKid(t, c.s, v)), true;
    if (c.stampSubtree[v] == c.stamp) return r = rec(c, kSwapConstraintSubtreeUpper, v), true;
    return false;
  };
  uint32_t r = 0;
  c.chain.clear();
  for (int32_t v = x; !known(v, r); v = t.parent[v]) c.chain.push_back(v);
  for (size_t i = c.chain.size(); i-- > 0;) {
    const int32_t v = c.chain[i];
    combineConstraintRecords(c.d, rec(c, kSwapConstraintPrelim, otherKid(t, t.parent[v], v)), r,
                             rec(c, kSwapConstraintSubtreeUpper, v));
    c.stampSubtree[v] = c.stamp;
    r = rec(c, kSwapConstraintSubtreeUpper, v);
  }
  return r;
}

bool joinKeeps(const SwapConstraintState &c, uint32_t x, uint32_t y) {
  return testConstraintJoin(c.d, x, y) != c.converse;
}

} // namespace

bool beginSwapConstraint(SwapConstraintState &c, const SwapSettings &st, uint32_t ntax, int32_t ancestor,
                         uint32_t nodes) {
  c.on = false;
  if (!st.groups) return true;
  // The ancestor tip lies past the taxa: it is no taxon of the constraint.
  const uint32_t taxa = ancestor >= 0 ? static_cast<uint32_t>(ancestor) : ntax;
  if (!newConstraintTreeData(constraintTermsOfSettings(st), taxa, nodes, c.d, kSwapConstraintRows)) return false;
  try {
    for (auto *v : {&c.stampRest, &c.stampAbove, &c.stampRestUpper, &c.stampSubtree}) v->assign(nodes, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  c.stamp = 0;
  c.tips = ntax;
  c.converse = st.converse;
  c.ancestorRoots = st.ancestorRoots;
  c.ancestor = ancestor;
  c.on = true;
  return true;
}

void setSwapConstraintTips(SwapConstraintState &c, const SwapTopology &t, const std::vector<int32_t> &order) {
  // Every taxon, also those stepwise addition has still to place.
  for (int32_t v = 0; v < static_cast<int32_t>(c.tips); v++) {
    int32_t taxon = v;
    if (v == c.ancestor) taxon = c.ancestorRoots && v == t.holder ? kConstraintRootHolder : kConstraintWildcard;
    setConstraintTipRecord(c.d, static_cast<uint32_t>(v), taxon);
  }
  if (c.d.kind != kConstraintConvexity) return;
  c.tipsPresent = 0;
  auto present = [&](int32_t v) {
    if (c.d.mask[static_cast<uint32_t>(v)] != kAllOnes) c.tipsPresent |= c.d.mask[static_cast<uint32_t>(v)];
  };
  present(t.holder);
  for (int32_t v : order)
    if (t.kids[2 * v] < 0) present(v);
  computeConvexityLimit(c.d, c.tipsPresent, nullptr, 0);
}

int combineSwapConstraintRecords(void *context, const uint32_t *children, uint32_t count, uint32_t dest) {
  auto &c = *static_cast<SwapConstraintState *>(context);
  return evaluateConstraintNode(c.d, dest, children, count) ? 1 : 0;
}

void swapConstraintUpperPass(SwapConstraintState &c, const SwapTopology &t, const std::vector<int32_t> &order) {
  if (t.top < 0) return;
  // Above the top: the holder alone.
  copyConstraintRecord(c.d, rec(c, kSwapConstraintPrelim, t.holder), rec(c, kSwapConstraintUpper, t.top));
  for (int32_t v : order) {
    if (t.kids[2 * v] < 0) continue;
    const int32_t a = t.kids[2 * v], b = t.kids[2 * v + 1];
    combineConstraintRecords(c.d, rec(c, kSwapConstraintPrelim, b), rec(c, kSwapConstraintUpper, v),
                             rec(c, kSwapConstraintUpper, a));
    combineConstraintRecords(c.d, rec(c, kSwapConstraintPrelim, a), rec(c, kSwapConstraintUpper, v),
                             rec(c, kSwapConstraintUpper, b));
  }
}

void swapConstraintFullPass(SwapConstraintState &c, const SwapTopology &t, const std::vector<int32_t> &order) {
  setSwapConstraintTips(c, t, order);
  for (size_t i = order.size(); i-- > 0;) {
    const int32_t v = order[i];
    if (t.kids[2 * v] < 0) continue;
    const uint32_t kids[2] = {static_cast<uint32_t>(t.kids[2 * v]), static_cast<uint32_t>(t.kids[2 * v + 1])};
    evaluateConstraintNode(c.d, static_cast<uint32_t>(v), kids, 2);
  }
  swapConstraintUpperPass(c, t, order);
}

void clipSwapConstraint(SwapConstraintState &c, const SwapTopology &t, int32_t s) {
  if (c.stamp == INT32_MAX) {
    // A very long search: the stamps start again.
    for (auto *v : {&c.stampRest, &c.stampAbove, &c.stampRestUpper, &c.stampSubtree})
      std::fill(v->begin(), v->end(), 0);
    c.stamp = 0;
  }
  c.stamp++;
  c.s = s;
  if (s == t.top) {
    c.p = c.q = t.holder;
    c.g = -1;
    return;
  }
  c.p = t.parent[s];
  c.q = otherKid(t, c.p, s);
  c.g = t.parent[c.p];
  for (int32_t v = c.g; v != t.holder; v = t.parent[v]) c.stampAbove[v] = c.stamp;
  // The path update: each node from g up gets its record from below and its branch's record,
  // as far as the records change.
  int32_t child = c.q, old = c.p;
  for (int32_t node = c.g; node != t.holder; old = node, child = node, node = t.parent[node]) {
    const uint32_t own = rec(c, kSwapConstraintRestPrelim, node);
    copyConstraintRecord(c.d, rec(c, kSwapConstraintPrelim, node), own);
    if (!combineConstraintPathStep(c.d, restPrelim(c, child), rec(c, kSwapConstraintPrelim, otherKid(t, node, old)),
                                   own, rec(c, kSwapConstraintUpper, node), rec(c, kSwapConstraintRestFinal, node)))
      break;
    c.stampRest[node] = c.stamp;
  }
}

bool regraftKeepsConstraint(SwapConstraintState &c, const SwapTopology &t, int32_t x, int32_t y) {
  const uint32_t scratch = rec(c, kSwapConstraintScratch, 0);
  uint32_t xr = rec(c, kSwapConstraintPrelim, x);
  if (x != c.s) {
    combineConstraintRecords(c.d, xr, subtreeUpper(c, t, x), scratch);
    xr = scratch;
  }
  uint32_t yr = scratch + 1;
  if (c.s == t.top) {
    yr = rec(c, kSwapConstraintPrelim, t.holder);
  } else if (c.stampRest[y] == c.stamp) {
    yr = rec(c, kSwapConstraintRestFinal, y);  // made by the path update
  } else {
    const uint32_t above = restUpper(c, t, y);
    combineConstraintRecords(c.d, restPrelim(c, y), above, yr);
  }
  return joinKeeps(c, xr, yr);
}

bool nniKeepsConstraint(SwapConstraintState &c, const SwapTopology &t, int32_t s, int32_t y) {
  // The moved tree splits {s, y} from {q's other child, the rest above p}: in the NNI test's
  // terms s joins its "uncle" y, and q's other child, its "sibling", the records above p.
  const int32_t p = t.parent[s], q = otherKid(t, p, s);
  const uint32_t n = rec(c, kSwapConstraintPrelim, s), sibling = rec(c, kSwapConstraintPrelim, otherKid(t, q, y));
  const uint32_t above = rec(c, kSwapConstraintUpper, p), uncle = rec(c, kSwapConstraintPrelim, y);
  const uint32_t scratch = rec(c, kSwapConstraintScratch, 0);
  return testNniMoveAgainstConstraint(c.d, n, sibling, above, uncle, scratch, c.converse) == 0;
}

bool insertionKeepsConstraint(SwapConstraintState &c, uint32_t taxon, int32_t y) {
  const uint32_t tip = rec(c, kSwapConstraintPrelim, static_cast<int32_t>(taxon));
  if (c.d.kind == kConstraintConvexity) {
    // The limit of the tree with the taxon in it.
    const ConstraintBlock m = c.d.mask[tip];
    computeConvexityLimit(c.d, c.tipsPresent | (m != kAllOnes ? m : 0), nullptr, 0);
  }
  const uint32_t edge = rec(c, kSwapConstraintScratch, 0);
  combineConstraintRecords(c.d, rec(c, kSwapConstraintPrelim, y), rec(c, kSwapConstraintUpper, y), edge);
  return joinKeeps(c, tip, edge);
}
