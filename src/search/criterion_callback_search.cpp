// Searching by whole-tree scores from a criterion callback: the distance criterion's fit, and
// threshold parsimony and implied weights, whose step costs depend on a character's other
// steps so the incremental Fitch lengths cannot rank trees by them.
#include "search/criterion_callback_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/tree_length.h"
#include "search/clip_order.h"
#include "search/criterion.h"
#include "search/kept_trees.h"
#include "search/search_options.h"
#include "search/swap_constraint_records.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

void replaceNeighbour(UnrootedTopology &t, int32_t node, int32_t from, int32_t to) {
  for (int32_t &x : t.adj[static_cast<size_t>(node)])
    if (x == from) {
      x = to;
      return;
    }
}

// Puts the free node w on the branch x-y, joined also to z (z may be -1 to fill later).
void insertOnBranch(UnrootedTopology &t, int32_t w, int32_t x, int32_t y, int32_t z) {
  replaceNeighbour(t, x, y, w);
  replaceNeighbour(t, y, x, w);
  t.adj[static_cast<size_t>(w)] = {x, y, z};
}

// A branch near-far at a distance from a starting branch.
struct Branch {
  int32_t near, far;
  int32_t distance;
};

// The branches reachable from start without passing through blocked, each once, found as
// (near, far) pairs, with their distance from the branch start-other (0): a branch's distance
// is one more than the branch above it. other is start's neighbour across that branch. Only
// those up to within distances; *beyond, when given, says whether some lie further. Written
// into store from its start (grown to hold every branch, never shrunk), returning how many:
// the enumerator collects branches for every clip of every tree it swaps.
size_t collectBranchesInto(const UnrootedTopology &t, int32_t start, int32_t other, int32_t blocked,
                           std::vector<Branch> &store, int32_t within = INT32_MAX, bool *beyond = nullptr) {
  struct Step {
    int32_t v, from, depth;
  };
  // Each directed branch is reached at most once, and each is put on the stack at most once.
  const size_t most = t.adj.size() * 3 + 1;
  thread_local std::vector<Step> stackStore;
  if (stackStore.size() < most) stackStore.resize(most);
  if (store.size() < most) store.resize(most);
  Step *stack = stackStore.data();
  Branch *out = store.data();
  size_t top = 0, count = 0;
  bool further = false;
  stack[top++] = Step{start, -1, 0};
  while (top) {
    const Step s = stack[--top];
    const std::array<int32_t, 3> &row = t.adj[static_cast<size_t>(s.v)];
    for (int32_t w : row)
      if (w >= 0 && w != s.from && w != blocked) {
        const int32_t d = s.v == start && w == other ? 0 : s.depth + 1;
        if (d > within) {
          further = true;
          continue;
        }
        out[count++] = Branch{s.v, w, d};
        // The branches beyond one at the last distance are only looked for, not followed.
        if (d < within) {
          stack[top++] = Step{w, s.v, d};
        } else if (beyond && !further) {
          for (int32_t x : t.adj[static_cast<size_t>(w)])
            if (x >= 0 && x != s.v && x != blocked) further = true;
        }
      }
  }
  if (beyond) *beyond = further;
  return count;
}

// The same as a vector of exactly those branches.
void collectBranches(const UnrootedTopology &t, int32_t start, int32_t other, int32_t blocked, std::vector<Branch> &out,
                     int32_t within = INT32_MAX, bool *beyond = nullptr) {
  out.resize(collectBranchesInto(t, start, other, blocked, out, within, beyond));
}

// Branches collected by collectBranchesInto: the first count of store.
struct BranchList {
  std::vector<Branch> store;
  size_t count = 0;
  const Branch *begin() const { return store.data(); }
  const Branch *end() const { return store.data() + count; }
  size_t size() const { return count; }
};

// The topology hung from tip hung (a tip of the tree: a partial tree may lack taxon 0).
SwapTopology toTopology(const UnrootedTopology &t, uint32_t ntax, int32_t hung = 0) {
  SwapTopology s;
  const size_t nodes = t.adj.size();
  s.parent.assign(nodes, -1);
  s.kids.assign(2 * nodes, -1);
  s.holder = hung;
  s.top = t.adj[static_cast<size_t>(hung)][0];
  s.parent[static_cast<size_t>(s.top)] = hung;
  std::vector<int32_t> stack{s.top};
  while (!stack.empty()) {
    int32_t v = stack.back();
    stack.pop_back();
    if (static_cast<uint32_t>(v) < ntax) continue;
    int k = 0;
    for (int32_t w : t.adj[static_cast<size_t>(v)])
      if (w >= 0 && w != s.parent[static_cast<size_t>(v)]) {
        s.kids[2 * static_cast<size_t>(v) + static_cast<size_t>(k++)] = w;
        s.parent[static_cast<size_t>(w)] = v;
        stack.push_back(w);
      }
  }
  return s;
}

// The tree of a topology; internal nodes are renumbered n, n + 1, ... in slot order, as a
// topology made from a tree in memory may leave a slot unused.
UnrootedTopology fromTopology(const SwapTopology &s, uint32_t ntax) {
  const size_t slots = s.parent.size();
  std::vector<int32_t> id(slots, -1);
  auto next = static_cast<int32_t>(ntax);
  for (size_t v = 0; v < slots; v++) {
    const bool used = v < ntax || s.parent[v] >= 0 || static_cast<int32_t>(v) == s.holder;
    if (!used) continue;
    id[v] = v < ntax ? static_cast<int32_t>(v) : next++;
  }
  UnrootedTopology t;
  t.adj.assign(static_cast<size_t>(next), {-1, -1, -1});
  auto add = [&](int32_t a, int32_t b) {
    for (int32_t &x : t.adj[static_cast<size_t>(a)])
      if (x < 0) {
        x = b;
        return;
      }
  };
  for (size_t v = 0; v < slots; v++) {
    const int32_t p = s.parent[v];
    if (p < 0 || id[v] < 0 || id[static_cast<size_t>(p)] < 0) continue;
    add(id[v], id[static_cast<size_t>(p)]);
    add(id[static_cast<size_t>(p)], id[v]);
  }
  return t;
}

// The score of the (possibly partial) tree hanging from tip `tip`: rooted on its branch, in
// postorder, nodes renumbered after the taxa.
double scoreUnrootedTopology(DataSet *ds, const UnrootedTopology &t, uint32_t ntax, int32_t tip) {
  std::vector<uint32_t> children;
  std::vector<uint32_t> index(t.adj.size(), UINT32_MAX);
  uint32_t next = ntax;
  // Iterative postorder from the tip's neighbour.
  struct Frame {
    int32_t v, from;
    int stage;
  };
  const int32_t top = t.adj[static_cast<size_t>(tip)][0];
  std::vector<Frame> stack{{top, tip, 0}};
  while (!stack.empty()) {
    Frame &f = stack.back();
    const auto v = static_cast<size_t>(f.v);
    if (static_cast<uint32_t>(f.v) < ntax) {
      index[v] = static_cast<uint32_t>(f.v);
      stack.pop_back();
      continue;
    }
    if (f.stage == 0) {
      // f is not used past the first push: the stack may move.
      f.stage = 1;
      const int32_t from = f.from, self = f.v;
      for (int32_t w : t.adj[v])
        if (w >= 0 && w != from) stack.push_back({w, self, 0});
      continue;
    }
    for (int32_t w : t.adj[v])
      if (w >= 0 && w != f.from) children.push_back(index[static_cast<size_t>(w)]);
    index[v] = next++;
    stack.pop_back();
  }
  children.push_back(index[static_cast<size_t>(top)]);
  children.push_back(static_cast<uint32_t>(tip));
  FitchTree tree;
  tree.tipCount = ntax;
  tree.internalCount = next - ntax + 1;
  tree.children = children.data();
  return computeParsimonyScore(ds, tree);
}

// The weighted parsimony scorer's callback: the data set is the context.
double scoreWeightedCallback(void *context, const UnrootedTopology &t, uint32_t ntax, int32_t hung, double) {
  return scoreUnrootedTopology(static_cast<DataSet *>(context), t, ntax, hung);
}

