// The local search after quartet assembly: the contradicted weight it minimises equals a count
// over the tree's splits, every rearrangement scored from the node sums equals the tree it
// makes scored whole, and NNI, SPR and TBR swapping lead a wrong tree back to the tree whose
// quartets are stored, never to a worse one than the start.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "../trees/trees_test_support.h"
#include "quartet_test_support.h"
#include "search/criterion_callback_search.h"
#include "species/quartet_local_search.h"
#include "species/quartet_store.h"
#include "species/quartet_trees.h"
#include "trees/tree.h"

using namespace testing_support;

namespace {

using Clusters = std::vector<std::vector<uint64_t>>;
using StoreOwner = std::unique_ptr<QuartetStore, void (*)(QuartetStore *)>;

using quartet_test_support::randomAssemblyTree;
using quartet_test_support::shownBySplits;

// The same tree in the search layer's form: tips 0..n-1, internal nodes from n on.
UnrootedTopology topologyOf(const AssemblyTree &t, uint32_t n) {
  UnrootedTopology u;
  u.adj.assign(2 * size_t(n) - 2, {-1, -1, -1});
  for (uint32_t v = 0; v < t.adjacent.size(); v++)
    for (size_t k = 0; k < t.adjacent[v].size(); k++) u.adj[v][k] = static_cast<int32_t>(t.adjacent[v][k]);
  return u;
}

// Every topology of every four taxa with a random weight (weights of the topologies the true
// tree shows raised by bias); *contradicted gets the weight the clusters contradict.
StoreOwner randomStore(uint32_t n, const Clusters &truth, float bias, uint32_t seed, const Clusters *scored = nullptr,
                       double *contradicted = nullptr) {
  std::mt19937 random(seed);
  StoreOwner s(newQuartetStore(n, kDenseQuartetStore, false, false, nullptr), freeQuartetStore);
  double against = 0;
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++)
      for (uint32_t k = j + 1; k < n; k++)
        for (uint32_t l = k + 1; l < n; l++) {
          const uint32_t tops[3][4] = {{i, j, k, l}, {i, k, j, l}, {i, l, j, k}};
          const int shown = shownBySplits(truth, i, j, k, l);
          const int scoredShown = scored ? shownBySplits(*scored, i, j, k, l) : -1;
          for (int top = 0; top < 3; top++) {
            float w = static_cast<float>(random() % 4) * 0.25f + (top == shown ? bias : 0.0f);
            setQuartetWeight(s.get(), tops[top][0], tops[top][1], tops[top][2], tops[top][3], w);
            if (top != scoredShown) against += w;
          }
        }
  if (contradicted) *contradicted = against;
  return s;
}

TEST(QuartetLocalSearch, ContradictedWeightOfATopologyMatchesACountOverSplits) {
  for (uint32_t n : {5u, 8u, 13u}) {
    AssemblyTree t = randomAssemblyTree(n, 40 + n);
    Clusters clusters = t.clustersFrom(0, n);
    double expected = 0;
    StoreOwner s = randomStore(n, randomAssemblyTree(n, 90 + n).clustersFrom(0, n), 0.0f, n, &clusters, &expected);
    UnrootedTopology u = topologyOf(t, n);
    for (int32_t hung : {0, static_cast<int32_t>(n / 2), static_cast<int32_t>(n - 1)})
      EXPECT_NEAR(quartetIncompatibilityOf(s.get(), u, n, hung), expected, 1e-6) << n << " taxa, hung from " << hung;
  }
}

// The neighbour of v that is w becomes x.
void relink(UnrootedTopology &t, int32_t v, int32_t w, int32_t x) {
  for (int32_t &y : t.adj[size_t(v)])
    if (y == w) {
      y = x;
      return;
    }
}

// Node v placed on the branch near-far, its third neighbour other.
void placeOnBranch(UnrootedTopology &t, int32_t v, int32_t near, int32_t far, int32_t other) {
  relink(t, near, far, v);
  relink(t, far, near, v);
  t.adj[size_t(v)] = {near, far, other};
}

