// Scoring a clipped subtree's insertion into the branches of the rest of a tree under
// likelihood. The rest's vectors that do not see the clip are the kept tree's own (lent to the
// engine tree's slots, never recomputed); only those that look through the merged branch are
// computed, each from its neighbours as the scheduler finds them missing.
#include "likelihood/subtree_insertion.h"

#include <algorithm>
#include <array>
#include <bit>

#include "core/line_minimizers.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

using Adjacency = std::vector<std::array<int32_t, 3>>;

// Rounds over the three branches at the insertion point, Newton calls per branch a round, the
// gradient at which a branch counts as optimised and the gain of a round below which they stop.
constexpr int kSubtreeRounds = 8;
constexpr int kSubtreeCalls = 6;
constexpr double kSubtreeTolerance = 0.05;
constexpr double kSubtreeRoundGain = 0.01;
// The quick round's gradient: a branch a few units of gradient from its optimum lies within
// hundredths of a unit of it, far less than the gaps the quick round is judged by.
constexpr double kQuickTolerance = 5.0;
// How far below the limit (relative) a score must lie for the full insertion to end on it: the
// routes that score the start lengths and the rounds round differently (single precision: up to
// 2e-6 relative).
constexpr double kReachHair = 1e-5;
// The most memory the kept vectors may take (two a branch): a larger tree or data set is not
// screened this way rather than doubling the engine's own vectors.
constexpr double kMostKeptBytes = 512.0 * 1024 * 1024;

// The kept tree by node slots: neighbours, the length of the branch to each, and the vector at
// the slot's node of the side away from each neighbour (null for a tip: its rows serve).
struct InsertionSource {
  PatternData *patternData = nullptr;
  uint32_t ntax = 0;
  Adjacency adj;
  std::vector<std::array<double, 3>> length;
  std::vector<std::array<ConditionalLikelihoodVector *, 3>> side;
  // Under estimated parameters, the values the vectors were made under (the estimates of the
  // last tree optimised in full, as the candidates' screening starts from).
  std::vector<double> parameters;
};
InsertionSource insertionSource;

int32_t nodeSlot(const Tree *tree, const TreeNode *node) { return static_cast<int32_t>(slotOf(tree, node)); }

int indexOf(const std::array<int32_t, 3> &a, int32_t w) {
  for (int k = 0; k < 3; k++)
    if (a[static_cast<size_t>(k)] == w) return k;
  return -1;
}

// Adds the branch between slots a and b (of the given length) to the adjacency.
bool addBranch(Adjacency &adj, std::vector<std::array<double, 3>> &length, int32_t a, int32_t b, double t) {
  for (int32_t x : {a, b}) {
    const int k = indexOf(adj[static_cast<size_t>(x)], -1);
    if (k < 0) return false;
    adj[static_cast<size_t>(x)][static_cast<size_t>(k)] = x == a ? b : a;
    length[static_cast<size_t>(x)][static_cast<size_t>(k)] = t;
  }
  return true;
}

// Hangs the tree of adjacency adj from tip slot hung in the engine tree, lengths set.
void linkAdjacency(Tree *tree, const Adjacency &adj, const std::vector<std::array<double, 3>> &length, int32_t hung,
                   uint32_t ntax) {
  resetTree(tree, ntax);
  auto node = [&](int32_t s) { return &tree->nodes[static_cast<size_t>(s)]; };
  TreeNode *holder = node(hung);
  uint32_t tips = 1;
  struct Step {
    int32_t v, from;
    double t;
  };
  const auto &h = adj[static_cast<size_t>(hung)];
  // Kept from call to call: one allocation, not one a clip.
  thread_local std::vector<Step> stack;
  stack.assign(1, {h[0], hung, length[static_cast<size_t>(hung)][0]});
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    appendChild(node(s.from), node(s.v));
    node(s.v)->length = s.t;
    if (s.v >= 1 && static_cast<uint32_t>(s.v) <= ntax) {
      tips++;
      continue;
    }
    for (int k = 2; k >= 0; k--) {
      const int32_t w = adj[static_cast<size_t>(s.v)][static_cast<size_t>(k)];
      if (w >= 0 && w != s.from) stack.push_back({w, s.v, length[static_cast<size_t>(s.v)][static_cast<size_t>(k)]});
    }
  }
  finishLinkedTree(tree, holder, tips, ntax, false);
}