// A stop asked for between candidates: an interrupt the user confirms, the time or the
// rearrangement limit.
// The rearrangement limit reached (the one stop a move ruled out by its bound is checked for).
inline bool rearrangementLimitReached(SwapEngine &e, const SwapSettings &st) {
  if (st.rearrLimit > 0 && e.rearrangements >= st.rearrLimit) {
    e.limitHit = true;
    e.limitKind = 4;
    return true;
  }
  return false;
}

inline bool stopNow(SwapEngine &e, const SwapSettings &st) {
  if (st.stopRequested && st.stopRequested(st.context)) {
    e.limitHit = true;
    e.limitKind = 2;
    return true;
  }
  if (isCpuDeadlinePassed(st.deadline)) {
    e.limitHit = true;
    e.limitKind = 3;
    return true;
  }
  return rearrangementLimitReached(e, st);
}

// Whether a tree (or a partial tree, hung from one of its tips) may be kept under the enforced
// constraint of the settings: every group kept or, converse, not all of them. True without one.
bool keepsConstraint(const UnrootedTopology &t, uint32_t ntax, int32_t hung, const SwapSettings &st) {
  return !st.groups || satisfiesConstraint(toTopology(t, ntax, hung), ntax, st);
}

// An enforced positive constraint on the partial trees of stepwise addition and of the exact
// searches: the records of each partial tree decide every insertion by the join test of the
// taxon with the branch, as in the parsimony engine. Without the records (memory) each
// candidate tree is tested whole.
class InsertionConstraint {
 public:
  InsertionConstraint(const SwapSettings *st, uint32_t ntax)
      : settings(st), n(ntax), positive(st && st->groups && !st->converse) {
    on = positive && beginSwapConstraint(state, *st, ntax, -1, 2 * ntax - 2);
  }
  ~InsertionConstraint() { endSwapConstraint(state); }
  InsertionConstraint(const InsertionConstraint &) = delete;
  InsertionConstraint &operator=(const InsertionConstraint &) = delete;

  // Makes the records of t hung from tip hung (before its insertions are tested).
  void recordsOf(const UnrootedTopology &t, int32_t hung) {
    if (!on) return;
    top = toTopology(t, n, hung);
    order.assign(1, top.top);
    for (size_t k = 0; k < order.size(); k++) {
      const auto v = static_cast<size_t>(order[k]);
      if (top.kids[2 * v] >= 0) {
        order.push_back(top.kids[2 * v]);
        order.push_back(top.kids[2 * v + 1]);
      }
    }
    swapConstraintFullPass(state, top, order);
  }
  // Whether a positive constraint is enforced, and whether its records decide the insertions
  // (otherwise each candidate is tested whole).
  bool enforced() const { return positive; }
  bool byRecords() const { return on; }
  // Whether taxon joined to branch e of the tree of the last records keeps the constraint;
  // candidate is that tree with the taxon in place (tested whole without records).
  bool keeps(int32_t taxon, const Branch &e, const UnrootedTopology &candidate, int32_t hung) {
    if (!positive) return true;
    if (!on) return keepsConstraint(candidate, n, hung, *settings);
    const int32_t y = top.parent[static_cast<size_t>(e.far)] == e.near ? e.far : e.near;
    return insertionKeepsConstraint(state, static_cast<uint32_t>(taxon), y);
  }

 private:
  const SwapSettings *settings;
  uint32_t n;
  bool positive, on = false;
  SwapConstraintState state;
  SwapTopology top;
  std::vector<int32_t> order;
};

// The largest reconnection distance a pass tries: reconLimit, or n - 1 without one (or above it).
int32_t reconnectionLimit(int32_t reconLimit, uint32_t ntax) {
  const auto most = static_cast<int32_t>(ntax) - 1;
  return reconLimit <= 0 || reconLimit > most ? most : reconLimit;
}

// A rearranged tree, made only when asked for: one made already, or a move (SwapMove) made
// from the tree with the subtree clipped (source: rooted as it was; or the subtree opened at
// its root, which the move's rooting rejoins) into scratch.
class CandidateTree {
 public:
  explicit CandidateTree(const UnrootedTopology &made) : tree_(&made) {}
  // A tree made already that is also the move of the source (for bounds from the source's sums).
  CandidateTree(const UnrootedTopology &made, const SwapMove &move) : tree_(&made), move_(&move) {}
  CandidateTree(const UnrootedTopology &source, const SwapMove &move, UnrootedTopology &scratch)
      : source_(&source), move_(&move), scratch_(&scratch) {}
  const SwapMove *move() const { return move_; }
  const UnrootedTopology &tree() const {
    if (!tree_) {
      scratch_->adj = source_->adj;
      if (move_->rootNear >= 0) insertOnBranch(*scratch_, move_->moved, move_->rootNear, move_->rootFar, move_->joint);
      insertOnBranch(*scratch_, move_->joint, move_->near, move_->far, move_->moved);
      tree_ = scratch_;
    }
    return *tree_;
  }

 private:
  mutable const UnrootedTopology *tree_ = nullptr;
  const UnrootedTopology *source_ = nullptr;
  const SwapMove *move_ = nullptr;
  UnrootedTopology *scratch_ = nullptr;
};

// The visitor of one clip's moves (as forEachRearrangement hands them) that hands each to visit.
template <typename Visit>
auto eachMove(Visit &visit) {
  return [&visit](const SwapMove *moves, size_t count, const UnrootedTopology &base, const UnrootedTopology &open,
                  UnrootedTopology &scratch, int32_t distance) {
    for (size_t k = 0; k < count; k++)
      if (!visit(CandidateTree(moves[k].rootNear < 0 ? base : open, moves[k], scratch), distance)) return false;
    return true;
  };
}

// The tree hung from tip hung: each node's neighbour toward hung (hung's own -1) and the
// lowest taxon on each node's far side, by which its children are ordered.
struct HungTree {
  std::vector<int32_t> parent, lowest;
  int32_t hung = 0, top = -1;

  HungTree(const UnrootedTopology &t, uint32_t ntax, int32_t from) : hung(from) {
    parent.assign(t.adj.size(), -1);
    lowest.assign(t.adj.size(), INT32_MAX);
    top = t.adj[static_cast<size_t>(hung)][0];
    std::vector<int32_t> order{hung};
    for (size_t k = 0; k < order.size(); k++) {
      const int32_t v = order[k];
      for (int32_t w : t.adj[static_cast<size_t>(v)])
        if (w >= 0 && w != parent[static_cast<size_t>(v)]) {
          parent[static_cast<size_t>(w)] = v;
          order.push_back(w);
        }
    }
    for (size_t k = order.size(); k-- > 0;) {
      const auto v = static_cast<size_t>(order[k]);
      if (v < ntax) lowest[v] = static_cast<int32_t>(v);
      if (parent[v] >= 0)
        lowest[static_cast<size_t>(parent[v])] = std::min(lowest[static_cast<size_t>(parent[v])], lowest[v]);
    }
  }
  // v's children, the one of the lowest taxon first (none for a tip).
  int children(const UnrootedTopology &t, int32_t v, int32_t out[2]) const {
    int count = 0;
    for (int32_t w : t.adj[static_cast<size_t>(v)])
      if (w >= 0 && w != parent[static_cast<size_t>(v)]) out[count++] = w;
    if (count == 2 && lowest[static_cast<size_t>(out[1])] < lowest[static_cast<size_t>(out[0])]) std::swap(out[0], out[1]);
    return count;
  }
};

// The order in which a pass clips the nodes of t (every node but hung): with no start node
// (start < 0) in preorder; otherwise start first, then the others by their path distance from
// it, among equals the last found first.
void clipOrder(const UnrootedTopology &t, const HungTree &h, int32_t start, std::vector<int32_t> &out) {
  std::vector<uint8_t> seen;
  hungTreeClipOrder(
      h.top, h.hung, start, t.adj.size(), [&](int32_t v) { return h.parent[static_cast<size_t>(v)]; },
      [&](int32_t v, int32_t kids[2]) { return h.children(t, v, kids); }, out, seen);
}

