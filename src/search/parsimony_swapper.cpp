// The parsimony engine of the heuristic search. A clipped subtree's cost of reconnection on
// a branch is the number of steps of joining its set to the branch's set (the Fitch sets of
// the two ends of the branch combined), exact for the Fitch classes and for the symmetric
// stepmatrix records of the node blocks; the rest of the tree is rescored only along the path
// from the clip to the top, and its upper sets are made on demand.
#include "search/parsimony_swapper.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <type_traits>

#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/data_set.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/tree_parsimony.h"
#include "search/clip_order.h"
#include "search/constraint_records.h"
#include "search/constraints.h"
#include "search/kept_trees.h"
#include "trees/tree.h"

namespace {

inline int32_t otherKid(const SwapTopology &t, int32_t node, int32_t kid) {
  return t.kids[2 * node] == kid ? t.kids[2 * node + 1] : t.kids[2 * node];
}
inline void replaceKid(SwapTopology &t, int32_t node, int32_t from, int32_t to) {
  if (t.kids[2 * node] == from)
    t.kids[2 * node] = to;
  else
    t.kids[2 * node + 1] = to;
}

// Links the child in place of `from` below parent (the top when the parent is the holder).
void relink(SwapTopology &t, int32_t parent, int32_t from, int32_t to) {
  if (parent == t.holder)
    t.top = to;
  else
    replaceKid(t, parent, from, to);
  t.parent[to] = parent;
}

// Nodes of the tree below the holder in preorder.
void preorder(const SwapTopology &t, std::vector<int32_t> &out) {
  out.clear();
  if (t.top < 0) return;
  out.push_back(t.top);
  for (size_t i = 0; i < out.size(); i++) {
    int32_t v = out[i];
    if (t.kids[2 * v] >= 0) {
      out.push_back(t.kids[2 * v]);
      out.push_back(t.kids[2 * v + 1]);
    }
  }
}

// Joins a tip (or subtree) on the branch of y below the node m.
void insertTip(SwapTopology &t, int32_t tip, int32_t y, int32_t m) {
  int32_t z = t.parent[y];
  relink(t, z, y, m);
  t.kids[2 * m] = y;
  t.kids[2 * m + 1] = tip;
  t.parent[y] = m;
  t.parent[tip] = m;
}

// Reroots the subtree of s on x's branch (x below s), s staying where it is.
void rerootSubtree(SwapTopology &t, int32_t s, int32_t x) {
  {
    std::vector<int32_t> path;
    for (int32_t v = x; v != s; v = t.parent[v]) path.push_back(v);
    path.push_back(s);
    size_t k = path.size() - 1;
    int32_t o = otherKid(t, s, path[k - 1]);
    std::vector<int32_t> others(k, -1);
    for (size_t i = 1; i < k; i++) others[i] = otherKid(t, path[i], path[i - 1]);
    t.kids[2 * s] = x;
    t.kids[2 * s + 1] = path[1];
    t.parent[x] = s;
    t.parent[path[1]] = s;
    for (size_t i = 1; i < k; i++) {
      int32_t next = i + 1 < k ? path[i + 1] : o;
      t.kids[2 * path[i]] = others[i];
      t.kids[2 * path[i] + 1] = next;
      t.parent[next] = path[i];
    }
  }
}

// Moves subtree s (rerooted on x's branch when x differs from s) onto the branch of y. The
// top's subtree has only the holder left to join: the move is its rerooting.
void applyMove(SwapTopology &t, int32_t s, int32_t x, int32_t y) {
  if (x != s) rerootSubtree(t, s, x);
  if (s == t.top) return;
  int32_t p = t.parent[s], q = otherKid(t, p, s), g = t.parent[p];
  relink(t, g, p, q);
  insertTip(t, s, y, p);
}

// The taxa below every node (preorder given), as bit sets of words words.
void belowSets(const SwapTopology &t, const std::vector<int32_t> &order, uint32_t words,
               std::vector<std::vector<uint64_t>> &below) {
  below.assign(t.parent.size(), {});
  for (size_t i = order.size(); i-- > 0;) {
    int32_t v = order[i];
    below[v].assign(words, 0);
    if (t.kids[2 * v] < 0) {
      below[v][v / 64] |= uint64_t(1) << (v % 64);
      continue;
    }
    for (int c = 0; c < 2; c++)
      for (uint32_t w = 0; w < words; w++) below[v][w] |= below[t.kids[2 * v + c]][w];
  }
}

// The node of sets a and b into dest (its steps added to length when given), and the steps of
// joining a and b by one branch, every class of the engine's sets: the block forms of the
// slots when the sets are node blocks. Inlined: the rearrangement loop calls them per candidate.
[[gnu::always_inline]] inline void combineSets(const SwapEngine &e, const uint8_t *a, const uint8_t *b, uint8_t *dest, FitchLength *length,
                        uint8_t *changes = nullptr, const ChainConstraintStep *constraint = nullptr,
                        const ChainCharacterLengths *characters = nullptr) {
  if (e.nodeBlocks)
    downpassNodeBlocks(e.chain, *e.layout, e.block, a, b, dest, length, constraint);
  else
    downpassAllClasses(e.chain, *e.layout, a, b, dest, length, changes, constraint, characters);
}
[[gnu::always_inline]] inline int joinSteps(const SwapEngine &e, const uint8_t *a, const uint8_t *b, FitchLength &length,
                     const FitchBound &bound, uint8_t *changes = nullptr) {
  if (e.nodeBlocks) return addNodeBlockConnectionLength(e.chain, *e.layout, e.block, a, b, length, bound);
  return addConnectionLength(e.chain, *e.layout, a, b, length, bound, changes);
}

// The state of one clip: subtree s leaves its parent p; the rest hangs q on g.
struct Clip {
  int32_t s, p, q, g;
  double restLength;  // without the offset
};

// The sets and steps of the rest of the tree for each clip and candidate: the loop over
// rearrangements, through the scorer chain class by class.
class ClipScorer {
 public:
  explicit ClipScorer(SwapEngine &e) : e_(e), t_(e.tree), nb_(e.nodeBytes) {}

  const uint8_t *P(int32_t v) const {
    if (v < static_cast<int32_t>(e_.ntax)) return e_.tipSets + size_t(v) * nb_;
    if (e_.stampP[v] == e_.stamp) return e_.scratchP.data() + size_t(v) * nb_;
    return e_.prelim.data() + size_t(v) * nb_;
  }
  const uint8_t *upperOf(int32_t v) const { return e_.upper.data() + size_t(v) * nb_; }

  // The rest of the tree after the clip: path sets and its length.
  Clip clip(int32_t s) {
    e_.stamp++;
    Clip c{s, t_.parent[s], 0, 0, 0};
    c.q = otherKid(t_, c.p, s);
    c.g = t_.parent[c.p];
    clip_ = c;
    const FitchLayout &L = *e_.layout;
    double delta = 0;
    int32_t child = c.q, oldChild = c.p, node = c.g;
    while (node != t_.holder) {
      int32_t other = otherKid(t_, node, oldChild);
      uint8_t *dest = e_.scratchP.data() + size_t(node) * nb_;
      FitchLength d;
      combineSets(e_, P(child), P(other), dest, &d);
      delta += fitchLengthValue(L, d) - e_.nodeSteps[node];
      bool same = std::memcmp(dest, e_.prelim.data() + size_t(node) * nb_, nb_) == 0;
      e_.stampP[node] = e_.stamp;
      if (!same) e_.stampPC[node] = e_.stamp;
      if (same) break;  // nothing above changes
      oldChild = node;
      child = node;
      node = t_.parent[node];
    }
    int32_t restTop = c.p == t_.top ? c.q : t_.top;
    FitchLength rc;
    joinSteps(e_, P(restTop), e_.tipSets + size_t(t_.holder) * nb_, rc, FitchBound{});
    double sum = e_.length - e_.rootSteps - e_.subtreeLength[s] - e_.nodeSteps[c.p] + delta;
    c.restLength = sum + fitchLengthValue(L, rc);
    clip_ = c;
    return c;
  }

  // The clip of the top's subtree: the rest is the holder alone, of no length.
  Clip clipTop() {
    e_.stamp++;
    clip_ = Clip{t_.top, t_.holder, t_.holder, -1, 0};
    return clip_;
  }

  // The clip without scoring (counting rearrangements).
  Clip clipTopology(int32_t s) {
    Clip c{s, t_.parent[s], 0, 0, 0};
    c.q = otherKid(t_, c.p, s);
    c.g = t_.parent[c.p];
    clip_ = c;
    return c;
  }

  int32_t parentR(int32_t y) const { return y == clip_.q ? clip_.g : t_.parent[y]; }
  void kidsR(int32_t y, int32_t out[2]) const {
    if (y == clip_.g) {
      out[0] = clip_.q;
      out[1] = otherKid(t_, y, clip_.p);
    } else {
      out[0] = t_.kids[2 * y];
      out[1] = t_.kids[2 * y + 1];
    }
  }
  int32_t sibR(int32_t y) const {
    int32_t k[2];
    kidsR(parentR(y), k);
    return k[0] == y ? k[1] : k[0];
  }

  // The upper set of y in the rest of the tree, made on demand.
  // Whether the preliminary set of v differs from the one before the clip.
  bool changedP(int32_t v) const { return e_.stampPC[v] == e_.stamp; }
  // Whether the upper set of y in the rest equals its upper set before the clip (after UR).
  bool sameU(int32_t y) const { return e_.stampSame[y] == e_.stamp; }

  // The upper set of y in the rest of the tree, made on demand. A node whose parent and
  // sibling are as before, with the sibling's set and the parent's upper set unchanged,
  // keeps its upper set from before the clip.
  const uint8_t *UR(int32_t y) {
    const uint8_t *holderSet = e_.tipSets + size_t(t_.holder) * nb_;
    if (parentR(y) == t_.holder) {
      if (y == t_.top) e_.stampSame[y] = e_.stamp;
      return holderSet;
    }
    chain_.clear();
    for (int32_t v = y; parentR(v) != t_.holder && e_.stampU[v] != e_.stamp; v = parentR(v)) chain_.push_back(v);
    for (size_t i = chain_.size(); i-- > 0;) {
      int32_t v = chain_[i], z = parentR(v), sib = sibR(v);
      const bool zTop = parentR(z) == t_.holder;
      const bool zSame = zTop ? z == t_.top : e_.stampSame[z] == e_.stamp;
      e_.stampU[v] = e_.stamp;
      if (zSame && t_.parent[v] == z && otherKid(t_, z, v) == sib && !changedP(sib)) {
        e_.stampSame[v] = e_.stamp;
        e_.urPtr[v] = e_.upper.data() + size_t(v) * nb_;
        continue;
      }
      const uint8_t *above = zTop ? holderSet : e_.urPtr[z];
      uint8_t *dest = e_.scratchU.data() + size_t(v) * nb_;
      combineSets(e_, P(sib), above, dest, nullptr);
      e_.urPtr[v] = dest;
    }
    return e_.urPtr[y];
  }

  // The set of y's branch in the rest: kept from before the clip when both ends are unchanged.
  const uint8_t *ER(int32_t y, uint8_t *scratch) {
    const uint8_t *u = UR(y);
    if (sameU(y) && !changedP(y) && y != clip_.q) return e_.edge.data() + size_t(y) * nb_;
    combineSets(e_, P(y), u, scratch, nullptr);
    return scratch;
  }

  // The upper set of x within the clipped subtree alone (x below s's children).
  const uint8_t *US(int32_t x) {
    chain_.clear();
    for (int32_t v = x; t_.parent[v] != clip_.s && e_.stampS[v] != e_.stamp; v = t_.parent[v]) chain_.push_back(v);
    for (size_t i = chain_.size(); i-- > 0;) {
      int32_t v = chain_[i], z = t_.parent[v];
      const uint8_t *sib = P(otherKid(t_, z, v));
      uint8_t *dest = e_.scratchS.data() + size_t(v) * nb_;
      if (t_.parent[z] == clip_.s)
        combineSets(e_, sib, P(otherKid(t_, clip_.s, z)), dest, nullptr);
      else
        combineSets(e_, sib, e_.scratchS.data() + size_t(z) * nb_, dest, nullptr);
      e_.stampS[v] = e_.stamp;
    }
    if (t_.parent[x] == clip_.s) return P(otherKid(t_, clip_.s, x));
    return e_.scratchS.data() + size_t(x) * nb_;
  }

