// Tests of the tree builders: neighbour joining, BioNJ and UPGMA against an independent
// program on real distances, on additive and ultrametric matrices, their ties, and the tree
// made from the joins.
#include "distance/neighbor_joining.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/random_generators.h"
#include "data/distance_matrix.h"
#include "distance/laurasiatherian_references.h"
#include "trees/tree.h"

namespace {

DistanceMatrix matrixOf(uint32_t n, const std::vector<double> &lower) {
  DistanceMatrix m;
  m.taxonCount = n;
  m.values.assign(size_t(n) * (n + 1) / 2, 0.0);
  size_t k = 0;
  for (uint32_t i = 1; i < n; i++)
    for (uint32_t j = 0; j < i; j++) m.at(i, j) = lower.at(k++);
  return m;
}

// The path lengths between the taxa of a clustering, lower triangle in row order.
std::vector<double> pathLengths(const ClusterTree &t) {
  const uint32_t n = t.taxonCount, nodes = n + static_cast<uint32_t>(t.joins.size());
  std::vector<int64_t> parent(nodes, -1);
  std::vector<double> length(nodes, 0.0);
  for (size_t s = 0; s < t.joins.size(); s++) {
    parent[t.joins[s].a] = parent[t.joins[s].b] = static_cast<int64_t>(n + s);
    length[t.joins[s].a] = t.joins[s].lengthA;
    length[t.joins[s].b] = t.joins[s].lengthB;
  }
  auto toRoot = [&](uint32_t x) {
    std::vector<double> d(nodes, -1);
    double sum = 0;
    for (int64_t v = x; v >= 0; v = parent[v]) {
      d[v] = sum;
      sum += length[v];
    }
    return d;
  };
  std::vector<double> out;
  for (uint32_t i = 1; i < n; i++) {
    const std::vector<double> up = toRoot(i);
    for (uint32_t j = 0; j < i; j++) {
      double sum = 0;
      int64_t v = j;
      while (up[v] < 0) {
        sum += length[v];
        v = parent[v];
      }
      out.push_back(sum + up[v]);
    }
  }
  return out;
}

// The path lengths of the trees on the Jukes-Cantor matrix: cophenetic(phangorn::upgma(d))
// (phangorn 2.11; ape's nj(d) is in laurasiatherian_references.h) and cophenetic(ape::bionj(d))
// (ape 5.7); equal path lengths mean the same tree with the same branch lengths. ape's bionj
// rounds its own way, to some 5e-8.
const std::vector<double> kBioNj = {
    0.20270646, 0.20129721, 0.05989442, 0.19782348, 0.07594527, 0.07453602, 0.20723495, 0.09309299, 0.09168373,
    0.08821001, 0.24401033, 0.21819674, 0.21678748, 0.21331376, 0.22272523, 0.26107385, 0.23526027, 0.23385101,
    0.23037728, 0.23978875, 0.19663157, 0.22741647, 0.20160288, 0.20019362, 0.19671990, 0.20613137, 0.16297418,
    0.17850889, 0.23699430, 0.21118072, 0.20977146, 0.20629773, 0.21570921, 0.18671376, 0.20377729, 0.17011990};
const std::vector<double> kPhangornUpgma = {
    0.20255353, 0.20255353, 0.05989442, 0.20255353, 0.07521179, 0.07521179, 0.20255353, 0.09109571, 0.09109571,
    0.09109571, 0.22136083, 0.22136083, 0.22136083, 0.22136083, 0.22136083, 0.22136083, 0.22136083, 0.22136083,
    0.22136083, 0.22136083, 0.19240782, 0.22136083, 0.22136083, 0.22136083, 0.22136083, 0.22136083, 0.16349456,
    0.19240782, 0.22136083, 0.22136083, 0.22136083, 0.22136083, 0.22136083, 0.17900377, 0.19240782, 0.17900377};

void expectPaths(const ClusterTree &t, const std::vector<double> &want, const char *what, double tolerance = 2e-8) {
  const std::vector<double> got = pathLengths(t);
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); k++) EXPECT_NEAR(got[k], want[k], tolerance) << what << " pair " << k;
}