// Every rearrangement of t of the kind whose reconnection distance lies in [low, high], handed
// to visit (as a CandidateTree) with that distance; visit returns false to stop the
// enumeration. The tree hangs from tip hung and each node but hung is clipped once, in the
// clip order from start (see clipOrder), from its parent: the subtree joins a branch of the
// rest at a distance from the place it was clipped from (that place 0), rerooted (TBR; SPR
// only where it goes back to that place) on a branch at a distance from its own root's
// children's (the children themselves are no new rooting). The node below hung leaves hung
// alone as the rest: its clip moves hung, to a branch at a distance from that node's children.
// A move whose tree another clip gives is left to that one, so that every tree one move away
// comes once. Per clip and distance the moves come by increasing rooting distance. NNI moves
// have distance 1. *farthest receives the largest distance of any rearrangement when none
// lies past high, and else one past high (the branches further away are not followed).
// With one distance (low == high), the moves of one clip are handed to visitMoves together,
// with the trees they are made from (base, open) and the scratch tree to make them in; it
// returns false to stop the enumeration.
template <typename Visit, typename VisitMoves>
void forEachRearrangement(const UnrootedTopology &t, uint32_t ntax, int kind, int32_t low, int32_t high,
                          int32_t *farthest, Visit visit, VisitMoves visitMoves, int32_t hung = 0,
                          int32_t start = -1) {
  *farthest = kind == kSwapNni ? 1 : 0;
  if (kind == kSwapNni) {
    if (low > 1 || high < 1) return;
    high = 1;
  }
  const HungTree h(t, ntax, hung);
  std::vector<int32_t> clips;
  clipOrder(t, h, start, clips);
  BranchList rest, sub;
  std::vector<Branch> grouped;
  std::vector<uint32_t> byDistance, fill;
  UnrootedTopology base, open, scratch;
  // The subtree's rootings: as it is (distance 0), or on each of its other branches.
  struct Rooting {
    int32_t near, far, distance;
  };
  std::vector<Rooting> rootings;
  std::vector<SwapMove> moves;
  // The neighbours changed in base and open for the clip: (tree, node, neighbour it had).
  struct Edit {
    UnrootedTopology *tree;
    int32_t node, from, to;
  };
  std::vector<Edit> edits;
  auto clipEdit = [&](UnrootedTopology &tree, int32_t node, int32_t from, int32_t to) {
    replaceNeighbour(tree, node, from, to);
    edits.push_back({&tree, node, from, to});
  };
  auto undoClip = [&] {
    for (size_t k = edits.size(); k-- > 0;) replaceNeighbour(*edits[k].tree, edits[k].node, edits[k].to, edits[k].from);
    edits.clear();
  };
  for (const int32_t c : clips) {
    // The clip: v's subtree leaves the joint u, whose other neighbours a and b join.
    const bool whole = c == h.top;
    const int32_t v = whole ? hung : c, u = whole ? c : h.parent[static_cast<size_t>(c)];
    int32_t kids[2] = {-1, -1};
    h.children(t, u, kids);
    int32_t a = kids[0], b = kids[1];  // the node below hung: its children
    if (!whole) {
      a = kids[0] == c ? kids[1] : kids[0];  // c's sibling
      b = h.parent[static_cast<size_t>(u)];
    }
    const int32_t grand = whole ? -1 : h.parent[static_cast<size_t>(b)];
    undoClip();
    if (base.adj.empty()) base.adj = open.adj = t.adj;
    clipEdit(base, a, u, b);
    clipEdit(base, b, u, a);
    bool restBeyond = false, subBeyond = false;
    rest.count = collectBranchesInto(base, a, b, u, rest.store, high, &restBeyond);
    int32_t restFarthest = restBeyond ? high + 1 : 0;
    for (const Branch &e : rest) restFarthest = std::max(restFarthest, e.distance);
    rootings.assign(1, Rooting{-1, -1, 0});
    int32_t subFarthest = 0;
    if (kind != kSwapNni && !whole && static_cast<uint32_t>(v) >= ntax) {
      int32_t c1 = -1, c2 = -1;
      for (int32_t w : base.adj[static_cast<size_t>(v)])
        if (w != u) (c1 < 0 ? c1 : c2) = w;
      clipEdit(open, a, u, b);
      clipEdit(open, b, u, a);
      clipEdit(open, c1, v, c2);
      clipEdit(open, c2, v, c1);
      sub.count = collectBranchesInto(open, c1, c2, v, sub.store, high, &subBeyond);
      subFarthest = subBeyond ? high + 1 : 0;
      for (const Branch &e : sub) {
        if (e.distance == 0) continue;  // the subtree's own rooting
        subFarthest = std::max(subFarthest, e.distance);
        rootings.push_back({e.near, e.far, e.distance});
      }
      std::stable_sort(rootings.begin(), rootings.end(),
                       [](const Rooting &x, const Rooting &y) { return x.distance < y.distance; });
    }
    *farthest = std::max(*farthest, kind == kSwapTbr ? subFarthest + restFarthest : std::max(subFarthest, restFarthest));
    // Whether the move of the rooting at distance k to branch e is one that another clip gives.
    auto leftToAnother = [&](int32_t k, const Branch &e) {
      if (whole) return e.distance == 1;  // hung beside a grandchild of the node below it
      if (k == 1) return e.distance == 0;  // rerooted at a grandchild, back in place
      // Beside a child of the sibling, or above the parent's parent.
      return k == 0 && e.distance == 1 && (e.near == a || (e.near == b && e.far == grand));
    };
    // The rest's branches grouped by distance (a stable counting sort: each distance's in the
    // order found).
    byDistance.assign(size_t(high) + 2, 0);
    for (const Branch &e : rest) byDistance[size_t(e.distance) + 1]++;
    for (size_t d = 1; d < byDistance.size(); d++) byDistance[d] += byDistance[d - 1];
    grouped.resize(rest.size());
    fill.assign(byDistance.begin(), byDistance.end() - 1);
    for (const Branch &e : rest) grouped[fill[size_t(e.distance)]++] = e;
    size_t count = 0;  // moves only grows: its first count entries are this clip's
    for (int32_t j = low; j <= high; j++)
      for (const Rooting &r : rootings) {
        const int32_t left = j - r.distance;
        if (left < 0) break;
        if (kind != kSwapTbr && r.distance != 0 && left != 0) continue;
        const uint32_t first = byDistance[size_t(left)], last = byDistance[size_t(left) + 1];
        for (uint32_t k = first; k < last; k++) {
          const Branch &e = grouped[k];
          if (leftToAnother(r.distance, e)) continue;
          const SwapMove move{u, v, r.near, r.far, e.near, e.far, high};
          if (low == high) {
            if (moves.size() <= count) moves.resize(count + 1);
            moves[count++] = move;
          } else if (!visit(CandidateTree(r.near < 0 ? base : open, move, scratch), j)) {
            return;
          }
        }
      }
    if (count && !visitMoves(moves.data(), count, base, open, scratch, high)) return;
  }
}

} // namespace

bool isWeightedParsimonyScore() { return parsimonyOptions.threshold != 0 || parsimonyOptions.goloboff != 0; }

CriterionScorer weightedParsimonyScorer(DataSet *dataSet) { return {scoreWeightedCallback, dataSet}; }

double scoreTopologyByCallback(const CriterionScorer &scorer, const SwapTopology &topology, uint32_t ntax) {
  return scorer.score(scorer.context, fromTopology(topology, ntax), ntax, topology.holder, 1e37);
}

