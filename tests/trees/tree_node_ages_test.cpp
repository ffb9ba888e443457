// Random rooted trees with node ages: every tip at depth 1 and no negative branch under the
// Yule process and the birth-death process (both of its formulas), the checks of the rates,
// and the trees stored with their lengths.
#include <gtest/gtest.h>

#include <cmath>

#include "core/random_generators.h"
#include "trees/tree_generation.h"
#include "trees/tree_node_ages.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

// Depth of every tip below the start node; checks the lengths on the way.
void expectUltrametric(Tree *tree) {
  ensureTraversal(tree, 0);
  TreeNode *start = getStartNode(tree);
  uint32_t tips = 0;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (p != start) {
      EXPECT_GE(p->length, 0.0);
    }
    if (p->firstChild) continue;
    double depth = 0.0;
    for (TreeNode *q = p; q != start; q = q->parent) depth += q->length;
    EXPECT_NEAR(depth, 1.0, 1e-12);
    tips++;
  }
  EXPECT_EQ(tips, tree->ntax);
}

TEST(NodeAgesTest, TipsLieAtDepthOneUnderEveryProcess) {
  TreesDataSet data(taxonNames(9));
  RandomGenerator generator;
  seedRandomGenerator(&generator, 12345, 0);
  TreePtr tree = makeTree(9);
  std::vector<double> depths;
  const BirthDeathRates rates[] = {{2.0, 1.0, 1.0}, {1.5, 1.5, 0.5}, {1.0, 0.0, 0.1}};
  for (int round = 0; round < 10; round++) {
    buildYuleTree(tree.get(), 9, true, &generator);
    assignNodeAges(tree.get(), nullptr, &generator, &depths);
    expectUltrametric(tree.get());
    for (const BirthDeathRates &r : rates) {
      buildYuleTree(tree.get(), 9, true, &generator);
      assignNodeAges(tree.get(), &r, &generator, &depths);
      expectUltrametric(tree.get());
      ASSERT_EQ(depths.size(), 8u);
      for (double d : depths) {
        EXPECT_GT(d, 0.0);
        EXPECT_LE(d, 1.0);
      }
    }
  }
}

TEST(NodeAgesTest, RatesOutsideTheirRangesAreErrors) {
  CapturedOutput out;
  const BirthDeathRates bad[] = {{0.0, 0.0, 1.0}, {-1.0, 0.0, 1.0}, {1.0, -0.5, 1.0},
                                 {1.0, 0.0, 0.0}, {1.0, 0.0, 1.5}, {NAN, 0.0, 1.0}};
  for (const BirthDeathRates &r : bad) EXPECT_EQ(checkBirthDeathRates(r), 1) << r.lambda << " " << r.mu << " " << r.rho;
  EXPECT_EQ(checkBirthDeathRates({1.0, 0.0, 1.0}), 0);
  EXPECT_EQ(checkBirthDeathRates({2.0, 3.0, 0.25}), 0);
}

TEST(NodeAgesTest, TreesAreStoredRootedWithTheirLengths) {
  TreesDataSet data(taxonNames(6));
  RandomGenerator generator;
  seedRandomGenerator(&generator, 99, 0);
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  ASSERT_EQ(makeTreesWithNodeAges(buffer, 6, 10, nullptr, &generator), 0);
  EXPECT_EQ(getBufferTreeCount(buffer), 10u);
  EXPECT_TRUE(areTreesRooted(buffer));
  EXPECT_TRUE(hasStoredBranchLengths(buffer));
  ASSERT_EQ(makeTreesWithNodeAges(buffer, 6, 0, nullptr, &generator), 0);
  EXPECT_EQ(getBufferTreeCount(buffer), 0u);
}

} // namespace