TEST(NeighborJoining, TreesMatchReferenceOnLaurasiatherian) {
  const DistanceMatrix m = matrixOf(9, testing_support::kJukesCantor);
  ClusterTree t;
  ASSERT_EQ(buildNeighborJoiningTree(m, false, TieBreaking{}, t), 0);
  EXPECT_EQ(t.joins.size(), 8u);
  EXPECT_FALSE(t.rooted);
  EXPECT_FALSE(t.ties);
  expectPaths(t, testing_support::kApeNj, "NJ");
  ASSERT_EQ(buildNeighborJoiningTree(m, true, TieBreaking{}, t), 0);
  expectPaths(t, kBioNj, "BioNJ", 1e-7);
  ASSERT_EQ(buildUpgmaTree(m, TieBreaking{}, t), 0);
  EXPECT_TRUE(t.rooted);
  expectPaths(t, kPhangornUpgma, "UPGMA");
}

// On an additive matrix both forms of neighbour joining give back the tree and its lengths,
// whatever BioNJ's weights; UPGMA on an ultrametric one puts nodes at half the distances.
TEST(NeighborJoining, AdditiveAndUltrametricMatricesRecovered) {
  // ((a:1,b:2):3,c:4,(d:5,e:1):2)
  const std::vector<double> additive = {3, 8, 9, 11, 12, 11, 7, 8, 7, 6};
  const DistanceMatrix m = matrixOf(5, additive);
  for (bool bio : {false, true}) {
    ClusterTree t;
    ASSERT_EQ(buildNeighborJoiningTree(m, bio, TieBreaking{}, t), 0);
    expectPaths(t, additive, bio ? "BioNJ" : "NJ");
  }
  // ((a,b):1,(c,d):3) rooted, heights 1 and 3, root 4.
  const std::vector<double> ultrametric = {2, 8, 8, 8, 8, 6};
  ClusterTree t;
  ASSERT_EQ(buildUpgmaTree(matrixOf(4, ultrametric), TieBreaking{}, t), 0);
  expectPaths(t, ultrametric, "UPGMA");
  ASSERT_EQ(t.joins.size(), 3u);
  EXPECT_DOUBLE_EQ(t.joins[0].lengthA, 1.0);
  EXPECT_DOUBLE_EQ(t.joins[2].lengthA + t.joins[0].lengthA, 4.0);
}

// A star of equal distances ties everywhere: systematic breaking gives the same tree every
// time and says ties were met; random breaking with one seed repeats itself.
TEST(NeighborJoining, TiesBrokenSystematicallyOrBySeed) {
  const DistanceMatrix m = matrixOf(6, std::vector<double>(15, 1.0));
  ClusterTree first, again;
  ASSERT_EQ(buildNeighborJoiningTree(m, false, TieBreaking{}, first), 0);
  ASSERT_EQ(buildNeighborJoiningTree(m, false, TieBreaking{}, again), 0);
  EXPECT_TRUE(first.ties);
  // The earliest candidate: positions 1 and 0.
  EXPECT_EQ(first.joins[0].a, 1u);
  EXPECT_EQ(first.joins[0].b, 0u);
  for (size_t s = 0; s < first.joins.size(); s++) EXPECT_EQ(first.joins[s].a, again.joins[s].a);
  std::vector<uint32_t> draws[2];
  for (auto &d : draws) {
    RandomGenerator rng{};
    seedRandomGenerator(&rng, seedFromInteger(12345), 0);
    ClusterTree t;
    ASSERT_EQ(buildUpgmaTree(m, TieBreaking{true, &rng}, t), 0);
    EXPECT_TRUE(t.ties);
    for (const ClusterJoin &j : t.joins) d.push_back(j.a * 100 + j.b);
  }
  EXPECT_EQ(draws[0], draws[1]);
  // Two candidates equal to the best so far, then a better one: the join made is not tied.
  ClusterTree notTied;
  ASSERT_EQ(buildUpgmaTree(matrixOf(4, {120.5, 120.5, 20.25, 300, 300.125, 300.125}), TieBreaking{}, notTied), 0);
  EXPECT_FALSE(notTied.ties);
}