 private:
  SwapEngine &e_;
  SwapTopology &t_;
  size_t nb_;
  Clip clip_{};
  std::vector<int32_t> chain_;
};

// ---- irreversible, Dollo and stepmatrix characters: records on the tree rooted at the ancestor

double classValue(const SwapEngine &e, const FitchLength &length) { return fitchLengthValue(*e.layout, length); }

// A node's record before the clip.
const uint8_t *classRecord(const SwapEngine &e, int32_t v) {
  const size_t bytes = e.classes->layout.bytes;
  if (v < static_cast<int32_t>(e.classes->taxonCount)) return e.classes->tip(static_cast<uint32_t>(v));
  return e.classPrelim.data() + size_t(v) * bytes;
}

// A node's record from its children's: its increment, the directed part's into dirInc and
// each stepmatrix character's into charRow.
double combineNodeRecords(SwapEngine &e, const uint8_t *a, const uint8_t *b, uint8_t *dest, double &dirInc,
                          double *charRow) {
  const ClassRecordKernels &k = e.classes->kernels;
  dirInc = classValue(e, combineClassRecords(k, e.directedPart, a, b, dest));
  if (!e.stepmatrixChars) return dirInc;
  std::fill(charRow, charRow + e.stepmatrixChars, 0.0);
  return dirInc + classValue(e, combineClassRecords(k, e.stepmatrixPart, a, b, dest, charRow));
}

// The cost of a root record, split the same way.
double rootRecordCost(SwapEngine &e, const uint8_t *root, double &dirRoot, double *charRow) {
  const ClassRecordKernels &k = e.classes->kernels;
  dirRoot = classValue(e, classRecordRootCost(k, e.directedPart, root));
  if (!e.stepmatrixChars) return dirRoot;
  std::fill(charRow, charRow + e.stepmatrixChars, 0.0);
  return dirRoot + classValue(e, classRecordRootCost(k, e.stepmatrixPart, root, charRow));
}

// The full pass: every internal node's record and increment, bottom up, and the root's cost.
double scoreClassRecords(SwapEngine &e) {
  const SwapTopology &t = e.tree;
  const size_t bytes = e.classes->layout.bytes, n = e.stepmatrixChars;
  for (size_t i = e.order.size(); i-- > 0;) {
    const int32_t v = e.order[i];
    if (t.kids[2 * v] < 0) {
      e.classBelow[v] = 0;
      continue;
    }
    const int32_t a = t.kids[2 * v], b = t.kids[2 * v + 1];
    e.classInc[v] = combineNodeRecords(e, classRecord(e, a), classRecord(e, b), e.classPrelim.data() + size_t(v) * bytes,
                                       e.classDirInc[v], e.classCharInc.data() + size_t(v) * n);
    e.classBelow[v] = e.classBelow[a] + e.classBelow[b] + e.classInc[v];
  }
  e.classRoot = rootRecordCost(e, classRecord(e, t.top), e.classDirRoot, e.classCharRoot.data());
  e.classLength = e.classBelow[t.top] + e.classRoot;
  return e.classLength;
}

// The change of the stepmatrix characters' length once record x joins the branch above y,
// character by character: each is recomputed up the path (e.classPathNodes, with their other
// children e.classPathSiblings) to the first node where it is as it was, else to the root.
// 1e37 when a character cannot be joined.
template <class View> double stepmatrixInsertionDelta(SwapEngine &e, const View &view, const uint8_t *x, int32_t y) {
  const ClassRecordLayout &L = e.stepmatrixPart;
  const SankoffKernels &k = *e.classes->kernels.sankoff;
  const std::vector<int32_t> &path = e.classPathNodes, &sibs = e.classPathSiblings;
  FitchLength sum;
  uint32_t index = 0;
  auto walk = [&](const auto &set, size_t offset, auto pair, auto rootCost, auto *scratch, const uint64_t *rootStates) {
    using Cost = std::remove_const_t<std::remove_pointer_t<decltype(set.costs)>>;
    auto area = [&](const uint8_t *record) { return reinterpret_cast<const Cost *>(record + offset); };
    for (uint32_t c = 0; c < set.count; c++, index++) {
      const bool integral = std::is_same_v<Cost, int16_t> && !set.weightsReal;
      if (integral ? set.weights[c] == 0 : set.realWeights[c] == 0) continue;
      const SankoffCharacter &ch = set.chars[c];
      Cost *cur = scratch, *next = scratch + set.entries;
      double m = 0;
      bool bad = (k.*pair)(set, c, area(view.record(y)), area(x), cur, m) != 0;
      double delta = m;
      bool top = true;
      for (size_t i = 0; i < path.size() && !bad; i++) {
        bad = (k.*pair)(set, c, cur, area(view.record(sibs[i])), next, m) != 0;
        delta += m - view.charIncrements(path[i])[index];
        std::swap(cur, next);
        const Cost *stored = area(view.record(path[i])) + ch.vector;
        if (std::equal(cur + ch.vector, cur + ch.vector + ch.states, stored)) {
          top = false;
          break;
        }
      }
      if (bad) return false;
      if (top && rootStates[c]) delta += rootCost(set, c, cur, rootStates[c]) - view.restCharRoot()[index];
      if (integral)
        sum.scaled += static_cast<int64_t>(delta) * set.weights[c];
      else
        sum.real += delta * set.realWeights[c];
    }
    return true;
  };
  int16_t *shortScratch = reinterpret_cast<int16_t *>(e.stepmatrixScratch.data());
  float *floatScratch = reinterpret_cast<float *>(
      e.stepmatrixScratch.data() + (L.shortSet ? 2 * L.shortSet->entries * sizeof(int16_t) : 0));
  if (L.shortSet && L.shortSet->count &&
      !walk(*L.shortSet, L.shortOffset, &SankoffKernels::shortPair, sankoffShortRootCost, shortScratch, L.shortRootStates))
    return 1e37;
  if (L.floatSet && L.floatSet->count &&
      !walk(*L.floatSet, L.floatOffset, &SankoffKernels::floatPair, sankoffFloatRootCost, floatScratch, L.floatRootStates))
    return 1e37;
  return classValue(e, sum);
}

// The length of the tree once record x (of a subtree of length xLength) joins the branch
// above y: the directed part's records that change are recomputed toward the root up to the
// first node whose part stays as it was, the stepmatrix characters each on their own. The
// view gives parent, sibling, record, the directed and the characters' increments of the tree
// the subtree joins, whose length is restLength, and the costs at its root.
template <class View>
double classInsertionLength(SwapEngine &e, const View &view, const uint8_t *x, double xLength, int32_t y,
                            double restLength) {
  if (!e.classes->layout.bytes) return restLength + xLength;  // no class on the records
  e.classPathNodes.clear();
  e.classPathSiblings.clear();
  for (int32_t child = y, z = view.parent(y); z != e.tree.holder; child = z, z = view.parent(z)) {
    e.classPathNodes.push_back(z);
    e.classPathSiblings.push_back(view.sibling(child));
  }
  double total = restLength + xLength;
  const ClassRecordLayout &D = e.directedPart;
  const size_t directedBytes = D.shortOffset;
  if (directedBytes) {
    const ClassRecordKernels &k = e.classes->kernels;
    uint8_t *buffers[2] = {e.classPath.data(), e.classPath.data() + e.classes->layout.bytes};
    int cur = 0;
    total += classValue(e, combineClassRecords(k, D, view.record(y), x, buffers[cur]));
    bool top = true;
    for (size_t i = 0; i < e.classPathNodes.size(); i++) {
      const int32_t z = e.classPathNodes[i];
      total += classValue(e, combineClassRecords(k, D, buffers[cur], view.record(e.classPathSiblings[i]),
                                                 buffers[1 - cur])) -
               view.dirIncrement(z);
      cur = 1 - cur;
      if (std::memcmp(buffers[cur], view.record(z), directedBytes) == 0) {
        top = false;
        break;
      }
    }
    if (top) total += classValue(e, classRecordRootCost(k, D, buffers[cur])) - view.restDirRoot();
  }
  if (e.stepmatrixChars) total += stepmatrixInsertionDelta(e, view, x, y);
  return total;
}

// The engine's tree as it stands (stepwise addition).
struct WholeTreeView {
  const SwapEngine &e;
  int32_t parent(int32_t v) const { return e.tree.parent[v]; }
  int32_t sibling(int32_t v) const { return otherKid(e.tree, e.tree.parent[v], v); }
  const uint8_t *record(int32_t v) const { return classRecord(e, v); }
  double dirIncrement(int32_t v) const { return e.classDirInc[v]; }
  const double *charIncrements(int32_t v) const { return e.classCharInc.data() + size_t(v) * e.stepmatrixChars; }
  double restDirRoot() const { return e.classDirRoot; }
  const double *restCharRoot() const { return e.classCharRoot.data(); }
};

// The rest of the tree after a clip (the records the clip changed, by stamp).
struct RestView {
  const SwapEngine &e;
  const ClipScorer &cs;
  int32_t parent(int32_t v) const { return cs.parentR(v); }
  int32_t sibling(int32_t v) const { return cs.sibR(v); }
  bool clipped(int32_t v) const { return e.classStampClip[v] == e.stamp; }
  const uint8_t *record(int32_t v) const {
    return clipped(v) ? e.classClip.data() + size_t(v) * e.classes->layout.bytes : classRecord(e, v);
  }
  double dirIncrement(int32_t v) const { return clipped(v) ? e.classDirIncClip[v] : e.classDirInc[v]; }
  const double *charIncrements(int32_t v) const {
    return (clipped(v) ? e.classCharIncClip : e.classCharInc).data() + size_t(v) * e.stepmatrixChars;
  }
  double restDirRoot() const { return e.classDirRestRoot; }
  const double *restCharRoot() const { return e.classCharRestRoot.data(); }
};

// The rest of the tree after clip c: the records from g up to the first unchanged one, its
// length and its root's costs.
void clipClassRecords(SwapEngine &e, const Clip &c) {
  const SwapTopology &t = e.tree;
  const size_t bytes = e.classes->layout.bytes, n = e.stepmatrixChars;
  if (!bytes) {
    e.classRest = e.classLength;  // no class on the records: nothing to rescore
    return;
  }
  double below = e.classBelow[t.top] - e.classBelow[c.s] - e.classInc[c.p];
  bool rootChanged = true;
  int32_t child = c.q, old = c.p;
  for (int32_t node = c.g; node != t.holder; old = node, child = node, node = t.parent[node]) {
    const int32_t other = otherKid(t, node, old);
    uint8_t *dest = e.classClip.data() + size_t(node) * bytes;
    const uint8_t *a = e.classStampClip[child] == e.stamp ? e.classClip.data() + size_t(child) * bytes : classRecord(e, child);
    const double inc = combineNodeRecords(e, a, classRecord(e, other), dest, e.classDirIncClip[node],
                                          e.classCharIncClip.data() + size_t(node) * n);
    below += inc - e.classInc[node];
    e.classIncClip[node] = inc;
    e.classStampClip[node] = e.stamp;
    if (std::memcmp(dest, classRecord(e, node), bytes) == 0) {
      rootChanged = false;
      break;
    }
  }
  const int32_t restTop = c.p == t.top ? c.q : t.top;
  const uint8_t *top = e.classStampClip[restTop] == e.stamp ? e.classClip.data() + size_t(restTop) * bytes
                                                             : classRecord(e, restTop);
  double restRoot = e.classRoot;
  if (rootChanged) {
    restRoot = rootRecordCost(e, top, e.classDirRestRoot, e.classCharRestRoot.data());
  } else {
    e.classDirRestRoot = e.classDirRoot;
    e.classCharRestRoot = e.classCharRoot;
  }
  e.classRest = below + restRoot;
}

// The clipped subtree rerooted on the branch above x (x below s's children): the record of its
// new root and its length, kept for the clip.
const uint8_t *rerootedClassRecord(SwapEngine &e, const Clip &c, int32_t x, double &length) {
  const SwapTopology &t = e.tree;
  const SearchClassRecords &r = *e.classes;
  const size_t bytes = r.layout.bytes;
  uint8_t *rerooted = e.classRerooted.data() + size_t(x) * bytes;
  if (!bytes) {
    length = 0;  // no class on the records
    return rerooted;
  }
  if (e.classStampRerooted[x] == e.stamp) {
    length = e.classRerootedLength[x];
    return rerooted;
  }
  // The records of the subtree beyond each branch on the path from s down to x.
  std::vector<int32_t> chain;
  for (int32_t v = x; t.parent[v] != c.s && e.classStampUpper[v] != e.stamp; v = t.parent[v]) chain.push_back(v);
  auto upper = [&](int32_t v, double &len) -> const uint8_t * {
    if (t.parent[v] == c.s) {
      const int32_t o = otherKid(t, c.s, v);
      len = e.classBelow[o];
      return classRecord(e, o);
    }
    len = e.classUpperLength[v];
    return e.classUpper.data() + size_t(v) * bytes;
  };
  for (size_t i = chain.size(); i-- > 0;) {
    const int32_t v = chain[i], z = t.parent[v], sib = otherKid(t, z, v);
    double above = 0;
    const uint8_t *up = upper(z, above);
    const double inc = classValue(e, combineClassRecords(r.kernels, r.layout, classRecord(e, sib), up,
                                                         e.classUpper.data() + size_t(v) * bytes));
    e.classUpperLength[v] = e.classBelow[sib] + above + inc;
    e.classStampUpper[v] = e.stamp;
  }
  double above = 0;
  const uint8_t *up = upper(x, above);
  const double inc = classValue(e, combineClassRecords(r.kernels, r.layout, classRecord(e, x), up, rerooted));
  length = e.classRerootedLength[x] = e.classBelow[x] + above + inc;
  e.classStampRerooted[x] = e.stamp;
  return rerooted;
}

// The order with the ancestor tip first (it holds every tree); the order as it is otherwise.
std::vector<uint32_t> withAncestorFirst(const SwapEngine &e, const std::vector<uint32_t> &order) {
  if (e.tree.ancestor < 0) return order;
  std::vector<uint32_t> out{static_cast<uint32_t>(e.tree.ancestor)};
  for (uint32_t v : order)
    if (v != static_cast<uint32_t>(e.tree.ancestor)) out.push_back(v);
  return out;
}

// The order of a pass: the nodes it clips and, for each clip, the points it reroots the clipped
// subtree at and regrafts it to. Children are taken lowest taxon first (the order in which the
// subtrees of a tree are sorted), whatever order the topology stores them in.
class PassOrder {
 public:
  // nodes: the tree's nodes below the holder, parents before children.
  PassOrder(const SwapTopology &t, const std::vector<int32_t> &nodes) : t_(t) {
    lowest_.assign(t.parent.size(), INT32_MAX);
    for (size_t i = nodes.size(); i-- > 0;) {
      const int32_t v = nodes[i];
      lowest_[v] = t.kids[2 * v] < 0 ? v : std::min(lowest_[t.kids[2 * v]], lowest_[t.kids[2 * v + 1]]);
    }
  }

  void kids(int32_t v, int32_t out[2]) const {
    out[0] = t_.kids[2 * v];
    out[1] = t_.kids[2 * v + 1];
    if (lowest_[out[1]] < lowest_[out[0]]) std::swap(out[0], out[1]);
  }

  // The nodes to clip (all but the holder): in preorder, or from a start node, the start
  // first and then the others by increasing path distance from it, among equals the last
  // found first (found breadth first, from each node its parent, then its children).
  void clips(int32_t start, std::vector<int32_t> &out) {
    hungTreeClipOrder(
        t_.top, t_.holder, start, t_.parent.size(), [&](int32_t v) { return t_.parent[v]; },
        [&](int32_t v, int32_t k[2]) {
          if (t_.kids[2 * v] < 0) return 0;
          kids(v, k);
          return 2;
        },
        out, seen_);
  }

  // Points by key: keyed k are nodes[start[k]] to nodes[start[k + 1]], the last found first.
  struct Points {
    std::vector<int32_t> nodes;
    std::vector<uint32_t> start;
    int32_t largest = 0;  // the largest key present
    bool beyond = false;  // points lay beyond the cap and were left out
    size_t count(int32_t key) const { return key > largest ? 0 : start[size_t(key) + 1] - start[size_t(key)]; }
    const int32_t *at(int32_t key) const { return nodes.data() + start[size_t(key)]; }
  };