namespace {

// Builds the tree of t hanging from topology node `from` (not itself linked) under the tree
// node holder: children in slot order, node(v) the tree node of topology node v, tips those
// numbered below taxa. Then the tree's root, tip count, flags (rooted as asked; resolved when
// all taxa are in it), traversal and descendant sets.
template <typename NodeOf>
void linkTopologyTree(const UnrootedTopology &t, uint32_t taxa, int32_t from, TreeNode *holder, bool rooted,
                      uint32_t tips, NodeOf node, Tree *tree) {
  struct Step {
    int32_t v, from;
  };
  std::vector<Step> stack{{t.adj[static_cast<size_t>(from)][0], from}};
  appendChild(holder, node(stack.back().v));
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    if (static_cast<uint32_t>(s.v) < taxa) {
      tips++;
      continue;
    }
    // Children in slot order, pushed so that the first is visited first.
    for (int32_t w : t.adj[static_cast<size_t>(s.v)])
      if (w >= 0 && w != s.from) appendChild(node(s.v), node(w));
    for (int k = 2; k >= 0; k--) {
      const int32_t w = t.adj[static_cast<size_t>(s.v)][static_cast<size_t>(k)];
      if (w >= 0 && w != s.from) stack.push_back({w, s.v});
    }
  }
  finishLinkedTree(tree, holder, tips, taxa, rooted);
}

} // namespace

void unrootedTopologyToTree(const UnrootedTopology &t, uint32_t ntax, int32_t hung, Tree *tree) {
  resetTree(tree, ntax);
  auto node = [&](int32_t v) { return &tree->nodes[static_cast<size_t>(v) + 1]; };
  // The holder is a tip of the tree itself.
  linkTopologyTree(t, ntax, hung, node(hung), false, 1, node, tree);
}

void markedRootTopologyToTree(const UnrootedTopology &t, uint32_t ntax, Tree *tree) {
  const uint32_t taxa = ntax - 1;
  const auto marker = static_cast<int32_t>(taxa);
  resetTree(tree, taxa);
  // Taxa at their own slots past the basal node, inner nodes (numbered past the marker) at theirs.
  auto node = [&](int32_t v) { return &tree->nodes[static_cast<size_t>(v < marker ? v + 1 : v)]; };
  linkTopologyTree(t, taxa, marker, &tree->nodes[0], true, 0, node, tree);
}

void addRootMarkerToBackbone(std::vector<uint64_t> &backboneTaxa, uint32_t marker) {
  if (backboneTaxa.size() <= marker / 64) backboneTaxa.resize(marker / 64 + 1, 0);
  backboneTaxa[marker / 64] |= uint64_t(1) << (marker % 64);
}

double buildCallbackStepwiseTree(SwapEngine &engine, const CriterionScorer &scorer, const std::vector<uint32_t> &order,
                                 const SwapSettings &settings, int pick) {
  const uint32_t n = engine.ntax;
  UnrootedTopology t;
  t.adj.assign(2 * size_t(n) - 2, {-1, -1, -1});
  // The first three taxa about the first internal node.
  const auto first = static_cast<int32_t>(n);
  t.adj[size_t(first)] = {static_cast<int32_t>(order[0]), static_cast<int32_t>(order[1]), static_cast<int32_t>(order[2])};
  for (int i = 0; i < 3; i++) t.adj[order[size_t(i)]][0] = first;
  int32_t nextNode = first + 1;
  std::vector<uint32_t> waiting(order.begin() + 3, order.end());
  std::vector<Branch> branches;
  const auto hung = static_cast<int32_t>(order[0]);
  // The best branch for a taxon and the score it gives; the best so far bounds the scorer.
  // A positive constraint (restricted to the taxa placed) rules branches out; a converse one
  // is left to the swapping.
  InsertionConstraint constraint(&settings, n);
  auto bestPlace = [&](int32_t taxon, Branch &where) {
    double best = 1e37;
    where = branches[0];
    if (pick == 0 && scorer.chooseInsertion) {
      // One approximate score per allowed branch; the tree is scored whole at the end.
      std::vector<std::array<int32_t, 2>> allowed;
      std::vector<size_t> at;
      for (size_t k = 0; k < branches.size(); k++) {
        const Branch &e = branches[k];
        if (constraint.enforced()) {
          UnrootedTopology c = t;
          insertOnBranch(c, nextNode, e.near, e.far, taxon);
          c.adj[size_t(taxon)][0] = nextNode;
          if (!constraint.keeps(taxon, e, c, hung)) continue;
        }
        allowed.push_back({e.near, e.far});
        at.push_back(k);
      }
      const int32_t k = allowed.empty() ? -1 : scorer.chooseInsertion(scorer.context, t, n, hung, taxon, nextNode, allowed);
      if (k >= 0) where = branches[at[size_t(k)]];
      return k >= 0 ? 0.0 : 1e37;
    }
    for (const Branch &e : branches) {
      UnrootedTopology c = t;
      insertOnBranch(c, nextNode, e.near, e.far, taxon);
      c.adj[size_t(taxon)][0] = nextNode;
      if (!constraint.keeps(taxon, e, c, hung)) continue;
      const double s = scorer.score(scorer.context, c, n, hung, best);
      if (compareScores(s, best) < 0) {
        best = s;
        where = e;
      }
    }
    return best;
  };
  auto endInsertions = [&] {
    if (scorer.endInsertions) scorer.endInsertions(scorer.context);
  };
  for (uint32_t placed = 3; !waiting.empty(); placed++) {
    if (settings.stopRequested && settings.stopRequested(settings.context)) {
      endInsertions();
      engine.taxaPlaced = 0;
      engine.limitHit = true;
      engine.limitKind = 2;
      return 1e37;
    }
    engine.taxaPlaced = placed;
    if (settings.poll) settings.poll(settings.context);
    collectBranches(t, hung, -1, -1, branches);
    constraint.recordsOf(t, hung);
    size_t chosen = 0;
    Branch where{};
    if (pick == 0) {
      bestPlace(static_cast<int32_t>(waiting[0]), where);
    } else {
      // Closest: the taxon whose best place scores best; furthest: the one whose best place
      // scores worst (the first such in the order).
      double chosenScore = 0;
      for (size_t w = 0; w < waiting.size(); w++) {
        Branch at{};
        const double s = bestPlace(static_cast<int32_t>(waiting[w]), at);
        const int cmp = compareScores(s, chosenScore);
        if (w == 0 || (pick == 1 ? cmp < 0 : cmp > 0)) {
          chosen = w;
          chosenScore = s;
          where = at;
        }
      }
    }
    const auto taxon = static_cast<int32_t>(waiting[chosen]);
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(chosen));
    insertOnBranch(t, nextNode, where.near, where.far, taxon);
    t.adj[size_t(taxon)][0] = nextNode;
    nextNode++;
  }
  endInsertions();
  engine.taxaPlaced = 0;
  engine.tree = toTopology(t, n);
  return scorer.score(scorer.context, t, n, 0, 1e37);
}

double buildCallbackRandomTree(SwapEngine &engine, const CriterionScorer &scorer, const std::vector<uint32_t> &order,
                               RandomGenerator *rng) {
  const uint32_t n = engine.ntax;
  UnrootedTopology t;
  t.adj.assign(2 * size_t(n) - 2, {-1, -1, -1});
  const auto first = static_cast<int32_t>(n);
  t.adj[size_t(first)] = {static_cast<int32_t>(order[0]), static_cast<int32_t>(order[1]), static_cast<int32_t>(order[2])};
  for (size_t i = 0; i < 3; i++) t.adj[order[i]][0] = first;
  std::vector<Branch> branches;
  for (size_t i = 3; i < order.size(); i++) {
    collectBranches(t, static_cast<int32_t>(order[0]), -1, -1, branches);
    const Branch &e = branches[randomInteger(rng, static_cast<uint32_t>(branches.size()))];
    const auto node = static_cast<int32_t>(n + i - 2), taxon = static_cast<int32_t>(order[i]);
    insertOnBranch(t, node, e.near, e.far, taxon);
    t.adj[static_cast<size_t>(taxon)][0] = node;
  }
  engine.tree = toTopology(t, n);
  return scorer.score(scorer.context, t, n, 0, 1e37);
}

