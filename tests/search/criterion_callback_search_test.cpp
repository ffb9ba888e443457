// The search by whole-tree scores from a criterion callback: the rearrangements it tries (every
// neighbour of a tree once, as many as the known counts of unrooted binary trees give, within
// the reconnection limit), and stepwise addition and swapping driven by a scorer alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "../support/print_capture.h"
#include "core/random_generators.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "search/bandb_general.h"
#include "search/criterion_callback_search.h"
#include "support/neighbour_brute_force.h"
#include "trees/tree.h"

namespace {

// A caterpillar (0,1,(2,(3,...))) and a balanced tree of eight taxa as swap topologies,
// hung from tip 0.
SwapTopology caterpillar(uint32_t n) {
  SwapTopology t;
  t.parent.assign(2 * n - 2, -1);
  t.kids.assign(2 * (2 * n - 2), -1);
  t.holder = 0;
  t.top = static_cast<int32_t>(n);
  t.parent[n] = 0;
  // Internal node n + i joins taxon i + 1 and the next internal node (the last two taxa last).
  for (uint32_t i = 0; i + 2 < n; i++) {
    const auto node = static_cast<int32_t>(n + i);
    const auto tip = static_cast<int32_t>(i + 1);
    const int32_t next = i + 3 < n ? node + 1 : static_cast<int32_t>(n - 1);
    t.kids[2 * size_t(node)] = tip;
    t.kids[2 * size_t(node) + 1] = next;
    t.parent[size_t(tip)] = node;
    t.parent[size_t(next)] = node;
  }
  return t;
}

SwapTopology balancedEight() {
  // 0 holds the top 8: (1, 9); 9: (10, 11); 10: (2, 3); 11: (12, 13); 12: (4, 5); 13: (6, 7).
  SwapTopology t;
  t.parent.assign(14, -1);
  t.kids.assign(28, -1);
  t.holder = 0;
  t.top = 8;
  const int32_t joins[][3] = {{8, 1, 9}, {9, 10, 11}, {10, 2, 3}, {11, 12, 13}, {12, 4, 5}, {13, 6, 7}};
  t.parent[8] = 0;
  for (const auto &j : joins)
    for (int k = 0; k < 2; k++) {
      t.kids[2 * size_t(j[0]) + size_t(k)] = j[k + 1];
      t.parent[size_t(j[k + 1])] = j[0];
    }
  return t;
}

TEST(CriterionCallbackSearchTest, NeighbourCountsMatchTheKnownCounts) {
  for (uint32_t n : {5u, 6u, 8u, 10u})
    for (const SwapTopology &t : {caterpillar(n)}) {
      // NNI: 2(n - 3) neighbours; SPR: 2(n - 3)(2n - 7) for every tree.
      EXPECT_EQ(callbackSwapNeighbours(t, n, kSwapNni).size(), 2 * (n - 3)) << n;
      EXPECT_EQ(callbackSwapNeighbours(t, n, kSwapSpr).size(), 2 * (n - 3) * (2 * n - 7)) << n;
    }
  const SwapTopology b = balancedEight();
  EXPECT_EQ(callbackSwapNeighbours(b, 8, kSwapNni).size(), 10u);
  EXPECT_EQ(callbackSwapNeighbours(b, 8, kSwapSpr).size(), 90u);
}

// A random binary tree of n taxa hung from tip holder: random cherries joined until one
// subtree is left, which hangs from the holder.
SwapTopology randomTopology(uint32_t n, int32_t holder, RandomGenerator *rng) {
  SwapTopology t;
  t.parent.assign(2 * size_t(n) - 2, -1);
  t.kids.assign(2 * t.parent.size(), -1);
  std::vector<int32_t> pool;
  for (uint32_t i = 0; i < n; i++)
    if (static_cast<int32_t>(i) != holder) pool.push_back(static_cast<int32_t>(i));
  auto next = static_cast<int32_t>(n);
  while (pool.size() > 1) {
    int32_t pair[2];
    for (int32_t &x : pair) {
      const size_t k = randomInteger(rng, static_cast<uint32_t>(pool.size()));
      x = pool[k];
      pool.erase(pool.begin() + static_cast<long>(k));
    }
    const int32_t m = next++;
    for (int k = 0; k < 2; k++) {
      t.kids[2 * size_t(m) + size_t(k)] = pair[k];
      t.parent[size_t(pair[k])] = m;
    }
    pool.push_back(m);
  }
  t.holder = holder;
  t.top = pool[0];
  t.parent[size_t(t.top)] = holder;
  return t;
}

// Every neighbour of a tree is reached, and nothing else: the trees one NNI, SPR or TBR
// rearrangement away (within each reconnection limit) against a brute-force enumeration
// that cuts every branch and joins the two sides in every way, on trees of five to eight taxa
// of every shape the random joins give, hung from different tips (a subtree holding the tip
// the tree hangs from must move like any other).
TEST(CriterionCallbackSearchTest, EveryNeighbourIsReachedAsTheBruteForceFindsThem) {
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(11), 0);
  for (uint32_t n = 5; n <= 8; n++)
    for (int shape = 0; shape < 4; shape++) {
      const int32_t holder = static_cast<int32_t>(randomInteger(&rng, n));
      const SwapTopology t = randomTopology(n, holder, &rng);
      const testing_support::Adjacency adj = testing_support::adjacencyOf(t);
      for (int kind : {kSwapNni, kSwapSpr, kSwapTbr})
        for (int limit : {0, 1, 2, 3}) {
          if (kind == kSwapNni && limit) continue;
          std::set<std::vector<uint64_t>> expected;
          for (const auto &splits :
               testing_support::bruteForceNeighbourTrees(adj, n, kind != kSwapTbr, kind == kSwapNni ? 1 : limit))
            expected.insert(swapTopologyKey(testing_support::topologyOfSplits(splits, n), n));
          const auto reached = callbackSwapNeighbours(t, n, kind, limit);
          EXPECT_EQ(std::set<std::vector<uint64_t>>(reached.begin(), reached.end()), expected)
              << "n " << n << " holder " << holder << " kind " << kind << " limit " << limit;
          // Each once: a move whose tree another clip gives is left to that one.
          EXPECT_EQ(callbackRearrangementKeys(t, n, kind, limit).size(), expected.size())
              << "n " << n << " holder " << holder << " kind " << kind << " limit " << limit;
          if (kind == kSwapSpr && limit == 0) {
            EXPECT_EQ(reached.size(), size_t(2 * (n - 3) * (2 * n - 7)));
          }
        }
    }
}

