// Constraint records: the two-plane Fitch sets of the constraint groups (and the 128-state set
// of a convexity partition) per node, combined from the tips up, and the whole-tree tests that
// searches, the tree filter and tree generation make with them.
#include "search/constraint_records.h"

#include <algorithm>
#include <memory>
#include <new>

#include "search/constraints.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

// Decides whether a tree keeps, or conversely breaks, a set of taxon groups by counting the state
// changes the tree needs. newConstraintTreeData lays out the arrays and tip sets,
// setConstraintTipRecord loads the leaves, and the combining functions fold child records into
// their parents until testConstraintJoin closes the last branch. Under convexity
// computeConvexityLimit has to run between loading and combining, because binary nodes are judged
// by the limit it sets. The working state sits in one ConstraintTreeData, addressed by record
// number: row times nodeCount plus node. branchesRequiredByConstraint adds a second pass from the
// root down.
constexpr ConstraintBlock kAllOnes = ~ConstraintBlock(0);

// The builtin takes 64 bits, so the 128-bit block is counted in two halves.
uint32_t countBits(ConstraintBlock v) {
  return static_cast<uint32_t>(__builtin_popcountll(static_cast<uint64_t>(v)) +
                               __builtin_popcountll(static_cast<uint64_t>(v >> 64)));
}

// A taxon past the end of the bit set counts as absent, so a set may be shorter than the taxon
// range. Taxon 70 is bit 6 of word 1.
bool memberOf(const std::vector<uint64_t> &set, uint32_t taxon) {
  return taxon / 64 < set.size() && (set[taxon / 64] >> (taxon % 64) & 1);
}

} // namespace

// Sizes the arrays for rows times nodeCount records and derives the tip sets from the groups. When
// memory runs out, out is emptied again and the result is false, so a caller must test it before
// touching a record.
bool newConstraintTreeData(const ConstraintTerms &terms, uint32_t ntax, uint32_t nodeCount, ConstraintTreeData &out,
                           uint32_t rows) {
  try {
    out = ConstraintTreeData{};
    out.kind = terms.kind;
    out.nodeCount = nodeCount;
    out.looseness = terms.looseness;
    const uint32_t groups = terms.groups ? static_cast<uint32_t>(terms.groups->size()) : 0;
    const size_t records = size_t(rows) * nodeCount;
    out.ok.assign(records, 1);
    if (terms.kind == kConstraintConvexity) {
      // Subsets past the cap get no bit; a taxon found only in those keeps an empty mask and is
      // then freed like an unlisted one.
      out.subsetCount = std::min(groups, kMaxConvexitySubsets);
      out.mask.assign(records, kAllOnes);
      out.count.assign(records, 0);
      out.tipMask.assign(ntax, 0);
      for (uint32_t i = 0; i < out.subsetCount; i++)
        for (uint32_t t = 0; t < ntax; t++)
          if (memberOf((*terms.groups)[i], t)) out.tipMask[t] |= ConstraintBlock(1) << i;
      for (ConstraintBlock &m : out.tipMask)
        if (!m) m = kAllOnes;  // a taxon in no subset fits anywhere
      // Provisional: it allows only as many changes as the looseness, as if one subset were
      // present. computeConvexityLimit replaces it once the tips are loaded.
      out.stepLimit = 1 + static_cast<uint32_t>(std::max(0, terms.looseness));
      return true;
    }
    out.groupCount = groups;
    // Rounds up to blocks of 128 groups: 128 groups give 127 / 128 + 1 = 1 block, 130 give 129 /
    // 128 + 1 = 2. Zero groups are split off because groups - 1 would wrap around.
    out.blockCount = groups ? (groups - 1) / 128 + 1 : 0;
    const size_t blocks = records * out.blockCount;
    out.a.assign(blocks, 0);
    out.b.assign(blocks, 0);
    out.steps.assign(blocks, 0);
    // The first plane says that the state must be 1 (inside the group), the second that it may be
    // 1. So {1} is 1/1, {0} is 0/0 and {0, 1} is 0/1; 1/0 stands for no set, and the combining
    // functions never produce it.
    out.tipA.assign(size_t(ntax) * out.blockCount, 0);
    out.tipB.assign(size_t(ntax) * out.blockCount, 0);
    for (uint32_t t = 0; t < ntax; t++) {
      // A taxon the backbone does not name may sit anywhere: {0, 1} for every group.
      const bool wildcard = terms.backboneTaxa && !memberOf(*terms.backboneTaxa, t);
      for (uint32_t g = 0; g < groups; g++) {
        const ConstraintBlock bit = ConstraintBlock(1) << (g % 128);
        const size_t k = size_t(t) * out.blockCount + g / 128;
        if (wildcard) {
          out.tipB[k] |= bit;
        } else if (memberOf((*terms.groups)[g], t)) {
          out.tipA[k] |= bit;
          out.tipB[k] |= bit;
        }
      }
    }
    return true;
  } catch (const std::bad_alloc &) {
    out = ConstraintTreeData{};
    return false;
  }
}