// A vector lent to an engine tree slot, to be taken back before the tree's vectors are released.
struct Lent {
  TreeNode *node;
  int direction;
  ConditionalLikelihoodVector *vector;
};

// One clip's buffers, kept from clip to clip (each filled afresh) so that a clip allocates none.
struct ClipBuffers {
  std::vector<bool> inClip, aboveLower;
  std::vector<int32_t> stack;
  Adjacency rest;
  std::vector<std::array<double, 3>> restLength;
  std::vector<Lent> lent, clipLent;
  std::vector<TreeNode *> hanging;
};
thread_local ClipBuffers clipBuffers;

// Puts the model at the parameter values given (the set's values follow); false when it failed.
bool applyParameters(LikelihoodContext &context, Tree *tree, const std::vector<double> &values) {
  ParameterSet *set = &context.primarySet;
  std::copy(values.begin(), values.end(), set->values);
  ParameterObjectiveData data{&context, tree, context.patternData, set, -1};
  return applyParameterVector(set->values, &data, false) == 0;
}

// Whether the estimates of the last tree optimised in full can stand for the tree swapped from:
// every free parameter a model parameter, optimised by L-BFGS-B, with estimates kept.
bool lastEstimatesUsable(const LikelihoodContext &context) {
  const ParameterSet &set = context.primarySet;
  return set.warmStart && set.lbfgsb && set.parameterCount == set.modelParameterCount && set.values;
}

} // namespace

void forgetSubtreeInsertionSource() {
  for (auto &sides : insertionSource.side)
    for (ConditionalLikelihoodVector *v : sides) giveBackHeldClv(v, insertionSource.patternData);
  insertionSource = InsertionSource{};
}

bool hasSubtreeInsertionSource(const LikelihoodContext &context) {
  return insertionSource.patternData && insertionSource.patternData == context.patternData;
}