  // The points of clip s up to key cap. Rerooting: s itself 0 and each node at depth d >= 2
  // below it d - 1 (at s's children the subtree is as it is). Regrafting, by distance from
  // the place s was clipped from: its sibling 0 and each node of the sibling's subtree one
  // more than its parent; each ancestor above s's parent one more than the last (its parent's
  // parent 1), the ancestor's other child the ancestor's distance and its subtree one more
  // per level; the holder none, unless s is the top, whose only regraft point it is.
  void points(int32_t s, int32_t cap, Points &reroot, Points &regraft) {
    found_.assign(1, {s, 0});
    bool beyond = false;
    if (t_.kids[2 * s] >= 0) {
      int32_t k[2];
      kids(s, k);
      for (int32_t child : k) beyond |= walk(child, 0, cap, false);
    }
    sortByKey(cap, beyond, reroot);
    found_.clear();
    beyond = false;
    const int32_t p = t_.parent[s];
    if (p == t_.holder) {
      found_.push_back({t_.holder, 0});
    } else {
      beyond = walk(otherKid(t_, p, s), 0, cap, true);
      int32_t d = 1;
      for (int32_t below = p, up = t_.parent[p]; up != t_.holder; below = up, up = t_.parent[up], d++) {
        if (d > cap) {
          beyond = true;
          break;
        }
        found_.push_back({up, d});
        beyond |= walk(otherKid(t_, up, below), d, cap, true);
      }
    }
    sortByKey(cap, beyond, regraft);
  }

 private:
  // v's subtree in preorder into found_, v at key (v itself only withV), each child one more;
  // a node beyond cap is left out with its subtree. True when one was.
  bool walk(int32_t v, int32_t key, int32_t cap, bool withV) {
    bool beyond = false;
    stack_.assign(1, {v, key});
    while (!stack_.empty()) {
      const auto [w, k] = stack_.back();
      stack_.pop_back();
      if (k > cap) {
        beyond = true;
        continue;
      }
      if (w != v || withV) found_.push_back({w, k});
      if (t_.kids[2 * w] < 0) continue;
      int32_t c[2];
      kids(w, c);
      stack_.push_back({c[1], k + 1});
      stack_.push_back({c[0], k + 1});
    }
    return beyond;
  }

  // found_ grouped by key, each pushed onto the front of its group.
  void sortByKey(int32_t cap, bool beyond, Points &out) {
    out.beyond = beyond;
    out.largest = 0;
    out.start.assign(size_t(cap) + 2, 0);
    for (const auto &[v, key] : found_) {
      out.start[size_t(key) + 1]++;
      out.largest = std::max(out.largest, key);
    }
    for (size_t k = 1; k < out.start.size(); k++) out.start[k] += out.start[k - 1];
    fill_.assign(out.start.begin() + 1, out.start.end());
    out.nodes.resize(found_.size());
    for (const auto &[v, key] : found_) out.nodes[--fill_[size_t(key)]] = v;
  }

  const SwapTopology &t_;
  std::vector<int32_t> lowest_;
  std::vector<uint8_t> seen_;
  std::vector<std::pair<int32_t, int32_t>> stack_, found_;
  std::vector<uint32_t> fill_;
};

// Whether (x, y) is a rearrangement of the kind (not the tree itself).
inline bool allowed(int kind, int32_t dx, int32_t dy, int32_t limit) {
  if (dx == 0 && dy == 0) return false;
  if (kind == kSwapNni) return dx == 0 && dy == 1;
  if (kind == kSwapSpr) return dx == 0 || dy == 0;
  return limit <= 0 || dx + dy <= limit;
}

// Whether clipping s, rerooting it at x and joining it above y gives a tree that another
// clip gives as well (or the tree itself), and is left to that one. Clipping the top: x a
// grandchild of s. Otherwise, with p the parent of s and g the parent of p: s as it is rooted
// beside its sibling, beside a child of its sibling or above g; or s rerooted at a grandchild
// and joined where it was. With these left out every tree one move away comes once.
inline bool reachedByAnotherClip(const SwapTopology &t, int32_t s, int32_t x, int32_t y) {
  const int32_t p = t.parent[s];
  const bool xGrandchild = x != s && t.parent[x] != s && t.parent[t.parent[x]] == s;
  if (p == t.holder) return xGrandchild;
  if (x == s) return t.parent[y] == p || (t.parent[y] != t.holder && t.parent[t.parent[y]] == p) || y == t.parent[p];
  return xGrandchild && t.parent[y] == p;
}

} // namespace

namespace {

// The taxa below each internal node under the top (the splits, as seen from the holder), and
// the taxa in the tree.
std::vector<std::vector<uint64_t>> holderSplits(const SwapTopology &t, uint32_t words, std::vector<uint64_t> &present) {
  std::vector<int32_t> order;
  preorder(t, order);
  std::vector<std::vector<uint64_t>> below;
  belowSets(t, order, words, below);
  std::vector<std::vector<uint64_t>> splits;
  for (int32_t v : order)
    if (t.kids[2 * v] >= 0 && v != t.top) splits.push_back(std::move(below[v]));
  present = below[t.top];
  present[t.holder / 64] |= uint64_t(1) << (t.holder % 64);
  return splits;
}

// The splits of a topology in a canonical order: the key of duplicate checks.
// The key of a topology rooted at the ancestor tip whose characters do not need the root:
// the splits of the taxa alone, so that the same unrooted tree rooted anywhere is one tree.
std::vector<uint64_t> unrootedTopologyKey(const SwapTopology &t) {
  const uint32_t n = static_cast<uint32_t>(t.ancestor), words = (n + 63) / 64;
  std::vector<int32_t> order;
  preorder(t, order);
  std::vector<std::vector<uint64_t>> below, splits;
  belowSets(t, order, words, below);
  for (int32_t v : order) {
    if (t.kids[2 * v] < 0 || v == t.top) continue;
    std::vector<uint64_t> split = below[v];
    if (split[0] & 1) {
      for (uint32_t w = 0; w < words; w++) split[w] = ~split[w];
      if (n % 64) split[words - 1] &= (uint64_t(1) << (n % 64)) - 1;
    }
    uint32_t count = 0;
    for (uint64_t w : split) count += static_cast<uint32_t>(__builtin_popcountll(w));
    if (count >= 2 && count + 2 <= n) splits.push_back(std::move(split));
  }
  std::sort(splits.begin(), splits.end());
  splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
  std::vector<uint64_t> key;
  for (const auto &split : splits) key.insert(key.end(), split.begin(), split.end());
  return key;
}

std::vector<uint64_t> topologyKey(const SwapTopology &t, uint32_t ntax) {
  if (t.ancestor >= 0 && !classesNeedRootedTrees(getParsimonyData(getActiveDataSet()))) return unrootedTopologyKey(t);
  const uint32_t words = (ntax + 63) / 64;
  std::vector<uint64_t> present;
  std::vector<std::vector<uint64_t>> splits = holderSplits(t, words, present);
  for (auto &split : splits)
    if (split[0] & 1) {
      for (uint32_t w = 0; w < words; w++) split[w] = ~split[w];
      if (ntax % 64) split[words - 1] &= (uint64_t(1) << (ntax % 64)) - 1;
    }
  std::sort(splits.begin(), splits.end());
  std::vector<uint64_t> key;
  for (const auto &split : splits) key.insert(key.end(), split.begin(), split.end());
  return key;
}

} // namespace

std::vector<uint64_t> swapTopologyKey(const SwapTopology &t, uint32_t ntax) { return topologyKey(t, ntax); }

bool satisfiesConstraint(const SwapTopology &t, uint32_t ntax, const SwapSettings &st) {
  return topologySatisfiesConstraint(t, ntax, constraintTermsOfSettings(st), st.ancestorRoots, st.converse);
}

namespace {

// The instruction set of a table of Fitch kernels.
FitchIsa isaOfKernels(const FitchKernels &kernels) {
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++)
    if (&getFitchKernels(static_cast<FitchIsa>(i)) == &kernels) return static_cast<FitchIsa>(i);
  return bestFitchIsa();
}

// The records of the classes outside the engine's sets, and the sets of the taxa followed by
// the ancestor's: an included ancestor's states, else every state of every character, so
// that it adds no step. With node blocks the symmetric stepmatrix characters are in the sets
// (the taxa's blocks), the records hold the others.
bool attachClassRecords(SwapEngine &e, DataSet *ds, const FitchKernels &kernels, const FitchLayout &layout,
                        const uint8_t *tipSets, uint32_t ntax) {
  e.classes = std::make_unique<SearchClassRecords>();
  if (buildSearchClassRecords(ds, isaOfKernels(kernels), *e.classes, e.nodeBlocks)) return false;
  const ParsimonyData *pd = getParsimonyData(ds);
  const size_t fitchBytes = layout.nodeBytes(), nb = e.nodeBlocks ? e.block.bytes : fitchBytes;
  if (!e.rootedTips.allocate(nb * (size_t(ntax) + 1))) return false;
  uint8_t *ancestor = e.rootedTips.data() + nb * ntax;
  if (e.nodeBlocks) {
    makeChainTipBlocks(pd, e.block, e.rootedTips.data());
    makeChainAncestorRecords(pd, e.chain, e.block, ancestor);
  } else {
    std::memcpy(e.rootedTips.data(), tipSets, nb * ntax);
  }
  if (pd->undirectedAncestor && pd->ancestor.data()) {
    // An included ancestor's own sets: the root pays for its states.
    std::memcpy(ancestor, pd->ancestor.data(), fitchBytes);
    return true;
  }
  std::memset(ancestor, 0xFF, fitchBytes);
  // Binary columns: plane 0 (the state certainly 1) clear, plane 1 set.
  for (uint32_t k = 0; k < layout.binaryUnits / kFitchStrideUnits; k++) std::memset(ancestor + size_t(k) * 64, 0, 32);
  return true;
}

} // namespace

bool initSwapEngine(SwapEngine &e, const FitchKernels &kernels, const FitchLayout &layout, const uint8_t *tipSets,
                    uint32_t ntax, double offset, bool nodeBlocks) {
  e.classes.reset();
  DataSet *ds = getActiveDataSet();
  ParsimonyData *pd = getParsimonyData(ds);
  const bool wholeData = pd && tipSets == pd->tips.data() && ntax == pd->taxonCount;
  const bool rooted = wholeData && needsSearchClassRecords(pd);
  const StepmatrixBlock *sm = wholeData && pd->stepmatrix.present ? &pd->stepmatrix : nullptr;
  // The symmetric stepmatrix characters go into the node blocks (they always join an
  // ancestor tip, as every class outside the Fitch sets does).
  e.nodeBlocks = nodeBlocks && rooted && sm && (sm->shortSymmetric.set.count || sm->floatSymmetric.set.count);
  e.kernels = &kernels;
  e.layout = &layout;
  if (e.nodeBlocks)
    buildScorerChain(e.chain, layout, kernels, &sm->shortSymmetric.set, &sm->floatSymmetric.set,
                     getSankoffKernels(isaOfKernels(kernels)));
  else
    buildScorerChain(e.chain, layout, kernels);
  e.block = planChainNodeBlock(e.chain, layout);
  if (rooted && !attachClassRecords(e, ds, kernels, layout, tipSets, ntax)) return false;
  if (rooted) {
    tipSets = e.rootedTips.data();
    ntax++;
  }
  e.tipSets = tipSets;
  e.nodeBytes = e.nodeBlocks ? e.block.bytes : layout.nodeBytes();
  e.ntax = ntax;
  e.offset = offset;
  const size_t nodes = 2 * size_t(ntax);
  const size_t bytes = nodes * e.nodeBytes;
  for (FitchBuffer *b : {&e.prelim, &e.upper, &e.edge, &e.scratchP, &e.scratchU, &e.scratchE, &e.scratchS, &e.scratchR}) {
    // Every pass writes a node's sets before it reads them (the engine goes from tree to tree
    // over what the last tree left), so node vectors large enough are kept as they are:
    // clearing them again took a good part of each resampling replicate.
    if (!e.nodeBlocks && b->data() && b->size >= bytes) continue;
    if (!b->allocate(bytes)) return false;
    // Record entries beyond the characters' states stay infinite in every block.
    if (e.nodeBlocks) fillChainRecords(pd, e.block, static_cast<uint32_t>(nodes), b->data());
  }
  e.nodeSteps.assign(nodes, 0);
  e.branchSteps.assign(nodes, 0);
  e.subtreeLength.assign(nodes, 0);
  e.stampP.assign(nodes, 0);
  e.stampU.assign(nodes, 0);
  e.stampS.assign(nodes, 0);
  e.stampPC.assign(nodes, 0);
  e.stampSame.assign(nodes, 0);
  e.stampE.assign(nodes, 0);
  e.stampR.assign(nodes, 0);
  e.urPtr.assign(nodes, nullptr);
  e.edgeR.assign(nodes, nullptr);
  e.stamp = 0;
  e.tree.parent.assign(nodes, -1);
  e.tree.kids.assign(2 * nodes, -1);
  e.tree.ancestor = rooted ? static_cast<int32_t>(ntax) - 1 : -1;
  e.rootedClasses = rooted && classesNeedRootedTrees(pd);
  e.rearrangements = 0;
  e.perCharacter.reset();
  // Per-character scores need the Fitch sets to hold every character: an included ancestor
  // is one more tip of them, the other rooted classes are not.
  if (wholeData && !hasDirectedOrStepmatrixClasses(pd) && (parsimonyOptions.threshold || parsimonyOptions.goloboff)) {
    // The criterion's scores need the characters' least lengths over all trees (rooted at
    // the ancestor when it is included).
    if (computeMinMaxLengthsOver(ds, nullptr, rooted)) return false;
    e.perCharacter = std::make_unique<CharacterScoring>();
    if (!buildCharacterScoring(ds, *e.perCharacter) || !e.changeMask.allocate(e.nodeBytes)) return false;
    e.charSteps.assign(pd->charCount, 0);
    e.clipSteps.assign(pd->charCount, 0);
    e.offset = 0;
  }
  if (rooted) {
    const size_t bytes = e.classes->layout.bytes;
    for (FitchBuffer *b : {&e.classPrelim, &e.classClip, &e.classUpper, &e.classRerooted})
      if (!b->allocate(nodes * bytes)) return false;
    if (!e.classPath.allocate(2 * bytes)) return false;
    // Stepmatrix entries beyond a character's states stay infinite in every record.
    if (ntax > 1)
      for (FitchBuffer *b : {&e.classPrelim, &e.classClip, &e.classUpper, &e.classRerooted})
        for (size_t v = 0; v < nodes; v++) std::memcpy(b->data() + v * bytes, e.classes->tip(0), bytes);
    for (auto *v : {&e.classInc, &e.classBelow, &e.classIncClip, &e.classUpperLength, &e.classRerootedLength,
                    &e.classDirInc, &e.classDirIncClip})
      v->assign(nodes, 0);
    e.directedPart = directedPartOf(e.classes->layout);
    e.stepmatrixPart = stepmatrixPartOf(e.classes->layout);
    const ClassRecordLayout &L = e.classes->layout;
    const uint32_t shortCount = L.shortSet ? L.shortSet->count : 0, floatCount = L.floatSet ? L.floatSet->count : 0;
    e.stepmatrixChars = shortCount + floatCount;
    for (auto *v : {&e.classCharInc, &e.classCharIncClip}) v->assign(nodes * e.stepmatrixChars, 0);
    e.classCharRoot.assign(e.stepmatrixChars, 0);
    e.classCharRestRoot.assign(e.stepmatrixChars, 0);
    const size_t scratch = 2 * ((shortCount ? L.shortSet->entries * sizeof(int16_t) : 0) +
                                (floatCount ? L.floatSet->entries * sizeof(float) : 0));
    if (!e.stepmatrixScratch.allocate(scratch ? scratch : kFitchAlignment)) return false;
    for (auto *v : {&e.classStampClip, &e.classStampUpper, &e.classStampRerooted}) v->assign(nodes, 0);
  }
  return true;
}