// from and to are record numbers, not nodes, so a record can move between rows.
void copyConstraintRecord(ConstraintTreeData &d, uint32_t from, uint32_t to) {
  d.ok[to] = d.ok[from];
  if (d.kind == kConstraintConvexity) {
    d.mask[to] = d.mask[from];
    d.count[to] = d.count[from];
    return;
  }
  for (uint32_t k = 0; k < d.blockCount; k++) {
    d.a[size_t(to) * d.blockCount + k] = d.a[size_t(from) * d.blockCount + k];
    d.b[size_t(to) * d.blockCount + k] = d.b[size_t(from) * d.blockCount + k];
    d.steps[size_t(to) * d.blockCount + k] = d.steps[size_t(from) * d.blockCount + k];
  }
}

// taxon indexes the tip sets unchecked and must be below the ntax they were built for. Negative
// values are markers: under convexity each of them fits anywhere, under the group kinds the root
// holder and the wildcard differ.
void setConstraintTipRecord(ConstraintTreeData &d, uint32_t node, int32_t taxon) {
  // Other functions take the bare node number as the record of this row, which holds only while
  // kConstraintPrelim is row 0.
  const uint32_t r = kConstraintPrelim * d.nodeCount + node;
  d.ok[r] = 1;
  if (d.kind == kConstraintConvexity) {
    d.count[r] = 0;
    d.mask[r] = taxon >= 0 ? d.tipMask[static_cast<uint32_t>(taxon)] : kAllOnes;
    return;
  }
  for (uint32_t k = 0; k < d.blockCount; k++) {
    const size_t i = size_t(r) * d.blockCount + k;
    d.steps[i] = 0;
    if (taxon >= 0) {
      d.a[i] = d.tipA[size_t(taxon) * d.blockCount + k];
      d.b[i] = d.tipB[size_t(taxon) * d.blockCount + k];
    } else {
      // The root holder lies outside every group; a wildcard is on both sides.
      d.a[i] = 0;
      d.b[i] = 0;
      if (taxon == kConstraintWildcard)
        for (uint32_t g = k * 128; g < std::min(d.groupCount, (k + 1) * 128); g++) d.b[i] |= ConstraintBlock(1) << (g % 128);
    }
  }
}