void buildCallbackHeldStepwiseTrees(SwapEngine &engine, const CriterionScorer &scorer, const std::vector<uint32_t> &order,
                                    uint32_t hold, const SwapSettings &settings, std::vector<SwapTopology> &trees,
                                    std::vector<double> &lengths) {
  const uint32_t n = engine.ntax;
  trees.clear();
  lengths.clear();
  UnrootedTopology start;
  start.adj.assign(2 * size_t(n) - 2, {-1, -1, -1});
  const auto first = static_cast<int32_t>(n);
  start.adj[size_t(first)] = {static_cast<int32_t>(order[0]), static_cast<int32_t>(order[1]),
                              static_cast<int32_t>(order[2])};
  for (size_t i = 0; i < 3; i++) start.adj[order[i]][0] = first;
  const auto hung = static_cast<int32_t>(order[0]);
  InsertionConstraint constraint(&settings, n);
  std::vector<UnrootedTopology> held{start};
  std::vector<double> scores{0};
  std::vector<Branch> branches;
  for (size_t i = 3; i < order.size(); i++) {
    if (settings.stopRequested && settings.stopRequested(settings.context)) {
      engine.taxaPlaced = 0;
      engine.limitHit = true;
      engine.limitKind = 2;
      return;
    }
    engine.taxaPlaced = static_cast<uint32_t>(i);
    if (settings.poll) settings.poll(settings.context);
    const auto taxon = static_cast<int32_t>(order[i]), node = static_cast<int32_t>(n + i - 2);
    std::vector<UnrootedTopology> next;
    std::vector<double> nextScores;
    std::vector<std::vector<uint64_t>> keys;
    size_t worst = 0;
    for (const UnrootedTopology &h : held) {
      collectBranches(h, hung, -1, -1, branches);
      constraint.recordsOf(h, hung);
      for (const Branch &e : branches) {
        UnrootedTopology c = h;
        insertOnBranch(c, node, e.near, e.far, taxon);
        c.adj[static_cast<size_t>(taxon)][0] = node;
        if (!constraint.keeps(taxon, e, c, hung)) continue;
        const bool full = next.size() >= hold;
        const double s = scorer.score(scorer.context, c, n, hung, full ? nextScores[worst] : 1e37);
        if (!(s < 1e37) || (full && compareScores(s, nextScores[worst]) >= 0)) continue;
        std::vector<uint64_t> key = swapTopologyKey(toTopology(c, n, hung), n);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;  // held already
        if (!full) {
          next.push_back(std::move(c));
          nextScores.push_back(s);
          keys.push_back(std::move(key));
          if (next.size() == 1 || nextScores.back() > nextScores[worst]) worst = next.size() - 1;
          continue;
        }
        // The new tree takes the worst one's place; the worst is found again.
        next[worst] = std::move(c);
        nextScores[worst] = s;
        keys[worst] = std::move(key);
        worst = 0;
        for (size_t k = 1; k < nextScores.size(); k++)
          if (nextScores[k] > nextScores[worst]) worst = k;
      }
    }
    if (next.empty()) {
      // No insertion allowed: no tree.
      engine.taxaPlaced = 0;
      return;
    }
    held.swap(next);
    scores.swap(nextScores);
  }
  engine.taxaPlaced = 0;
  size_t best = 0;
  for (size_t k = 0; k < held.size(); k++) {
    trees.push_back(toTopology(held[k], n));
    lengths.push_back(scores[k]);
    if (compareScores(scores[k], scores[best]) < 0) best = k;
  }
  engine.tree = trees[best];
}

int checkCallbackSearchOptions(const char *where, unsigned followed) {
  const char *what = searchOptions.hold > 1 && !(followed & kCallbackFollowsHold)
                         ? "Holding more than one tree at each step of stepwise addition"
                     : searchOptions.keep != 0 && !(followed & kCallbackFollowsKeep) ? "Keeping trees by score ('Keep')"
                     : followed & kCallbackFollowsSwapRules ? nullptr
                     : searchOptions.nbest > 0              ? "Saving the N best trees"
                     : searchOptions.chuckScore != 0        ? "Limits on trees of a given score ('ChuckScore')"
                     : searchOptions.steepest               ? "Steepest descent"
                     : searchOptions.ecr                    ? "Contract-and-refine swapping"
                                                            : nullptr;
  if (!what) return 0;
  return printHooks.error(0, "%s %s is not available yet.", what, where);
}

namespace {

// The 15 binary resolutions of five subtrees 0-4 around two adjacent internal branches: a
// cherry, the middle subtree, a cherry. Row 0 is the tree as it stands when 0 and 1 hang from
// one end, 2 and 3 from the other and 4 from the middle.
constexpr int8_t kEcrRows[15][5] = {{0, 1, 4, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 3, 2, 4}, {0, 2, 4, 1, 3},
                                    {0, 2, 1, 3, 4}, {0, 2, 3, 1, 4}, {0, 3, 4, 1, 2}, {0, 3, 1, 2, 4},
                                    {0, 3, 2, 1, 4}, {1, 2, 0, 3, 4}, {1, 2, 3, 0, 4}, {1, 3, 0, 2, 4},
                                    {1, 3, 2, 0, 4}, {2, 3, 0, 1, 4}, {2, 3, 1, 0, 4}};

// Every double-edge contract-and-refine rearrangement of t: for each internal node v with two
// internal neighbours x and y, the 14 other resolutions of the five subtrees around the
// branches x-v and v-y, handed to visit (false stops). The same tree may come from two sites.
template <typename Visit>
bool forEachEcrRearrangement(const UnrootedTopology &t, uint32_t ntax, Visit visit) {
  const auto nodes = static_cast<int32_t>(t.adj.size());
  auto internal = [&](int32_t v) { return static_cast<uint32_t>(v) >= ntax && t.adj[static_cast<size_t>(v)][2] >= 0; };
  for (int32_t v = static_cast<int32_t>(ntax); v < nodes; v++) {
    if (!internal(v)) continue;
    const std::array<int32_t, 3> &around = t.adj[static_cast<size_t>(v)];
    for (int i = 0; i < 3; i++)
      for (int j = i + 1; j < 3; j++) {
        const int32_t x = around[static_cast<size_t>(i)], y = around[static_cast<size_t>(j)],
                      z = around[static_cast<size_t>(3 - i - j)];
        if (!internal(x) || !internal(y)) continue;
        int32_t sub[5], from[5];
        int k = 0;
        for (int32_t w : t.adj[static_cast<size_t>(x)])
          if (w != v) sub[k] = w, from[k++] = x;
        for (int32_t w : t.adj[static_cast<size_t>(y)])
          if (w != v) sub[k] = w, from[k++] = y;
        sub[4] = z;
        from[4] = v;
        for (int row = 1; row < 15; row++) {
          const int8_t *r = kEcrRows[row];
          UnrootedTopology c = t;
          c.adj[static_cast<size_t>(x)] = {sub[r[0]], sub[r[1]], v};
          c.adj[static_cast<size_t>(v)] = {x, sub[r[2]], y};
          c.adj[static_cast<size_t>(y)] = {sub[r[3]], sub[r[4]], v};
          const int32_t to[5] = {x, x, v, y, y};
          for (int m = 0; m < 5; m++) replaceNeighbour(c, sub[r[m]], from[r[m]], to[m]);
          if (!visit(c)) return false;
        }
      }
  }
  return true;
}

// Moves the subtree s, hanging from the inner node q, onto the branch a-b: q's other two
// neighbours are joined and q is put on a-b.
void moveSubtree(UnrootedTopology &t, int32_t s, int32_t q, int32_t a, int32_t b) {
  int32_t other[2], k = 0;
  for (int32_t w : t.adj[static_cast<size_t>(q)])
    if (w != s) other[k++] = w;
  replaceNeighbour(t, other[0], q, other[1]);
  replaceNeighbour(t, other[1], q, other[0]);
  insertOnBranch(t, q, a, b, s);
}

// The second phase of contract-and-refine swapping, from t seen hung from taxon 0: each node x
// whose grandparent is not the holder is moved onto its uncle's branch (one SPR step), and
// from there an NNI climb runs (each subtree onto a child of its sibling), leaving out the
// moves of x, its sibling, parent, grandparent and the parent's sibling, which give trees of
// the first phase. visit(tree) returns false to end the pass; moveTo() then says whether the
// tree is a better one to climb on from. False when the pass ended.
template <typename Visit, typename MoveTo>
bool ecrClimbs(const UnrootedTopology &t, uint32_t ntax, Visit visit, MoveTo moveTo) {
  const SwapTopology rooted = toTopology(t, ntax);
  std::vector<int32_t> order;
  for (std::vector<int32_t> stack{rooted.top}; !stack.empty();) {
    const int32_t v = stack.back();
    stack.pop_back();
    order.push_back(v);
    for (int k = 1; k >= 0; k--)
      if (rooted.kids[2 * static_cast<size_t>(v) + static_cast<size_t>(k)] >= 0)
        stack.push_back(rooted.kids[2 * static_cast<size_t>(v) + static_cast<size_t>(k)]);
  }
  auto otherKid = [](const SwapTopology &r, int32_t parent, int32_t kid) {
    const int32_t a = r.kids[2 * static_cast<size_t>(parent)];
    return a == kid ? r.kids[2 * static_cast<size_t>(parent) + 1] : a;
  };
  for (int32_t x : order) {
    const int32_t p = rooted.parent[static_cast<size_t>(x)];
    if (p == rooted.holder || rooted.parent[static_cast<size_t>(p)] == rooted.holder) continue;
    const int32_t g = rooted.parent[static_cast<size_t>(p)], uncle = otherKid(rooted, g, p);
    UnrootedTopology climb = t;
    moveSubtree(climb, x, p, uncle, g);
    SwapTopology moved = toTopology(climb, ntax);
    const int32_t q = moved.parent[static_cast<size_t>(x)], gq = moved.parent[static_cast<size_t>(q)];
    const int32_t excluded[5] = {x, otherKid(moved, q, x), q, gq == moved.holder ? -1 : otherKid(moved, gq, q), gq};
    auto isExcluded = [&](int32_t v) { return std::find(excluded, excluded + 5, v) != excluded + 5; };
    for (bool again = true; again;) {
      again = false;
      const SwapTopology now = toTopology(climb, ntax);
      for (size_t v = 0; v < now.parent.size() && !again; v++) {
        const auto sub = static_cast<int32_t>(v);
        const int32_t up = now.parent[v];
        if (up < 0 || sub == now.top || isExcluded(sub)) continue;
        const int32_t sib = otherKid(now, up, sub);
        for (int k = 0; k < 2 && !again; k++) {
          const int32_t y = now.kids[2 * static_cast<size_t>(sib) + static_cast<size_t>(k)];
          if (y < 0 || isExcluded(y)) continue;
          UnrootedTopology c = climb;
          moveSubtree(c, sub, up, y, sib);
          if (visit(c)) continue;
          if (!moveTo()) return false;
          climb = std::move(c);  // a better tree: the climb goes on from it
          again = true;
        }
      }
    }
  }
  return true;
}

} // namespace