// UPGMA with tied candidates joins the first tied pair in the order of the input: B is at 1
// from both A and C (A and C at 3), so the cherry is A-B or B-C by which comes first, and the
// tree differs. phangorn 2.11.1's upgma (R 4.2.2) and PHYLIP 3.697 neighbor (UPGMA option, no
// jumbling) give for the taxa in each order the cherry listed, at 0.5 below a node 0.5 below
// the third taxon's parent: (A,B) for ABCDE and ACBDE, (C,B) for CBADE and DCEBA, (B,C) for
// BCADE.
TEST(NeighborJoining, UpgmaTiesJoinTheFirstTiedPairAsPeersDo) {
  const struct {
    const char *order, *cherry;
  } cases[] = {{"ABCDE", "AB"}, {"ACBDE", "AB"}, {"CBADE", "BC"}, {"DCEBA", "BC"}, {"BCADE", "BC"}};
  auto distance = [](char x, char y) {
    if (x == y) return 0.0;
    const std::string pair = x < y ? std::string{x, y} : std::string{y, x};
    if (pair == "AB" || pair == "BC") return 1.0;
    if (pair == "AC") return 3.0;
    return pair == "DE" ? 2.0 : 6.0;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.order);
    std::vector<double> lower;
    for (uint32_t i = 1; i < 5; i++)
      for (uint32_t j = 0; j < i; j++) lower.push_back(distance(c.order[i], c.order[j]));
    ClusterTree t;
    ASSERT_EQ(buildUpgmaTree(matrixOf(5, lower), TieBreaking{}, t), 0);
    EXPECT_TRUE(t.ties);
    ASSERT_EQ(t.joins.size(), 4u);
    std::string first{c.order[t.joins[0].a], c.order[t.joins[0].b]};
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, c.cherry);
    // Path lengths by taxon name: 1 within the cherry, 2 to the third of A, B and C.
    const std::vector<double> paths = pathLengths(t);
    size_t k = 0;
    for (uint32_t i = 1; i < 5; i++)
      for (uint32_t j = 0; j < i; j++, k++) {
        const char x = c.order[i], y = c.order[j];
        const bool inCherry = std::string(c.cherry).find(x) != std::string::npos &&
                              std::string(c.cherry).find(y) != std::string::npos;
        const double want = distance(x, y) == 6.0 ? 6.0 : inCherry ? 1.0 : 2.0;
        EXPECT_DOUBLE_EQ(paths[k], want) << x << y;
      }
  }
}

// A join test that refuses to pair two nodes (or every pair), checking what it is told.
struct RefusingTest {
  uint32_t x = 0, y = 0;
  bool refuseAll = false;
  uint32_t calls = 0, badCalls = 0;
};

bool allowsUnlessRefused(void *context, uint32_t a, uint32_t b, uint32_t u, const uint32_t *clusters,
                         uint32_t count) {
  auto *test = static_cast<RefusingTest *>(context);
  test->calls++;
  // The clusters left hold the new node and neither of the two it joins.
  const std::vector<uint32_t> left(clusters, clusters + count);
  if (std::count(left.begin(), left.end(), u) != 1 || std::count(left.begin(), left.end(), a) ||
      std::count(left.begin(), left.end(), b))
    test->badCalls++;
  return !test->refuseAll && !((a == test->x && b == test->y) || (a == test->y && b == test->x));
}

// With a join test neighbour joining and UPGMA make the best join the test allows; when it
// allows none, the best join of all.
TEST(NeighborJoining, JoinsTheTestRefusesAreNotMade) {
  // ((a:1,b:2):3,c:4,(d:5,e:1):2): a and b, then d and e, are the cherries; a and b are also
  // the closest pair.
  const std::vector<double> additive = {3, 8, 9, 11, 12, 11, 7, 8, 7, 6};
  const DistanceMatrix m = matrixOf(5, additive);
  using Builder = int (*)(const DistanceMatrix &, const ClusterJoinTest *, ClusterTree &);
  const struct {
    const char *name;
    Builder build;
  } builders[] = {
      {"NJ", [](const DistanceMatrix &x, const ClusterJoinTest *test, ClusterTree &out) {
         return buildNeighborJoiningTree(x, false, TieBreaking{}, out, test);
       }},
      {"UPGMA", [](const DistanceMatrix &x, const ClusterJoinTest *test, ClusterTree &out) {
         return buildUpgmaTree(x, TieBreaking{}, out, test);
       }},
  };
  auto pairs = [](const ClusterTree &t) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const ClusterJoin &j : t.joins) out.emplace_back(std::min(j.a, j.b), std::max(j.a, j.b));
    return out;
  };
  for (const auto &builder : builders) {
    SCOPED_TRACE(builder.name);
    ClusterTree free;
    ASSERT_EQ(builder.build(m, nullptr, free), 0);
    ASSERT_NE(std::find(pairs(free).begin(), pairs(free).end(), std::make_pair(0u, 1u)), pairs(free).end());
    RefusingTest refuseAB;
    refuseAB.x = 0;
    refuseAB.y = 1;
    RefusingTest refuseAll;
    refuseAll.refuseAll = true;
    for (RefusingTest *test : {&refuseAB, &refuseAll}) {
      const ClusterJoinTest join{allowsUnlessRefused, test};
      ClusterTree t;
      ASSERT_EQ(builder.build(m, &join, t), 0);
      const auto made = pairs(t);
      EXPECT_GT(test->calls, 0u);
      EXPECT_EQ(test->badCalls, 0u);
      if (test->refuseAll) {
        EXPECT_EQ(made, pairs(free));
      } else {
        EXPECT_EQ(std::find(made.begin(), made.end(), std::make_pair(0u, 1u)), made.end());
        EXPECT_NE(made, pairs(free));
      }
    }
  }
}