TEST(CriterionCallbackSearchTest, TbrNeighboursHoldTheSprOnesAndMore) {
  for (const SwapTopology &t : {caterpillar(8), balancedEight()}) {
    const auto spr = callbackSwapNeighbours(t, 8, kSwapSpr);
    const auto tbr = callbackSwapNeighbours(t, 8, kSwapTbr);
    EXPECT_GT(tbr.size(), spr.size());
    EXPECT_TRUE(std::includes(tbr.begin(), tbr.end(), spr.begin(), spr.end()));
  }
}

TEST(CriterionCallbackSearchTest, ReconnectionLimitOneLeavesTheNniNeighbours) {
  for (const SwapTopology &t : {caterpillar(8), balancedEight()}) {
    const auto nni = callbackSwapNeighbours(t, 8, kSwapNni);
    EXPECT_EQ(callbackSwapNeighbours(t, 8, kSwapSpr, 1), nni);
    EXPECT_EQ(callbackSwapNeighbours(t, 8, kSwapTbr, 1), nni);
    // Each wider limit adds trees, up to the whole neighbourhood at n - 1.
    EXPECT_LT(callbackSwapNeighbours(t, 8, kSwapSpr, 2).size(), callbackSwapNeighbours(t, 8, kSwapSpr, 3).size());
    EXPECT_EQ(callbackSwapNeighbours(t, 8, kSwapTbr, 7), callbackSwapNeighbours(t, 8, kSwapTbr, 0));
    EXPECT_EQ(callbackSwapNeighbours(t, 8, kSwapTbr, 50), callbackSwapNeighbours(t, 8, kSwapTbr, 0));
  }
}

// A scorer that counts the groups of a target tree missing from the tree (both restricted to
// the taxa it holds): the target alone scores 0.
struct TargetScorer {
  std::vector<std::vector<uint64_t>> targetSplits;  // as taxon masks, side without taxon 0
  uint32_t ntax = 0;
  int calls = 0;
};

// The taxon masks below each branch of an unrooted topology, seen from tip `hung`.
void topologySplits(const UnrootedTopology &t, uint32_t ntax, int32_t hung, std::vector<uint64_t> &out,
                    uint64_t &present) {
  out.clear();
  present = 0;
  std::function<uint64_t(int32_t, int32_t)> below = [&](int32_t v, int32_t from) -> uint64_t {
    if (static_cast<uint32_t>(v) < ntax) {
      present |= uint64_t(1) << v;
      return uint64_t(1) << v;
    }
    uint64_t m = 0;
    for (int32_t w : t.adj[static_cast<size_t>(v)])
      if (w >= 0 && w != from) m |= below(w, v);
    out.push_back(m);
    return m;
  };
  present |= uint64_t(1) << hung;
  below(t.adj[static_cast<size_t>(hung)][0], hung);
}

double scoreAgainstTarget(void *context, const UnrootedTopology &t, uint32_t ntax, int32_t hung, double) {
  auto *s = static_cast<TargetScorer *>(context);
  s->calls++;
  std::vector<uint64_t> mine;
  uint64_t present = 0;
  topologySplits(t, ntax, hung, mine, present);
  auto normal = [&](uint64_t m) {
    m &= present;
    const uint64_t low = present & (~present + 1);
    return (m & low) ? present & ~m : m;
  };
  std::set<uint64_t> have;
  for (uint64_t m : mine) have.insert(normal(m));
  double missing = 0;
  std::set<uint64_t> counted;
  for (uint64_t m : s->targetSplits[0]) {
    const uint64_t g = normal(m);
    const int size = __builtin_popcountll(g), rest = __builtin_popcountll(present) - size;
    if (size < 2 || rest < 2 || !counted.insert(g).second) continue;
    if (!have.count(g)) missing++;
  }
  return missing;
}

// The scorer's target: the balanced tree of eight taxa, by its groups {2,3}, {4,5}, {6,7},
// {4..7}, {2..7}.
TargetScorer balancedTarget() {
  TargetScorer target;
  target.ntax = 8;
  target.targetSplits = {{0x0C, 0x30, 0xC0, 0xF0, 0xFC}};
  return target;
}

TEST(CriterionCallbackSearchTest, StepwiseAdditionAndSwappingFollowTheScorer) {
  const uint32_t n = 8;
  TargetScorer target = balancedTarget();
  const CriterionScorer scorer{scoreAgainstTarget, &target};
  EXPECT_EQ(scoreTopologyByCallback(scorer, balancedEight(), n), 0);
  EXPECT_EQ(scoreTopologyByCallback(scorer, caterpillar(n), n), 2);  // {2,3} and {4,5}
  const SwapSettings settings;
  // Stepwise addition in any order rebuilds the target: each taxon has a branch that keeps
  // every restricted group.
  for (const std::vector<uint32_t> &order : {std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7},
                                             std::vector<uint32_t>{7, 2, 5, 0, 3, 6, 1, 4}}) {
    SwapEngine e;
    initTopologyEngine(e, n);
    EXPECT_EQ(buildCallbackStepwiseTree(e, scorer, order, settings, 0), 0);
    EXPECT_EQ(swapTopologyKey(e.tree, n), swapTopologyKey(balancedEight(), n));
  }
  // Swapping from the caterpillar reaches the target under each kind; the limit on
  // rearrangements stops it early.
  for (int kind : {kSwapNni, kSwapSpr, kSwapTbr}) {
    SwapEngine e;
    initTopologyEngine(e, n);
    SwapSettings st;
    st.kind = kind;
    std::vector<SwapTopology> trees{caterpillar(n)};
    std::vector<double> lengths;
    SwapOutcome out;
    EXPECT_EQ(swapByCallbackToLocalOptimum(e, scorer, trees, lengths, st, out), 0) << kind;
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(swapTopologyKey(trees[0], n), swapTopologyKey(balancedEight(), n));
    EXPECT_GT(e.rearrangements, 0);
    SwapEngine limited;
    initTopologyEngine(limited, n);
    st.rearrLimit = 2;
    trees = {caterpillar(n)};
    lengths.clear();
    swapByCallbackToLocalOptimum(limited, scorer, trees, lengths, st, out);
    EXPECT_TRUE(limited.limitHit);
    EXPECT_EQ(limited.limitKind, 4);
    EXPECT_EQ(limited.rearrangements, 2);
  }
}

