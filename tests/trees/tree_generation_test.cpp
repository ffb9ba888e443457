// Tests of tree generation: the numbers of all binary and all trees (every one distinct), the
// balanced and caterpillar trees, reproducible random trees whose topologies follow the
// equiprobable and Yule probabilities, and tip permutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/random_generators.h"
#include "trees/tree_buffer.h"
#include "trees/tree_generation.h"
#include "trees/trees_in_memory.h"
#include "trees/tree_surgery.h"
#include "tree_groups_support.h"

using namespace testing_support;

namespace {

std::string signatureOf(Tree *tree) {
  std::string s;
  for (const auto &g : groupsOf(tree, (tree->flags & kTreeRooted) == 0)) s += g + "|";
  return s;
}

RandomGenerator seeded(uint32_t seed) {
  RandomGenerator generator{};
  seedRandomGenerator(&generator, seedFromInteger(seed), 0);
  return generator;
}

} // namespace

TEST(TreeGenerationTest, AllTreesCountsAndDistinctness) {
  struct Case {
    uint32_t ntax;
    bool rooted, nonbinary;
    uint32_t count;
  } cases[] = {
      {4, false, false, 3},   {5, false, false, 15},  {6, false, false, 105}, {7, false, false, 945},
      {8, false, false, 10395}, {4, false, true, 4},  {5, false, true, 26},   {6, false, true, 236},
      {7, false, true, 2752}, {8, false, true, 39208}, {5, true, false, 105}, {4, true, true, 26},
      {3, false, false, 1},
  };
  for (const auto &c : cases) {
    TreesDataSet data(taxonNames(c.ntax));
    TreePtr tree = makeTree(c.ntax);
    std::set<std::string> seen;
    uint32_t visited = 0;
    int rc = enumerateAllTrees(tree.get(), c.ntax, c.rooted, c.nonbinary, [&](Tree *t) {
      visited++;
      EXPECT_EQ(countTips(t), c.ntax);
      seen.insert(signatureOf(t));
      return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(visited, c.count) << c.ntax << (c.rooted ? " rooted" : "") << (c.nonbinary ? " nonbinary" : "");
    EXPECT_EQ(seen.size(), c.count) << c.ntax;
    double expected = c.nonbinary ? countAllTrees(c.ntax, c.rooted) : countBinaryTrees(c.ntax, c.rooted);
    EXPECT_EQ(expected, c.count);
  }
}

TEST(TreeGenerationTest, EnumerationStopsWhenTheVisitorSaysSo) {
  TreesDataSet data(taxonNames(6));
  TreePtr tree = makeTree(6);
  uint32_t visited = 0;
  EXPECT_EQ(enumerateAllTrees(tree.get(), 6, false, false, [&](Tree *) { return ++visited == 10 ? -1 : 0; }), -1);
  EXPECT_EQ(visited, 10u);
}

TEST(TreeGenerationTest, BalancedAndCaterpillarTrees) {
  TreesDataSet data(taxonNames(5));
  TreePtr tree = makeTree(5);
  buildBalancedTree(tree.get(), 5);
  EXPECT_EQ(newickOf(tree.get()), "((A,B),(C,(D,E)))");
  buildCaterpillarTree(tree.get(), 5);
  EXPECT_EQ(newickOf(tree.get()), "(A,(B,(C,(D,E))))");
}

TEST(TreeGenerationTest, RandomTreesAreReproducibleAndBinary) {
  TreesDataSet data(taxonNames(12));
  TreePtr a = makeTree(12), b = makeTree(12);
  for (bool rooted : {false, true})
    for (int model = 0; model < 2; model++) {
      RandomGenerator g1 = seeded(17), g2 = seeded(17);
      for (int k = 0; k < 20; k++) {
        (model ? buildYuleTree : buildRandomTree)(a.get(), 12, rooted, &g1);
        (model ? buildYuleTree : buildRandomTree)(b.get(), 12, rooted, &g2);
        EXPECT_EQ(signatureOf(a.get()), signatureOf(b.get()));
        EXPECT_EQ(countTips(a.get()), 12u);
        EXPECT_EQ(groupsOf(a.get(), !rooted).size(), rooted ? 10u : 9u);
      }
    }
}

TEST(TreeGenerationTest, EquiprobableTreesAreUniform) {
  // 15 unrooted trees of 5 taxa; 15,000 draws: each about 1,000 (sd about 31).
  TreesDataSet data(taxonNames(5));
  TreePtr tree = makeTree(5);
  RandomGenerator generator = seeded(3);
  std::map<std::string, int> counts;
  for (int k = 0; k < 15000; k++) {
    buildRandomTree(tree.get(), 5, false, &generator);
    counts[signatureOf(tree.get())]++;
  }
  ASSERT_EQ(counts.size(), 15u);
  for (const auto &[sig, n] : counts) {
    EXPECT_GT(n, 850) << sig;
    EXPECT_LT(n, 1150) << sig;
  }
}

// Topology frequencies of both random models against their exact probabilities, by a
// chi-square test on a fixed seed. The probabilities were worked out by enumerating every
// history of the Yule process (each of the k tips split with probability 1/k) under every
// labelling: 4 rooted taxa, a labelled balanced tree ((A,B),(C,D)) 1/9 and a caterpillar
// 1/18 (3 and 12 of them); 6 unrooted taxa, a tree of three cherries 1/75 and a caterpillar
// 2/225 (15 and 90). The equiprobable model gives every labelled tree 1/15 and 1/105.
TEST(TreeGenerationTest, TopologyFrequenciesFollowTheirModels) {
  struct Case {
    uint32_t ntax;
    bool rooted, yule;
    uint32_t topologies;
    double seldom, often;  // probabilities of a caterpillar and of the other shape
  } cases[] = {
      {4, true, true, 15, 1.0 / 18, 1.0 / 9},
      {4, true, false, 15, 1.0 / 15, 1.0 / 15},
      {6, false, true, 105, 2.0 / 225, 1.0 / 75},
      {6, false, false, 105, 1.0 / 105, 1.0 / 105},
  };
  const int draws = 30000;
  for (const Case &c : cases) {
    TreesDataSet data(taxonNames(c.ntax));
    TreePtr tree = makeTree(c.ntax);
    RandomGenerator generator = seeded(2024);
    std::map<std::string, int> counts;
    std::map<std::string, double> expected;
    for (int k = 0; k < draws; k++) {
      if (c.yule) {
        buildYuleTree(tree.get(), c.ntax, c.rooted, &generator);
      } else {
        buildRandomTree(tree.get(), c.ntax, c.rooted, &generator);
      }
      std::set<std::string> groups = groupsOf(tree.get(), !c.rooted);
      std::string sig = signatureOf(tree.get());
      counts[sig]++;
      // A caterpillar has a group of three taxa (rooted: ((x,y),z); unrooted: the 3 | 3 split).
      bool caterpillar = std::any_of(groups.begin(), groups.end(), [](const std::string &g) { return g.size() == 3; });
      expected[sig] = draws * (caterpillar ? c.seldom : c.often);
    }
    ASSERT_EQ(counts.size(), c.topologies) << c.ntax << (c.yule ? " Yule" : " equiprobable");
    double chiSquare = 0.0;
    for (const auto &[sig, n] : counts) chiSquare += (n - expected[sig]) * (n - expected[sig]) / expected[sig];
    // Upper 0.1% points of chi-square with 14 and 104 degrees of freedom (R qchisq).
    double limit = c.topologies == 15 ? 36.123 : 154.31;
    EXPECT_LT(chiSquare, limit) << c.ntax << (c.yule ? " Yule" : " equiprobable");
  }
}

TEST(TreeGenerationTest, PermutingTipsKeepsTheShape) {
  TreesDataSet data(taxonNames(6));
  TreePtr source = makeTree(6), result = makeTree(6);
  treeOfGroups(source.get(), 6, {"BCDEF", "CDEF", "EF"}, false);
  const uint32_t permutation[] = {5, 4, 3, 2, 1, 0};  // tip i now carries taxon 5 - i
  permuteTreeTips(source.get(), result.get(), permutation);
  EXPECT_EQ(result->root, &result->tips[0]);
  // Groups BCDEF, CDEF, EF become EDCBA, DCBA, BA: as bipartitions without A: F, EF, CDEF.
  EXPECT_EQ(groupsOf(result.get(), true), (std::set<std::string>{"EF", "CDEF"}));
}

// A tree that lacks a taxon: when the permutation gives the missing place to taxon 1 (A), the
// tree hangs from the lowest taxon it holds (it was re-hung from A's unattached tip, which
// the tree buffer refused: generateTrees permuteTips stopped after a few trees, unreported).
TEST(TreeGenerationTest, PermutingTipsOfATreeLackingATaxon) {
  TreesDataSet data(taxonNames(6));
  TreePtr source = makeTree(6), result = makeTree(6);
  // ((A,B),(C,D),E) held at A, F missing: slots 1-6 are A-F, 7-9 internal.
  linkTree(source.get(), 6, 1, {{7, 1}, {2, 7}, {8, 7}, {9, 8}, {3, 9}, {4, 9}, {5, 8}});
  const uint32_t permutation[] = {5, 4, 3, 2, 1, 0};  // A-E become F-B, F (missing) becomes A
  permuteTreeTips(source.get(), result.get(), permutation);
  EXPECT_EQ(result->root, &result->tips[1]);
  EXPECT_EQ(result->tips[0].parent, nullptr);
  EXPECT_EQ(countTips(result.get()), 5u);
  EXPECT_EQ(groupsOf(result.get(), true), (std::set<std::string>{"CD", "EF"}));
  EXPECT_GT(addTreeToBuffer(result.get(), getTreeBuffer(data.get()), false), 0);
}

// Permuted tips give every labelling of the source's shape with the same probability: the 90
// labelled caterpillars of six unrooted taxa (1/90 each) and the 3 labelled balanced trees of
// four rooted ones (1/3 each), by a chi-square test on a fixed seed.
TEST(TreeGenerationTest, PermutedTipsAreUniformOverTheLabellingsOfTheShape) {
  struct Case {
    uint32_t ntax;
    bool rooted;
    std::vector<std::string> groups;
    size_t labellings;
    double limit;  // upper 0.1% point of chi-square with labellings - 1 degrees of freedom (R qchisq)
  } cases[] = {
      {6, false, {"CDEF", "DEF", "EF"}, 90, 135.98},
      {4, true, {"AB", "CD"}, 3, 13.816},
  };
  const int draws = 18000;
  for (const Case &c : cases) {
    TreesDataSet data(taxonNames(c.ntax));
    TreePtr source = makeTree(c.ntax), result = makeTree(c.ntax);
    treeOfGroups(source.get(), c.ntax, c.groups, c.rooted);
    RandomGenerator generator = seeded(77);
    std::vector<uint32_t> permutation(c.ntax);
    std::map<std::string, int> counts;
    for (int k = 0; k < draws; k++) {
      randomPermutation(&generator, permutation.data(), c.ntax);
      permuteTreeTips(source.get(), result.get(), permutation.data());
      counts[signatureOf(result.get())]++;
    }
    ASSERT_EQ(counts.size(), c.labellings) << c.ntax;
    const double expected = static_cast<double>(draws) / c.labellings;
    double chiSquare = 0.0;
    for (const auto &[sig, n] : counts) chiSquare += (n - expected) * (n - expected) / expected;
    EXPECT_LT(chiSquare, c.limit) << c.ntax;
  }
}

TEST(TreeGenerationTest, TooFewTaxaGiveABush) {
  TreesDataSet data(taxonNames(2));
  TreePtr tree = makeTree(2);
  RandomGenerator generator = seeded(1);
  buildRandomTree(tree.get(), 2, false, &generator);
  EXPECT_EQ(countTips(tree.get()), 2u);
  buildYuleTree(tree.get(), 1, true, &generator);
  EXPECT_EQ(countTips(tree.get()), 1u);
  buildBalancedTree(tree.get(), 1);
  EXPECT_EQ(countTips(tree.get()), 1u);
}