// The branches of t among the nodes reachable from start without passing through avoid.
std::vector<std::array<int32_t, 2>> branchesFrom(const UnrootedTopology &t, int32_t start, int32_t avoid) {
  std::vector<std::array<int32_t, 2>> branches;
  std::vector<std::array<int32_t, 2>> stack{{start, avoid}};
  while (!stack.empty()) {
    auto [v, from] = stack.back();
    stack.pop_back();
    for (int32_t w : t.adj[size_t(v)])
      if (w >= 0 && w != from && w != avoid) {
        branches.push_back({v, w});
        stack.push_back({w, v});
      }
  }
  return branches;
}

TEST(QuartetLocalSearch, EveryRearrangementScoredFromNodeSumsEqualsItsTreeScoredWhole) {
  // Every subtree clipped, rerooted on each of its branches (or as it was) and joined to each
  // branch of the rest: the score from the sums of the tree is that of the tree made.
  for (uint32_t n : {5u, 7u, 10u}) {
    StoreOwner s = randomStore(n, randomAssemblyTree(n, 60 + n).clustersFrom(0, n), 0.25f, 3 * n);
    const UnrootedTopology t = topologyOf(randomAssemblyTree(n, 70 + n), n);
    QuartetMoveScores scores;
    ASSERT_TRUE(scores.prepare(s.get(), t, n));
    EXPECT_NEAR(scores.incompatible(), quartetIncompatibilityOf(s.get(), t, n, 0), 1e-6);
    size_t moves = 0;
    for (int32_t u = static_cast<int32_t>(n); u < static_cast<int32_t>(2 * n - 2); u++)
      for (int ci = 0; ci < 3; ci++) {
        const int32_t v = t.adj[size_t(u)][size_t(ci)], a = t.adj[size_t(u)][size_t((ci + 1) % 3)],
                      b = t.adj[size_t(u)][size_t((ci + 2) % 3)];
        UnrootedTopology base = t;
        relink(base, a, u, b);
        relink(base, b, u, a);
        // The rootings: as it is, or on a branch of the subtree without v.
        std::vector<std::array<int32_t, 2>> rootings{{-1, -1}};
        UnrootedTopology open = base;
        if (v >= static_cast<int32_t>(n)) {
          int32_t c[2], m = 0;
          for (int32_t w : t.adj[size_t(v)])
            if (w != u) c[m++] = w;
          relink(open, c[0], v, c[1]);
          relink(open, c[1], v, c[0]);
          for (const auto &e : branchesFrom(open, c[0], v))
            if (!((e[0] == c[0] && e[1] == c[1]) || (e[0] == c[1] && e[1] == c[0]))) rootings.push_back(e);
        }
        for (const auto &r : rootings)
          for (const auto &e : branchesFrom(base, a, u)) {
            if (r[0] < 0 && ((e[0] == a && e[1] == b) || (e[0] == b && e[1] == a))) continue;
            UnrootedTopology made = r[0] < 0 ? base : open;
            if (r[0] >= 0) placeOnBranch(made, v, r[0], r[1], u);
            placeOnBranch(made, u, e[0], e[1], v);
            const SwapMove move{u, v, r[0], r[1], e[0], e[1], static_cast<int32_t>(n)};
            ASSERT_NEAR(scores.moveIncompatible(move), quartetIncompatibilityOf(s.get(), made, n, 0), 1e-6)
                << n << " taxa: clip " << u << "->" << v << ", root " << r[0] << "-" << r[1] << ", join " << e[0]
                << "-" << e[1];
            moves++;
          }
      }
    EXPECT_GT(moves, 0u);
  }
}

