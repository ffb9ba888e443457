// Tests of the incremental minimum-evolution scores of rearranged trees: each score it gives
// equals the tree length of the ordinary least-squares fit of the whole tree, negative lengths
// counted each way, or that fit's least-squares value; for one rearrangement (NNI, SPR, TBR) it
// always gives one, and so do the scores of clipped moves walked from the place of the clip.
#include "distance/minimum_evolution_swap.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "distance/branch_length_fit.h"
#include "distance/distance_tree_score.h"

namespace {

using Adjacency = std::vector<std::array<int32_t, 3>>;

void replaceNeighbour(Adjacency &t, int32_t node, int32_t from, int32_t to) {
  for (int32_t &x : t[static_cast<size_t>(node)])
    if (x == from) {
      x = to;
      return;
    }
  FAIL() << "no neighbour " << from << " at " << node;
}

// A random binary tree of n tips: tips 0..n-1, internal nodes n..2n-3.
Adjacency randomTree(uint32_t n, std::mt19937 &rng) {
  Adjacency t(2 * n - 2, {-1, -1, -1});
  const auto hub = static_cast<int32_t>(n);
  for (int32_t k = 0; k < 3; k++) {
    t[static_cast<size_t>(hub)][static_cast<size_t>(k)] = k;
    t[static_cast<size_t>(k)][0] = hub;
  }
  std::vector<std::array<int32_t, 2>> branches{{hub, 0}, {hub, 1}, {hub, 2}};
  for (uint32_t tip = 3; tip < n; tip++) {
    const auto w = static_cast<int32_t>(n + tip - 2);
    const auto pick = std::uniform_int_distribution<size_t>(0, branches.size() - 1)(rng);
    const auto [x, y] = branches[pick];
    replaceNeighbour(t, x, y, w);
    replaceNeighbour(t, y, x, w);
    t[static_cast<size_t>(w)] = {x, y, static_cast<int32_t>(tip)};
    t[tip][0] = w;
    branches[pick] = {x, w};
    branches.push_back({w, y});
    branches.push_back({w, static_cast<int32_t>(tip)});
  }
  return t;
}

// The branches reachable from start without crossing blocked, as (near, far).
std::vector<std::array<int32_t, 2>> branchesFrom(const Adjacency &t, int32_t start, int32_t blocked) {
  std::vector<std::array<int32_t, 2>> out;
  std::vector<std::array<int32_t, 2>> stack{{start, -1}};
  while (!stack.empty()) {
    const auto [v, from] = stack.back();
    stack.pop_back();
    for (int32_t w : t[static_cast<size_t>(v)])
      if (w >= 0 && w != from && w != blocked) {
        out.push_back({v, w});
        stack.push_back({w, v});
      }
  }
  return out;
}

// One random rearrangement: kind 0 NNI, 1 SPR, 2 TBR. false when the draw gave none.
bool rearrange(Adjacency &t, uint32_t n, int kind, std::mt19937 &rng) {
  const auto u = static_cast<int32_t>(std::uniform_int_distribution<uint32_t>(n, 2 * n - 3)(rng));
  const int ci = std::uniform_int_distribution<int>(0, 2)(rng);
  const int32_t v = t[static_cast<size_t>(u)][static_cast<size_t>(ci)];
  const int32_t a = t[static_cast<size_t>(u)][static_cast<size_t>((ci + 1) % 3)];
  const int32_t b = t[static_cast<size_t>(u)][static_cast<size_t>((ci + 2) % 3)];
  if (kind == 0) {
    if (a < static_cast<int32_t>(n)) return false;
    int32_t w = -1;
    for (int32_t x : t[static_cast<size_t>(a)])
      if (x != u) w = x;
    replaceNeighbour(t, u, v, w);
    replaceNeighbour(t, v, u, a);
    replaceNeighbour(t, a, w, v);
    replaceNeighbour(t, w, a, u);
    return true;
  }
  replaceNeighbour(t, a, u, b);
  replaceNeighbour(t, b, u, a);
  const auto rest = branchesFrom(t, a, u);
  if (kind == 2 && v >= static_cast<int32_t>(n)) {
    int32_t c1 = -1, c2 = -1;
    for (int32_t w : t[static_cast<size_t>(v)])
      if (w != u) (c1 < 0 ? c1 : c2) = w;
    replaceNeighbour(t, c1, v, c2);
    replaceNeighbour(t, c2, v, c1);
    const auto sub = branchesFrom(t, c1, v);
    const auto [x, y] = sub[std::uniform_int_distribution<size_t>(0, sub.size() - 1)(rng)];
    replaceNeighbour(t, x, y, v);
    replaceNeighbour(t, y, x, v);
    t[static_cast<size_t>(v)] = {x, y, u};
  }
  const auto [x, y] = rest[std::uniform_int_distribution<size_t>(0, rest.size() - 1)(rng)];
  replaceNeighbour(t, x, y, u);
  replaceNeighbour(t, y, x, u);
  t[static_cast<size_t>(u)] = {x, y, v};
  return true;
}

// A rule of kLeastSquares + negBrLen stands for the least-squares bound with negative lengths
// counted by negBrLen instead of the tree length so counted.
constexpr int32_t kLeastSquares = 10;

bool prepareBase(MinimumEvolutionSwapBase &quick, const Adjacency &t, uint32_t n, const std::vector<double> &d,
                 int32_t rule) {
  const bool leastSquares = rule > kLeastSquares;
  return quick.prepare(t.data(), 2 * n - 2, n, d.data(), leastSquares ? rule - kLeastSquares : rule, leastSquares);
}

// The tree length of the ordinary least-squares fit of the whole tree, from the fitting kernel
// (the tree laid out from tip 0 in preorder), negative lengths counted by the rule; or for a
// least-squares rule the sum of squared differences between the distances and the fitted path
// lengths with, under setZero (setAbsVal), the squared negative part of each negative length
// times the pairs across its branch (four times that) added. With valueCounted, the sum of
// squared differences with the path lengths of the lengths counted by the rule.
double wholeScore(const Adjacency &t, uint32_t n, const std::vector<double> &d, int32_t rule,
                  bool valueCounted = false) {
  const int32_t negBrLen = rule > kLeastSquares ? rule - kLeastSquares : rule;
  FitLayout layout;
  std::vector<uint32_t> tipOf;
  struct Step {
    int32_t v, from, parent;
  };
  std::vector<Step> stack{{0, -1, -1}};
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    const auto index = static_cast<int32_t>(layout.parent.size());
    layout.parent.push_back(s.parent);
    layout.lo.push_back(static_cast<uint32_t>(tipOf.size()));
    layout.hi.push_back(0);
    const bool tip = s.v < static_cast<int32_t>(n);
    layout.isTip.push_back(tip ? 1 : 0);
    if (tip) {
      tipOf.push_back(static_cast<uint32_t>(s.v));
      layout.hi.back() = 1;
      if (index != 0) continue;
    }
    for (int k = 2; k >= 0; k--) {
      const int32_t w = t[static_cast<size_t>(s.v)][static_cast<size_t>(k)];
      if (w >= 0 && w != s.from) stack.push_back({w, s.v, index});
    }
  }
  layout.tips = n;
  for (uint32_t k = layout.nodeCount(); k-- > 1;) layout.hi[static_cast<size_t>(layout.parent[k])] += layout.hi[k];
  for (uint32_t k = 0; k < layout.nodeCount(); k++) layout.hi[k] += layout.lo[k];
  std::vector<double> tips(size_t(n) * n);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) tips[size_t(i) * n + j] = d[size_t(tipOf[i]) * n + tipOf[j]];
  std::vector<double> lengths(layout.nodeCount()), sums(layout.nodeCount());
  olsBranchLengths(layout, tips.data(), lengths.data(), sums.data());
  if (rule > kLeastSquares) {
    std::vector<double> paths, counted(lengths);
    for (size_t k = 1; k < counted.size(); k++) counted[k] = countedLength(negBrLen, lengths[k]);
    tipPathLengths(layout, valueCounted ? counted.data() : lengths.data(), paths);
    double squares = 0;
    for (size_t k = 0; k < paths.size(); k++) squares += (tips[k] - paths[k]) * (tips[k] - paths[k]);
    squares /= 2;
    const double weight = valueCounted ? 0.0 : negBrLen == 2 ? 1.0 : negBrLen == 3 ? 4.0 : 0.0;
    for (uint32_t k = 1; k < layout.nodeCount(); k++) {
      const double side = layout.hi[k] - layout.lo[k];
      if (lengths[k] < 0) squares += weight * lengths[k] * lengths[k] * side * (n - side);
    }
    return squares;
  }
  double total = 0;
  for (uint32_t k = 1; k < layout.nodeCount(); k++) total += countedLength(negBrLen, lengths[k]);
  return total;
}