// A whole-tree score the user stopped: no value, as interrupted minimisers give.
double stoppedScore(void *, const UnrootedTopology &, uint32_t, int32_t, double) { return 1e37; }

TEST(CriterionCallbackSearchTest, AStopBeforeOrDuringTheStartsIsAnInterruption) {
  // Stopped while the starting tree was being scored, or at once after it: either way the
  // search was interrupted (not completed), and nothing was swapped.
  const uint32_t n = 8;
  TargetScorer target = balancedTarget();
  const struct {
    CriterionScorer scorer;
    const char *when;
  } cases[] = {{{stoppedScore, nullptr}, "while scoring the start"},
               {{scoreAgainstTarget, &target}, "before the first swap"}};
  for (const auto &c : cases) {
    SwapEngine e;
    initTopologyEngine(e, n);
    SwapSettings st;
    st.kind = kSwapNni;
    st.stopRequested = [](void *) { return true; };
    std::vector<SwapTopology> trees{caterpillar(n)};
    std::vector<double> lengths;
    SwapOutcome out;
    swapByCallbackToLocalOptimum(e, c.scorer, trees, lengths, st, out);
    EXPECT_TRUE(out.interrupted) << c.when;
    EXPECT_EQ(e.rearrangements, 0) << c.when;
  }
}

TEST(CriterionCallbackSearchTest, HeldStepwiseAdditionKeepsTheBestDistinctTrees) {
  const uint32_t n = 8;
  TargetScorer target = balancedTarget();
  const CriterionScorer scorer{scoreAgainstTarget, &target};
  const std::vector<uint32_t> order{7, 2, 5, 0, 3, 6, 1, 4};
  const SwapSettings settings;
  for (uint32_t hold : {1u, 3u, 5u}) {
    SwapEngine e;
    initTopologyEngine(e, n);
    std::vector<SwapTopology> trees;
    std::vector<double> lengths;
    buildCallbackHeldStepwiseTrees(e, scorer, order, hold, settings, trees, lengths);
    ASSERT_EQ(trees.size(), hold) << hold;
    ASSERT_EQ(lengths.size(), hold);
    std::set<std::vector<uint64_t>> distinct;
    for (size_t k = 0; k < trees.size(); k++) {
      distinct.insert(swapTopologyKey(trees[k], n));
      EXPECT_EQ(scoreTopologyByCallback(scorer, trees[k], n), lengths[k]);
    }
    EXPECT_EQ(distinct.size(), hold);
    // The target is among them, and the engine is left holding it.
    EXPECT_EQ(*std::min_element(lengths.begin(), lengths.end()), 0);
    EXPECT_EQ(swapTopologyKey(e.tree, n), swapTopologyKey(balancedEight(), n));
  }
}

TEST(CriterionCallbackSearchTest, PartialTreeSearchVisitsEveryTreeOrPrunesByTheBound) {
  const uint32_t n = 8;
  TargetScorer target = balancedTarget();
  const CriterionScorer scorer{scoreAgainstTarget, &target};
  struct Case {
    bool bounded;
    size_t visited;  // complete trees handed over
  };
  // Exhaustive: (2n - 5)!! = 10395 trees of 8 taxa, each once. Bounded by the best so far
  // (a partial tree missing a group cannot gain it back): far fewer, the target among them.
  for (const Case c : {Case{false, 10395}, Case{true, 0}}) {
    std::set<std::vector<uint64_t>> seen;
    std::vector<SwapTopology> best;
    double bound = 1e37;
    size_t visited = 0;
    PartialTreeSearch search;
    search.ntax = n;
    search.scorer = scorer;
    search.bounded = c.bounded;
    search.upperBound = [&] { return bound; };
    search.complete = [&](const SwapTopology &t, double score) {
      visited++;
      seen.insert(swapTopologyKey(t, n));
      if (score < bound) {
        bound = score;
        best.assign(1, t);
      }
      return true;
    };
    target.calls = 0;
    EXPECT_EQ(searchPartialTrees(search), 0);
    EXPECT_EQ(bound, 0);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(swapTopologyKey(best[0], n), swapTopologyKey(balancedEight(), n));
    if (c.bounded) {
      EXPECT_LT(visited, 10395u / 10);
    } else {
      EXPECT_EQ(visited, c.visited);
      EXPECT_EQ(seen.size(), c.visited);  // all distinct
      EXPECT_EQ(target.calls, 10395);     // only complete trees scored
    }
  }
  // complete asking to stop ends the search with 3.
  PartialTreeSearch stop;
  stop.ntax = n;
  stop.scorer = scorer;
  stop.bounded = false;
  stop.upperBound = [] { return 1e37; };
  stop.complete = [](const SwapTopology &, double) { return false; };
  EXPECT_EQ(searchPartialTrees(stop), 3);
}