int keepSubtreeInsertionSource(LikelihoodContext &context, Tree *tree) {
  forgetSubtreeInsertionSource();
  PatternData *patternData = context.patternData;
  if (!patternData || patternData->decomposition || patternData->conditioned || !tree->root ||
      !tree->root->firstChild || !isClvRootHolder(tree->root) || tree->root->firstChild->nextSibling)
    return 1;
  const ClvPool *pool = patternData->clv.pool;
  if (!pool || 2.0 * tree->slotCount * static_cast<double>(pool->blockBytes) > kMostKeptBytes) return 1;
  const uint32_t n = context.primarySet.modelParameterCount;
  if (n > 0 && !lastEstimatesUsable(context)) return 1;
  std::vector<double> parameters;
  if (n > 0) {
    parameters.assign(context.primarySet.warmStart, context.primarySet.warmStart + n);
    if (!applyParameters(context, tree, parameters)) return 1;
  }
  bool startedThreads = false;
  if (ensureLikelihoodThreads(context, &startedThreads) != 0) return 1;
  orderTreeForLikelihood(tree);
  releaseAllTreeClvs(tree, patternData);
  const size_t slots = tree->slotCount;
  insertionSource.parameters = parameters;
  insertionSource.patternData = patternData;
  insertionSource.ntax = tree->ntax;
  insertionSource.adj.assign(slots, {-1, -1, -1});
  insertionSource.length.assign(slots, {0.0, 0.0, 0.0});
  insertionSource.side.assign(slots, {nullptr, nullptr, nullptr});
  bool binary = true;
  for (TreeNode *x = tree->root->next; x && binary; x = x->next) {
    int children = 0;
    for (TreeNode *c = x->firstChild; c; c = c->nextSibling) children++;
    binary = (children == 0 || children == 2) &&
             addBranch(insertionSource.adj, insertionSource.length, nodeSlot(tree, x->parent), nodeSlot(tree, x), x->length);
  }
  if (binary) {
    // Every down vector, then every up vector, parents before children.
    updateClvsTowardNode(tree->root->firstChild, patternData);
    for (TreeNode *x = tree->root->next; x; x = x->next)
      if (x->firstChild) computeChildrenUpClvs(x, patternData);
    for (TreeNode *x = tree->root->next; x; x = x->next) {
      const int32_t s = nodeSlot(tree, x), p = nodeSlot(tree, x->parent);
      if (ConditionalLikelihoodVector *d = getDownVector(x)) {
        insertionSource.side[static_cast<size_t>(s)][static_cast<size_t>(indexOf(insertionSource.adj[static_cast<size_t>(s)], p))] = d;
        setDownVector(x, nullptr);
      }
      if (ConditionalLikelihoodVector *u = getUpVector(x); u && !isClvRootHolder(x->parent)) {
        insertionSource.side[static_cast<size_t>(p)][static_cast<size_t>(indexOf(insertionSource.adj[static_cast<size_t>(p)], s))] = u;
        setUpVector(x, nullptr);
      }
    }
    // Lent to trees' slots from here on: a tree's release leaves them here.
    for (auto &sides : insertionSource.side)
      for (ConditionalLikelihoodVector *v : sides)
        if (v) v->heldOutside = true;
  }
  releaseAllTreeClvs(tree, patternData);
  if (startedThreads) stopLikelihoodThreads(context);
  if (!binary || minimizerInterrupted()) {
    forgetSubtreeInsertionSource();
    return 1;
  }
  return 0;
}