double swapByCallbackToLocalOptimum(SwapEngine &engine, const CriterionScorer &scorer, std::vector<SwapTopology> &trees,
                                    std::vector<double> &lengths, const SwapSettings &settings, SwapOutcome &outcome) {
  const uint32_t n = engine.ntax;
  lengths.resize(trees.size(), 1e37);
  // Scores compared as the criterion compares them.
  KeptTreeKey key = swapTopologyKey;
  // A collapsed key costs a whole scoring of the tree: a tree reached again (swapping meets
  // the same neighbours of equal score from several trees) reuses the key made for it, and the
  // keys of trees that join others wait until the kept set is read (deferKeys).
  std::map<std::vector<uint64_t>, std::vector<uint64_t>> collapsedKeys;
  if (scorer.collapsedKey)
    key = [&scorer, &collapsedKeys](const SwapTopology &t, uint32_t ntax) {
      std::vector<uint64_t> &made = collapsedKeys[swapTopologyKey(t, ntax)];
      if (made.empty()) made = scorer.collapsedKey(scorer.context, t, ntax);
      return made;
    };
  KeptTreeSet kept(settings, n, 0.0, std::move(key), [](double a, double b, double) { return compareScores(a, b); },
                   0.0);
  if (scorer.collapsedKey) kept.deferKeys();
  // A start the enforced constraint rules out (under converse: one that keeps every group) is
  // swapped from as if it had no score, so that any tree it allows is better.
  bool anyAllowed = false;
  for (size_t i = 0; i < trees.size(); i++) {
    if (settings.groups && !satisfiesConstraint(trees[i], n, settings)) {
      lengths[i] = 1e37;
      continue;
    }
    anyAllowed = true;
    if (!(lengths[i] < 1e37)) lengths[i] = scoreTopologyByCallback(scorer, trees[i], n);
    if (compareScores(lengths[i], kept.best) < 0) kept.best = lengths[i];
  }
  if (trees.empty() || (anyAllowed && !(kept.best < 1e37))) {
    // No start could be scored: when the user stopped that scoring, the search was interrupted.
    if (!trees.empty() && settings.stopRequested && settings.stopRequested(settings.context)) {
      engine.limitHit = true;
      engine.limitKind = 2;
      outcome.interrupted = true;
    }
    return 1e37;
  }
  // The starting trees kept: the best only (one when equal trees are not kept) and those
  // within the keep score; under nbest the nbest best.
  std::vector<size_t> startOrder(trees.size());
  for (size_t i = 0; i < trees.size(); i++) startOrder[i] = i;
  if (settings.nbest)
    std::stable_sort(startOrder.begin(), startOrder.end(),
                     [&](size_t a, size_t b) { return compareScores(lengths[a], lengths[b]) < 0; });
  for (size_t i : startOrder) {
    const bool fits = settings.nbest ? kept.stored < settings.nbest || compareScores(lengths[i], kept.bound()) < 0
                                     : (!anyAllowed || compareScores(lengths[i], kept.best) == 0 ||
                                        kept.keepCovers(lengths[i])) &&
                                           (settings.keepEqual || kept.stored == 0);
    if (fits) kept.add(SwapTopology(trees[i]), lengths[i]);
  }
  bool stop = kept.abandon;
  if (stop) {
    outcome.abandoned = true;
    outcome.abandonedLength = kept.best;
  }
  const int32_t limit = reconnectionLimit(settings.reconLimit, n);
  size_t at = 0;
  int32_t movedNode = -1;  // the node a move to a better tree clipped, for the next pass
  while (settings.kind != kSwapNone && !stop && !engine.limitHit) {
    long current = -1;
    if (settings.nbest) {
      current = kept.nextToSwap();
    } else {
      kept.resolveDeferred();
      while (at < kept.entries.size() && kept.entries[at].removed) at++;
      current = at < kept.entries.size() ? static_cast<long>(at) : -1;
    }
    if (current < 0) break;
    if (stopNow(engine, settings)) {
      if (engine.limitKind == 2) {
        outcome.interrupted = true;
        outcome.swapRank = static_cast<long>(current + 1);
      }
      break;
    }
    if (settings.poll) settings.poll(settings.context);
    engine.keptNow = kept.stored;
    engine.toSwapNow = static_cast<uint32_t>(settings.nbest ? kept.toSwap.size() + 1 : kept.entries.size() - at);
    engine.bestNow = kept.best;
    if (settings.onSwapPass) settings.onSwapPass(settings.context, kept.entries[static_cast<size_t>(current)].t, kept.best);
    bool restart = false, steepestMoved = false;
    const UnrootedTopology tree = fromTopology(kept.entries[static_cast<size_t>(current)].t, n);
    const int32_t hung = kept.entries[static_cast<size_t>(current)].t.holder;
    // The pass after a move to a better tree clips first the node moved and those near it.
    const int32_t startNode = movedNode;
    movedNode = -1;
    const bool quick = scorer.prepareQuick && scorer.prepareQuick(scorer.context, tree, n);
    // Whether a rearranged tree of this score may be kept at all.
    auto worth = [&](double s) {
      const double bound = kept.bound();
      if (bound < 1e37 && compareScores(s, bound) > 0) return false;
      const bool better = compareScores(s, kept.best) < 0;
      if (!settings.nbest && !better) {
        if (!settings.keepEqual || kept.chuckForbids()) return false;
        if (kept.full()) kept.resolveDeferred();
        if (kept.full()) {
          outcome.overflow = true;
          return false;
        }
      }
      return !(settings.nbest && !better && kept.stored >= settings.nbest && compareScores(s, bound) >= 0);
    };
    // The keep rules for a rearranged tree worth keeping; true ends the pass.
    auto consider = [&](const UnrootedTopology &c, double s) {
      SwapTopology top = toTopology(c, n);
      const bool better = compareScores(s, kept.best) < 0;
      if (settings.nbest) {
        if (better) kept.best = s;
        const long index = kept.add(std::move(top), s);
        if (index < 0 || !better || settings.allSwap) return false;
        // The better tree is swapped next; what was still to swap waits no more.
        kept.toSwap.clear();
        current = index;
        restart = true;
        return true;
      }
      if (better && kept.keepCovers(kept.best)) {
        // Within the keep score a better tree simply joins the others.
        kept.best = s;
        kept.add(std::move(top), s);
        return false;
      }
      if (better) {
        const bool cut = settings.steepest && (kept.full() || kept.chuckForbids());
        kept.best = s;
        kept.clear();
        kept.add(std::move(top), s);
        if (!kept.abandon && settings.steepest && !cut) {
          // Steepest descent: the rest of this tree's rearrangements are tried first.
          steepestMoved = true;
          return false;
        }
        if (cut) outcome.steepestCut = true;
        restart = true;
      } else {
        kept.add(std::move(top), s);
      }
      if (kept.abandon) {
        outcome.abandoned = true;
        outcome.abandonedLength = kept.best;
        stop = true;
        return true;
      }
      return restart;
    };
    // Each candidate: scored against the bound and handed to the keep rules; false stops.
    uint32_t skippedSincePoll = 0;
    // known: the move's bound when the clip's batch already gave one (then not asked again).
    auto candidate = [&](const CandidateTree &made, double known = -1e37) {
      if (stopNow(engine, settings)) return false;
      // Trees the constraint rules out are neither counted nor kept.
      if (settings.groups && !keepsConstraint(made.tree(), n, 0, settings)) return true;
      engine.rearrangements += 1;
      if (quick) {
        // Beyond the bound already: not worth scoring whole (as it would not be kept).
        const double bound = kept.bound();
        if (bound < 1e37) {
          double lower = known;
          if (!(lower > -1e37) && made.move() && scorer.quickMoveBound)
            lower = scorer.quickMoveBound(scorer.context, *made.move());
          if (!(lower > -1e37)) lower = scorer.quickLowerBound(scorer.context, made.tree(), n);
          if (compareScores(lower, bound) > 0) {
            // Such candidates take well under a microsecond: the status is polled every 32nd.
            if (settings.poll && ++skippedSincePoll % 32 == 0) settings.poll(settings.context);
            return true;
          }
        }
      }
      const UnrootedTopology &c = made.tree();
      const double s = scorer.score(scorer.context, c, n, 0, kept.bound());
      if (settings.poll) settings.poll(settings.context);
      if (!(s < 1e37) || !worth(s)) return true;  // not scored: neither better nor equal
      const bool goesOn = !consider(c, s);
      // The clipped node: the joint when the holder was moved (the node below it was clipped).
      if (restart && made.move()) movedNode = made.move()->moved == hung ? made.move()->joint : made.move()->moved;
      return goesOn;
    };
    // The moves of one clip: their bounds are had together, and a move its bound rules out
    // is counted, not scored; the others go to candidate. A stop asked for (an interrupt, the
    // time) is looked for once per clip and before each candidate, the rearrangement limit
    // before each move.
    std::vector<double> lowers;
    auto candidateMoves = [&](const SwapMove *moves, size_t count, const UnrootedTopology &base,
                              const UnrootedTopology &open, UnrootedTopology &scratch, int32_t) {
      const bool bounded = quick && scorer.quickMoveBounds && !settings.groups && kept.bound() < 1e37;
      if (bounded) {
        if (stopNow(engine, settings)) return false;
        lowers.resize(count);
        scorer.quickMoveBounds(scorer.context, moves, count, kept.bound(), lowers.data());
      }
      // The bound moves only when a candidate is kept.
      double bound = kept.bound();
      for (size_t k = 0; k < count; k++) {
        if (bounded && lowers[k] > -1e37 && compareScores(lowers[k], bound) > 0) {
          if (rearrangementLimitReached(engine, settings)) return false;
          engine.rearrangements += 1;
          if (settings.poll && ++skippedSincePoll % 32 == 0) settings.poll(settings.context);
          continue;
        }
        if (!candidate(CandidateTree(moves[k].rootNear < 0 ? base : open, moves[k], scratch),
                       bounded ? lowers[k] : -1e37))
          return false;
        bound = kept.bound();
      }
      return true;
    };
    if (settings.ecr) {
      // A better tree ends the first phase; in the climbs it is moved to.
      auto candidateMade = [&](const UnrootedTopology &c) { return candidate(CandidateTree(c)); };
      if (forEachEcrRearrangement(tree, n, candidateMade))
        ecrClimbs(tree, n, candidateMade, [&] { return restart && !stop && !engine.limitHit; });
    } else {
      // Windows of one reconnection distance each, widened only after a pass without a
      // better tree (or one window up to the limit).
      for (int32_t window = 1; !restart && !steepestMoved && !stop && !engine.limitHit; window++) {
        int32_t farthest = 0;
        const int32_t high = settings.wholeFirstWindow ? std::max(limit, window) : window;
        forEachRearrangement(
            tree, n, settings.kind, window, high, &farthest, [&](const CandidateTree &c, int32_t) { return candidate(c); },
            candidateMoves, hung, startNode);
        if (settings.kind == kSwapNni || high >= farthest || high >= limit) break;
      }
    }
    if (engine.limitHit) {
      if (engine.limitKind == 2) {
        outcome.interrupted = true;
        outcome.swapRank = static_cast<long>(current + 1);
      }
      break;
    }
    if (settings.nbest) {
      // The better tree is swapped next (it is off the to-swap list already).
      if (restart) kept.toSwap.insert(kept.toSwap.begin(), static_cast<size_t>(current));
      continue;
    }
    at = restart || steepestMoved ? 0 : at + 1;
  }
  kept.resolveDeferred();
  if (outcome.abandoned) kept.clear();
  engine.bestNow = kept.best;
  engine.keptNow = 0;
  engine.toSwapNow = 0;
  trees.clear();
  lengths.clear();
  for (KeptTreeSet::Entry &entry : kept.entries)
    if (!entry.removed) {
      trees.push_back(std::move(entry.t));
      lengths.push_back(entry.length);
    }
  return lengths.empty() ? 1e37 : *std::min_element(lengths.begin(), lengths.end());
}