double scoreSwapTree(SwapEngine &e) {
  SwapTopology &t = e.tree;
  const FitchLayout &L = *e.layout;
  const size_t nb = e.nodeBytes;
  auto P = [&](int32_t v) -> uint8_t * {
    return v < static_cast<int32_t>(e.ntax) ? const_cast<uint8_t *>(e.tipSets) + size_t(v) * nb
                                            : e.prelim.data() + size_t(v) * nb;
  };
  std::vector<int32_t> &order = e.order;
  preorder(t, order);
  double total = 0;
  // In per-character mode every combination's changes go to the partial lengths.
  uint8_t *changes = e.perCharacter ? e.changeMask.data() : nullptr;
  if (changes) std::fill(e.charSteps.begin(), e.charSteps.end(), 0);
  const ChainCharacterLengths characters{e.perCharacter.get(), e.charSteps.data()};
  // An enforced constraint's records go with the sets, from the tips up.
  uint32_t kids[2];
  ChainConstraintStep step{combineSwapConstraintRecords, &e.constraint, kids, 2, 0};
  if (e.constraint.on) setSwapConstraintTips(e.constraint, t, order);
  for (size_t i = order.size(); i-- > 0;) {
    int32_t v = order[i];
    if (t.kids[2 * v] < 0) {
      e.subtreeLength[v] = 0;
      continue;
    }
    int32_t a = t.kids[2 * v], b = t.kids[2 * v + 1];
    FitchLength d;
    kids[0] = static_cast<uint32_t>(a);
    kids[1] = static_cast<uint32_t>(b);
    step.dest = static_cast<uint32_t>(v);
    combineSets(e, P(a), P(b), P(v), &d, changes, e.constraint.on ? &step : nullptr,
                changes ? &characters : nullptr);
    e.nodeSteps[v] = fitchLengthValue(L, d);
    e.subtreeLength[v] = e.subtreeLength[a] + e.subtreeLength[b] + e.nodeSteps[v];
  }
  total = e.subtreeLength[t.top];
  FitchLength rc;
  joinSteps(e, P(t.top), P(t.holder), rc, FitchBound{}, changes);
  if (changes) adjustCharacterLengths(*e.perCharacter, changes, e.charSteps.data(), 1);
  e.rootSteps = fitchLengthValue(L, rc);
  total += e.rootSteps;
  std::memcpy(e.upper.data() + size_t(t.top) * nb, P(t.holder), nb);
  for (int32_t v : order) {
    if (t.kids[2 * v] < 0) continue;
    int32_t a = t.kids[2 * v], b = t.kids[2 * v + 1];
    const uint8_t *up = e.upper.data() + size_t(v) * nb;
    combineSets(e, P(b), up, e.upper.data() + size_t(a) * nb, nullptr);
    combineSets(e, P(a), up, e.upper.data() + size_t(b) * nb, nullptr);
  }
  if (e.constraint.on) swapConstraintUpperPass(e.constraint, t, order);
  // Each branch's set: the sets of its two ends combined, and its steps.
  for (int32_t v : order) {
    FitchLength d;
    combineSets(e, P(v), e.upper.data() + size_t(v) * nb, e.edge.data() + size_t(v) * nb, &d);
    e.branchSteps[v] = fitchLengthValue(L, d);
  }
  e.length = total;
  if (e.perCharacter) {
    e.termSum = characterTermSum(*e.perCharacter, e.charSteps.data());
    return e.perCharacter->scale * e.termSum;
  }
  return total + (e.classes ? scoreClassRecords(e) : 0) + e.offset;
}

void clipPerCharacterSteps(SwapEngine &e, int32_t s) {
  const size_t nb = e.nodeBytes;
  const uint8_t *below = s < static_cast<int32_t>(e.ntax) ? e.tipSets + size_t(s) * nb : e.prelim.data() + size_t(s) * nb;
  e.clipSteps = e.charSteps;
  // The upper set of s is the rest of the tree's set on s's branch: their changes are the branch's.
  scoreConnectionByCharacter(e.chain, *e.layout, below, e.upper.data() + size_t(s) * nb, e.changeMask.data());
  e.clipTermSum = e.termSum + characterTermChange(*e.perCharacter, e.charSteps.data(), e.changeMask.data(), -1);
  adjustCharacterLengths(*e.perCharacter, e.changeMask.data(), e.clipSteps.data(), -1);
}

double perCharacterJoinScore(SwapEngine &e, const uint8_t *x, const uint8_t *y, bool clipped, double bound) {
  return scoreConnectionByCharacter(e.chain, *e.layout, x, y, e.changeMask.data(), e.perCharacter.get(),
                                    (clipped ? e.clipSteps : e.charSteps).data(), clipped ? e.clipTermSum : e.termSum,
                                    bound);
}

namespace {

// Starts a tree of the first three taxa of the order.
void startTree(SwapEngine &e, const std::vector<uint32_t> &order) {
  SwapTopology &t = e.tree;
  std::fill(t.parent.begin(), t.parent.end(), -1);
  std::fill(t.kids.begin(), t.kids.end(), -1);
  int32_t m = static_cast<int32_t>(e.ntax);
  t.holder = static_cast<int32_t>(order[0]);
  t.top = m;
  t.parent[m] = t.holder;
  t.kids[2 * m] = static_cast<int32_t>(order[1]);
  t.kids[2 * m + 1] = static_cast<int32_t>(order[2]);
  t.parent[order[1]] = t.parent[order[2]] = m;
}

// The unplaced taxon (of count, in increasing order) that joins the engine's scored tree next:
// closest (pick 1) the one with the cheapest insertion, the first in the order of branches
// (preorder) and then of taxa; furthest (pick 2) the one whose cheapest insertion costs most,
// the first such. Its index in taxa.
size_t pickNextTaxon(SwapEngine &e, const uint32_t *taxa, size_t count, int pick) {
  const FitchLayout &L = *e.layout;
  const size_t nb = e.nodeBytes;
  size_t chosen = 0, chosenBranch = SIZE_MAX;
  double chosenCost = pick == 1 ? 1e300 : -1;
  for (size_t j = 0; j < count; j++) {
    const uint8_t *set = e.tipSets + size_t(taxa[j]) * nb;
    double least = 1e300;
    size_t firstBranch = 0;
    for (size_t k = 0; k < e.order.size(); k++) {
      FitchLength cost;
      double c;
      if (e.perCharacter) {
        c = perCharacterJoinScore(e, set, e.edge.data() + size_t(e.order[k]) * nb, false, least);
      } else {
        joinSteps(e, set, e.edge.data() + size_t(e.order[k]) * nb, cost, FitchBound{});
        c = fitchLengthValue(L, cost);
      }
      if (e.classes)  // the other classes' insertion costs too, as the insertion itself is scored
        c += classInsertionLength(e, WholeTreeView{e}, e.classes->tip(taxa[j]), 0, e.order[k], e.classLength) -
             e.classLength;
      if (c < least - 1e-9) {
        least = c;
        firstBranch = k;
      }
    }
    const bool wins = pick == 1 ? least < chosenCost - 1e-9 || (least <= chosenCost + 1e-9 && firstBranch < chosenBranch)
                                : least > chosenCost + 1e-9;
    if (wins) {
      chosenCost = least;
      chosen = j;
      chosenBranch = firstBranch;
    }
  }
  return chosen;
}

// The first position of an addition order from which closest and furthest choose the taxa:
// after the three taxa of the starting tree, and after the third taxon of the starting triple
// when the tree hangs from an ancestor that does not root it.
size_t firstPickedPosition(const SwapEngine &e) { return e.tree.ancestor >= 0 && !e.rootedClasses ? 4 : 3; }

// The lengths of small trees (without the offset) for choosing the starting taxa of closest
// and furthest, every class counted. joinPair: taxa a and b joined, with the ancestor when
// the engine has one (the join is kept); joinThird: the unrooted tree of the pair and c.
struct SmallTrees {
  SwapEngine &e;
  double pairFitch = 0, pairClassInc = 0;
  double joinPair(uint32_t a, uint32_t b) {
    const FitchLayout &L = *e.layout;
    const size_t nb = e.nodeBytes;
    FitchLength d;
    combineSets(e, e.tipSets + size_t(a) * nb, e.tipSets + size_t(b) * nb, e.scratchS.data(), &d);
    pairFitch = fitchLengthValue(L, d);
    if (!e.classes) return pairFitch;
    // The pair's tree with the ancestor that roots it: the ancestor's own sets (an included
    // ancestor's states) count too.
    FitchLength toAncestor;
    if (e.rootedClasses)
      joinSteps(e, e.scratchS.data(), e.tipSets + size_t(e.tree.ancestor) * nb, toAncestor, FitchBound{});
    double dirInc = 0, dirRoot = 0;
    pairClassInc = combineNodeRecords(e, e.classes->tip(a), e.classes->tip(b), e.classPath.data(), dirInc,
                                      e.classCharIncClip.data());
    return pairFitch + fitchLengthValue(L, toAncestor) + pairClassInc +
           rootRecordCost(e, e.classPath.data(), dirRoot, e.classCharRestRoot.data());
  }
  double joinThird(uint32_t c) {
    const FitchLayout &L = *e.layout;
    const size_t nb = e.nodeBytes;
    FitchLength third;
    joinSteps(e, e.scratchS.data(), e.tipSets + size_t(c) * nb, third, FitchBound{});
    double length = pairFitch + fitchLengthValue(L, third);
    if (!e.classes) return length;
    // The ancestor, free of the root, joins anywhere at no cost: the triple is rooted above c.
    uint8_t *joined = e.classPath.data() + e.classes->layout.bytes;
    double dirInc = 0, dirRoot = 0;
    length += pairClassInc + combineNodeRecords(e, e.classPath.data(), e.classes->tip(c), joined, dirInc,
                                                e.classCharIncClip.data());
    return length + rootRecordCost(e, joined, dirRoot, e.classCharRestRoot.data());
  }
};

// The constraint's records on the engine's tree while a search or an addition runs. When
// they cannot be made (memory), the constraint is tested on whole trees instead.
struct SwapConstraintScope {
  SwapEngine &e;
  SwapConstraintScope(SwapEngine &engine, const SwapSettings *st) : e(engine) {
    const uint32_t nodes = static_cast<uint32_t>(e.tree.parent.size());
    if (!st || !beginSwapConstraint(e.constraint, *st, e.ntax, e.tree.ancestor, nodes)) endSwapConstraint(e.constraint);
  }
  ~SwapConstraintScope() { endSwapConstraint(e.constraint); }
};

// The check between two taxa of stepwise addition: status lines, and the user's stop, which
// leaves the partial tree in the engine.
bool stepwiseStopped(SwapEngine &e, const SwapSettings *st) {
  if (!st) return false;
  if (st->poll) st->poll(st->context);
  if (!st->stopRequested || !st->stopRequested(st->context)) return false;
  e.taxaPlaced = 0;
  e.limitHit = true;
  e.limitKind = 2;
  return true;
}

} // namespace

bool interruptConfirmed(void *) { return isInterruptPending() && confirmStopSearch(); }

uint32_t taxaAmongTips(const SwapEngine &e, uint32_t tips, bool rootMarker) {
  const uint32_t others = (e.tree.ancestor >= 0 ? 1u : 0u) + (rootMarker ? 1u : 0u);
  return tips > others ? tips - others : 0;
}

