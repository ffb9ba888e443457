// The local search after quartet assembly: the callback swapping of the search layer with
// the contradicted quartet weight as the score, compared exactly (no parsimony rounding). The
// rearrangements are scored from the node sums of the tree being swapped; only those that may
// improve it are scored whole.
#include "species/quartet_local_search.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/analysis_services.h"
#include "search/criterion.h"
#include "search/criterion_callback_search.h"
#include "species/quartet_store.h"
#include "species/quartet_trees.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

// Improves an assembled tree by branch swapping, with the quartet weight the tree contradicts as
// the score to lower. runQuartetLocalSearch makes the tree binary, hands the swapping code a set
// of callbacks and writes the best topology back. The score is the total weight less a sum over
// the inner nodes, and QuartetMoveScores uses this to score a move by replacing only the node sums
// that change. Its prepare must accept a tree before moves on it are scored; subtree sums then
// last as long as that tree, and the sums of a cut piece as long as the current clip.
struct ScoreContext {
  QuartetStore *store = nullptr;
  bool wholeTree = false;
  Tree *scratch = nullptr;
  QuartetMoveScores moves;
};

bool prepareMoveScores(void *context, const UnrootedTopology &tree, uint32_t ntax) {
  auto *c = static_cast<ScoreContext *>(context);
  return c->moves.prepare(c->store, tree, ntax);
}

// Lies below every real score, so it rules out no tree; the bound on single moves does the
// sifting.
double noTreeBound(void *, const UnrootedTopology &, uint32_t) { return -1e37; }

// The move's score less a margin for the order of the sums, so that it never exceeds the
// score of the tree scored whole.
double moveBound(void *context, const SwapMove &move) {
  auto *c = static_cast<ScoreContext *>(context);
  const double v = c->moves.moveIncompatible(move);
  // A move that cannot be scored from the node sums gets the lowest bound, so it is not ruled out
  // here.
  if (v < 0) return -1e37;
  // The margin grows with the total weight: for a total of 1000 it is about 0.000001.
  return v - 1e-9 * (1.0 + std::fabs(totalWeightMinus(c->store, 0.0)));
}

// The whole-tree way rebuilds the scratch tree on every call and needs it non-null; the other way
// works on the topology directly.
double scoreTopology(void *context, const UnrootedTopology &tree, uint32_t ntax, int32_t hung, double) {
  auto *c = static_cast<ScoreContext *>(context);
  if (!c->wholeTree) return quartetIncompatibilityOf(c->store, tree, ntax, hung);
  unrootedTopologyToTree(tree, ntax, hung, c->scratch);
  return totalWeightMinus(c->store, quartetCompatibility(c->store, c->scratch, nullptr));
}

bool interruptRequested(void *) { return isInterruptPending() != 0; }

// The comparator of the search while it runs: quartet weights compared as real values.
class ComparatorScope {
public:
  // The comparator is a setting outside this search, so the destructor puts back that of the
  // current criterion, also when the search throws.
  ComparatorScope() { selectScoreComparator(kDistanceCriterion); }
  ~ComparatorScope() { selectScoreComparator(resolveCriterion(kCurrentCriterionCode)); }
  ComparatorScope(const ComparatorScope &) = delete;
  ComparatorScope &operator=(const ComparatorScope &) = delete;
};

} // namespace

// Hangs the tree from leaf hung and adds up the compatible weight node by node, each inner node
// splitting the taxa into its two children's and the rest.
double quartetIncompatibilityOf(const QuartetStore *store, const UnrootedTopology &tree, uint32_t ntax, int32_t hung) {
  // Postorder of the tree hung from hung: every node after its two children.
  std::vector<int32_t> order, parentOf(tree.adj.size(), -1), stack{tree.adj[size_t(hung)][0]};
  // The walk starts at the leaf's only neighbour, so hung never enters the order and reaches the
  // sums only through rest.
  parentOf[size_t(stack[0])] = hung;
  while (!stack.empty()) {
    int32_t v = stack.back();
    stack.pop_back();
    order.push_back(v);
    if (static_cast<uint32_t>(v) < ntax) continue;
    for (int32_t w : tree.adj[size_t(v)])
      if (w >= 0 && w != parentOf[size_t(v)]) {
        parentOf[size_t(w)] = v;
        stack.push_back(w);
      }
  }
  // The walk lists parents before children; reversed, both children's taxon lists are ready when
  // their parent is reached.
  std::reverse(order.begin(), order.end());
  std::vector<std::vector<uint32_t>> below(tree.adj.size());
  std::vector<uint8_t> inside(ntax);
  double compatible = 0.0;
  for (int32_t v : order) {
    if (static_cast<uint32_t>(v) < ntax) {
      below[size_t(v)] = {static_cast<uint32_t>(v)};
      continue;
    }
    std::vector<int32_t> kids;
    for (int32_t w : tree.adj[size_t(v)])
      if (w >= 0 && w != parentOf[size_t(v)]) kids.push_back(w);
    // A node without exactly two children gives 1e37, which runQuartetLocalSearch treats as no
    // score.
    if (kids.size() != 2) return 1e37;
    const std::vector<uint32_t> &p = below[size_t(kids[0])], &q = below[size_t(kids[1])];
    std::vector<uint32_t> &all = below[size_t(v)];
    all = p;
    all.insert(all.end(), q.begin(), q.end());
    if (p.size() > 1 || q.size() > 1) {
      std::fill(inside.begin(), inside.end(), 0);
      for (uint32_t t : all) inside[t] = 1;
      std::vector<uint32_t> rest;
      for (uint32_t t = 0; t < ntax; t++)
        if (!inside[t]) rest.push_back(t);
      compatible += sumQuartetWeightsAtNode(store, p, q, &rest);
    }
  }
  for (int32_t v : order)
    if (static_cast<uint32_t>(v) >= ntax) below[size_t(v)].clear();
  return totalWeightMinus(const_cast<QuartetStore *>(store), compatible);
}