// A scorer for the swapper that scores every candidate whole and checks it against the score
// of the same candidate from the node sums, as the swapper hands it over as a move.
struct MoveCheck {
  QuartetStore *store = nullptr;
  QuartetMoveScores moves;
  double fromSums = -1;  // the last move's score, until its tree is scored whole
  size_t checked = 0, withoutMove = 0, unscorableMoves = 0, mismatches = 0;
};

TEST(QuartetLocalSearch, EveryCandidateOfTheSwapperScoredAsAMoveEqualsItsTreeScoredWhole) {
  // NNI, SPR and TBR: every rearrangement the swapper tries reaches the scorer as a move of the
  // tree being swapped, and the move's score from that tree's sums is the candidate's own.
  const uint32_t n = 9;
  StoreOwner s = randomStore(n, randomAssemblyTree(n, 31).clustersFrom(0, n), 0.25f, 41);
  for (int kind : {1, 2, 3}) {
    MoveCheck check;
    check.store = s.get();
    CriterionScorer scorer;
    scorer.context = &check;
    scorer.score = [](void *context, const UnrootedTopology &tree, uint32_t ntax, int32_t hung, double) {
      auto *c = static_cast<MoveCheck *>(context);
      const double whole = quartetIncompatibilityOf(c->store, tree, ntax, hung);
      if (c->fromSums < 0) {
        c->withoutMove++;
      } else {
        c->checked++;
        if (std::fabs(c->fromSums - whole) > 1e-6) c->mismatches++;
      }
      c->fromSums = -1;
      return whole;
    };
    scorer.prepareQuick = [](void *context, const UnrootedTopology &tree, uint32_t ntax) {
      auto *c = static_cast<MoveCheck *>(context);
      return c->moves.prepare(c->store, tree, ntax);
    };
    scorer.quickLowerBound = [](void *, const UnrootedTopology &, uint32_t) { return -1e37; };
    // Never beyond the bound: every candidate is scored whole too.
    scorer.quickMoveBound = [](void *context, const SwapMove &move) {
      auto *c = static_cast<MoveCheck *>(context);
      c->fromSums = c->moves.moveIncompatible(move);
      if (c->fromSums < 0) c->unscorableMoves++;
      return -1e36;
    };
    TreePtr tree = makeTree(n);
    ASSERT_EQ(buildTreeFromClusters(tree.get(), n, randomAssemblyTree(n, 37).clustersFrom(0, n)), 0);
    SwapEngine engine;
    initTopologyEngine(engine, n);
    std::vector<SwapTopology> trees(1);
    ASSERT_TRUE(treeToSwapTopology(tree.get(), n, trees[0]));
    SwapSettings swap;
    swap.kind = kind;
    swap.reconLimit = 3;
    swap.keepEqual = false;
    swap.maxTrees = 1;
    std::vector<double> lengths;
    SwapOutcome outcome;
    swapByCallbackToLocalOptimum(engine, scorer, trees, lengths, swap, outcome);
    EXPECT_EQ(check.unscorableMoves, 0u) << kind;
    EXPECT_EQ(check.mismatches, 0u) << kind;
    EXPECT_EQ(check.checked, static_cast<size_t>(engine.rearrangements)) << kind;
    EXPECT_LE(check.withoutMove, 1u) << kind;  // the start tree
  }
}

class WrongStartTree : public ::testing::TestWithParam<int> {};