double buildStepwiseTree(SwapEngine &e, const std::vector<uint32_t> &orderIn, const SwapSettings *constraint,
                         int pick) {
  std::vector<uint32_t> order = withAncestorFirst(e, orderIn);
  startTree(e, order);
  const FitchLayout &L = *e.layout;
  const size_t nb = e.nodeBytes;
  const bool constrained = constraint && constraint->groups && !constraint->converse;
  SwapConstraintScope constraintRecords(e, constrained ? constraint : nullptr);
  std::vector<std::pair<double, int32_t>> costs;
  for (size_t i = 3; i < order.size(); i++) {
    e.taxaPlaced = static_cast<uint32_t>(i);
    if (stepwiseStopped(e, constraint)) return 1e37;
    scoreSwapTree(e);
    if (pick != 0 && i >= firstPickedPosition(e)) {
      // The next taxon joins (the unplaced ones stay in increasing order behind it).
      const size_t chosen = i + pickNextTaxon(e, order.data() + i, order.size() - i, pick);
      std::rotate(order.begin() + static_cast<long>(i), order.begin() + static_cast<long>(chosen),
                  order.begin() + static_cast<long>(chosen) + 1);
    }
    const int32_t tip = static_cast<int32_t>(order[i]);
    const int32_t m = static_cast<int32_t>(e.ntax + i - 2);
    const uint8_t *tipSet = e.tipSets + size_t(tip) * nb;
    int32_t bestY = -1;
    double bestCost = 1e300;
    FitchBound bound;
    costs.clear();
    for (int32_t y : e.order) {
      const uint8_t *edgeSet = e.edge.data() + size_t(y) * nb;
      FitchLength cost;
      if (e.perCharacter) {
        // The score of the tree the taxon joins; the first best branch wins.
        const double c = perCharacterJoinScore(e, tipSet, edgeSet, false, constrained ? 1e300 : bestCost);
        if (constrained)
          costs.push_back({c, y});
        else if (c < bestCost - 1e-9)
          bestCost = c, bestY = y;
        continue;
      }
      if (e.classes) {
        // The other classes cost every branch in full; the first cheapest wins.
        joinSteps(e, tipSet, edgeSet, cost, FitchBound{});
        const double c = fitchLengthValue(L, cost) +
                         classInsertionLength(e, WholeTreeView{e}, e.classes->tip(static_cast<uint32_t>(tip)), 0, y,
                                              e.classLength);
        if (constrained) {
          costs.push_back({c, y});
        } else if (c < bestCost) {
          bestCost = c;
          bestY = y;
        }
        continue;
      }
      if (constrained) {
        // Every branch is costed; the cheapest that keeps the constraint wins.
        joinSteps(e, tipSet, edgeSet, cost, FitchBound{});
        costs.push_back({fitchLengthValue(L, cost), y});
        continue;
      }
      if (joinSteps(e, tipSet, edgeSet, cost, bound)) continue;
      double c = fitchLengthValue(L, cost);
      if (c < bestCost) {
        bestCost = c;
        bestY = y;
        bound = makeFitchBound(L, c);
        // A tie no longer wins: the bound lies just below the best cost.
        if (!L.realWeights) bound.scaled = cost.scaled - 1;
        else bound.real = c - 2 * L.tolerance - 1e-9;
        if (bound.scaled < 0 && !L.realWeights) break;  // no branch can cost less than nothing
      }
    }
    if (constrained) {
      std::stable_sort(costs.begin(), costs.end(),
                       [](const auto &a, const auto &b) { return a.first < b.first; });
      bestY = costs.front().second;
      for (const auto &[cost, y] : costs) {
        if (e.constraint.on) {
          if (!insertionKeepsConstraint(e.constraint, static_cast<uint32_t>(tip), y)) continue;
          bestY = y;
          break;
        }
        SwapTopology trial = e.tree;
        insertTip(trial, tip, y, m);
        if (satisfiesConstraint(trial, e.ntax, *constraint)) {
          bestY = y;
          break;
        }
      }
    }
    insertTip(e.tree, tip, bestY, m);
  }
  e.taxaPlaced = 0;
  return scoreSwapTree(e);
}

double fitchInsertionLength(SwapEngine &e, uint32_t taxon, int32_t y) {
  const size_t nb = e.nodeBytes;
  FitchLength cost;
  joinSteps(e, e.tipSets + size_t(taxon) * nb, e.edge.data() + size_t(y) * nb, cost, FitchBound{});
  return e.length + fitchLengthValue(*e.layout, cost) + e.offset;
}

double insertionLength(SwapEngine &e, uint32_t taxon, int32_t y) {
  const size_t nb = e.nodeBytes;
  if (e.perCharacter) return perCharacterJoinScore(e, e.tipSets + size_t(taxon) * nb, e.edge.data() + size_t(y) * nb, false);
  double length = fitchInsertionLength(e, taxon, y);
  if (e.classes) length += classInsertionLength(e, WholeTreeView{e}, e.classes->tip(taxon), 0, y, e.classLength);
  return length;
}

const uint8_t *swapClassRecord(const SwapEngine &e, int32_t v) { return classRecord(e, v); }

std::vector<uint32_t> dynamicAdditionOrder(SwapEngine &e, int pick) {
  const uint32_t n = e.ntax;
  const int32_t ancestor = e.tree.ancestor;
  const uint32_t taxa = ancestor >= 0 ? n - 1 : n;  // the ancestor is the last tip
  SmallTrees small{e};
  std::vector<uint32_t> order;
  uint32_t best[3] = {0, 1, 2};
  double bestLength = pick == 1 ? 1e300 : -1;
  auto better = [&](double length) { return pick == 1 ? length < bestLength - 1e-9 : length > bestLength + 1e-9; };
  if (e.rootedClasses) {
    // A rooted analysis starts from the pair whose tree with the ancestor is the shortest
    // (closest) or longest (furthest).
    for (uint32_t a = 0; a < taxa; a++)
      for (uint32_t b = a + 1; b < taxa; b++) {
        const double length = small.joinPair(a, b);
        if (better(length)) {
          bestLength = length;
          best[0] = a;
          best[1] = b;
        }
      }
    order = {static_cast<uint32_t>(ancestor), best[0], best[1]};
  } else {
    for (uint32_t a = 0; a < taxa; a++)
      for (uint32_t b = a + 1; b < taxa; b++) {
        const double pair = small.joinPair(a, b);
        if (pick == 1 && pair >= bestLength - 1e-9) continue;  // no third taxon makes it shorter
        for (uint32_t c = b + 1; c < taxa; c++) {
          const double length = small.joinThird(c);
          if (better(length)) {
            bestLength = length;
            best[0] = a;
            best[1] = b;
            best[2] = c;
          }
        }
      }
    if (ancestor >= 0) order.push_back(static_cast<uint32_t>(ancestor));
    order.insert(order.end(), best, best + 3);
  }
  for (uint32_t t = 0; t < taxa; t++)
    if (std::find(order.begin(), order.end(), t) == order.end()) order.push_back(t);
  return order;
}

void buildHeldStepwiseTrees(SwapEngine &e, const std::vector<uint32_t> &orderIn, uint32_t hold,
                            const SwapSettings *constraint, std::vector<SwapTopology> &trees,
                            std::vector<double> &lengths, int pick) {
  const FitchLayout &L = *e.layout;
  const size_t nb = e.nodeBytes;
  const bool constrained = constraint && constraint->groups && !constraint->converse;
  SwapConstraintScope constraintRecords(e, constrained ? constraint : nullptr);
  hold = std::max<uint32_t>(hold, 1);
  const std::vector<uint32_t> order = withAncestorFirst(e, orderIn);
  startTree(e, order);
  std::vector<SwapTopology> held{e.tree};
  std::vector<double> heldLengths{scoreSwapTree(e) - e.offset};
  struct Candidate {
    SwapTopology t;
    double length;
    std::vector<uint64_t> key;
  };
  std::vector<Candidate> next;
  std::vector<uint32_t> tips;  // the taxa tried on the held tree, in increasing order
  for (size_t i = 3; i < order.size(); i++) {
    const int32_t m = static_cast<int32_t>(e.ntax + i - 2);
    e.taxaPlaced = static_cast<uint32_t>(i);
    if (stepwiseStopped(e, constraint)) {
      trees.clear();
      lengths.clear();
      return;
    }
    next.clear();
    size_t worst = 0;
    for (size_t h = 0; h < held.size(); h++) {
      // A step grows with the square of the trees held: the user's stop is heard within it.
      if (h > 0 && stepwiseStopped(e, constraint)) {
        trees.clear();
        lengths.clear();
        return;
      }
      e.tree = held[h];
      const double base = scoreSwapTree(e) - e.offset;
      tips.assign(1, order[i]);
      if (pick && i >= firstPickedPosition(e)) {
        // The held tree's own unplaced taxa: all of them (closest), or its furthest one.
        tips.clear();
        for (uint32_t t = 0; t < e.ntax; t++)
          if (e.tree.parent[t] < 0 && static_cast<int32_t>(t) != e.tree.holder) tips.push_back(t);
        if (pick == 2) tips.assign(1, tips[pickNextTaxon(e, tips.data(), tips.size(), 2)]);
      }
      for (int32_t y : e.order)
        for (uint32_t taxon : tips) {
          const int32_t tip = static_cast<int32_t>(taxon);
          const uint8_t *tipSet = e.tipSets + size_t(tip) * nb;
          // Once hold trees are held, only a tree shorter than the worst of them gets in.
          const bool room = next.size() < hold;
          FitchBound bound = room || e.perCharacter ? FitchBound{} : makeFitchBound(L, next[worst].length - base);
          if (!room && !e.perCharacter) {
            if (!L.realWeights) bound.scaled--;
            else bound.real -= 2 * L.tolerance + 1e-9;
          }
          FitchLength cost;
          double length;
          if (e.perCharacter) {
            length = perCharacterJoinScore(e, tipSet, e.edge.data() + size_t(y) * nb, false,
                                           room ? 1e300 : next[worst].length);
          } else {
            if (joinSteps(e, tipSet, e.edge.data() + size_t(y) * nb, cost, bound)) continue;
            // The other classes only add to a length (the Fitch bound stays valid).
            length = base + fitchLengthValue(L, cost);
          }
          if (e.classes)
            length += classInsertionLength(e, WholeTreeView{e}, e.classes->tip(taxon), 0, y, e.classLength) -
                      e.classLength;
          if (!room && length >= next[worst].length - (e.perCharacter ? 1e-9 : 0)) continue;
          if (e.constraint.on && !insertionKeepsConstraint(e.constraint, taxon, y)) continue;
          SwapTopology trial = e.tree;
          insertTip(trial, tip, y, m);
          if (constrained && !e.constraint.on && !satisfiesConstraint(trial, e.ntax, *constraint)) continue;
          std::vector<uint64_t> key = topologyKey(trial, e.ntax);
          if (pick && i >= firstPickedPosition(e)) {
            // Held trees may hold different taxa: the key names them.
            key.resize(key.size() + (e.ntax + 63) / 64, 0);
            uint64_t *present = key.data() + key.size() - (e.ntax + 63) / 64;
            for (uint32_t t = 0; t < e.ntax; t++)
              if (trial.parent[t] >= 0 || static_cast<int32_t>(t) == trial.holder) present[t / 64] |= uint64_t(1) << (t % 64);
          }
          bool twin = false;
          for (const auto &c : next) twin = twin || c.key == key;
          if (twin) continue;
          if (room)
            next.push_back({std::move(trial), length, std::move(key)});
          else
            next[worst] = {std::move(trial), length, std::move(key)};
          worst = 0;
          for (size_t k = 1; k < next.size(); k++)
            if (next[k].length > next[worst].length) worst = k;
        }
    }
    if (next.empty()) break;  // no insertion keeps the constraint
    // The held trees keep the places they took in the buffer (a newcomer in the worst one's).
    held.clear();
    heldLengths.clear();
    for (auto &c : next) {
      held.push_back(std::move(c.t));
      heldLengths.push_back(c.length);
    }
  }
  e.taxaPlaced = 0;
  trees = std::move(held);
  lengths.clear();
  for (double length : heldLengths) lengths.push_back(length + e.offset);
  e.tree = trees[0];
  scoreSwapTree(e);
}

double buildRandomSwapTree(SwapEngine &e, const std::vector<uint32_t> &orderIn, RandomGenerator *rng) {
  const std::vector<uint32_t> order = withAncestorFirst(e, orderIn);
  startTree(e, order);
  for (size_t i = 3; i < order.size(); i++) {
    preorder(e.tree, e.order);
    int32_t y = e.order[randomInteger(rng, static_cast<uint32_t>(e.order.size()))];
    insertTip(e.tree, static_cast<int32_t>(order[i]), y, static_cast<int32_t>(e.ntax + i - 2));
  }
  return scoreSwapTree(e);
}