std::vector<LentKeptVector> lendKeptVectors(const LikelihoodContext &context, Tree *tree) {
  std::vector<LentKeptVector> lent;
  const InsertionSource &kept = insertionSource;
  if (!hasSubtreeInsertionSource(context) || !kept.parameters.empty() ||
      context.primarySet.modelParameterCount > 0 || !tree->root || tree->slotCount != kept.adj.size())
    return lent;
  // The branch between slots x and w is the kept tree's, of length t to the bit.
  auto keptBranch = [&](int32_t x, int32_t w, double t) {
    const int k = indexOf(kept.adj[static_cast<size_t>(x)], w);
    return k >= 0 &&
           std::bit_cast<uint64_t>(kept.length[static_cast<size_t>(x)][static_cast<size_t>(k)]) ==
               std::bit_cast<uint64_t>(t);
  };
  // The kept side at x made of its neighbours a and b (both the kept tree's): the side away from
  // its third kept neighbour, whichever neighbour the engine tree has there.
  auto keptSide = [&](int32_t x, int32_t a, int32_t b) -> ConditionalLikelihoodVector * {
    const auto &near = kept.adj[static_cast<size_t>(x)];
    for (size_t k = 0; k < 3; k++)
      if (near[k] >= 0 && near[k] != a && near[k] != b) return kept.side[static_cast<size_t>(x)][k];
    return nullptr;
  };
  std::vector<TreeNode *> order;
  for (TreeNode *x = tree->root->next; x; x = x->next) order.push_back(x);
  // By slot: the side below the node is the kept tree's (a tip's always is), and the side at
  // its parent away from it is.
  std::vector<char> below(kept.adj.size(), 0), beyond(kept.adj.size(), 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    TreeNode *x = *it;
    const int32_t s = nodeSlot(tree, x);
    int children = 0;
    bool same = true;
    for (TreeNode *c = x->firstChild; c; c = c->nextSibling, children++)
      same = same && below[static_cast<size_t>(nodeSlot(tree, c))] && keptBranch(s, nodeSlot(tree, c), c->length);
    below[static_cast<size_t>(s)] = children == 0 || (children == 2 && same);
  }
  for (TreeNode *x : order) {
    TreeNode *z = x->parent;
    if (isClvRootHolder(z)) continue;
    const int32_t s = nodeSlot(tree, x), p = nodeSlot(tree, z);
    bool same = keptBranch(p, nodeSlot(tree, z->parent), z->length) &&
                (isClvRootHolder(z->parent) || beyond[static_cast<size_t>(p)]);
    for (TreeNode *c = z->firstChild; c; c = c->nextSibling)
      if (c != x) same = same && below[static_cast<size_t>(nodeSlot(tree, c))] && keptBranch(p, nodeSlot(tree, c), c->length);
    beyond[static_cast<size_t>(s)] = same;
  }
  // A side is lent by the two neighbours it is made of, so also next to the change, where the
  // neighbour it leaves out is another than the kept tree's.
  auto sibling = [](const TreeNode *x) -> const TreeNode * {
    const TreeNode *z = x->parent, *other = z->firstChild == x ? x->nextSibling : z->firstChild;
    const bool two = z->firstChild && z->firstChild->nextSibling && !z->firstChild->nextSibling->nextSibling;
    return two ? other : nullptr;
  };
  for (TreeNode *x : order) {
    const int32_t s = nodeSlot(tree, x);
    if (!isClvTip(x) && below[static_cast<size_t>(s)] && !getDownVector(x))
      if (ConditionalLikelihoodVector *d =
              keptSide(s, nodeSlot(tree, x->firstChild), nodeSlot(tree, x->firstChild->nextSibling))) {
        setDownVector(x, d);
        lent.push_back({x, kClvDown, d});
      }
    TreeNode *z = x->parent;
    const TreeNode *other = isClvRootHolder(z) ? nullptr : sibling(x);
    if (other && beyond[static_cast<size_t>(s)] && !getUpVector(x))
      if (ConditionalLikelihoodVector *u = keptSide(nodeSlot(tree, z), nodeSlot(tree, z->parent), nodeSlot(tree, other))) {
        setUpVector(x, u);
        lent.push_back({x, kClvUp, u});
      }
  }
  return lent;
}