// Gives -1 when w is not a neighbour of v. The other methods use the result as an index unchecked,
// so they must pass true neighbours.
int QuartetMoveScores::slot(int32_t v, int32_t w) const {
  for (int k = 0; k < 3; k++)
    if (adj_[size_t(v)][size_t(k)] == w) return k;
  return -1;
}

// Merges two sides at the node where they meet and returns both values plus that node's own sum.
// The caller stores the value. out must be neither a nor b, since its taxa are overwritten first.
double QuartetMoveScores::joined(const Side &a, const Side &b, Side *out) {
  out->taxa = a.taxa;
  out->taxa.insert(out->taxa.end(), b.taxa.begin(), b.taxa.end());
  // mark_ is scratch shared by all calls; callers finish computing both sides before they come
  // here.
  std::fill(mark_.begin(), mark_.end(), 0);
  for (uint32_t t : out->taxa) mark_[t] = 1;
  std::vector<uint32_t> rest;
  rest.reserve(n_ - out->taxa.size());
  for (uint32_t t = 0; t < n_; t++)
    if (!mark_[t]) rest.push_back(t);
  return a.value + b.value + sumQuartetWeightsAtNode(store_, a.taxa, b.taxa, &rest);
}

// The part of the tree seen from v through its neighbour k, with the node sums inside it. It is
// computed once per tree by recursion toward the leaves, and the references stay valid because
// sides_ is not resized until the next prepare.
const QuartetMoveScores::Side &QuartetMoveScores::side(int32_t v, int k) {
  const size_t index = size_t(v) * 3 + size_t(k);
  Side &s = sides_[index];
  if (sideReady_[index]) return s;
  const int32_t w = adj_[size_t(v)][size_t(k)];
  if (static_cast<uint32_t>(w) < n_) {
    s.value = 0;
    s.taxa.assign(1, static_cast<uint32_t>(w));
  } else {
    // prepare has checked that an inner node has three neighbours, so two remain besides v.
    int32_t c[2] = {-1, -1};
    int m = 0;
    for (int32_t x : adj_[size_t(w)])
      if (x != v) c[m++] = x;
    const Side &a = side(w, slot(w, c[0]));
    const Side &b = side(w, slot(w, c[1]));
    s.value = joined(a, b, &s);
  }
  sideReady_[index] = 1;
  return s;
}

bool QuartetMoveScores::prepare(const QuartetStore *store, const UnrootedTopology &tree, uint32_t ntax) {
  store_ = store;
  n_ = ntax;
  adj_ = tree.adj;
  // The arrays must hold 2n-2 nodes: 6 taxa give leaves 0 to 5 and inner nodes 6 to 9.
  if (ntax < 4 || adj_.size() < 2 * size_t(ntax) - 2) return false;
  for (size_t v = 0; v < 2 * size_t(ntax) - 2; v++) {
    const size_t degree = v < ntax ? 1 : 3;
    for (size_t k = 0; k < 3; k++) {
      const int32_t w = adj_[v][k];
      // A leaf may use slot 0 only and an inner node must fill all three, which the recursion and
      // the fixed pairs of neighbours depend on.
      if ((k < degree) != (w >= 0) || w >= static_cast<int32_t>(adj_.size())) return false;
    }
  }
  sides_.assign(adj_.size() * 3, Side{});
  sideReady_.assign(adj_.size() * 3, 0);
  mark_.assign(n_, 0);
  // Seen from leaf 0, the one side holds every other taxon, so its value covers all inner nodes.
  compatible_ = side(0, 0).value;
  // Forgets the last clip, which belonged to the previous tree.
  joint_ = moved_ = -1;
  toward_.assign(adj_.size(), -1);
  pieceOf_.assign(adj_.size(), 0);
  pieceSides_.assign(adj_.size() * 3, Side{});
  pieceStamp_.assign(adj_.size() * 3, 0);
  return true;
}