// A score of the form a tree is handed over in (its nodes' neighbours in slot order and the tip
// it hangs from), not of the tree alone: a stand-in for a branch-length optimiser whose local
// optimum depends on where it starts.
double scoreOfForm(void *, const UnrootedTopology &t, uint32_t, int32_t hung, double) {
  uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(hung);
  for (const auto &row : t.adj)
    for (int32_t x : row) h = (h ^ static_cast<uint64_t>(x + 2)) * 1099511628211ull;
  return static_cast<double>(h % 100000);
}

// The score of a complete tree as the exact search meets it, whatever form the tree comes in:
// for every tree of six taxa (unrooted, and rooted by a marker tip), hung from another tip, the
// score the search gave it and the tree as the search handed it over.
TEST(CriterionCallbackSearchTest, ATreeIsScoredAsThePartialTreeSearchMeetsIt) {
  const uint32_t n = 6;
  const CriterionScorer scorer{scoreOfForm, nullptr};
  for (bool rootMarker : {false, true}) {
    SCOPED_TRACE(rootMarker);
    std::vector<std::pair<SwapTopology, double>> met;
    PartialTreeSearch search;
    search.ntax = n;
    search.scorer = scorer;
    search.bounded = false;
    search.rootMarker = rootMarker;
    search.upperBound = [] { return 1e37; };
    search.complete = [&](const SwapTopology &t, double score) {
      met.emplace_back(t, score);
      return true;
    };
    ASSERT_EQ(searchPartialTrees(search), 0);
    ASSERT_EQ(met.size(), 105u);
    size_t otherwise = 0;
    for (const auto &[tree, score] : met) {
      const SwapTopology hung = hangTopologyFrom(tree, static_cast<int32_t>(n - 2));
      otherwise += scoreTopologyByCallback(scorer, hung, n) != score;
      SwapTopology again;
      EXPECT_EQ(scoreAsPartialSearchMeetsTree(scorer, hung, n, rootMarker, &again), score);
      EXPECT_EQ(again.parent, tree.parent);
      EXPECT_EQ(again.kids, tree.kids);
      EXPECT_EQ(again.holder, tree.holder);
    }
    EXPECT_GT(otherwise, 90u);  // the form the tree came in scores otherwise
  }
  // A topology that is not a binary tree of all the taxa has no such score.
  SwapTopology partial = caterpillar(n);
  detachTip(partial, static_cast<int32_t>(n - 1));
  EXPECT_EQ(scoreAsPartialSearchMeetsTree(scorer, partial, n, false), 1e37);
}

// Quick lower bounds: the target score less a margin, or none (-1e37) for some trees; the
// trees the swapping had readied them for are counted.
struct QuickTarget {
  TargetScorer target;
  double margin = 0.5;
  int prepared = 0, bounds = 0;
  bool refuse = false;
};

bool prepareQuickTarget(void *context, const UnrootedTopology &, uint32_t) {
  auto *q = static_cast<QuickTarget *>(context);
  if (q->refuse) return false;
  q->prepared++;
  return true;
}

double quickTargetBound(void *context, const UnrootedTopology &t, uint32_t ntax) {
  auto *q = static_cast<QuickTarget *>(context);
  q->bounds++;
  const int calls = q->target.calls;
  const double score = scoreAgainstTarget(&q->target, t, ntax, 0, 1e37);
  q->target.calls = calls;  // not a whole score
  return q->bounds % 3 == 0 ? -1e37 : score - q->margin;
}

double scoreQuickTarget(void *context, const UnrootedTopology &t, uint32_t ntax, int32_t hung, double bound) {
  return scoreAgainstTarget(&static_cast<QuickTarget *>(context)->target, t, ntax, hung, bound);
}

// Swapping with quick bounds keeps, counts and returns what it would without them, and scores
// whole only the trees the bounds do not rule out.
TEST(CriterionCallbackSearchTest, QuickBoundsSpareWholeScoresAndChangeNothing) {
  const uint32_t n = 8;
  for (bool keepEqual : {false, true})
    for (int kind : {kSwapNni, kSwapSpr, kSwapTbr}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << (keepEqual ? ", equal trees kept" : ""));
      SwapSettings st;
      st.kind = kind;
      st.keepEqual = keepEqual;
      st.maxTrees = 100;
      auto run = [&](QuickTarget &q, bool quick, std::vector<SwapTopology> &trees, SwapEngine &e) {
        CriterionScorer scorer{scoreQuickTarget, &q};
        if (quick) {
          scorer.prepareQuick = prepareQuickTarget;
          scorer.quickLowerBound = quickTargetBound;
        }
        initTopologyEngine(e, n);
        trees = {caterpillar(n)};
        std::vector<double> lengths;
        SwapOutcome out;
        return swapByCallbackToLocalOptimum(e, scorer, trees, lengths, st, out);
      };
      QuickTarget plain{balancedTarget()}, quick{balancedTarget()}, refused{balancedTarget()};
      refused.refuse = true;
      std::vector<SwapTopology> plainTrees, quickTrees, refusedTrees;
      SwapEngine plainEngine, quickEngine, refusedEngine;
      const double best = run(plain, false, plainTrees, plainEngine);
      EXPECT_EQ(run(quick, true, quickTrees, quickEngine), best);
      EXPECT_EQ(run(refused, true, refusedTrees, refusedEngine), best);
      ASSERT_EQ(quickTrees.size(), plainTrees.size());
      for (size_t k = 0; k < plainTrees.size(); k++)
        EXPECT_EQ(swapTopologyKey(quickTrees[k], n), swapTopologyKey(plainTrees[k], n));
      EXPECT_EQ(quickEngine.rearrangements, plainEngine.rearrangements);
      EXPECT_EQ(refusedEngine.rearrangements, plainEngine.rearrangements);
      EXPECT_GT(quick.prepared, 0);
      EXPECT_GT(quick.bounds, 0);
      EXPECT_LT(quick.target.calls, plain.target.calls);
      EXPECT_EQ(refused.bounds, 0);
      EXPECT_EQ(refused.target.calls, plain.target.calls);
    }
}