TEST_P(WrongStartTree, SwappingReachesTheTreeOfTheStoredQuartets) {
  // All quartets of a 12-taxon tree, weight 1: the start (the tree with two cherries' members
  // exchanged, or a random tree) contradicts some; the search ends at none contradicted.
  const uint32_t n = 12;
  const int kind = GetParam();
  AssemblyTree truth = randomAssemblyTree(n, 17);
  Clusters trueClusters = truth.clustersFrom(0, n);
  StoreOwner s(newQuartetStore(n, kDenseQuartetStore, false, false, nullptr), freeQuartetStore);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++)
      for (uint32_t k = j + 1; k < n; k++)
        for (uint32_t l = k + 1; l < n; l++) switch (shownBySplits(trueClusters, i, j, k, l)) {
          case 0: setQuartetWeight(s.get(), i, j, k, l, 1.0f); break;
          case 1: setQuartetWeight(s.get(), i, k, j, l, 1.0f); break;
          case 2: setQuartetWeight(s.get(), i, l, j, k, 1.0f); break;
          }
  // NNI starts one rearrangement away; SPR and TBR from a random tree.
  Clusters start = kind == 1 ? Clusters{} : randomAssemblyTree(n, 23).clustersFrom(0, n);
  if (kind == 1) {
    // One NNI: a cluster of three members {a, {b, c}} becomes {b, {a, c}}.
    AssemblyTree nni = randomAssemblyTree(n, 17);
    bool done = false;
    for (uint32_t v = n; v < nni.adjacent.size() && !done; v++)
      for (uint32_t w : nni.adjacent[v])
        if (w >= n && nni.adjacent[w].size() == 3) {
          uint32_t a = 0, b = 0;
          for (uint32_t x : nni.adjacent[v]) if (x != w) a = x;
          for (uint32_t x : nni.adjacent[w]) if (x != v) b = x;
          nni.unlink(v, a);
          nni.unlink(w, b);
          nni.link(v, b);
          nni.link(w, a);
          done = true;
          break;
        }
    start = nni.clustersFrom(0, n);
  }
  TreePtr tree = makeTree(n);
  ASSERT_EQ(buildTreeFromClusters(tree.get(), n, start), 0);
  double before = 0;
  quartetCompatibility(s.get(), tree.get(), &before);
  ASSERT_GT(before, 0.0);
  for (bool whole : {false, true}) {
    TreePtr work = makeTree(n);
    ASSERT_EQ(buildTreeFromClusters(work.get(), n, start), 0);
    double incompatible = -1;
    ASSERT_EQ(runQuartetLocalSearch(s.get(), work.get(), {kind, 6, whole}, &incompatible), 0);
    EXPECT_EQ(incompatible, 0.0) << "whole-tree scores " << whole;
    double against = -1;
    quartetCompatibility(s.get(), work.get(), &against);
    EXPECT_EQ(against, 0.0);
    Clusters found = clustersOfTree(work.get(), n);
    EXPECT_EQ(std::set<std::vector<uint64_t>>(found.begin(), found.end()),
              std::set<std::vector<uint64_t>>(trueClusters.begin(), trueClusters.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrongStartTree, ::testing::Values(1, 2, 3));

TEST(QuartetLocalSearch, NoisyQuartetsAndAPolytomyNeverLeaveAWorseTree) {
  // Weights with noise and a start with a polytomy: the tree found is binary, its reported
  // weight is what it contradicts, and that is no more than the start's (any resolution).
  const uint32_t n = 11;
  Clusters truth = randomAssemblyTree(n, 5).clustersFrom(0, n);
  StoreOwner s = randomStore(n, truth, 0.5f, 9);
  Clusters start = randomAssemblyTree(n, 6).clustersFrom(0, n);
  start.resize(start.size() - 2);
  for (int kind : {1, 2, 3}) {
    TreePtr tree = makeTree(n);
    ASSERT_EQ(buildTreeFromClusters(tree.get(), n, start), 0);
    double before = 0;
    quartetCompatibility(s.get(), tree.get(), &before);
    double incompatible = -1;
    ASSERT_EQ(runQuartetLocalSearch(s.get(), tree.get(), {kind, 0, false}, &incompatible), 0);
    double against = 0;
    quartetCompatibility(s.get(), tree.get(), &against);
    EXPECT_NEAR(incompatible, against, 1e-6) << kind;
    EXPECT_LE(incompatible, before + 1e-9) << kind;
    EXPECT_EQ(clustersOfTree(tree.get(), n).size(), n - 3) << kind;
  }
}

} // namespace