// Distances of a random tree with noise, so that some fitted lengths come out negative.
std::vector<double> noisyDistances(uint32_t n, std::mt19937 &rng) {
  std::vector<double> x(n), d(size_t(n) * n, 0.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (double &v : x) v = u(rng);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < i; j++) d[size_t(i) * n + j] = d[size_t(j) * n + i] = std::fabs(x[i] - x[j]) + 0.3 * u(rng);
  return d;
}

// Rearranges the base moves times by each kind (NNI, SPR, TBR): every tree is scored, as the
// whole fit within margin and a hundredth of the search's rounding margin; a least-squares
// score bounds the value with the lengths counted.
template <class Margin>
void expectRearrangedScores(MinimumEvolutionSwapBase &quick, const Adjacency &base, uint32_t n,
                            const std::vector<double> &d, int32_t rule, int moves, std::mt19937 &rng, Margin margin) {
  for (int kind = 0; kind < 3; kind++)
    for (int move = 0; move < moves; move++) {
      Adjacency t = base;
      if (!rearrange(t, n, kind, rng)) continue;
      double score = 0;
      ASSERT_TRUE(quick.score(t.data(), &score)) << "kind " << kind;
      const double whole = wholeScore(t, n, d, rule);
      EXPECT_NEAR(score, whole, margin(score)) << "kind " << kind;
      EXPECT_LE(std::fabs(score - whole), quick.tolerance(score) / 100);
      if (rule > kLeastSquares) {
        EXPECT_LE(score, wholeScore(t, n, d, rule, true) + margin(score));
      }
    }
}