TEST(CriterionCallbackSearchTest, SwappingUnderAKeepScoreFindsEveryTreeWithinIt) {
  const uint32_t n = 8;
  TargetScorer target = balancedTarget();
  const CriterionScorer scorer{scoreAgainstTarget, &target};
  // The trees missing at most one group of the target, counted over all trees.
  std::set<std::vector<uint64_t>> within;
  PartialTreeSearch all;
  all.ntax = n;
  all.scorer = scorer;
  all.bounded = false;
  all.upperBound = [] { return 1e37; };
  all.complete = [&](const SwapTopology &t, double score) {
    if (score <= 1) within.insert(swapTopologyKey(t, n));
    return true;
  };
  ASSERT_EQ(searchPartialTrees(all), 0);
  ASSERT_GT(within.size(), 1u);
  SwapEngine e;
  initTopologyEngine(e, n);
  SwapSettings st;
  st.kind = kSwapTbr;
  st.keepLength = 1;
  st.maxTrees = 1000;
  std::vector<SwapTopology> trees{caterpillar(n)};
  std::vector<double> lengths;
  SwapOutcome out;
  EXPECT_EQ(swapByCallbackToLocalOptimum(e, scorer, trees, lengths, st, out), 0);
  std::set<std::vector<uint64_t>> kept;
  for (size_t k = 0; k < trees.size(); k++) {
    kept.insert(swapTopologyKey(trees[k], n));
    EXPECT_LE(lengths[k], 1);
  }
  EXPECT_EQ(kept, within);
  EXPECT_FALSE(out.overflow);
}

// The groups of a topology as taxon masks of the side without taxon 0, sorted: a key of the tree.
std::vector<uint64_t> groupKey(const UnrootedTopology &t, uint32_t ntax, int32_t hung) {
  std::vector<uint64_t> splits;
  uint64_t present = 0;
  topologySplits(t, ntax, hung, splits, present);
  for (uint64_t &m : splits) m = (m & 1) ? present & ~m : m;
  std::sort(splits.begin(), splits.end());
  return splits;
}

// A scorer giving every tree the same score (the context's value), counting its calls.
struct ConstantScorer {
  double value = 1;
  int calls = 0;
  std::set<std::vector<uint64_t>> seen;  // the trees scored, by their keys
};

double scoreConstant(void *context, const UnrootedTopology &t, uint32_t ntax, int32_t hung, double) {
  auto *s = static_cast<ConstantScorer *>(context);
  s->calls++;
  s->seen.insert(groupKey(t, ntax, hung));
  return s->value;
}

// The target scorer with a small tie-breaker drawn from the tree's groups, so that among trees
// missing as many groups one scores best.
double scoreAgainstTargetNoisy(void *context, const UnrootedTopology &t, uint32_t ntax, int32_t hung, double bound) {
  const double missing = scoreAgainstTarget(context, t, ntax, hung, bound);
  uint64_t h = 0;
  for (uint64_t m : groupKey(t, ntax, hung)) h += m * 2654435761u % 1009;
  return missing + static_cast<double>(h % 97) * 1e-3;
}

struct SwapRun {
  std::vector<SwapTopology> trees;
  std::vector<double> lengths;
  SwapOutcome out;
  double best = 0;
  double rearrangements = 0;
};

SwapRun swapFrom(const CriterionScorer &scorer, const SwapTopology &start, uint32_t n, const SwapSettings &st) {
  SwapEngine e;
  initTopologyEngine(e, n);
  SwapRun run;
  run.trees = {start};
  run.best = swapByCallbackToLocalOptimum(e, scorer, run.trees, run.lengths, st, run.out);
  run.rearrangements = e.rearrangements;
  return run;
}

TEST(CriterionCallbackSearchTest, TheNBestTreesFoundAreKept) {
  const uint32_t n = 8;
  TargetScorer target = balancedTarget();
  const CriterionScorer scorer{scoreAgainstTarget, &target};
  for (uint32_t nbest : {1u, 4u, 11u, 14u})
    for (bool allSwap : {false, true}) {
      SwapSettings st;
      st.kind = kSwapTbr;
      st.nbest = nbest;
      st.allSwap = allSwap;
      st.keepEqual = false;  // nbest keeps its trees all the same
      const SwapRun run = swapFrom(scorer, caterpillar(n), n, st);
      ASSERT_EQ(run.trees.size(), nbest) << nbest << allSwap;
      std::set<std::vector<uint64_t>> distinct;
      for (size_t k = 0; k < run.trees.size(); k++) {
        distinct.insert(swapTopologyKey(run.trees[k], n));
        EXPECT_EQ(scoreTopologyByCallback(scorer, run.trees[k], n), run.lengths[k]);
      }
      EXPECT_EQ(distinct.size(), nbest);
      // The nbest best of all trees: the target (0), the ten trees missing one group (the
      // other resolutions of each of its five groups contracted), then trees missing two.
      std::vector<double> sorted = run.lengths;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(run.best, 0);
      for (size_t k = 0; k < sorted.size(); k++)
        EXPECT_EQ(sorted[k], k == 0 ? 0 : k <= 10 ? 1 : 2) << nbest << allSwap << k;
    }
}

TEST(CriterionCallbackSearchTest, TreesAtOrAboveTheChuckScoreAreLimited) {
  const uint32_t n = 6;
  ConstantScorer constant;
  const CriterionScorer scorer{scoreConstant, &constant};
  struct Case {
    uint32_t nchuck;
    double chuck;
    bool abortRep;
    size_t kept;
    bool abandoned;
  };
  // Every tree scores 1; 20 trees fill the buffer.
  const Case cases[] = {
      {0, 0, false, 20, false},  // no limit
      {3, 1, false, 3, false},   // at the chuck score: three trees only
      {3, 2, false, 20, false},  // the trees score below it: no limit
      {3, 1, true, 0, true},     // the limit reached abandons the search
      {1, 1, true, 0, true},     // the start reaches it already
  };
  for (const Case &c : cases) {
    SwapSettings st;
    st.kind = kSwapSpr;
    st.maxTrees = 20;
    st.nchuck = c.nchuck;
    st.chuckLength = c.chuck;
    st.abortRep = c.abortRep;
    const SwapRun run = swapFrom(scorer, caterpillar(n), n, st);
    EXPECT_EQ(run.trees.size(), c.kept) << c.nchuck << " " << c.chuck;
    EXPECT_EQ(run.out.abandoned, c.abandoned) << c.nchuck << " " << c.chuck;
    if (c.abandoned) {
      EXPECT_EQ(run.out.abandonedLength, 1);
    }
    EXPECT_EQ(run.out.overflow, c.kept == 20);
  }
}