// One Fitch step: the intersection of the two sets, or their union and a change where they share
// nothing. A failure in x or y carries over to p, so the topmost record answers for the whole
// subtree. The result is not the verdict: it is 1 when anything in p's record changed, and the
// verdict is d.ok[p].
int combineConstraintRecords(ConstraintTreeData &d, uint32_t x, uint32_t y, uint32_t p) {
  bool ok = d.ok[x] && d.ok[y];
  bool changed = false;
  if (d.kind == kConstraintConvexity) {
    const ConstraintBlock both = d.mask[x] & d.mask[y];
    const int32_t count = d.count[x] + d.count[y] + (both ? 0 : 1);
    const ConstraintBlock mask = both ? both : (d.mask[x] | d.mask[y]);
    // The limit is exclusive: with a stepLimit of 3, two changes pass and a third fails.
    if (count >= static_cast<int32_t>(d.stepLimit)) ok = false;
    changed = count != d.count[p] || mask != d.mask[p];
    d.count[p] = count;
    d.mask[p] = mask;
  } else {
    for (uint32_t k = 0; k < d.blockCount; k++) {
      const size_t xi = size_t(x) * d.blockCount + k, yi = size_t(y) * d.blockCount + k;
      const size_t pi = size_t(p) * d.blockCount + k;
      const ConstraintBlock m = d.a[xi] | d.a[yi], l = d.b[xi] & d.b[yi];
      const ConstraintBlock empty = m & ~l;  // the two sets share no state
      // A group may change state only once in the tree. It fails when both sides already hold a
      // change, or when this node needs one and either side has one.
      const ConstraintBlock conflict = (d.steps[xi] & d.steps[yi]) | (empty & (d.steps[xi] | d.steps[yi]));
      if (conflict) ok = false;
      // {1} with {0} gives 0/1, that is {0, 1}, and a step; {0, 1} with {1} gives 1/1 and no step.
      const ConstraintBlock pa = m & l, pb = m | l, ps = d.steps[xi] | d.steps[yi] | empty;
      changed = changed || pa != d.a[pi] || pb != d.b[pi] || ps != d.steps[pi];
      d.a[pi] = pa;
      d.b[pi] = pb;
      d.steps[pi] = ps;
    }
  }
  // The flag counts as part of the record: a caller that stops at an unchanged node would
  // otherwise miss a verdict that flipped while the sets stayed the same.
  changed = changed || d.ok[p] != static_cast<uint8_t>(ok);
  d.ok[p] = ok;
  return changed ? 1 : 0;
}

bool evaluateConstraintNodeBinary(ConstraintTreeData &d, uint32_t p, uint32_t x, uint32_t y) {
  combineConstraintRecords(d, x, y, p);
  return d.ok[p] != 0;
}

// Treats the node as a polytomy that may still be resolved: however many children lie inside a
// group, parting them from the outsiders costs one step. Children {1}, {1}, {0} give {0, 1} and
// one step. UINT32_MAX means no parent; a given parent adds its set but not its steps. Outside the
// binary case a failure shows only in the return value, as d.ok[p] is not cleared.
bool evaluateConstraintStar(ConstraintTreeData &d, uint32_t p, const uint32_t *children, uint32_t count,
                            uint32_t parent) {
  if (parent == UINT32_MAX && count == 2) return evaluateConstraintNodeBinary(d, p, children[0], children[1]);
  for (uint32_t k = 0; k < d.blockCount; k++) {
    ConstraintBlock steps = 0, orA = 0, andB = ~ConstraintBlock(0);
    for (uint32_t c = 0; c < count; c++) {
      const size_t ci = size_t(children[c]) * d.blockCount + k;
      if (steps & d.steps[ci]) return false;  // two steps for one group
      steps |= d.steps[ci];
      orA |= d.a[ci];
      andB &= d.b[ci];
    }
    if (parent != UINT32_MAX) {
      orA |= d.a[size_t(parent) * d.blockCount + k];
      andB &= d.b[size_t(parent) * d.blockCount + k];
    }
    const ConstraintBlock need = orA & ~andB;  // a child wholly inside a group, one wholly outside
    if (need & steps) return false;
    const size_t pi = size_t(p) * d.blockCount + k;
    d.a[pi] = orA & andB;
    d.b[pi] = orA | andB;
    d.steps[pi] = steps | need;
  }
  d.ok[p] = 1;
  return true;
}

// Asks whether two records could meet across a branch, without writing a record. Convexity needs
// no look at the ok flags, since the counts include every change below and never shrink on the way
// up.
bool testConstraintJoin(const ConstraintTreeData &d, uint32_t x, uint32_t y) {
  if (d.kind == kConstraintConvexity) {
    const int32_t count = d.count[x] + d.count[y] + ((d.mask[x] & d.mask[y]) ? 0 : 1);
    return count < static_cast<int32_t>(d.stepLimit);
  }
  if (d.blockCount == 0) return true;
  if (!d.ok[x] || !d.ok[y]) return false;
  for (uint32_t k = 0; k < d.blockCount; k++) {
    const size_t xi = size_t(x) * d.blockCount + k, yi = size_t(y) * d.blockCount + k;
    // Both planes differ only for {0} against {1}; {0, 1} shares one plane with either of them.
    const ConstraintBlock need = (d.a[xi] ^ d.a[yi]) & (d.b[xi] ^ d.b[yi]);  // {0} against {1}
    if ((d.steps[xi] & d.steps[yi]) | ((d.steps[xi] | d.steps[yi]) & need)) return false;
  }
  return true;
}