namespace {

// The rearrangement limit reached with pending more moves tried than counted so far: checked
// before each move, so that a search stops at its limit exactly.
inline bool rearrangementCapReached(SwapEngine &e, const SwapSettings &st, double pending = 0) {
  if (st.rearrLimit <= 0 || e.rearrangements + pending < st.rearrLimit) return false;
  e.limitKind = 4;
  e.limitHit = true;
  return true;
}

// The checks between clips: status lines, the rearrangement and time limits, the user's stop.
bool limitReached(SwapEngine &e, const SwapSettings &st) {
  if (st.poll) st.poll(st.context);
  if (st.rearrLimit > 0 && e.rearrangements >= st.rearrLimit)
    e.limitKind = 4;
  else if (isCpuDeadlinePassed(st.deadline))
    e.limitKind = 3;
  else if (st.stopRequested && st.stopRequested(st.context))
    e.limitKind = 2;
  else
    return false;
  e.limitHit = true;
  return true;
}

// Whether the constraint's records keep the move of subtree s (rerooted at x) to branch y.
inline bool moveKeepsConstraint(SwapEngine &e, const SwapSettings &st, int32_t s, int32_t x, int32_t y) {
  // An NNI move takes s beside its parent's sibling y: the tree of y beside s, a child of
  // y's sibling, which the NNI test of the records reads.
  return st.kind == kSwapNni ? nniKeepsConstraint(e.constraint, e.tree, y, s)
                             : regraftKeepsConstraint(e.constraint, e.tree, x, y);
}

// The largest reconnection distance of a pass: the limit, n - 1 when there is none or it is larger.
inline int32_t reconnectionCap(const SwapEngine &e, const SwapSettings &st) {
  const int32_t most = std::max<int32_t>(static_cast<int32_t>(e.ntax) - 1, 1);
  return st.reconLimit <= 0 || st.reconLimit > most ? most : st.reconLimit;
}

// Enumerates the rearrangements of the engine's tree (e.order its nodes, parents before
// children); visit(clip, x, y, cost) returns true to stop. With scoring, the cost is the
// length of the new tree (without the offset) or skipped when above the bound; without, every
// rearrangement is visited at cost 0.
// The pass runs over windows of reconnection distance: 1 (1 to 4 from a start node under a
// kind other than NNI), then from one past the last window's end to four times that end, up to
// the reconnection limit, until no clip reaches beyond the window (NNI: the first window
// alone). Each window clips every node in the clip order (see PassOrder) and tries each
// clip's pairs by total distance j, then by rerooting distance k = 0 to j (NNI and SPR: k = 0
// or j alone), each rerooting point of distance k with each regraft point of distance j - k.
// Nearby moves, the most often better, so come first. The top's subtree is clipped like any
// other: the holder is all that is left of the rest, so its moves reroot the subtree on it.
// While the engine carries an enforced constraint's records, a scored move they refuse is
// neither scored, counted nor visited (unless refusedToo: every move is visited). Nodes in
// excluded (five, or none) are neither clipped nor rerooting or regraft points.
template <typename Visit>
bool forEachRearrangement(SwapEngine &e, const SwapSettings &st, bool scoring, const double *bound, Visit visit,
                          int32_t start = -1, bool refusedToo = false, const int32_t *excluded = nullptr) {
  ClipScorer cs(e);
  const SwapTopology &t = e.tree;
  PassOrder order(t, e.order);
  std::vector<int32_t> clips;
  order.clips(start, clips);
  PassOrder::Points reroots, regrafts;
  auto isExcluded = [&](int32_t v) { return excluded && std::find(excluded, excluded + 5, v) != excluded + 5; };
  // Counting alone (countSwaps) may run on an engine without data.
  static const FitchLayout kNoLayout{};
  const FitchLayout &L = e.layout ? *e.layout : kNoLayout;
  const size_t nb = e.nodeBytes;
  const int32_t cap = reconnectionCap(e, st);
  const bool anyPair = st.kind == kSwapTbr;  // NNI and SPR: no rerooting away from the clip's place
  int32_t low = 1, high = st.kind == kSwapNni ? 1 : std::min(start >= 0 ? 4 : 1, cap);
  // The window of distance 1 alone holds one move per clip: the subtree beside its parent's
  // sibling (the other pairs give the tree itself or a tree another clip gives). Under plain
  // Fitch sets of whole-number weights that move is scored without clipping, from four sets of
  // the scored tree: the tree without the subtree is the tree's length less its branch's steps
  // (with fractional weights the two sums may differ in their last bits, and so the bound).
  const bool neighbourMoves = scoring && !e.classes && !e.perCharacter && !e.nodeBlocks && !L.realWeights &&
                              L.binaryWeights.scale == 1 && L.multistateWeights.scale == 1 && !e.constraint.on;
  auto prelimOf = [&](int32_t v) {
    return v < static_cast<int32_t>(e.ntax) ? e.tipSets + size_t(v) * nb : e.prelim.data() + size_t(v) * nb;
  };
  for (;;) {
    int32_t farthest = 0;  // the largest total distance of any clip
    for (const int32_t s : clips) {
      const bool whole = s == t.top;
      if ((whole && st.kind == kSwapNni) || isExcluded(s)) continue;
      order.points(s, high, reroots, regrafts);
      farthest = std::max(farthest, reroots.beyond || regrafts.beyond ? INT32_MAX : reroots.largest + regrafts.largest);
      if (reroots.largest + regrafts.largest < low) continue;  // nothing in this window
      if (neighbourMoves && high == 1) {
        const int32_t p = t.parent[s], g = whole ? t.holder : t.parent[p];
        const int32_t u = g == t.holder ? -1 : otherKid(t, g, p);
        if (u >= 0 && !isExcluded(u)) {
          if (rearrangementCapReached(e, st)) return true;
          e.rearrangements += 1;
          const int32_t q = otherKid(t, p, s);
          const double rest = e.length - e.branchSteps[s];
          const double room = *bound - rest;
          FitchLength cost;
          if (room >= 0 &&
              !neighbourMoveAllClasses(e.chain, L, prelimOf(s), prelimOf(q), e.upper.data() + size_t(g) * nb,
                                       prelimOf(u), cost, makeFitchBound(L, room)) &&
              visit(Clip{s, p, q, g, rest - e.subtreeLength[s]}, s, u, rest + fitchLengthValue(L, cost)))
            return true;
        }
        if (limitReached(e, st)) return true;
        continue;
      }
      Clip c = whole ? cs.clipTop() : scoring ? cs.clip(s) : cs.clipTopology(s);
      if (scoring && e.constraint.on && st.kind != kSwapNni) clipSwapConstraint(e.constraint, t, s);
      if (scoring && e.classes && !whole) clipClassRecords(e, c);
      if (scoring && e.perCharacter) clipPerCharacterSteps(e, s);
      const double room = scoring && !e.perCharacter ? *bound - c.restLength - e.subtreeLength[s] : 0;
      const bool hopeless = scoring && room < 0;  // counted, not scored
      const FitchBound roomBound = scoring && !hopeless ? makeFitchBound(L, room) : FitchBound{};
      uint64_t tried = 0;
      // Tries (x, y); true stops the enumeration.
      auto tryPair = [&](int32_t x, int32_t y) {
        if (isExcluded(x) || isExcluded(y) || reachedByAnotherClip(t, s, x, y)) return false;
        if (!scoring) return visit(c, x, y, 0.0);
        if (e.constraint.on && !refusedToo && !moveKeepsConstraint(e, st, s, x, y)) return false;
        if (rearrangementCapReached(e, st, static_cast<double>(tried))) return true;
        tried++;
        if (hopeless) return false;
        // The sets of y's branch in the rest and of s rerooted at x: made once per clip.
        const uint8_t *ey = e.tipSets + size_t(t.holder) * nb;
        if (!whole) {
          if (e.stampE[y] != e.stamp) {
            e.edgeR[y] = cs.ER(y, e.scratchE.data() + size_t(y) * nb);
            e.stampE[y] = e.stamp;
          }
          ey = e.edgeR[y];
        }
        const uint8_t *ex = cs.P(x);
        if (x != s) {
          uint8_t *rerooted = e.scratchR.data() + size_t(x) * nb;
          if (e.stampR[x] != e.stamp) {
            combineSets(e, cs.P(x), cs.US(x), rerooted, nullptr);
            e.stampR[x] = e.stamp;
          }
          ex = rerooted;
        }
        if (e.perCharacter) {
          const double score = perCharacterJoinScore(e, ex, ey, true, *bound);
          return score <= *bound && visit(c, x, y, score);
        }
        FitchLength cost;
        if (joinSteps(e, ex, ey, cost, roomBound)) return false;
        double length = c.restLength + e.subtreeLength[s] + fitchLengthValue(L, cost);
        if (e.classes) {
          double xLength = e.classBelow[s];
          const uint8_t *xr = x == s ? classRecord(e, s) : rerootedClassRecord(e, c, x, xLength);
          if (whole) {
            double dirRoot = 0;
            length += xLength + rootRecordCost(e, xr, dirRoot, e.classCharRestRoot.data());
          } else {
            length += classInsertionLength(e, RestView{e, cs}, xr, xLength, y, e.classRest);
          }
          if (length > *bound) return false;
        }
        return visit(c, x, y, length);
      };
      for (int32_t j = low; j <= high; j++)
        for (int32_t k = 0; k <= j; k++) {
          if (!anyPair && k != 0 && k != j) continue;
          const size_t xs = reroots.count(k), ys = regrafts.count(j - k);
          for (size_t xi = 0; xi < xs; xi++)
            for (size_t yi = 0; yi < ys; yi++)
              if (tryPair(reroots.at(k)[xi], regrafts.at(j - k)[yi])) {
                e.rearrangements += static_cast<double>(tried);
                return true;
              }
        }
      e.rearrangements += static_cast<double>(tried);
      if (limitReached(e, st)) return true;
    }
    if (st.kind == kSwapNni || high >= farthest || high >= cap) return false;
    low = high + 1;
    high = std::min(4 * high, cap);
  }
}

} // namespace

namespace {

// The 15 binary resolutions of five subtrees 0-4 (4: the rest of the tree): a cherry, the
// middle subtree, a cherry.
constexpr int8_t kEcrResolutions[15][5] = {{0, 1, 4, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 3, 2, 4}, {0, 2, 4, 1, 3},
                                           {0, 2, 1, 3, 4}, {0, 2, 3, 1, 4}, {0, 3, 4, 1, 2}, {0, 3, 1, 2, 4},
                                           {0, 3, 2, 1, 4}, {1, 2, 0, 3, 4}, {1, 2, 3, 0, 4}, {1, 3, 0, 2, 4},
                                           {1, 3, 2, 0, 4}, {2, 3, 0, 1, 4}, {2, 3, 1, 0, 4}};

// Five subtrees around two adjacent internal branches: their roots (the fifth is the rest of
// the tree, above attach), the three internal nodes joining them, and the tree's own row.
struct EcrSite {
  int32_t subtree[4];
  int32_t inner[3];
  int32_t attach, oldTop;
  int current;
};

// The tree with the site's subtrees joined as resolution row.
void resolveEcrSite(SwapTopology &t, const EcrSite &site, int row) {
  const int8_t *r = kEcrResolutions[row];
  const int32_t i0 = site.inner[0], i1 = site.inner[1], i2 = site.inner[2];
  auto join = [&](int32_t node, int32_t x, int32_t y) {
    t.kids[2 * node] = x;
    t.kids[2 * node + 1] = y;
    t.parent[x] = t.parent[y] = node;
  };
  if (r[2] == 4) {
    join(i1, site.subtree[r[0]], site.subtree[r[1]]);
    join(i2, site.subtree[r[3]], site.subtree[r[4]]);
    join(i0, i1, i2);
  } else {
    join(i2, site.subtree[r[0]], site.subtree[r[1]]);
    join(i1, site.subtree[r[2]], i2);
    join(i0, site.subtree[r[3]], i1);
  }
  relink(t, site.attach, site.oldTop, i0);
}

// An NNI climb from the engine's tree (the second phase of a contract-and-refine pass): passes
// of NNI moves (each node beside its parent's sibling) from the node start outward, leaving out
// the moves of the five excluded nodes or onto their branches, each scored from the state sets
// and handed to the keep rules; a better tree is moved to and the next pass starts from the
// node moved, until a pass finds nothing better. True ends the whole pass (consider asked for
// it without a better tree, or the search stopped).
template <typename Worth, typename Consider>
bool ecrNniClimb(SwapEngine &e, const SwapSettings &st, Worth &worth, Consider &consider, const int32_t excluded[5],
                 int32_t start, const double &best, const bool &stop, double tol) {
  SwapSettings nni = st;
  nni.kind = kSwapNni;
  const double noBound = 1e37;
  for (;;) {
    scoreSwapTree(e);
    SwapTopology next;
    bool moved = false;
    const bool ended = forEachRearrangement(e, nni, true, &noBound, [&](const Clip &c, int32_t x, int32_t y, double length) {
      if (!worth(length)) return false;
      const bool better = length < best - tol;
      SwapTopology copy = e.tree;
      applyMove(copy, c.s, x, y);
      if (better) next = copy;
      if (!consider(copy, length)) return false;
      moved = better && !stop;
      start = c.s;
      return true;
    }, start, false, excluded);
    if (!moved) return ended;
    e.tree = std::move(next);
  }
}

// One pass of double-edge contract-and-refine moves on the engine's tree: every other
// resolution of the five subtrees around each pair of adjacent internal branches (each tree
// scored whole), then, from each tree one SPR step away (a node moved onto its parent's
// sibling's branch), an NNI climb that leaves out the moves giving trees of the first kind.
// worth(length) and consider(tree, length) are the keep rules of the caller, consider
// returning true to end the pass (or, for a better tree in the climb, to move to it); best and
// stop are the caller's best length and stop flag.
template <typename Worth, typename Consider>
void ecrPass(SwapEngine &e, const SwapSettings &st, Worth worth, Consider consider, const double &best,
             const bool &stop, double tol) {
  const SwapTopology tree = e.tree;
  // The nodes in preorder, children (and the subtrees of a site) lowest taxon first.
  std::vector<int32_t> nodes, order;
  preorder(tree, nodes);
  PassOrder pass(tree, nodes);
  pass.clips(-1, order);
  auto tryTree = [&](SwapTopology &candidate) {
    e.tree = candidate;
    const double length = scoreSwapTree(e) - e.offset;
    e.rearrangements += 1;
    return worth(length) && consider(candidate, length);
  };
  auto internal = [&](int32_t v) { return tree.kids[2 * v] >= 0; };
  std::vector<EcrSite> sites;
  for (int32_t v : order) {
    if (!internal(v)) continue;
    int32_t ab[2], ak[2] = {-1, -1}, bk[2] = {-1, -1};
    pass.kids(v, ab);
    const int32_t a = ab[0], b = ab[1], u = tree.parent[v];
    if (internal(a)) pass.kids(a, ak);
    if (internal(b)) pass.kids(b, bk);
    sites.clear();
    if (internal(a) && internal(b)) sites.push_back({{ak[0], ak[1], bk[0], bk[1]}, {v, a, b}, u, v, 0});
    if (v != tree.top) {
      const int32_t sib = otherKid(tree, u, v), g = tree.parent[u];
      if (internal(a)) sites.push_back({{ak[0], ak[1], b, sib}, {u, v, a}, g, u, 1});
      if (internal(b)) sites.push_back({{a, bk[0], bk[1], sib}, {u, v, b}, g, u, 9});
    }
    for (const EcrSite &site : sites)
      for (int row = 0; row < 15; row++) {
        if (row == site.current) continue;
        if (rearrangementCapReached(e, st)) return;
        SwapTopology candidate = tree;
        resolveEcrSite(candidate, site, row);
        if (tryTree(candidate)) return;
      }
    if (limitReached(e, st)) return;
  }
  for (int32_t x : order) {
    const int32_t p = tree.parent[x];
    if (p == tree.holder || tree.parent[p] == tree.holder) continue;
    const int32_t g = tree.parent[p], uncle = otherKid(tree, g, p);
    e.tree = tree;
    applyMove(e.tree, x, x, uncle);
    // x, its sibling, parent, parent's sibling and grandparent in the moved tree.
    const SwapTopology &moved = e.tree;
    const int32_t q = moved.parent[x], gq = moved.parent[q];
    const int32_t excluded[5] = {x, otherKid(moved, q, x), q, gq == moved.holder ? -1 : otherKid(moved, gq, q), gq};
    if (ecrNniClimb(e, st, worth, consider, excluded, x, best, stop, tol)) return;
  }
}

} // namespace

namespace {

// Whether a length (offset excluded) carries the 1e37 marker of an impossible change; sums
// with it may round it a little below the marker.
bool isImpossibleLength(const SwapEngine &e, double length) { return length + e.offset >= 1e36; }

// The trees a parsimony search keeps, with their lengths (offset excluded), compared within
// the data's tolerance; the engine's status counters follow them.
class KeptTrees : public KeptTreeSet {
 public:
  KeptTrees(SwapEngine &e, const SwapSettings &st, SwapOutcome &out)
      : KeptTreeSet(st, e.ntax, e.offset, topologyKey, compareWithinTolerance,
                    e.layout->realWeights ? e.layout->tolerance + 1e-9 : 1e-9),
        e_(e), out_(out) {}

  // Adds a tree; its index, -1 for a duplicate, -2 when there is no room.
  long add(SwapTopology &&t, double length, bool isStored = true) {
    const long index = KeptTreeSet::add(std::move(t), length, isStored);
    if (index == -2) out_.overflow = true;
    if (index >= 0 && isStored) {
      e_.keptNow = storedForms();
      e_.bestNow = std::min(e_.bestNow, std::min(best, length) + e_.offset);
    }
    return index;
  }

  void clear() {
    KeptTreeSet::clear();
    e_.keptNow = 0;
  }