// Whether the tree holds the group of taxa 0 and 1.
bool holdsFirstPair(const UnrootedTopology &t, uint32_t ntax) {
  const std::vector<uint64_t> splits = groupKey(t, ntax, 0);
  const uint64_t pair = ((uint64_t(1) << ntax) - 1) & ~uint64_t(3);  // its side without taxon 0
  return std::find(splits.begin(), splits.end(), pair) != splits.end();
}

// 1 for a tree holding the group of taxa 0 and 1, else 0, as a score.
double scoreFirstPair(void *, const UnrootedTopology &t, uint32_t ntax, int32_t, double) {
  return holdsFirstPair(t, ntax) ? 1 : 0;
}

// Trees of equal score that are one tree once their zero-length branches are collapsed are
// kept, and swapped, once: here every branch but the one of group {0,1} has no length, so the
// trees of six taxa fall into two (with the group and without it).
TEST(CriterionCallbackSearchTest, EqualTreesCollapsingToOneAreKeptOnce) {
  const uint32_t n = 6;
  ConstantScorer constant;
  CriterionScorer scorer{scoreConstant, &constant};
  SwapSettings st;
  st.kind = kSwapSpr;
  st.maxTrees = 20;
  const SwapRun whole = swapFrom(scorer, caterpillar(n), n, st);
  EXPECT_EQ(whole.trees.size(), 20u);  // every binary tree of equal score, up to Maxtrees
  EXPECT_TRUE(whole.out.overflow);

  scorer.collapsedKey = [](void *, const SwapTopology &t, uint32_t ntax) {
    const CriterionScorer pair{scoreFirstPair, nullptr};
    return std::vector<uint64_t>{scoreTopologyByCallback(pair, t, ntax) == 1 ? 1u : 0u};
  };
  const SwapRun collapsed = swapFrom(scorer, caterpillar(n), n, st);
  ASSERT_EQ(collapsed.trees.size(), 2u);
  EXPECT_FALSE(collapsed.out.overflow);
  const CriterionScorer pair{scoreFirstPair, nullptr};
  EXPECT_NE(scoreTopologyByCallback(pair, collapsed.trees[0], n), scoreTopologyByCallback(pair, collapsed.trees[1], n));
  // Each of the two is swapped once: twice the rearrangements of one tree.
  SwapSettings once = st;
  once.keepEqual = false;
  const SwapRun single = swapFrom(scorer, caterpillar(n), n, once);
  EXPECT_EQ(collapsed.rearrangements, 2 * single.rearrangements);
}

// A pass of NNI from a tree no neighbour beats tries each of its 2(n - 3) neighbours once,
// and scores nothing else.
TEST(CriterionCallbackSearchTest, NniTriesEachNeighbourOnce) {
  const struct {
    const char *name;
    SwapTopology tree;
    uint32_t n;
  } cases[] = {{"caterpillar of 5", caterpillar(5), 5},
               {"caterpillar of 7", caterpillar(7), 7},
               {"balanced tree of 8", balancedEight(), 8}};
  for (const auto &c : cases) {
    ConstantScorer constant;
    const CriterionScorer scorer{scoreConstant, &constant};
    SwapSettings st;
    st.kind = kSwapNni;
    st.keepEqual = false;
    const SwapRun run = swapFrom(scorer, c.tree, c.n, st);
    EXPECT_EQ(run.rearrangements, 2.0 * (c.n - 3)) << c.name;
    EXPECT_EQ(constant.seen.size(), 2 * (c.n - 3) + 1) << c.name;  // with the tree itself
  }
}

TEST(CriterionCallbackSearchTest, SteepestDescentMovesToTheBestRearrangement) {
  const uint32_t n = 8;
  TargetScorer target = balancedTarget();
  const CriterionScorer scorer{scoreAgainstTargetNoisy, &target};
  // Each pass: the tree swapped and the scores of the candidates tried from it.
  struct Passes {
    std::vector<double> start;
    std::vector<std::vector<double>> tried;
    const CriterionScorer *scorer;
  } passes{{}, {}, &scorer};
  struct Recording {
    Passes *passes;
  } recording{&passes};
  const CriterionScorer recordingScorer{
      [](void *context, const UnrootedTopology &t, uint32_t ntax, int32_t hung, double bound) {
        Passes *p = static_cast<Recording *>(context)->passes;
        const double s = p->scorer->score(p->scorer->context, t, ntax, hung, bound);
        if (!p->tried.empty()) p->tried.back().push_back(s);
        return s;
      },
      &recording};
  for (bool steepest : {false, true}) {
    passes.start.clear();
    passes.tried.clear();
    SwapSettings st;
    st.kind = kSwapNni;
    st.keepEqual = false;
    st.steepest = steepest;
    st.context = &passes;
    st.onSwapPass = [](void *context, const SwapTopology &, double best) {
      auto *p = static_cast<Passes *>(context);
      p->start.push_back(best);
      p->tried.emplace_back();
    };
    const SwapRun run = swapFrom(recordingScorer, caterpillar(n), n, st);
    ASSERT_GE(passes.start.size(), 3u);
    // The second tree swapped: with steepest descent the best of the first tree's
    // rearrangements, all of them tried; otherwise the first better one, the rest untried.
    const std::vector<double> &first = passes.tried[0];
    const double bestTried = *std::min_element(first.begin(), first.end());
    if (steepest) {
      EXPECT_GE(first.size(), callbackSwapNeighbours(caterpillar(n), n, kSwapNni).size());
      EXPECT_EQ(passes.start[1], bestTried);
    } else {
      EXPECT_LT(first.back(), passes.start[0]);
      EXPECT_EQ(passes.start[1], first.back());
    }
    // Each pass starts from a better tree until the last, which finds none.
    for (size_t k = 1; k < passes.start.size(); k++) EXPECT_LT(passes.start[k], passes.start[k - 1]);
    EXPECT_EQ(run.best, passes.start.back());
    EXPECT_GE(*std::min_element(passes.tried.back().begin(), passes.tried.back().end()), run.best);
  }
}