// For refreshing a path upwards: when p comes out unchanged, q is left alone and 0 tells the
// caller to stop. That is right only if q was already computed from p and c.
int combineConstraintPathStep(ConstraintTreeData &d, uint32_t a, uint32_t b, uint32_t p, uint32_t c, uint32_t q) {
  if (!combineConstraintRecords(d, a, b, p)) return 0;
  combineConstraintRecords(d, p, c, q);
  return 1;
}

// Builds the rearranged neighbourhood in the records scratch and scratch + 1, which must both be
// free, and leaves the tree's own records alone. 0 means the move is allowed, 1 that it is
// refused; converse swaps the two.
int testNniMoveAgainstConstraint(ConstraintTreeData &d, uint32_t n, uint32_t s, uint32_t g, uint32_t u,
                                 uint32_t scratch, bool converse) {
  combineConstraintRecords(d, s, g, scratch);
  combineConstraintRecords(d, scratch, u, scratch + 1);
  const bool passes = testConstraintJoin(d, scratch + 1, n);
  return passes ? (converse ? 1 : 0) : (converse ? 0 : 1);
}

// Joining n subsets takes at least n - 1 changes, so the exclusive limit is the number present
// plus the looseness. With tips from 2 of 3 subsets and looseness 1 the limit is 3, and two
// changes pass. Unconstrained tips are skipped, as their full mask would count as 128 subsets. The
// tip records must already be set.
void computeConvexityLimit(ConstraintTreeData &d, ConstraintBlock extraMask, const uint32_t *nodes, uint32_t count) {
  ConstraintBlock present = extraMask;
  for (uint32_t i = 0; i < count; i++) {
    const ConstraintBlock m = d.mask[kConstraintPrelim * d.nodeCount + nodes[i]];
    if (m != kAllOnes) present |= m;
  }
  d.subsetsPresent = countBits(present);
  // With no subset present no tip constrains anything: one state, no change needed.
  d.stepLimit = std::max(d.subsetsPresent, 1u) + static_cast<uint32_t>(std::max(0, d.looseness));
}