double QuartetMoveScores::incompatible() const {
  return totalWeightMinus(const_cast<QuartetStore *>(store_), compatible_);
}

// Cuts the branch between joint and moved. Successive moves of one clip share the work, as the
// same pair returns at once.
void QuartetMoveScores::clip(int32_t joint, int32_t moved) {
  if (joint == joint_ && moved == moved_) return;
  joint_ = joint;
  moved_ = moved;
  // Raising the stamp makes all the stored piece sides stale without clearing them.
  stamp_++;
  std::fill(toward_.begin(), toward_.end(), -1);
  std::fill(pieceOf_.begin(), pieceOf_.end(), 0);
  // Each node of a piece learns its neighbour toward the piece's removed node.
  auto spread = [&](int32_t removed, int32_t excluded, uint8_t piece) {
    std::vector<int32_t> stack;
    pieceOf_[size_t(removed)] = piece;
    for (int32_t w : adj_[size_t(removed)])
      if (w >= 0 && w != excluded) {
        toward_[size_t(w)] = removed;
        stack.push_back(w);
      }
    while (!stack.empty()) {
      const int32_t v = stack.back();
      stack.pop_back();
      pieceOf_[size_t(v)] = piece;
      for (int32_t w : adj_[size_t(v)])
        if (w >= 0 && w != toward_[size_t(v)]) {
          toward_[size_t(w)] = v;
          stack.push_back(w);
        }
    }
  };
  spread(joint, moved, 1);
  // A moved leaf has no branches to be hung by, so it needs no second piece.
  if (static_cast<uint32_t>(moved) >= n_) spread(moved, joint, 2);
}

// What x sees through y once removed is gone from the piece, where y must be the end nearer to
// removed. The other piece's taxa fall into the rest at each node, just as if it now hung on the
// branch x-y.
const QuartetMoveScores::Side &QuartetMoveScores::pieceSide(int32_t x, int32_t y, int32_t removed) {
  const size_t index = size_t(x) * 3 + size_t(slot(x, y));
  Side &s = pieceSides_[index];
  if (pieceStamp_[index] == stamp_) return s;
  // y's neighbours besides x: one toward the removed node (perhaps that node), one away.
  const int32_t t = toward_[size_t(y)];
  int32_t away = -1;
  for (int32_t w : adj_[size_t(y)])
    if (w != x && w != t) away = w;
  // The side away from the removed node is untouched by the cut, so the tree's own sum is reused.
  const Side &a = side(y, slot(y, away));
  if (t == removed) {
    // Without the removed node y joins its other neighbour on this piece directly.
    const int32_t otherPiece = removed == joint_ ? moved_ : joint_;
    int32_t o = -1;
    for (int32_t w : adj_[size_t(removed)])
      if (w != y && w != otherPiece) o = w;
    // The subtree beyond o is also as it was; only its link to y is new.
    s.value = joined(a, side(removed, slot(removed, o)), &s);
  } else {
    // Goes one node nearer to the removed node each time, so the recursion ends there.
    s.value = joined(a, pieceSide(y, t, removed), &s);
  }
  pieceStamp_[index] = stamp_;
  return s;
}

// Sums the nodes of one piece when the other is attached on its branch x-y, including the node
// made at the attachment. Callers use it only less the same sum for the present attachment.
double QuartetMoveScores::hungPiece(int32_t x, int32_t y, int32_t removed) {
  if (toward_[size_t(y)] == x) std::swap(x, y);
  // Now y lies toward the removed node: x's side is as the tree has it.
  Side whole;
  return joined(side(y, slot(y, x)), pieceSide(x, y, removed), &whole);
}