TEST(CriterionCallbackSearchTest, ContractAndRefineTriesTheOtherResolutionsOfEachSite) {
  struct Case {
    uint32_t ntax;
    bool keepEqual;
    double rearrangements;  // tried from the start (all, when no tree is kept beside it)
    size_t kept;
  };
  // Five taxa: one site, whose 14 other resolutions are the 14 other trees (all 15 kept when
  // equal trees are). Eight taxa in a caterpillar: four sites of two adjacent inner branches,
  // then the climbs.
  const Case cases[] = {{5, false, 14, 1}, {5, true, 15 * 14, 15}, {8, false, 98, 1}};
  for (const Case &c : cases) {
    ConstantScorer constant;
    constant.value = 0;
    const CriterionScorer scorer{scoreConstant, &constant};
    SwapSettings st;
    st.ecr = true;
    st.keepEqual = c.keepEqual;
    const SwapRun run = swapFrom(scorer, caterpillar(c.ntax), c.ntax, st);
    EXPECT_EQ(run.rearrangements, c.rearrangements) << c.ntax;
    EXPECT_EQ(run.trees.size(), c.kept) << c.ntax;
    if (c.ntax == 5) {
      EXPECT_EQ(constant.seen.size(), 15u);  // every tree of five taxa
    }
    // Every tree tried lies within two NNI moves of the start: it lacks at most two of the
    // start's groups (the first tree scored is the start itself).
    ConstantScorer start;
    scoreTopologyByCallback(CriterionScorer{scoreConstant, &start}, caterpillar(c.ntax), c.ntax);
    const std::vector<uint64_t> &own = *start.seen.begin();
    for (const std::vector<uint64_t> &tried : constant.seen) {
      size_t lost = 0;
      for (uint64_t g : own) lost += !std::binary_search(tried.begin(), tried.end(), g);
      EXPECT_LE(lost, 2u) << c.ntax;
    }
    EXPECT_GT(constant.seen.size(), c.ntax == 8 ? 56u : 14u);
  }
  // Contract-and-refine swapping reaches the target from the caterpillar.
  TargetScorer target = balancedTarget();
  SwapSettings st;
  st.ecr = true;
  const SwapRun run = swapFrom(CriterionScorer{scoreAgainstTarget, &target}, caterpillar(8), 8, st);
  EXPECT_EQ(run.best, 0);
  ASSERT_EQ(run.trees.size(), 1u);
  EXPECT_EQ(swapTopologyKey(run.trees[0], 8), swapTopologyKey(balancedEight(), 8));
}