TEST(MinimumEvolutionSwapTest, RearrangedTreesScoreAsTheWholeFit) {
  std::mt19937 rng(20240611);
  for (uint32_t round = 0; round < 60; round++) {
    const uint32_t n = round == 59 ? 300 : 4 + round % 9 + (round % 5 == 4 ? 40 : 0);
    const auto negBrLen = static_cast<int32_t>(1 + round % 3);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " taxa");
    const std::vector<double> d = noisyDistances(n, rng);
    const Adjacency base = randomTree(n, rng);
    // Each tree length, then the least-squares values.
    for (const int32_t rule : {negBrLen, kLeastSquares + negBrLen}) {
      SCOPED_TRACE(testing::Message() << "negBrLen " << rule);
      MinimumEvolutionSwapBase quick;
      ASSERT_TRUE(prepareBase(quick, base, n, d, rule));
      // Least-squares values are larger: within a thousandth of the rounding margin of the search.
      const auto margin = [&](double score) { return rule > kLeastSquares ? quick.tolerance(score) / 1000 : 1e-9; };
      EXPECT_NEAR(quick.baseScore(), wholeScore(base, n, d, rule), margin(quick.baseScore()));
      expectRearrangedScores(quick, base, n, d, rule, 40, rng, margin);
      // Two rearrangements: scored exactly when scored at all.
      for (int move = 0; move < 40; move++) {
        Adjacency t = base;
        if (!rearrange(t, n, 2, rng) || !rearrange(t, n, 1, rng)) continue;
        double score = 0;
        if (quick.score(t.data(), &score)) {
          EXPECT_NEAR(score, wholeScore(t, n, d, rule), margin(score));
        }
      }
    }
  }
}

// The branches from start (not crossing blocked) with their distance from start-other (0).
struct ReachedBranch {
  int32_t near, far, distance;
};
std::vector<ReachedBranch> branchesWithDistance(const Adjacency &t, int32_t start, int32_t other, int32_t blocked) {
  std::vector<ReachedBranch> out;
  std::vector<ReachedBranch> stack{{-1, start, 0}};
  while (!stack.empty()) {
    const ReachedBranch s = stack.back();
    stack.pop_back();
    for (int32_t w : t[static_cast<size_t>(s.far)])
      if (w >= 0 && w != s.near && w != blocked) {
        const int32_t d = s.far == start && w == other ? 0 : s.distance + 1;
        out.push_back({s.far, w, d});
        stack.push_back({s.far, w, d});
      }
  }
  return out;
}