  // The trees kept, in their order, with their lengths (offset included).
  void collect(std::vector<SwapTopology> &trees, std::vector<double> &lengths) {
    trees.clear();
    lengths.clear();
    for (auto &entry : entries)
      if (entry.stored && !entry.removed) {
        if (e_.perCharacter) {
          // A rearrangement's score sums the characters in another order than the whole
          // tree's: the score stored is the whole tree's, to the last digit.
          e_.tree = entry.t;
          entry.length = scoreSwapTree(e_);
        }
        trees.push_back(std::move(entry.t));
        lengths.push_back(entry.length + e_.offset);
      }
  }

 private:
  SwapEngine &e_;
  SwapOutcome &out_;
};

} // namespace

double swapToLocalOptimum(SwapEngine &e, std::vector<SwapTopology> &trees, const SwapSettings &st) {
  std::vector<double> lengths;
  SwapOutcome outcome;
  SwapTopology start = trees[0];
  double best = swapToLocalOptimum(e, trees, lengths, st, outcome);
  if (trees.empty()) trees.push_back(std::move(start));  // nothing kept (constraint): the start stands
  return best;
}

double swapToLocalOptimum(SwapEngine &e, std::vector<SwapTopology> &trees, std::vector<double> &lengths,
                          const SwapSettings &st, SwapOutcome &out) {
  KeptTrees kept(e, st, out);
  SwapConstraintScope constraintRecords(e, &st);
  const double tol = kept.tol_;
  e.limitHit = false;
  // The starting trees: scored, and screened against the bound of the best of them.
  std::vector<double> starts(trees.size());
  std::vector<uint8_t> valid(trees.size());
  for (size_t i = 0; i < trees.size(); i++) {
    if (i < lengths.size()) {
      starts[i] = lengths[i] - e.offset;
    } else {
      e.tree = trees[i];
      starts[i] = scoreSwapTree(e) - e.offset;
    }
    // A start that breaks the constraint is no tree to keep: any tree that keeps it is better.
    // Nor is one of no valid length (impossible changes): it is swapped, for a neighbour may
    // be possible, but never kept.
    const bool impossible = isImpossibleLength(e, starts[i]);
    if (impossible) out.impossible = true;
    valid[i] = !impossible && (!st.groups || satisfiesConstraint(trees[i], e.ntax, st));
    if (valid[i]) kept.best = std::min(kept.best, starts[i]);
  }
  std::vector<size_t> screening(trees.size());
  for (size_t i = 0; i < trees.size(); i++) screening[i] = i;
  if (st.nbest && st.nbest < trees.size())
    std::stable_sort(screening.begin(), screening.end(), [&](size_t a, size_t b) { return starts[a] < starts[b]; });
  for (size_t i : screening) {
    const bool fits = st.nbest ? kept.stored < st.nbest || starts[i] <= kept.bound() + tol
                               : starts[i] <= kept.bound() + tol;
    if (st.startScreening == 2 || !valid[i] || (!fits && st.startScreening == 1)) {
      kept.add(std::move(trees[i]), starts[i], false);
    } else if (fits) {
      // A duplicate or a start without room is swapped all the same.
      SwapTopology copy = trees[i];
      if (kept.add(std::move(trees[i]), starts[i]) < 0) kept.add(std::move(copy), starts[i], false);
    } else {
      out.skippedStarts++;
      out.startBound = kept.bound() >= 1e37 ? 1e37 : kept.bound() + e.offset;
    }
  }
  bool stop = kept.abandon;
  if (st.kind == kSwapNone || stop) {
    if (stop) {
      out.abandoned = true;
      out.abandonedLength = kept.best + e.offset;
      kept.clear();
    }
    e.toSwapNow = e.keptNow = 0;  // the trees are handed back: the status line counts them no more
    kept.collect(trees, lengths);
    return lengths.empty() ? 1e37 : kept.best + e.offset;
  }

  size_t i = 0;
  // The pass after a move to a better tree clips first the node moved and those near it (in
  // the tree of entry movedTree, the one moved to; under steepest descent the kept trees are
  // swapped afresh).
  int32_t movedNode = -1, clipped = -1;
  long movedTree = -1;
  size_t swapping = SIZE_MAX;  // the entry being swapped
  // nbest: the tree being swapped comes off the to-swap list.
  auto nextFromList = [&]() -> long { return kept.nextToSwap(); };
  // Under nbest the swap-only starting trees go first, then the to-swap list.
  for (;;) {
    long current = -1;
    if (st.nbest) {
      while (i < kept.entries.size() && (kept.entries[i].stored || kept.entries[i].removed)) i++;
      current = i < kept.entries.size() ? static_cast<long>(i++) : nextFromList();
    } else {
      while (i < kept.entries.size() && kept.entries[i].removed) i++;
      current = i < kept.entries.size() ? static_cast<long>(i) : -1;
    }
    if (current < 0 || stop || e.limitHit) break;
    swapping = static_cast<size_t>(current);
    bool fullTold = false;  // the Maxtrees limit is told once per swapped tree
    e.toSwapNow = static_cast<uint32_t>(st.nbest ? kept.toSwap.size() + 1 : kept.entries.size() - static_cast<size_t>(current));
    e.tree = kept.entries[static_cast<size_t>(current)].t;
    if (st.onSwapPass) st.onSwapPass(st.context, e.tree, kept.best + e.offset);
    scoreSwapTree(e);
    bool restart = false, steepestMoved = false;
    const int32_t startNode = current == movedTree ? movedNode : -1;
    movedNode = -1;
    movedTree = -1;
    double bound = kept.bound() + tol;
    // Whether a rearranged tree of this length may be kept at all (asked before it is built).
    auto worth = [&](double length) {
      if (isImpossibleLength(e, length)) {
        out.impossible = true;
        return false;
      }
      if (length > kept.bound() + tol) return false;
      const bool better = length < kept.best - tol;
      if (!st.nbest && !better) {
        if (!st.keepEqual || kept.chuckForbids()) return false;
        if (kept.full()) {
          out.overflow = true;
          if (!fullTold) {
            out.overflowRank = kept.rankOf(swapping);
            if (st.onFull) st.onFull(st.context, out.overflowRank, kept.best + e.offset);
          }
          fullTold = true;
          return false;
        }
      }
      return !(st.nbest && !better && kept.stored >= st.nbest && length >= kept.bound() - tol);
    };
    // The keep rules for a rearranged tree; true ends the pass.
    // tested: the move was tested against the constraint already.
    auto consider = [&](SwapTopology &copy, double length, bool tested = false) {
      if (st.groups && !tested && !satisfiesConstraint(copy, e.ntax, st)) return false;
      const bool better = length < kept.best - tol;
      if (st.nbest) {
        if (better) kept.best = length;
        long index = kept.add(std::move(copy), length);
        bound = kept.bound() + tol;
        if (index < 0 || !better || st.allSwap) return false;
        // The better tree is swapped at once; what was still to swap waits no more.
        kept.toSwap.clear();
        current = index;
        restart = true;
        movedNode = clipped;
        movedTree = index;
        return true;
      }
      if (better) {
        if (kept.keepCovers(kept.best)) {
          // Within the keep score the better tree simply joins the others.
          kept.best = length;
          kept.add(std::move(copy), length);
          return false;
        }
        const bool cut = st.steepest && (kept.full() || kept.chuckForbids());
        kept.best = length;
        kept.clear();
        const long index = kept.add(std::move(copy), length);
        bound = kept.bound() + tol;
        if (kept.abandon) {
          out.abandoned = true;
          out.abandonedLength = length + e.offset;
          stop = true;
          return true;
        }
        if (st.steepest && !cut) {
          // Steepest descent: the rest of this tree's rearrangements are tried first.
          steepestMoved = true;
          return false;
        }
        if (cut) out.steepestCut = true;
        restart = true;
        movedNode = clipped;
        movedTree = index;
        return true;
      }
      kept.add(std::move(copy), length);
      if (kept.abandon) {
        out.abandoned = true;
        out.abandonedLength = kept.best + e.offset;
        stop = true;
        return true;
      }
      return false;
    };
    clipped = -1;
    if (st.ecr) {
      ecrPass(e, st, worth, consider, kept.best, stop, tol);
    } else {
      forEachRearrangement(e, st, true, &bound, [&](const Clip &c, int32_t x, int32_t y, double length) {
        // The constraint's records refused the moves that break it before they were scored: a
        // tree the constraint refuses never fills the buffer (Maxtrees).
        if (!worth(length)) return false;
        clipped = c.s;
        SwapTopology copy = e.tree;
        applyMove(copy, c.s, x, y);
        return consider(copy, length, e.constraint.on);
      }, startNode);
    }
    if (st.nbest) {
      if (restart) {
        // Swap the better tree next (it is off the to-swap list already).
        kept.toSwap.insert(kept.toSwap.begin(), static_cast<size_t>(current));
      }
      continue;
    }
    if (restart || steepestMoved) {
      i = 0;
      continue;
    }
    i++;
  }
  if (out.abandoned) kept.clear();
  if (e.limitKind == 2 && e.limitHit) {
    out.interrupted = true;
    if (swapping < kept.entries.size()) out.swapRank = kept.rankOf(swapping);
  }
  e.toSwapNow = e.keptNow = 0;
  kept.collect(trees, lengths);
  if (lengths.empty()) return 1e37;
  return *std::min_element(lengths.begin(), lengths.end());
}

void listRearrangements(SwapEngine &e, const SwapSettings &st, std::vector<SwapTopology> &trees,
                        std::vector<double> &lengths, std::vector<uint8_t> *keeps, int32_t start) {
  trees.clear();
  lengths.clear();
  if (keeps) keeps->clear();
  SwapConstraintScope constraintRecords(e, keeps ? &st : nullptr);
  scoreSwapTree(e);
  const double bound = 1e37;
  forEachRearrangement(e, st, true, &bound, [&](const Clip &c, int32_t x, int32_t y, double length) {
    if (keeps) keeps->push_back(!e.constraint.on || moveKeepsConstraint(e, st, c.s, x, y));
    trees.push_back(e.tree);
    applyMove(trees.back(), c.s, x, y);
    lengths.push_back(length + e.offset);
    return false;
  }, start, true);
}

std::vector<SwapPair> listSwapPairs(SwapEngine &e, const SwapSettings &st, int32_t start) {
  preorder(e.tree, e.order);
  std::vector<SwapPair> pairs;
  forEachRearrangement(e, st, false, nullptr, [&](const Clip &c, int32_t x, int32_t y, double) {
    pairs.push_back({c.s, x, y});
    return false;
  }, start);
  return pairs;
}

double countRearrangements(SwapEngine &e, const SwapSettings &st) {
  const SwapTopology &t = e.tree;
  preorder(t, e.order);
  const int32_t n = static_cast<int32_t>(e.ntax);
  const int32_t L = st.kind == kSwapNni                              ? 1
                    : st.reconLimit <= 0 || st.reconLimit > n - 1 ? n - 1
                                                                  : st.reconLimit;
  const bool anyPair = st.kind == kSwapTbr;  // NNI and SPR: no rerooting away from the clip
  std::vector<double> keys(static_cast<size_t>(L) + 1);
  std::vector<std::pair<int32_t, int32_t>> walk, regraft;
  double count = 0;
  for (int32_t c : e.order) {
    // Rerooting points of c's subtree by key: c itself 0, a node at depth d >= 2 below it d - 1.
    std::fill(keys.begin(), keys.end(), 0);
    keys[0] = 1;
    walk.clear();
    if (t.kids[2 * c] >= 0)
      for (int k = 0; k < 2; k++) walk.push_back({t.kids[2 * c + k], 1});
    while (!walk.empty()) {
      auto [v, depth] = walk.back();
      walk.pop_back();
      if (depth >= 2) keys[static_cast<size_t>(depth - 1)] += 1;
      if (t.kids[2 * v] >= 0 && depth < L + 1)
        for (int k = 0; k < 2; k++) walk.push_back({t.kids[2 * v + k], depth + 1});
    }
    const int32_t o = t.parent[c];
    if (c == t.top) {
      // The rest is the holder alone: the subtree rerooted deeper than its grandchildren
      // joins it again (rerooting at a grandchild gives a tree met from another clip).
      for (int32_t k = 2; k <= L; k++) count += keys[static_cast<size_t>(k)];
      continue;
    }
    // Regraft points of the rest by distance from the clip: c's sibling 0 and its subtree one
    // more per level; each ancestor above o one more than the last, the other child of each
    // with the ancestor's distance and its subtree one more per level; the holder none.
    const int32_t q = otherKid(t, o, c), p = t.parent[o];
    regraft.clear();
    walk.assign(1, {q, 0});
    int32_t d = 1;
    for (int32_t a = o, up = p; up != t.holder && d <= L; a = up, up = t.parent[up], d++) {
      walk.push_back({up, -d});  // the ancestor itself: no subtree below it to walk
      walk.push_back({otherKid(t, up, a), d});
    }
    while (!walk.empty()) {
      auto [v, dist] = walk.back();
      walk.pop_back();
      if (dist < 0) {
        regraft.push_back({v, -dist});
        continue;
      }
      regraft.push_back({v, dist});
      if (t.kids[2 * v] >= 0 && dist < L)
        for (int k = 0; k < 2; k++) walk.push_back({t.kids[2 * v + k], dist + 1});
    }
    for (auto [r, dist] : regraft)
      for (int32_t k = 0; k <= L - dist; k++) {
        if (k + dist == 0 || (!anyPair && k != 0 && dist != 0)) continue;
        // Pairs that give the tree itself or a tree another clip reaches.
        if (k == 0 && (r == q || t.parent[r] == q || r == p)) continue;
        if (k == 1 && r == q) continue;
        count += keys[static_cast<size_t>(k)];
      }
  }
  return count;
}

namespace {

// The unrooted tree of an adjacency list (three neighbours per internal node, one per tip)
// hung from a taxon; internal nodes are renumbered from ntax in preorder.
SwapTopology hangFromTaxon(const std::vector<std::vector<int32_t>> &adj, uint32_t ntax, int32_t holder) {
  const size_t nodes = 2 * size_t(ntax);
  SwapTopology t;
  t.parent.assign(nodes, -1);
  t.kids.assign(2 * nodes, -1);
  t.holder = holder;
  int32_t next = static_cast<int32_t>(ntax);
  std::vector<int32_t> newId(adj.size(), -1);
  auto idOf = [&](int32_t v) {
    if (v < static_cast<int32_t>(ntax)) return v;
    if (newId[v] < 0) newId[v] = next++;
    return newId[v];
  };
  // (node, the neighbour it was reached from)
  std::vector<std::pair<int32_t, int32_t>> stack;
  int32_t top = adj[holder][0];
  t.top = idOf(top);
  t.parent[t.top] = holder;
  stack.push_back({top, holder});
  while (!stack.empty()) {
    auto [v, from] = stack.back();
    stack.pop_back();
    if (v < static_cast<int32_t>(ntax)) continue;
    int k = 0;
    for (int32_t w : adj[v]) {
      if (w == from) continue;
      t.kids[2 * idOf(v) + k++] = idOf(w);
      t.parent[idOf(w)] = idOf(v);
      stack.push_back({w, v});
    }
  }
  return t;
}

} // namespace