std::vector<SubtreeInsertion> scoreSubtreeInsertions(LikelihoodContext &context, Tree *tree, const SubtreeClip &clip,
                                           const std::vector<std::pair<int32_t, int32_t>> &branches,
                                           const std::vector<std::pair<int32_t, int32_t>> &roots,
                                           const InsertionScreen &screen) {
  std::vector<SubtreeInsertion> scores;
  PatternData *patternData = context.patternData;
  if (!hasSubtreeInsertionSource(context)) return scores;
  const Adjacency &adj = insertionSource.adj;
  const auto J = clip.joint, M = clip.moved;
  const auto slots = static_cast<int32_t>(adj.size());
  if (J < 0 || M < 0 || J >= slots || M >= slots || indexOf(adj[static_cast<size_t>(J)], M) < 0 ||
      indexOf(adj[static_cast<size_t>(J)], -1) >= 0)
    return scores;
  const auto &jn = adj[static_cast<size_t>(J)];
  int32_t u = -1, v = -1;
  for (int32_t w : jn)
    if (w != M) (u < 0 ? u : v) = w;
  // The kept length of the branch x-w and the kept vector at x of the side away from w (0 and
  // null when w is not a neighbour of x).
  auto lengthTo = [&](int32_t x, int32_t w) {
    const int k = x >= 0 && x < slots ? indexOf(adj[static_cast<size_t>(x)], w) : -1;
    return k < 0 ? 0.0 : insertionSource.length[static_cast<size_t>(x)][static_cast<size_t>(k)];
  };
  auto sideTo = [&](int32_t x, int32_t w) -> ConditionalLikelihoodVector * {
    const int k = x >= 0 && x < slots ? indexOf(adj[static_cast<size_t>(x)], w) : -1;
    return k < 0 ? nullptr : insertionSource.side[static_cast<size_t>(x)][static_cast<size_t>(k)];
  };
  const double merged = lengthTo(J, u) + lengthTo(J, v);
  const double stem = lengthTo(J, M);

  // The subtree's slots (beyond the joint from moved), then the rest's adjacency without them.
  ClipBuffers &buffers = clipBuffers;
  std::vector<bool> &inClip = buffers.inClip;
  inClip.assign(adj.size(), false);
  inClip[static_cast<size_t>(J)] = true;
  std::vector<int32_t> &stack = buffers.stack;
  stack.assign(1, M);
  while (!stack.empty()) {
    const int32_t x = stack.back();
    stack.pop_back();
    inClip[static_cast<size_t>(x)] = true;
    for (int32_t w : adj[static_cast<size_t>(x)])
      if (w >= 0 && !inClip[static_cast<size_t>(w)]) stack.push_back(w);
  }
  Adjacency &rest = buffers.rest;
  rest.assign(adj.size(), {-1, -1, -1});
  std::vector<std::array<double, 3>> &restLength = buffers.restLength;
  restLength.assign(adj.size(), {0.0, 0.0, 0.0});
  for (size_t x = 0; x < adj.size(); x++) {
    if (inClip[x]) continue;
    for (size_t k = 0; k < 3; k++) {
      const int32_t w = adj[x][k];
      if (w < 0) continue;
      rest[x][k] = w == J ? (static_cast<int32_t>(x) == u ? v : u) : w;
      restLength[x][k] = w == J ? merged : insertionSource.length[x][k];
    }
  }
  int32_t hung = -1;
  for (int32_t s = 1; s <= static_cast<int32_t>(insertionSource.ntax) && hung < 0; s++)
    if (!inClip[static_cast<size_t>(s)] && rest[static_cast<size_t>(s)][0] >= 0) hung = s;
  if (hung < 0) return scores;

  // Under estimated parameters the model is put at the values the kept vectors were made under
  // for these scores, and back where it was after them (not when those are the same values).
  std::vector<double> saved;
  ParameterSet *set = &context.primarySet;
  if (!insertionSource.parameters.empty()) {
    if (set->modelParameterCount != insertionSource.parameters.size() || !set->values) return scores;
    saved.assign(set->values, set->values + insertionSource.parameters.size());
    const bool ok = applyParameters(context, tree, insertionSource.parameters);
    if (ok && saved == insertionSource.parameters) saved.clear();
    if (!ok) {
      applyParameters(context, tree, saved);
      return scores;
    }
  }
  bool startedThreads = false;
  if (ensureLikelihoodThreads(context, &startedThreads) != 0) {
    if (!saved.empty()) applyParameters(context, tree, saved);
    return scores;
  }
  releaseAllTreeClvs(tree, patternData);
  linkAdjacency(tree, rest, restLength, hung, insertionSource.ntax);
  orderTreeForLikelihood(tree);
  auto node = [&](int32_t s) { return &tree->nodes[static_cast<size_t>(s)]; };
  TreeNode *moved = node(M), *spare = node(J);
  for (TreeNode *x : {moved, spare}) {
    releaseClv(x, kClvDown, patternData);
    releaseClv(x, kClvUp, patternData);
  }

  // Lend the kept vectors whose side does not hold the merged branch: the down vector of every
  // node that is not above its lower end, the up vector of its lower end and the nodes above.
  TreeNode *lower = node(u)->parent == node(v) ? node(u) : node(v);
  std::vector<bool> &aboveLower = buffers.aboveLower;
  aboveLower.assign(adj.size(), false);
  for (TreeNode *a = lower->parent; a; a = a->parent) aboveLower[static_cast<size_t>(nodeSlot(tree, a))] = true;
  // The kept vector at slot x of the side away from slot from (the merged branch's ends see
  // each other through the joint).
  auto kept = [&](int32_t x, int32_t from) {
    const bool mergedBranch = (x == u && from == v) || (x == v && from == u);
    return sideTo(x, mergedBranch ? J : from);
  };
  std::vector<Lent> &lent = buffers.lent;
  lent.clear();
  for (TreeNode *x = tree->root->next; x; x = x->next) {
    const int32_t s = nodeSlot(tree, x), p = nodeSlot(tree, x->parent);
    if (!isClvTip(x) && !aboveLower[static_cast<size_t>(s)] && !getDownVector(x))
      if (ConditionalLikelihoodVector *d = kept(s, p)) {
        setDownVector(x, d);
        lent.push_back({x, kClvDown, d});
      }
    if (!isClvRootHolder(x->parent) && (x == lower || aboveLower[static_cast<size_t>(s)]) && !getUpVector(x))
      if (ConditionalLikelihoodVector *up = kept(p, s)) {
        setUpVector(x, up);
        lent.push_back({x, kClvUp, up});
      }
  }
  // The subtree hangs apart from the rest, rooted as a place asks: moved is its root, with the
  // subtree's own vectors lent where they are kept and the others computed. Rooted as it was,
  // its kept vector toward the joint stands for all of it. Rooted on another of its branches,
  // it is the subtree without the joint (moved's two other branches merged when moved is
  // internal) with moved on that branch, halving it; the vectors that look through the merged
  // branch are computed, as the rest's are.
  int32_t m1 = -1, m2 = -1;
  for (int32_t w : adj[static_cast<size_t>(M)])
    if (w >= 0 && w != J) (m1 < 0 ? m1 : m2) = w;
  // The subtree's neighbours of slot x without the joint, moved suppressed.
  auto clipNeighbour = [&](int32_t x, int32_t w) { return w == M ? (x == m1 ? m2 : m1) : w; };
  auto clipLength = [&](int32_t x, int32_t w) {
    if (w == M) return lengthTo(m1, M) + lengthTo(m2, M);
    return lengthTo(x, w);
  };
  auto clipKept = [&](int32_t x, int32_t from) {
    const bool mergedBranch = (x == m1 && from == m2) || (x == m2 && from == m1);
    return sideTo(x, mergedBranch ? M : from);
  };
  std::vector<TreeNode *> &hanging = buffers.hanging;  // the subtree's nodes as it hangs now, moved first
  std::vector<Lent> &clipLent = buffers.clipLent;
  hanging.clear();
  clipLent.clear();
  std::pair<int32_t, int32_t> rooting{-2, -2};
  double heldHalf = 0.0;  // rooted anew: the halves at its root as hung
  auto unhang = [&]() {
    for (const Lent &l : clipLent)
      if (getClvSlot(l.node, l.direction) == l.vector) setDownVector(l.node, nullptr);
    clipLent.clear();
    for (TreeNode *x : hanging) {
      releaseClv(x, kClvDown, patternData);
      x->firstChild = x->nextSibling = x->parent = nullptr;
    }
    hanging.clear();
    rooting = {-2, -2};
  };
  // Hangs the subtree rooted on rootNear-rootFar (-1: as it was); false when it cannot be.
  auto hang = [&](int32_t rootNear, int32_t rootFar) {
    unhang();
    rooting = {rootNear, rootFar};
    hanging.push_back(moved);
    if (rootNear < 0) {
      for (int32_t w : {m1, m2})
        if (w >= 0) appendChild(moved, node(w));
      if (ConditionalLikelihoodVector *d = sideTo(M, J)) {
        setDownVector(moved, d);
        clipLent.push_back({moved, kClvDown, d});
      }
      return true;
    }
    if (m2 < 0 || rootNear >= slots || rootFar >= slots || !inClip[static_cast<size_t>(rootNear)] ||
        !inClip[static_cast<size_t>(rootFar)] || rootNear == J || rootFar == J || rootNear == M || rootFar == M) {
      rooting = {-2, -2};  // nothing hangs: the next move hangs its own rooting
      return false;
    }
    bool adjacent = false;
    for (int32_t w : adj[static_cast<size_t>(rootNear)])
      if (w >= 0 && w != J && clipNeighbour(rootNear, w) == rootFar) adjacent = true;
    if (!adjacent) {
      rooting = {-2, -2};
      return false;
    }
    const double half = heldHalf = 0.5 * clipLength(rootNear, [&] {
      for (int32_t w : adj[static_cast<size_t>(rootNear)])
        if (w >= 0 && clipNeighbour(rootNear, w) == rootFar) return w;
      return rootFar;
    }());
    struct Step {
      int32_t v, from;
      TreeNode *parent;
      double length;
    };
    std::vector<Step> steps{{rootFar, rootNear, moved, half}, {rootNear, rootFar, moved, half}};
    while (!steps.empty()) {
      const Step st = steps.back();
      steps.pop_back();
      TreeNode *x = node(st.v);
      appendChild(st.parent, x);
      x->length = st.length;
      hanging.push_back(x);
      for (int32_t w : adj[static_cast<size_t>(st.v)]) {
        if (w < 0 || w == J) continue;
        const int32_t c = clipNeighbour(st.v, w);
        if (c != st.from) steps.push_back({c, st.v, x, clipLength(st.v, w)});
      }
    }
    // Lend every kept down vector whose side does not hold the merged branch: the nodes not
    // above its lower end (when that branch is the one rooted on, none holds it).
    TreeNode *lowerClip = node(m1)->parent == node(m2) ? node(m1) : node(m2)->parent == node(m1) ? node(m2) : nullptr;
    std::vector<const TreeNode *> above;
    for (TreeNode *y = lowerClip ? lowerClip->parent : nullptr; y && y != moved; y = y->parent) above.push_back(y);
    for (size_t i = 1; i < hanging.size(); i++) {
      TreeNode *x = hanging[i];
      if (isClvTip(x) || std::find(above.begin(), above.end(), x) != above.end()) continue;
      const int32_t sx = nodeSlot(tree, x);
      const int32_t from = x->parent == moved ? (sx == rootNear ? rootFar : rootNear) : nodeSlot(tree, x->parent);
      if (ConditionalLikelihoodVector *d = clipKept(sx, from)) {
        setDownVector(x, d);
        clipLent.push_back({x, kClvDown, d});
      }
    }
    // moved has no parent while it hangs apart: only the down vectors below it are made.
    updateClvsTowardNode(moved, patternData);
    return true;
  };

  scores.assign(branches.size(), SubtreeInsertion{});
  const TipInsertionRule asItWas{stem, kSubtreeRounds, kSubtreeCalls, kSubtreeTolerance, kSubtreeRoundGain, false};
  const TipInsertionRule rootedAnew{stem, kSubtreeRounds, kSubtreeCalls, kSubtreeTolerance, kSubtreeRoundGain, true};
  const TipInsertionRule quickRound{stem, 1, 1, kQuickTolerance, 0.0, false};
  const bool twoSteps = screen.limit < 1e37;
  // In two steps the full insertion ends once its score reaches the limit (less a hair: the
  // start score comes from the branch's sum table, a round's from the spare's).
  const double reach = twoSteps ? screen.limit - kReachHair * screen.limit : -1e37;
  TipInsertionRule asItWasToLimit = asItWas, rootedAnewToLimit = rootedAnew;
  asItWasToLimit.endAtOrBelow = rootedAnewToLimit.endAtOrBelow = reach;
  const TipInsertionRule &fullAsItWas = twoSteps ? asItWasToLimit : asItWas;
  const TipInsertionRule &fullRootedAnew = twoSteps ? rootedAnewToLimit : rootedAnew;
  for (size_t k = 0; k < branches.size() && !minimizerInterrupted(); k++) {
    const auto [a, b] = branches[k];
    if (a < 0 || b < 0 || a >= slots || b >= slots || inClip[static_cast<size_t>(a)] || inClip[static_cast<size_t>(b)])
      continue;
    TreeNode *x = node(a)->parent == node(b) ? node(a) : node(b)->parent == node(a) ? node(b) : nullptr;
    if (!x || isClvRootHolder(x)) continue;
    const std::pair<int32_t, int32_t> root = k < roots.size() && roots[k].first >= 0 ? roots[k] : std::make_pair(-1, -1);
    if (root != rooting && !hang(root.first, root.second)) continue;
    updateClvsTowardNode(x, patternData);
    const bool anew = root.first >= 0;
    // Rooted anew, the halves at the subtree's root stay as hung unless the insertion takes them up.
    double lengths[5] = {0.0, 0.0, 0.0, heldHalf, heldHalf};
    bool quick = false;
    double s = 1e37;
    double gap = 0.0;
    bool full = false;
    if (twoSteps) {
      // The start lengths' score first when asked for, then the quick round from them.
      TipInsertionRule first = quickRound;
      const double startGap = screen.startGapFor(anew);
      if (startGap >= 0.0) first.giveUpAtStart = screen.limit + startGap;
      // A start score within the quick round's gap of the limit: the quick round, which gains
      // from the start lengths, would leave the move within it, and the full insertion would
      // follow from the start lengths anyway. It goes on as the full insertion at once.
      if (startGap >= 0.0) {
        first.otherwise = anew ? &fullRootedAnew : &fullAsItWas;
        first.otherwiseAtOrBelow = screen.limit + screen.gapFor(anew);
      }
      s = scoreTipInsertion(context, tree, moved, x, spare, first, lengths, &full);
      // A score beyond the start gap stands on it whichever step it came from.
      const bool scored = s > 0.0 && s < kNoLikelihoodScore;
      if (full) {
        // The full insertion's score.
      } else if (scored && startGap >= 0.0 && s - startGap > screen.limit) {
        quick = true;
        gap = startGap;
      } else if (scored && s - screen.gapFor(anew) > screen.limit) {
        quick = true;
        gap = screen.gapFor(anew);
      }
    }
    if (!quick && !full) s = scoreTipInsertion(context, tree, moved, x, spare, anew ? fullRootedAnew : fullAsItWas, lengths);
    if (s > 0.0 && s < kNoLikelihoodScore) {
      scores[k] = SubtreeInsertion{s, nodeSlot(tree, x), lengths[0], lengths[1], lengths[2]};
      scores[k].quick = quick;
      scores[k].gap = quick ? gap : 0.0;
      if (!quick && s <= reach) {
        // Ended once it reached the limit (or its last round did).
        scores[k].reached = true;
        scores[k].gap = screen.startGapFor(anew) >= 0.0 ? screen.startGapFor(anew) : screen.gapFor(anew);
      }
      if (anew) {
        // The halves toward rootNear and rootFar.
        const bool firstNear = moved->firstChild == node(root.first);
        scores[k].rootNearHalf = firstNear ? lengths[3] : lengths[4];
        scores[k].rootFarHalf = firstNear ? lengths[4] : lengths[3];
      }
    }
  }
  unhang();

  for (const Lent &l : lent)
    if (getClvSlot(l.node, l.direction) == l.vector) l.direction == kClvDown ? setDownVector(l.node, nullptr) : setUpVector(l.node, nullptr);
  releaseAllTreeClvs(tree, patternData);
  if (startedThreads) stopLikelihoodThreads(context);
  if (!saved.empty()) applyParameters(context, tree, saved);
  return scores;
}