TEST(CriterionCallbackSearchTest, TopologiesBecomeTreesOfTheirTaxaOnly) {
  // A scorer that sees each topology as the tree a distance scorer is given.
  struct Seen {
    Tree *tree;
    std::vector<uint32_t> tips, children;  // tips in the tree; children of each internal node
    int32_t rootNumber = -1;
  };
  Tree *tree = newTree(8, 0, true);
  ASSERT_NE(tree, nullptr);
  Seen seen{tree, {}, {}};
  auto look = [](void *context, const UnrootedTopology &t, uint32_t ntax, int32_t hung, double) {
    auto *s = static_cast<Seen *>(context);
    unrootedTopologyToTree(t, ntax, hung, s->tree);
    s->tips.clear();
    s->children.clear();
    s->rootNumber = s->tree->root->number;
    for (TreeNode *p = s->tree->preorderHead; p; p = p->next) {
      if (!p->firstChild) s->tips.push_back(static_cast<uint32_t>(p->number));
      else if (p != s->tree->root) s->children.push_back(countChildren(p));
    }
    std::sort(s->tips.begin(), s->tips.end());
    return 0.0;
  };
  const CriterionScorer scorer{look, &seen};
  // A whole tree: every taxon, hung from taxon 0, every internal node binary below it.
  scoreTopologyByCallback(scorer, caterpillar(8), 8);
  EXPECT_EQ(seen.rootNumber, 0);
  EXPECT_EQ(seen.tips, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(seen.children, std::vector<uint32_t>(6, 2));
  EXPECT_EQ(countTips(tree), 8u);
  // The partial trees of stepwise addition in the order 5, 2, 7, 0: hung from taxon 5, the
  // taxa not yet added left out.
  SwapEngine e;
  initTopologyEngine(e, 8);
  std::vector<std::vector<uint32_t>> partial;
  const CriterionScorer record{[](void *context, const UnrootedTopology &t, uint32_t ntax, int32_t hung, double) {
                                 auto *s = static_cast<std::pair<Seen *, std::vector<std::vector<uint32_t>> *> *>(context);
                                 unrootedTopologyToTree(t, ntax, hung, s->first->tree);
                                 // The tip the tree hangs from, and the tips below it.
                                 std::vector<uint32_t> tips{static_cast<uint32_t>(s->first->tree->root->number)};
                                 for (TreeNode *p = s->first->tree->preorderHead; p; p = p->next)
                                   if (!p->firstChild) tips.push_back(static_cast<uint32_t>(p->number));
                                 std::sort(tips.begin(), tips.end());
                                 s->second->push_back(tips);
                                 return 0.0;
                               },
                               nullptr};
  std::pair<Seen *, std::vector<std::vector<uint32_t>> *> both{&seen, &partial};
  CriterionScorer recording = record;
  recording.context = &both;
  buildCallbackStepwiseTree(e, recording, {5, 2, 7, 0, 1, 3, 4, 6}, SwapSettings{}, 0);
  ASSERT_GE(partial.size(), 3u);
  EXPECT_EQ(partial.front(), (std::vector<uint32_t>{0, 2, 5, 7}));  // the fourth taxon's first place
  EXPECT_EQ(partial.back(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  freeTree(tree, true);
}

TEST(CriterionCallbackSearchTest, OptionsNotFollowedYetAreRefusedByName) {
  const SearchOptions saved = searchOptions;
  struct Case {
    void (*set)();
    const char *error;
    bool swapRule;
  };
  // swapRule: followed by a caller that passes the swapping rules on.
  const Case cases[] = {
      {[] {}, "", false},
      {[] { searchOptions.hold = 2; }, "Holding more than one tree at each step of stepwise addition", false},
      {[] { searchOptions.keep = 40; }, "Keeping trees by score ('Keep')", false},
      {[] { searchOptions.nbest = 3; }, "Saving the N best trees", true},
      {[] { searchOptions.chuckScore = 40; }, "Limits on trees of a given score ('ChuckScore')", true},
      {[] { searchOptions.steepest = 1; }, "Steepest descent", true},
      {[] { searchOptions.ecr = 1; }, "Contract-and-refine swapping", true},
  };
  for (const Case &c : cases) {
    searchOptions = saved;
    searchOptions.hold = 1;
    searchOptions.keep = 0;
    searchOptions.nbest = 0;
    searchOptions.chuckScore = 0;
    searchOptions.steepest = 0;
    searchOptions.ecr = 0;
    c.set();
    testing_support::PrintCapture capture;
    const int rc = checkCallbackSearchOptions("under the distance criterion", 0);
    const std::string expected =
        c.error[0] ? std::string("error 0: ") + c.error + " under the distance criterion is not available yet." : "";
    EXPECT_EQ(testing_support::printed, expected);
    EXPECT_EQ(rc, c.error[0] ? 1 : 0);
    testing_support::PrintCapture followedCapture;
    EXPECT_EQ(checkCallbackSearchOptions("under the distance criterion", kCallbackFollowsSwapRules),
              c.error[0] && !c.swapRule ? 1 : 0);
  }
  searchOptions = saved;
}

} // namespace

// Positive constraints on the searches by whole-tree scores: the exhaustive search extends only
// partial trees that can still keep the constraint, and stepwise addition only makes joins that
// keep it, decided by the records' join test; both must agree with the whole-tree test.
TEST(CriterionCallbackSearchTest, PositiveConstraintsRuleOutJoinsAsTheWholeTreeTestDoes) {
  const uint32_t n = 7;
  TargetScorer target = balancedTarget();
  const CriterionScorer scorer{scoreAgainstTarget, &target};
  auto mask = [](std::initializer_list<int> taxa) {
    uint64_t m = 0;
    for (int t : taxa) m |= uint64_t{1} << t;
    return std::vector<uint64_t>{m};
  };
  struct Case {
    const char *name;
    std::vector<std::vector<uint64_t>> groups;
    std::vector<uint64_t> backbone;  // empty: none
    bool convexity;
    int32_t looseness;
  };
  const Case cases[] = {
      {"monophyly", {mask({1, 2}), mask({1, 2, 3})}, {}, false, 0},
      {"monophyly with taxon 0", {mask({0, 4, 5})}, {}, false, 0},
      {"backbone", {mask({1, 3})}, mask({1, 3, 4, 6}), false, 0},
      {"convexity", {mask({0, 1, 2}), mask({3, 4}), mask({5, 6})}, {}, true, 0},
      {"loose convexity", {mask({0, 1, 2}), mask({3, 4}), mask({5, 6})}, {}, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SwapSettings st;
    st.groups = &c.groups;
    if (!c.backbone.empty()) st.backboneTaxa = &c.backbone;
    st.convexity = c.convexity;
    st.looseness = c.looseness;
    // Every tree, and the ones the constrained search hands over.
    std::set<std::vector<uint64_t>> expected, found;
    PartialTreeSearch all;
    all.ntax = n;
    all.scorer = scorer;
    all.bounded = false;
    all.upperBound = [] { return 1e37; };
    all.complete = [&](const SwapTopology &t, double) {
      if (satisfiesConstraint(t, n, st)) expected.insert(swapTopologyKey(t, n));
      return true;
    };
    ASSERT_EQ(searchPartialTrees(all), 0);
    ASSERT_FALSE(expected.empty());
    ASSERT_LT(expected.size(), 945u);
    PartialTreeSearch constrained = all;
    constrained.constraint = &st;
    constrained.complete = [&](const SwapTopology &t, double) {
      found.insert(swapTopologyKey(t, n));
      return true;
    };
    ASSERT_EQ(searchPartialTrees(constrained), 0);
    EXPECT_EQ(found, expected);
    // Stepwise addition, one tree and held trees, in two orders: every tree keeps the
    // constraint.
    for (const std::vector<uint32_t> &order : {std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6},
                                               std::vector<uint32_t>{6, 3, 0, 5, 1, 4, 2}}) {
      SwapEngine e;
      initTopologyEngine(e, n);
      buildCallbackStepwiseTree(e, scorer, order, st, 0);
      EXPECT_TRUE(satisfiesConstraint(e.tree, n, st));
      std::vector<SwapTopology> held;
      std::vector<double> lengths;
      buildCallbackHeldStepwiseTrees(e, scorer, order, 5, st, held, lengths);
      ASSERT_FALSE(held.empty());
      for (const SwapTopology &t : held) EXPECT_TRUE(satisfiesConstraint(t, n, st));
    }
  }
}