std::vector<std::vector<uint64_t>> callbackRearrangementKeys(const SwapTopology &topology, uint32_t ntax, int kind,
                                                             int32_t reconLimit) {
  std::vector<std::vector<uint64_t>> keys;
  int32_t farthest = 0;
  auto visit = [&](const CandidateTree &c, int32_t) {
    keys.push_back(swapTopologyKey(toTopology(c.tree(), ntax), ntax));
    return true;
  };
  forEachRearrangement(fromTopology(topology, ntax), ntax, kind, 1, reconnectionLimit(reconLimit, ntax), &farthest,
                       visit, eachMove(visit), topology.holder);
  return keys;
}

std::vector<std::vector<uint64_t>> callbackSwapNeighbours(const SwapTopology &topology, uint32_t ntax, int kind,
                                                          int32_t reconLimit) {
  const std::vector<uint64_t> self = swapTopologyKey(topology, ntax);
  const auto visited = callbackRearrangementKeys(topology, ntax, kind, reconLimit);
  std::set<std::vector<uint64_t>> keys(visited.begin(), visited.end());
  keys.erase(self);
  return {keys.begin(), keys.end()};
}

void initTopologyEngine(SwapEngine &engine, uint32_t ntax) {
  engine.ntax = ntax;
  engine.tree = SwapTopology{};
  engine.tree.parent.assign(2 * size_t(ntax), -1);
  engine.tree.kids.assign(4 * size_t(ntax), -1);
}