// Takes a polytomy as it stands, unlike evaluateConstraintStar: each child that departs from the
// node's majority state costs its own step. Children {1}, {1}, {0}, {0} therefore fail here, while
// the star function accepts them with one step.
bool evaluateConstraintNode(ConstraintTreeData &d, uint32_t p, const uint32_t *children, uint32_t childCount) {
  if (childCount == 2) return combineConstraintRecords(d, children[0], children[1], p), d.ok[p] != 0;
  bool ok = true;
  for (uint32_t c = 0; c < childCount; c++) ok = ok && d.ok[children[c]];
  if (d.kind == kConstraintConvexity) {
    // The subsets most children hold; every child lacking the first of them costs a change.
    const uint32_t k = d.subsetCount;
    // With child masks {A}, {A}, {B}, A is held twice, the node becomes {A} and one change is
    // added. Subsets tied for the most all stay in the mask, but changes are counted against the
    // lowest-numbered one.
    uint32_t best = 0, first = 0;
    ConstraintBlock mask = 0;
    for (uint32_t i = 0; i < k; i++) {
      uint32_t holding = 0;
      for (uint32_t c = 0; c < childCount; c++) holding += (d.mask[children[c]] >> i & 1) ? 1 : 0;
      if (holding > best) {
        best = holding;
        first = i;
        mask = ConstraintBlock(1) << i;
      } else if (holding == best && holding > 0) {
        mask |= ConstraintBlock(1) << i;
      }
    }
    int32_t count = 0;
    for (uint32_t c = 0; c < childCount; c++) {
      count += d.count[children[c]];
      if (!(d.mask[children[c]] >> first & 1)) count++;
    }
    // best stays 0 when no child holds a subset, as in a partition without any; the node then
    // constrains nothing.
    d.mask[p] = best ? mask : kAllOnes;
    d.count[p] = count;
    // At a polytomy the limit counts every subset of the partition.
    ok = ok && count < static_cast<int32_t>(k) + d.looseness;
    d.ok[p] = ok;
    return ok;
  }
  for (uint32_t k = 0; k < d.blockCount && ok; k++) {
    const size_t pi = size_t(p) * d.blockCount + k;
    // The set of each group is the majority of the children's, {0, 1} counting for both sides.
    ConstraintBlock sa = 0, sb = 0;
    const uint32_t groupsHere = std::min(128u, d.groupCount - k * 128);
    for (uint32_t g = 0; g < groupsHere; g++) {
      uint32_t s = 0;
      for (uint32_t c = 0; c < childCount; c++) {
        const size_t ci = size_t(children[c]) * d.blockCount + k;
        // {1} adds 2, {0, 1} adds 1 and {0} adds 0, so a sum above childCount means more children
        // inside the group than outside, and an equal sum a tie.
        s += static_cast<uint32_t>(d.a[ci] >> g & 1) + static_cast<uint32_t>(d.b[ci] >> g & 1);
      }
      const ConstraintBlock bit = ConstraintBlock(1) << g;
      if (s > childCount) {
        sa |= bit;
        sb |= bit;
      } else if (s == childCount) {
        sb |= bit;
      }
    }
    ConstraintBlock collected = 0;
    // The children's own changes are gathered first, so that the next loop can set each new step
    // against all of them.
    for (uint32_t c = 0; c < childCount && ok; c++) {
      const ConstraintBlock cs = d.steps[size_t(children[c]) * d.blockCount + k];
      if (collected & cs) ok = false;
      collected |= cs;
    }
    for (uint32_t c = 0; c < childCount && ok; c++) {
      const size_t ci = size_t(children[c]) * d.blockCount + k;
      // Marks a child that cannot take the node's state: {0} under {1}, or {1} under {0} or {0,
      // 1}. In a tie only the {1} children are charged, so {1}, {0}, {0, 1} costs one step.
      const ConstraintBlock step = (sa | d.a[ci]) & ~(sa & sb & d.b[ci]);
      if (step & collected) ok = false;
      collected |= step;
    }
    d.a[pi] = sa;
    d.b[pi] = sb;
    d.steps[pi] = collected;
  }
  d.ok[p] = ok;
  return ok;
}

// x and y are the two sides of a branch. It is required when their sets share no state, for then a
// change has to fall on that branch.
bool isBranchRequiredByConstraint(const ConstraintTreeData &d, uint32_t x, uint32_t y) {
  if (d.kind == kConstraintConvexity) return !(d.mask[x] & d.mask[y]);
  for (uint32_t k = 0; k < d.blockCount; k++) {
    const size_t xi = size_t(x) * d.blockCount + k, yi = size_t(y) * d.blockCount + k;
    if ((d.a[xi] ^ d.a[yi]) & (d.b[xi] ^ d.b[yi])) return true;
  }
  return false;
}