// Starts from the whole tree's compatible weight and adds the change in each piece. The changes
// add up because each piece sees the other only as a set of taxa, which the move keeps. A move it
// cannot score gives -1.
double QuartetMoveScores::moveIncompatible(const SwapMove &move) {
  const auto nodes = static_cast<int32_t>(adj_.size());
  auto inTree = [&](int32_t v) { return v >= 0 && v < nodes; };
  if (!store_ || !inTree(move.joint) || static_cast<uint32_t>(move.joint) < n_ || !inTree(move.moved) ||
      slot(move.joint, move.moved) < 0)
    return -1;
  // Must come after the checks, since clip indexes by both nodes, and before the tests below,
  // which read toward_ and pieceOf_.
  clip(move.joint, move.moved);
  // An edge of a piece: both ends on it, one toward its removed node from the other.
  auto pieceEdge = [&](int32_t x, int32_t y, uint8_t piece) {
    // Branches touching a removed node are refused, because in the cut piece they are merged into
    // one.
    return inTree(x) && inTree(y) && x != move.joint && y != move.joint && x != move.moved && y != move.moved &&
           pieceOf_[size_t(x)] == piece && pieceOf_[size_t(y)] == piece &&
           (toward_[size_t(x)] == y || toward_[size_t(y)] == x);
  };
  // The branch a piece's removed node stood on: its two neighbours on the piece.
  auto ownBranch = [&](int32_t x, int32_t y, int32_t removed) {
    // The two ends are not neighbours in the tree; they become so once the removed node is gone.
    // Attaching there restores the present arrangement.
    return inTree(x) && inTree(y) && x != y && toward_[size_t(x)] == removed && toward_[size_t(y)] == removed;
  };
  double compatible = compatible_;
  // A negative rootNear means the moved subtree keeps its present attachment point.
  if (move.rootNear >= 0) {
    if (static_cast<uint32_t>(move.moved) < n_) return -1;
    if (!ownBranch(move.rootNear, move.rootFar, move.moved)) {
      if (!pieceEdge(move.rootNear, move.rootFar, 2)) return -1;
      compatible += hungPiece(move.rootNear, move.rootFar, move.moved) - side(move.joint, slot(move.joint, move.moved)).value;
    }
  }
  // The branch the clipped subtree left (the joint's other two neighbours) changes nothing.
  if (!ownBranch(move.near, move.far, move.joint)) {
    if (!pieceEdge(move.near, move.far, 1)) return -1;
    // If the compatible weight is 40 and the piece's sum goes from 12 to 15, the result is 43;
    // with a total of 50 the move contradicts 7.
    compatible += hungPiece(move.near, move.far, move.joint) - side(move.moved, slot(move.moved, move.joint)).value;
  }
  return totalWeightMinus(const_cast<QuartetStore *>(store_), compatible);
}

// Returns 0 when done, 1 without memory or a usable score, 2 when interrupted and 3 when the tree
// cannot be converted. An interrupted search still writes back the best tree it has.
int runQuartetLocalSearch(QuartetStore *store, Tree *tree, const QuartetLocalSearchSettings &settings,
                          double *incompatible) {
  const uint32_t n = store->n;
  RandomGenerator generator{};
  // The fixed seed resolves the same polytomies alike in every run.
  seedRandomGenerator(&generator, seedFromInteger(1), 0);
  resolvePolytomiesRandomly(tree, &generator);
  SwapEngine engine;
  initTopologyEngine(engine, n);
  std::vector<SwapTopology> trees(1);
  if (!treeToSwapTopology(tree, n, trees[0])) return 3;
  Tree *scratch = settings.wholeTreeScore ? newTree(n, 0, true) : nullptr;
  if (settings.wholeTreeScore && !scratch) return 1;
  // The scorer keeps a pointer to this local context, so it must live until the swapping ends.
  ScoreContext context{store, settings.wholeTreeScore, scratch, {}};
  CriterionScorer scorer;
  scorer.score = scoreTopology;
  scorer.context = &context;
  // When whole trees are scored these callbacks stay unset, and scoring goes through scoreTopology
  // alone.
  if (!settings.wholeTreeScore) {
    scorer.prepareQuick = prepareMoveScores;
    scorer.quickLowerBound = noTreeBound;
    scorer.quickMoveBound = moveBound;
  }
  SwapSettings swap;
  // A kind of 0 would become 1 here, so a caller wanting no search must not call this function.
  swap.kind = std::clamp(settings.kind, 1, 3);
  swap.reconLimit = std::max(settings.reconLimit, 0);
  swap.keepEqual = false;
  swap.wholeFirstWindow = true;  // every distance of a clip before the next clip
  swap.maxTrees = 1;
  swap.stopRequested = interruptRequested;
  std::vector<double> lengths;
  SwapOutcome outcome;
  {
    // The inner block ends the comparator's scope as soon as the swapping returns.
    ComparatorScope exact;
    swapByCallbackToLocalOptimum(engine, scorer, trees, lengths, swap, outcome);
  }
  if (scratch) freeTree(scratch, true);
  size_t best = 0;
  for (size_t i = 1; i < lengths.size(); i++)
    if (lengths[i] < lengths[best]) best = i;
  // Written as a negation so that a score that is not a number fails too.
  if (trees.empty() || !(lengths[best] < 1e37)) return 1;
  swapTopologyToTree(trees[best], tree, n);
  *incompatible = lengths[best];
  return outcome.interrupted || engine.limitKind == 2 ? 2 : 0;
}