namespace {

// Ids of a tree's nodes in an adjacency list: tips by taxon, other nodes by slot past ntax.
int32_t adjacencyId(const Tree *tree, uint32_t ntax, TreeNode *p) {
  const uint32_t slot = slotOf(tree, p);
  if (slot >= 1 && slot <= tree->ntax) return p->number;
  return static_cast<int32_t>(ntax + slot);
}

// The links between a tree's nodes (postorder given), the basal root node left out, with one
// spare id at the end; tips counts the tips. false when a tip's taxon is not below limit.
bool treeAdjacency(Tree *tree, uint32_t ntax, uint32_t limit, const std::vector<TreeNode *> &post, uint32_t count,
                   std::vector<std::vector<int32_t>> &adj, uint32_t &tips) {
  adj.assign(ntax + tree->slotCount + 1, {});
  tips = 0;
  for (uint32_t i = 0; i < count; i++) {
    TreeNode *p = post[i];
    if (!p->firstChild) {
      if (p->number < 0 || static_cast<uint32_t>(p->number) >= limit) return false;
      tips++;
    }
    if (p == &tree->nodes[0]) continue;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) {
      adj[adjacencyId(tree, ntax, p)].push_back(adjacencyId(tree, ntax, c));
      adj[adjacencyId(tree, ntax, c)].push_back(adjacencyId(tree, ntax, p));
    }
  }
  return true;
}

// Links every internal node of the topology (preorder given) to its two children in the tree;
// node(v) is the tree node of topology node v.
template <class NodeOf> void linkTreeNodes(const SwapTopology &t, const std::vector<int32_t> &order, NodeOf node) {
  for (int32_t v : order) {
    if (t.kids[2 * v] < 0) continue;
    TreeNode *a = node(t.kids[2 * v]), *b = node(t.kids[2 * v + 1]), *p = node(v);
    p->firstChild = a;
    a->nextSibling = b;
    b->nextSibling = nullptr;
    a->parent = b->parent = p;
  }
}

// A topology hung from the ancestor tip as a tree of the taxa: rooted at the ancestor's
// neighbour, or, when no character needs the root, unrooted with that node left out.
void rootedSwapTopologyToTree(const SwapTopology &t, Tree *tree) {
  const uint32_t n = static_cast<uint32_t>(t.ancestor);
  std::vector<int32_t> order;
  preorder(t, order);
  if (!classesNeedRootedTrees(getParsimonyData(getActiveDataSet()))) {
    std::vector<std::vector<int32_t>> adj(t.parent.size());
    for (int32_t v : order)
      for (int c = 0; c < 2 && t.kids[2 * v] >= 0 && v != t.top; c++) {
        adj[v].push_back(t.kids[2 * v + c]);
        adj[t.kids[2 * v + c]].push_back(v);
      }
    const int32_t a = t.kids[2 * t.top], b = t.kids[2 * t.top + 1];
    adj[a].push_back(b);
    adj[b].push_back(a);
    swapTopologyToTree(hangFromTaxon(adj, n, 0), tree, n);
    return;
  }
  rootedTopologyToTree(t, tree);
}

} // namespace

void rootedTopologyToTree(const SwapTopology &t, Tree *tree) {
  const uint32_t n = static_cast<uint32_t>(t.ancestor);
  std::vector<int32_t> order;
  preorder(t, order);
  resetTree(tree, n);
  // Taxa at their tips' slots, internal nodes (numbered past the ancestor) at their own.
  auto node = [&](int32_t v) -> TreeNode * { return &tree->nodes[v < t.ancestor ? v + 1 : v]; };
  TreeNode *basal = &tree->nodes[0];
  basal->firstChild = node(t.top);
  node(t.top)->parent = basal;
  linkTreeNodes(t, order, node);
  tree->root = basal;
  tree->flags &= ~(kTreeListsValid | kTreeSetsValid);
  tree->flags |= kTreeRooted | kTreeResolved;
  tree->tipCount = n;
  exchangeBasalStateSets(tree);
}

namespace {

// A binary tree of ntax - 1 taxa as a topology hung from the ancestor tip (number ntax - 1),
// which joins the tree at its root, or on taxon 0's branch when the tree is unrooted.
bool treeToRootedSwapTopology(Tree *tree, uint32_t ntax, SwapTopology &t) {
  const int32_t ancestor = static_cast<int32_t>(ntax) - 1;
  std::vector<TreeNode *> post(tree->slotCount);
  const uint32_t count = collectPostorder(tree, post.data());
  std::vector<std::vector<int32_t>> adj;
  uint32_t tips = 0;
  if (count == 0 || !treeAdjacency(tree, ntax, static_cast<uint32_t>(ancestor), post, count, adj, tips)) return false;
  auto link = [&](int32_t a, int32_t b) {
    adj[a].push_back(b);
    adj[b].push_back(a);
  };
  auto id = [&](TreeNode *p) { return adjacencyId(tree, ntax, p); };
  TreeNode *basal = &tree->nodes[0];
  TreeNode *start = post[count - 1], *holder = tree->root;
  if (holder == basal) {
    if (!basal->firstChild || basal->firstChild->nextSibling) return false;
    link(ancestor, id(basal->firstChild));
  } else if (holder && holder->firstChild == start) {
    // The root on the holder's branch: a node joining it, the rest and the ancestor.
    const int32_t w = static_cast<int32_t>(adj.size()) - 1;
    link(w, id(holder));
    link(w, id(start));
    link(w, ancestor);
  } else {
    return false;
  }
  for (size_t v = 0; v < adj.size(); v++) {
    const size_t want = v <= static_cast<size_t>(ancestor) ? 1 : adj[v].empty() ? 0 : 3;
    if (adj[v].size() != want) return false;
  }
  t = hangFromTaxon(adj, ntax, ancestor);
  t.ancestor = ancestor;
  return true;
}

// The unrooted tree of a hung topology hung from taxon 0 (internal nodes renumbered).
SwapTopology hangFromFirstTaxon(const SwapTopology &topology, uint32_t ntax) {
  std::vector<std::vector<int32_t>> adj(2 * size_t(ntax));
  std::vector<int32_t> order;
  preorder(topology, order);
  adj[topology.holder].push_back(topology.top);
  adj[topology.top].push_back(topology.holder);
  for (int32_t v : order)
    for (int c = 0; c < 2 && topology.kids[2 * v] >= 0; c++) {
      adj[v].push_back(topology.kids[2 * v + c]);
      adj[topology.kids[2 * v + c]].push_back(v);
    }
  return hangFromTaxon(adj, ntax, 0);
}

} // namespace

SwapTopology hungFromFirstTaxon(const SwapTopology &topology, uint32_t ntax) {
  if (topology.ancestor >= 0 || topology.holder == 0) return topology;
  return hangFromFirstTaxon(topology, ntax);
}

void swapTopologyToTree(const SwapTopology &topology, Tree *tree, uint32_t ntax) {
  if (topology.ancestor >= 0) {
    rootedSwapTopologyToTree(topology, tree);
    return;
  }
  std::vector<int32_t> order;
  SwapTopology h = hangFromFirstTaxon(topology, ntax);
  resetTree(tree, ntax);
  auto node = [&](int32_t v) -> TreeNode * { return &tree->nodes[v + 1]; };
  TreeNode *holder = &tree->tips[0];
  holder->firstChild = node(h.top);
  node(h.top)->parent = holder;
  preorder(h, order);
  linkTreeNodes(h, order, node);
  tree->root = holder;
  tree->flags &= ~(kTreeRooted | kTreeListsValid | kTreeSetsValid);
  tree->flags |= kTreeResolved;
  tree->tipCount = ntax;
  exchangeBasalStateSets(tree);
}

bool treeToSwapTopology(Tree *tree, uint32_t ntax, SwapTopology &t) {
  if (tree->ntax + 1 == ntax) return treeToRootedSwapTopology(tree, ntax, t);
  std::vector<TreeNode *> post(tree->slotCount);
  uint32_t count = collectPostorder(tree, post.data());
  std::vector<std::vector<int32_t>> adj;
  uint32_t tips = 0;
  if (ntax < 4 || count == 0 || !treeAdjacency(tree, ntax, ntax, post, count, adj, tips)) return false;
  auto link = [&](int32_t a, int32_t b) {
    adj[a].push_back(b);
    adj[b].push_back(a);
  };
  auto id = [&](TreeNode *p) { return adjacencyId(tree, ntax, p); };
  TreeNode *start = post[count - 1], *holder = tree->root;
  if (holder && holder != &tree->nodes[0] && holder->firstChild == start) {
    link(id(holder), id(start));
    tips++;
  }
  if (tips != ntax) return false;
  // A node of two neighbours (a binary root, as resolving a basal polytomy leaves) is no node of
  // the unrooted tree: its neighbours join directly.
  for (size_t v = ntax; v < adj.size(); v++) {
    if (adj[v].size() != 2) continue;
    const int32_t a = adj[v][0], b = adj[v][1];
    std::replace(adj[a].begin(), adj[a].end(), static_cast<int32_t>(v), b);
    std::replace(adj[b].begin(), adj[b].end(), static_cast<int32_t>(v), a);
    adj[v].clear();
  }
  for (size_t v = ntax; v < adj.size(); v++)
    if (!adj[v].empty() && adj[v].size() != 3) return false;
  for (uint32_t v = 0; v < ntax; v++)
    if (adj[v].size() != 1) return false;
  t = hangFromTaxon(adj, ntax, 0);
  return true;
}

std::vector<std::vector<uint64_t>> zeroLengthSplits(const SwapEngine &e) {
  const SwapTopology &t = e.tree;
  const uint32_t words = (e.ntax + 63) / 64;
  std::vector<std::vector<uint64_t>> below, out;
  belowSets(t, e.order, words, below);
  const size_t nb = e.nodeBytes;
  for (int32_t v : e.order) {
    if (t.kids[2 * v] < 0 || v == t.top) continue;
    FitchLength cost;
    joinSteps(e, e.prelim.data() + size_t(v) * nb, e.upper.data() + size_t(v) * nb, cost,
                        FitchBound{});
    if (fitchLengthValue(*e.layout, cost) == 0) out.push_back(below[v]);
  }
  return out;
}

double countConstrainedRearrangements(SwapEngine &e, const SwapSettings &st) {
  // Every move of the kind within the reconnection limit, made on a copy; each distinct new
  // tree that keeps the constraint counts once (the counts without one count distinct trees).
  const SwapTopology &t = e.tree;
  preorder(t, e.order);
  // The constraint's records refuse a move before its tree is made (the same tree, however
  // often it comes, is refused each time); without them each new tree is tested whole.
  SwapConstraintScope constraintRecords(e, &st);
  if (e.constraint.on) swapConstraintFullPass(e.constraint, t, e.order);
  const bool tested = e.constraint.on;
  const int32_t limit = st.kind == kSwapNni ? 1 : st.reconLimit > 0 ? st.reconLimit : INT32_MAX;
  std::set<std::vector<uint64_t>> seen{topologyKey(t, e.ntax)};
  double count = 0;
  const size_t nodes = t.parent.size();
  for (int32_t s : e.order) {
    const int32_t p = t.parent[s];
    // Rerooting points of s's subtree: s itself 0, a node at depth d >= 2 below it d - 1.
    std::vector<std::pair<int32_t, int32_t>> roots{{s, 0}}, walk;
    if (t.kids[2 * s] >= 0) walk = {{t.kids[2 * s], 1}, {t.kids[2 * s + 1], 1}};
    while (!walk.empty()) {
      auto [x, depth] = walk.back();
      walk.pop_back();
      if (depth - 1 > limit) continue;
      if (depth >= 2) roots.push_back({x, depth - 1});
      if (t.kids[2 * x] >= 0) walk.push_back({t.kids[2 * x], depth + 1}), walk.push_back({t.kids[2 * x + 1], depth + 1});
    }
    if (tested) clipSwapConstraint(e.constraint, t, s);
    if (s == t.top) {
      // The rest is the holder alone: the tree rerooted.
      for (auto [x, dx] : roots) {
        if (!allowed(st.kind, dx, 0, st.reconLimit)) continue;
        if (tested && !regraftKeepsConstraint(e.constraint, t, x, t.holder)) continue;
        SwapTopology copy = t;
        rerootSubtree(copy, s, x);
        if (seen.insert(topologyKey(copy, e.ntax)).second && (tested || satisfiesConstraint(copy, e.ntax, st)))
          count += 1;
      }
      continue;
    }
    // The rest with s and its parent taken out; distances between its branches from q's.
    SwapTopology rest = t;
    const int32_t q = otherKid(rest, p, s);
    relink(rest, rest.parent[p], p, q);
    std::vector<int32_t> dy(nodes, -1), queue{q};
    dy[static_cast<size_t>(q)] = 0;
    for (size_t i = 0; i < queue.size(); i++) {
      const int32_t y = queue[i];
      int32_t nbr[4], k = 0;
      if (rest.kids[2 * y] >= 0) nbr[k++] = rest.kids[2 * y], nbr[k++] = rest.kids[2 * y + 1];
      const int32_t z = rest.parent[y];
      if (z != rest.holder) nbr[k++] = otherKid(rest, z, y), nbr[k++] = z;
      for (int j = 0; j < k; j++)
        if (dy[static_cast<size_t>(nbr[j])] < 0) {
          dy[static_cast<size_t>(nbr[j])] = dy[static_cast<size_t>(y)] + 1;
          queue.push_back(nbr[j]);
        }
    }
    for (size_t y = 0; y < nodes; y++) {
      if (dy[y] < 0 || dy[y] > limit) continue;
      for (auto [x, dx] : roots) {
        if (!allowed(st.kind, dx, dy[y], st.reconLimit)) continue;
        if (tested && !regraftKeepsConstraint(e.constraint, t, x, static_cast<int32_t>(y))) continue;
        SwapTopology copy = t;
        applyMove(copy, s, x, static_cast<int32_t>(y));
        if (seen.insert(topologyKey(copy, e.ntax)).second && (tested || satisfiesConstraint(copy, e.ntax, st)))
          count += 1;
      }
    }
  }
  return count;
}