// An absent constraint or an empty tree gives true whatever converse says, and failed allocation
// gives false likewise. Otherwise the verdict is compared with converse, so a broken constraint is
// what a converse search accepts.
bool topologySatisfiesConstraint(const SwapTopology &t, uint32_t ntax, const ConstraintTerms &terms, bool ancestorRoots,
                                 bool converse) {
  if (!terms.groups || t.top < 0) return true;
  const uint32_t nodes = static_cast<uint32_t>(t.parent.size());
  // The ancestor tip lies past the taxa: it is no taxon of the constraint.
  const uint32_t taxa = t.ancestor >= 0 ? static_cast<uint32_t>(t.ancestor) : ntax;
  ConstraintTreeData d;
  if (!newConstraintTreeData(terms, taxa, nodes, d)) return false;
  // Tips are numbered by taxon, so the node number serves as the taxon. The ancestor has no tip
  // set and must get a marker: outside every group when it roots the tree, otherwise free to fit
  // anywhere.
  auto tipTaxon = [&](int32_t v) -> int32_t {
    if (v != t.ancestor) return v;
    return ancestorRoots && v == t.holder ? kConstraintRootHolder : kConstraintWildcard;
  };
  // Children before parents: a preorder from the top, walked backwards.
  std::vector<int32_t> order;
  order.reserve(nodes);
  std::vector<int32_t> stack{t.top};
  while (!stack.empty()) {
    int32_t v = stack.back();
    stack.pop_back();
    order.push_back(v);
    if (t.kids[2 * v] >= 0) {
      stack.push_back(t.kids[2 * v + 1]);
      stack.push_back(t.kids[2 * v]);
    }
  }
  std::vector<uint32_t> tips;
  for (int32_t v : order)
    if (t.kids[2 * v] < 0) {
      setConstraintTipRecord(d, static_cast<uint32_t>(v), tipTaxon(v));
      tips.push_back(static_cast<uint32_t>(v));
    }
  // The holder is not below top and so not in order; it is loaded as one more tip, and before the
  // convexity limit is counted, so that its subset is included.
  setConstraintTipRecord(d, static_cast<uint32_t>(t.holder), tipTaxon(t.holder));
  tips.push_back(static_cast<uint32_t>(t.holder));
  if (d.kind == kConstraintConvexity) computeConvexityLimit(d, 0, tips.data(), static_cast<uint32_t>(tips.size()));
  bool pass = true;
  // Stopping at the first failure is enough, because a failed record makes every record above it
  // fail.
  for (size_t i = order.size(); i-- > 0 && pass;) {
    const int32_t v = order[i];
    if (t.kids[2 * v] < 0) continue;
    pass = combineConstraintRecords(d, static_cast<uint32_t>(t.kids[2 * v]), static_cast<uint32_t>(t.kids[2 * v + 1]),
                                    static_cast<uint32_t>(v)) >= 0 &&
           d.ok[v];
  }
  // The branch between top and holder has no node of its own, so a change falling there is tested
  // separately.
  if (pass) pass = testConstraintJoin(d, static_cast<uint32_t>(t.top), static_cast<uint32_t>(t.holder));
  return pass != converse;
}

namespace {

// Pointer subtraction, so p must point into tree->nodes.
uint32_t slotOfNode(const Tree *tree, const TreeNode *p) { return static_cast<uint32_t>(p - tree->nodes); }

// The preliminary records of a tree with polytomies, from the tips up (tips by taxon, the
// basal root node of a rooted tree outside every group); order gets the nodes below the root
// in preorder. With stopAtFailure, false at the first node that cannot satisfy the constraint.
bool treePreliminaryRecords(Tree *tree, ConstraintTreeData &d, std::vector<TreeNode *> &order, bool stopAtFailure) {
  // A node is a taxon only if its address lies in the tips array; anything else without children,
  // such as a basal root, goes outside the groups.
  auto taxonOf = [&](const TreeNode *p) -> int32_t {
    if (p >= tree->tips && p < tree->tips + tree->ntax) return static_cast<int32_t>(p - tree->tips);
    return kConstraintRootHolder;
  };
  std::vector<TreeNode *> stack;
  for (TreeNode *c = tree->root->firstChild; c; c = c->nextSibling) stack.push_back(c);
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    order.push_back(p);
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
  std::vector<uint32_t> tips, children;
  for (TreeNode *p : order)
    if (!p->firstChild) {
      setConstraintTipRecord(d, slotOfNode(tree, p), taxonOf(p));
      tips.push_back(slotOfNode(tree, p));
    }
  // The root is loaded like a tip and kept out of order; the callers bring it in from the other
  // end of the basal branch.
  setConstraintTipRecord(d, slotOfNode(tree, tree->root), taxonOf(tree->root));
  tips.push_back(slotOfNode(tree, tree->root));
  if (d.kind == kConstraintConvexity) computeConvexityLimit(d, 0, tips.data(), static_cast<uint32_t>(tips.size()));
  for (size_t i = order.size(); i-- > 0;) {
    TreeNode *p = order[i];
    if (!p->firstChild) continue;
    children.clear();
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) children.push_back(slotOfNode(tree, c));
    // A node of one child passes its child's record on.
    if (children.size() == 1)
      copyConstraintRecord(d, children[0], slotOfNode(tree, p));
    else if (!evaluateConstraintNode(d, slotOfNode(tree, p), children.data(), static_cast<uint32_t>(children.size())) &&
             stopAtFailure)
      return false;
  }
  return true;
}

} // namespace