// Every clip of a tree, each rooting of the clipped subtree and each place on the rest within
// reach, scored from the clip's walks, against the whole fit; places beyond reach are refused.
// With a first reach, every clip is walked that far first and the walks go on from there.
TEST(MinimumEvolutionSwapTest, ClippedMovesScoreAsTheWholeFit) {
  struct Case {
    uint32_t n;
    int32_t negBrLen, reach, firstReach;
  };
  const Case cases[] = {{4, 1, 9, -1},  {5, 2, 9, -1},  {7, 3, 9, -1},  {12, 2, 30, -1},
                        {12, 1, 2, -1}, {25, 3, 4, -1}, {25, 2, 30, -1}, {25, 1, 5, 1}, {25, 2, 4, 2},
                        {4, kLeastSquares + 1, 9, -1}, {12, kLeastSquares + 2, 30, -1},
                        {25, kLeastSquares + 3, 4, 2}, {25, kLeastSquares + 2, 5, -1}};
  std::mt19937 rng(915);
  for (const Case &c : cases) {
    const uint32_t n = c.n;
    SCOPED_TRACE(testing::Message() << n << " taxa, negBrLen " << c.negBrLen << ", reach " << c.reach << " after "
                                    << c.firstReach);
    const std::vector<double> d = noisyDistances(n, rng);
    const Adjacency base = randomTree(n, rng);
    MinimumEvolutionSwapBase quick;
    ASSERT_TRUE(prepareBase(quick, base, n, d, c.negBrLen));
    if (c.firstReach >= 0) {
      for (auto u = static_cast<int32_t>(n); u < static_cast<int32_t>(2 * n - 2); u++)
        for (int32_t v : base[static_cast<size_t>(u)])
          ASSERT_TRUE(quick.clip(static_cast<uint32_t>(u), static_cast<uint32_t>(v), c.firstReach));
    }
    for (auto u = static_cast<int32_t>(n); u < static_cast<int32_t>(2 * n - 2); u++)
      for (int ci = 0; ci < 3; ci++) {
        const int32_t v = base[static_cast<size_t>(u)][static_cast<size_t>(ci)];
        const int32_t a = base[static_cast<size_t>(u)][static_cast<size_t>((ci + 1) % 3)];
        const int32_t b = base[static_cast<size_t>(u)][static_cast<size_t>((ci + 2) % 3)];
        ASSERT_TRUE(quick.clip(static_cast<uint32_t>(u), static_cast<uint32_t>(v), c.reach));
        Adjacency clipped = base;
        replaceNeighbour(clipped, a, u, b);
        replaceNeighbour(clipped, b, u, a);
        const auto rest = branchesWithDistance(clipped, a, b, u);
        // The rootings: as it was, then on each other branch of the subtree.
        std::vector<ReachedBranch> rootings{{-1, -1, 0}};
        Adjacency open = clipped;
        if (v >= static_cast<int32_t>(n)) {
          int32_t c1 = -1, c2 = -1;
          for (int32_t w : clipped[static_cast<size_t>(v)])
            if (w != u) (c1 < 0 ? c1 : c2) = w;
          replaceNeighbour(open, c1, v, c2);
          replaceNeighbour(open, c2, v, c1);
          for (const ReachedBranch &r : branchesWithDistance(open, c1, c2, v))
            if (r.distance > 0) rootings.push_back(r);
        }
        // The scores again with the moves in a shuffled order (rootings no longer one after
        // another), after the clip asked for again.
        struct Scored {
          ReachedBranch r, e;
          double score;
        };
        std::vector<Scored> scoredMoves;
        for (const ReachedBranch &r : rootings)
          for (const ReachedBranch &e : rest) {
            if (r.distance + e.distance == 0) continue;
            Adjacency t = r.near < 0 ? clipped : open;
            if (r.near >= 0) {
              replaceNeighbour(t, r.near, r.far, v);
              replaceNeighbour(t, r.far, r.near, v);
              t[static_cast<size_t>(v)] = {r.near, r.far, u};
            }
            replaceNeighbour(t, e.near, e.far, u);
            replaceNeighbour(t, e.far, e.near, u);
            t[static_cast<size_t>(u)] = {e.near, e.far, v};
            double score = 0;
            const bool scored = quick.moveScore(r.near, r.far, e.near, e.far, &score);
            EXPECT_EQ(scored, r.distance <= c.reach && e.distance <= c.reach)
                << "clip " << u << "->" << v << " rooted " << r.near << "-" << r.far << " on " << e.near << "-" << e.far;
            if (scored) {
              EXPECT_NEAR(score, wholeScore(t, n, d, c.negBrLen), 1e-9);
              scoredMoves.push_back({r, e, score});
            }
          }
        std::shuffle(scoredMoves.begin(), scoredMoves.end(), rng);
        ASSERT_TRUE(quick.clip(static_cast<uint32_t>(u), static_cast<uint32_t>(v), c.reach));
        for (const Scored &m : scoredMoves) {
          double again = 0;
          ASSERT_TRUE(quick.moveScore(m.r.near, m.r.far, m.e.near, m.e.far, &again));
          EXPECT_EQ(again, m.score) << "rooted " << m.r.near << "-" << m.r.far << " on " << m.e.near << "-" << m.e.far;
        }
        // All of them in one call, in that order, a move out of reach after each: the same
        // scores, and none for those.
        std::vector<std::array<int32_t, 4>> batch;
        const ReachedBranch *far = nullptr;
        for (const ReachedBranch &e : rest)
          if (e.distance > c.reach) far = &e;
        for (const Scored &m : scoredMoves) {
          batch.push_back({m.r.near, m.r.far, m.e.near, m.e.far});
          if (far) batch.push_back({m.r.near, m.r.far, far->near, far->far});
        }
        std::vector<double> scores(batch.size());
        quick.moveScores(batch.data(), batch.size(), scores.data());
        for (size_t k = 0, i = 0; k < scoredMoves.size(); k++) {
          EXPECT_EQ(scores[i++], scoredMoves[k].score) << "move " << k << " of the call";
          if (far) {
            EXPECT_TRUE(std::isnan(scores[i++])) << "move " << k << " of the call, out of reach";
          }
        }
      }
  }
}