double scoreWeightedTopology(DataSet *ds, const SwapTopology &topology, uint32_t ntax) {
  return scoreTopologyByCallback(weightedParsimonyScorer(ds), topology, ntax);
}

namespace {

// The tip of order[level] on every branch of t in turn; the deeper levels below each. The
// partial trees hang from order[0].
int searchPartialLevel(const PartialTreeSearch &search, InsertionConstraint &constraint, UnrootedTopology &t,
                       const std::vector<uint32_t> &order, uint32_t level) {
  const uint32_t n = search.ntax;
  const uint32_t taxon = order[level];
  const auto hung = static_cast<int32_t>(order[0]);
  const bool last = level + 1 == n;
  std::vector<Branch> branches;
  collectBranches(t, hung, -1, -1, branches);
  const auto node = static_cast<int32_t>(n + level - 2);
  static const double kShare[] = {315, 63, 9, 1};
  const double share = level - 3 < 4 ? kShare[level - 3] : 0;
  // Each join is decided from this tree's records before a deeper level remakes them.
  constraint.recordsOf(t, hung);
  std::vector<uint8_t> keeps(branches.size(), 1);
  for (size_t i = 0; i < branches.size() && constraint.enforced(); i++) {
    const Branch &e = branches[i];
    if (constraint.byRecords()) {
      keeps[i] = constraint.keeps(static_cast<int32_t>(taxon), e, t, hung);
      continue;
    }
    insertOnBranch(t, node, e.near, e.far, static_cast<int32_t>(taxon));
    t.adj[taxon][0] = node;
    keeps[i] = constraint.keeps(static_cast<int32_t>(taxon), e, t, hung);
    replaceNeighbour(t, e.near, node, e.far);
    replaceNeighbour(t, e.far, node, e.near);
    t.adj[static_cast<size_t>(node)] = {-1, -1, -1};
    t.adj[taxon][0] = -1;
  }
  for (size_t i = 0; i < branches.size(); i++) {
    const Branch &e = branches[i];
    if (isInterruptPending()) return 2;
    insertOnBranch(t, node, e.near, e.far, static_cast<int32_t>(taxon));
    t.adj[taxon][0] = node;
    int rc = 0;
    if (!keeps[i]) {
      // ruled out with every tree that extends it
    } else if (last) {
      const double score =
          search.scorer.score(search.scorer.context, t, n, hung, search.bounded ? search.upperBound() : 1e37);
      if (!search.complete(toTopology(t, n), score)) rc = 3;
    } else if (!search.bounded ||
               compareScores(search.scorer.score(search.scorer.context, t, n, hung, search.upperBound()),
                             search.upperBound()) <= 0) {
      rc = searchPartialLevel(search, constraint, t, order, level + 1);
    }
    // Take the taxon off again: its branch's two ends rejoin.
    replaceNeighbour(t, e.near, node, e.far);
    replaceNeighbour(t, e.far, node, e.near);
    t.adj[static_cast<size_t>(node)] = {-1, -1, -1};
    t.adj[taxon][0] = -1;
    if (rc) return rc;
    if (share > 0 && search.poll) search.poll(share);
  }
  return 0;
}

// The order in which the exact search adds the tips (the root marker first in rooted searches),
// and its tree of the first three.
std::vector<uint32_t> partialSearchOrder(uint32_t n, bool rootMarker) {
  std::vector<uint32_t> order;
  if (rootMarker) order.push_back(n - 1);
  for (uint32_t i = 0; order.size() < n; i++) order.push_back(i);
  return order;
}
UnrootedTopology firstPartialTree(const std::vector<uint32_t> &order) {
  const auto n = static_cast<uint32_t>(order.size());
  UnrootedTopology t;
  t.adj.assign(2 * size_t(n) - 2, {-1, -1, -1});
  const auto first = static_cast<int32_t>(n);
  t.adj[size_t(first)] = {static_cast<int32_t>(order[0]), static_cast<int32_t>(order[1]), static_cast<int32_t>(order[2])};
  for (size_t i = 0; i < 3; i++) t.adj[order[i]][0] = first;
  return t;
}

using TipSet = std::vector<uint64_t>;

void addTip(TipSet &set, uint32_t tip) { set[tip / 64] |= uint64_t(1) << (tip % 64); }

// The tips (numbered below ntax) reached from node to without passing back through from.
TipSet tipsBeyond(const UnrootedTopology &t, uint32_t ntax, int32_t from, int32_t to) {
  TipSet tips((ntax + 63) / 64, 0);
  std::vector<std::array<int32_t, 2>> stack{{to, from}};
  while (!stack.empty()) {
    const auto [v, back] = stack.back();
    stack.pop_back();
    if (static_cast<uint32_t>(v) < ntax) addTip(tips, static_cast<uint32_t>(v));
    for (int32_t w : t.adj[static_cast<size_t>(v)])
      if (w >= 0 && w != back) stack.push_back({w, v});
  }
  return tips;
}

} // namespace

double scoreAsPartialSearchMeetsTree(const CriterionScorer &scorer, const SwapTopology &topology, uint32_t ntax,
                                     bool rootMarker, SwapTopology *met) {
  if (ntax < 3 || topology.parent.size() < 2 * size_t(ntax) - 2) return 1e37;
  const UnrootedTopology target = fromTopology(topology, ntax);
  if (target.adj.size() != 2 * size_t(ntax) - 2) return 1e37;
  // The target's branches, each as the tips on one side.
  std::vector<TipSet> sides;
  for (size_t v = 0; v < target.adj.size(); v++)
    for (int32_t w : target.adj[v])
      if (w > static_cast<int32_t>(v)) sides.push_back(tipsBeyond(target, ntax, static_cast<int32_t>(v), w));
  if (sides.size() != 2 * size_t(ntax) - 3) return 1e37;
  // Whether q against the rest of the tips r is a split of the target kept to r.
  auto isSplit = [&](const TipSet &q, const TipSet &r) {
    for (const TipSet &side : sides) {
      bool same = true, other = true;
      for (size_t k = 0; k < r.size() && (same || other); k++) {
        same = same && (side[k] & r[k]) == q[k];
        other = other && (~side[k] & r[k]) == q[k];
      }
      if (same || other) return true;
    }
    return false;
  };
  // Each tip joins the one branch on which the partial tree stays the target kept to its tips:
  // the branch whose sides the tip may join either.
  const std::vector<uint32_t> order = partialSearchOrder(ntax, rootMarker);
  UnrootedTopology t = firstPartialTree(order);
  const auto hung = static_cast<int32_t>(order[0]);
  std::vector<Branch> branches;
  for (uint32_t level = 3; level < ntax; level++) {
    const uint32_t taxon = order[level];
    collectBranches(t, hung, -1, -1, branches);
    const Branch *joined = nullptr;
    for (const Branch &e : branches) {
      TipSet a = tipsBeyond(t, ntax, e.far, e.near);
      const TipSet b = tipsBeyond(t, ntax, e.near, e.far);
      TipSet all = a;
      for (size_t k = 0; k < all.size(); k++) all[k] |= b[k];
      addTip(all, taxon);
      if (!isSplit(a, all)) continue;
      addTip(a, taxon);
      if (!isSplit(a, all)) continue;
      joined = &e;
      break;
    }
    if (!joined) return 1e37;
    insertOnBranch(t, static_cast<int32_t>(ntax + level - 2), joined->near, joined->far, static_cast<int32_t>(taxon));
    t.adj[taxon][0] = static_cast<int32_t>(ntax + level - 2);
  }
  if (met) *met = toTopology(t, ntax);
  return scorer.score(scorer.context, t, ntax, hung, 1e37);
}

int searchPartialTrees(const PartialTreeSearch &search) {
  const uint32_t n = search.ntax;
  if (n < 3) return 0;
  const std::vector<uint32_t> order = partialSearchOrder(n, search.rootMarker);
  UnrootedTopology t = firstPartialTree(order);
  if (n == 3)
    return search.complete(toTopology(t, n), search.scorer.score(search.scorer.context, t, n, 0, 1e37)) ? 0 : 3;
  InsertionConstraint constraint(search.constraint, n);
  return searchPartialLevel(search, constraint, t, order, 3);
}