// The counterpart of topologySatisfiesConstraint for trees with polytomies, with the same answers
// for an absent constraint, an empty tree and failed allocation.
bool treeSatisfiesConstraint(Tree *tree, const ConstraintTerms &terms, bool converse) {
  if (!terms.groups || !tree->root || !tree->root->firstChild) return true;
  ConstraintTreeData d;
  if (!newConstraintTreeData(terms, tree->ntax, 2 * tree->ntax + 1, d)) return false;
  std::vector<TreeNode *> order;
  bool pass = treePreliminaryRecords(tree, d, order, true);
  if (pass) pass = testConstraintJoin(d, slotOfNode(tree, tree->root->firstChild), slotOfNode(tree, tree->root));
  return pass != converse;
}

// Convexity takes precedence over a backbone, and without either the groups are plain monophyly
// constraints.
ConstraintTerms constraintTermsOfSettings(const SwapSettings &st) {
  ConstraintTerms terms;
  terms.kind = st.convexity ? kConstraintConvexity : st.backboneTaxa ? kConstraintBackbone : kConstraintMonophyly;
  terms.groups = st.groups;
  terms.backboneTaxa = st.backboneTaxa;
  terms.looseness = st.looseness;
  return terms;
}

// The terms point into c, which must outlive them. The looseness is read from the global search
// options at the time of the call.
ConstraintTerms constraintTermsOf(const ConstraintDefinition &c) {
  ConstraintTerms terms;
  terms.kind = c.kind;
  terms.groups = &c.groups;
  terms.backboneTaxa = c.kind == kConstraintBackbone ? &c.backboneTaxa : nullptr;
  terms.looseness = c.kind == kConstraintConvexity ? searchOptions.looseConvex : 0;
  return terms;
}

// For monophyly over five taxa, a group of one needs a single step on the star and is
// uninformative, while a group of two needs two and is not. A star that cannot be allocated also
// gives false.
bool isConstraintUninformative(const ConstraintDefinition &c, uint32_t ntax, bool rooted, bool converse) {
  // The star tree satisfies exactly the constraints that every tree satisfies.
  OwnedTree star(newTree(ntax, 0, false));
  if (!star) return false;
  makeStarTree(star.get(), ntax, rooted, ntax, nullptr);
  return treeSatisfiesConstraint(star.get(), constraintTermsOf(c), converse);
}

// Compares the two sides of each internal branch: the preliminary record below it and an upper
// record for the rest of the tree. The result is indexed by node slot; without a constraint, a
// tree or memory it is all zeros.
std::vector<uint8_t> branchesRequiredByConstraint(Tree *tree, const ConstraintTerms &terms) {
  const uint32_t nodes = 2 * tree->ntax + 1;
  std::vector<uint8_t> required(nodes, 0);
  ConstraintTreeData d;
  if (!terms.groups || !tree->root || !tree->root->firstChild || !newConstraintTreeData(terms, tree->ntax, nodes, d))
    return required;
  auto slot = [&](const TreeNode *p) { return slotOfNode(tree, p); };
  std::vector<TreeNode *> order;
  // Runs on past failures, because every branch needs its lower record even in a tree that breaks
  // the constraint.
  treePreliminaryRecords(tree, d, order, false);
  std::vector<uint32_t> records;
  // Upper records from the root down: the rest of the tree seen from each node's branch.
  const uint32_t upper = kConstraintUpper * nodes;
  // Preorder matters: a node's upper record is built from its parent's, which must already be
  // there.
  for (TreeNode *p : order) {
    records.clear();
    for (TreeNode *c = p->parent->firstChild; c; c = c->nextSibling)
      if (c != p) records.push_back(slot(c));
    // Beyond the siblings, the rest of the tree lies behind the parent's upper record, or is the
    // root's own tip record for a node directly below the root.
    records.push_back(p->parent == tree->root ? slot(tree->root) : upper + slot(p->parent));
    // Records are indexed across rows: the upper row starts at nodes.
    if (records.size() == 1)
      copyConstraintRecord(d, records[0], upper + slot(p));
    else
      evaluateConstraintNode(d, upper + slot(p), records.data(), static_cast<uint32_t>(records.size()));
    // Branches to tips stay 0, since only internal branches are judged.
    if (p->firstChild) required[slot(p)] = isBranchRequiredByConstraint(d, slot(p), upper + slot(p)) ? 1 : 0;
  }
  return required;
}