// Trees of several hundred taxa are rearranged from their table of sums as smaller ones are;
// beyond the memory allowed for the table (past 1,025 taxa) they are refused and scored whole.
TEST(MinimumEvolutionSwapTest, LargeTreesAreRearrangedUpToTheTablesMemory) {
  std::mt19937 rng(500);
  for (const uint32_t n : {401u, 600u}) {
    SCOPED_TRACE(testing::Message() << n << " taxa");
    const std::vector<double> d = noisyDistances(n, rng);
    const Adjacency base = randomTree(n, rng);
    MinimumEvolutionSwapBase quick;
    ASSERT_TRUE(quick.prepare(base.data(), 2 * n - 2, n, d.data(), 2));
    // Within a hundredth of the rounding margin the search allows the scores.
    const auto margin = [&](double score) { return quick.tolerance(score) / 100; };
    EXPECT_LE(std::fabs(quick.baseScore() - wholeScore(base, n, d, 2)), margin(quick.baseScore()));
    expectRearrangedScores(quick, base, n, d, 2, 4, rng, margin);
  }
  const uint32_t n = 1026;
  const std::vector<double> d = noisyDistances(n, rng);
  const Adjacency t = randomTree(n, rng);
  MinimumEvolutionSwapBase quick;
  EXPECT_FALSE(quick.prepare(t.data(), 2 * n - 2, n, d.data(), 2));
  EXPECT_FALSE(quick.ready());
}

TEST(MinimumEvolutionSwapTest, TreesItCannotRearrangeAreRefused) {
  std::mt19937 rng(7);
  const uint32_t n = 6;
  const std::vector<double> d = noisyDistances(n, rng);
  Adjacency t = randomTree(n, rng);
  MinimumEvolutionSwapBase quick;
  // Too few nodes for a binary tree of the taxa.
  EXPECT_FALSE(quick.prepare(t.data(), 2 * n - 3, n, d.data(), 1));
  // A tip left out.
  Adjacency partial = t;
  const int32_t joint = partial[5][0];
  partial[5][0] = -1;
  for (int32_t &x : partial[static_cast<size_t>(joint)])
    if (x == 5) x = -1;
  EXPECT_FALSE(quick.prepare(partial.data(), 2 * n - 2, n, d.data(), 1));
  EXPECT_FALSE(quick.ready());
  double score = 0;
  EXPECT_FALSE(quick.score(t.data(), &score));
  EXPECT_TRUE(quick.prepare(t.data(), 2 * n - 2, n, d.data(), 1));
  EXPECT_TRUE(quick.score(t.data(), &score));
  EXPECT_NEAR(score, quick.baseScore(), 1e-12);
}

} // namespace