bool allowsEverything(void *, uint32_t, uint32_t, uint32_t, const uint32_t *, uint32_t) { return true; }

// The builders scan only the rows whose least value may compete and compact their matrix as
// clusters join; a join test that allows everything makes them offer every pair in order. Both
// ways give the same joins, lengths and ties, with ties broken in order or by one seed, on
// matrices full of ties and on ones large enough to be compacted.
TEST(NeighborJoining, RowScanMakesTheJoinsOfTheFullScan) {
  std::mt19937 draw(29);
  const ClusterJoinTest everything{allowsEverything, nullptr};
  for (uint32_t n : {5u, 9u, 40u, 100u}) {
    for (int levels : {3, 1000}) {
      std::vector<double> lower(size_t(n) * (n - 1) / 2);
      for (double &x : lower) x = 1 + static_cast<double>(draw() % levels);
      const DistanceMatrix m = matrixOf(n, lower);
      for (int method = 0; method < 3; method++)
        for (bool random : {false, true}) {
          SCOPED_TRACE(std::to_string(n) + " taxa, method " + std::to_string(method) + (random ? ", random" : ""));
          ClusterTree fast, full;
          RandomGenerator a{}, b{};
          seedRandomGenerator(&a, seedFromInteger(77), 0);
          seedRandomGenerator(&b, seedFromInteger(77), 0);
          const TieBreaking tiesA{random, &a}, tiesB{random, &b};
          if (method == 2) {
            ASSERT_EQ(buildUpgmaTree(m, tiesA, fast), 0);
            ASSERT_EQ(buildUpgmaTree(m, tiesB, full, &everything), 0);
          } else {
            ASSERT_EQ(buildNeighborJoiningTree(m, method == 1, tiesA, fast), 0);
            ASSERT_EQ(buildNeighborJoiningTree(m, method == 1, tiesB, full, &everything), 0);
          }
          EXPECT_EQ(fast.ties, full.ties);
          ASSERT_EQ(fast.joins.size(), full.joins.size());
          for (size_t s = 0; s < fast.joins.size(); s++) {
            EXPECT_EQ(fast.joins[s].a, full.joins[s].a) << "join " << s;
            EXPECT_EQ(fast.joins[s].b, full.joins[s].b) << "join " << s;
            EXPECT_DOUBLE_EQ(fast.joins[s].lengthA, full.joins[s].lengthA) << "join " << s;
            EXPECT_DOUBLE_EQ(fast.joins[s].lengthB, full.joins[s].lengthB) << "join " << s;
          }
        }
    }
  }
}

// The tree of a neighbour-joining clustering: unrooted, hung from the first taxon, with the
// path lengths of the joins.
TEST(NeighborJoining, ClusteringBecomesUnrootedTree) {
  const std::vector<double> additive = {3, 8, 9, 11, 12, 11, 7, 8, 7, 6};
  ClusterTree t;
  ASSERT_EQ(buildNeighborJoiningTree(matrixOf(5, additive), false, TieBreaking{}, t), 0);
  Tree *tree = newTree(5, 0, true);
  ASSERT_NE(tree, nullptr);
  clusterTreeToTree(t, tree);
  EXPECT_FALSE(tree->flags & kTreeRooted);
  EXPECT_EQ(tree->root, &tree->tips[0]);
  EXPECT_EQ(countTips(tree), 5u);
  EXPECT_TRUE(isTreeFullyResolved(tree));
  computeDescendantSets(tree);
  size_t k = 0;
  for (uint32_t i = 1; i < 5; i++)
    for (uint32_t j = 0; j < i; j++) EXPECT_NEAR(tipPathLength(tree, i, j), additive[k++], 1e-12) << i << "," << j;
  freeTree(tree, true);
}

} // namespace
