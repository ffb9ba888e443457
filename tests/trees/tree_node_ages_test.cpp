// Random rooted trees with node ages: every tip at depth 1 and no negative branch under the
// Yule process and the birth-death process (both of its formulas), the birth-death ages
// against their density, the checks of the rates, and the trees stored with their lengths.
#include <gtest/gtest.h>

#include <algorithm>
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

// The birth-death depths against the density of Yang and Rannala (1997): the ages of the
// splits below the root, as fractions of the root's age, are independent with density
// proportional to P(0,t)^2 exp((mu - lambda) t) on (0, 1), where
// P(0,t) = rho (lambda - mu) / (rho lambda + (lambda (1 - rho) - mu) exp((mu - lambda) t))
// (rho / (1 + rho lambda t) when lambda equals mu). Its distribution function is integrated
// here numerically and the drawn ages are compared with it by a Kolmogorov-Smirnov test on a
// fixed seed, so that a wrong inversion (or the two formulas exchanged) shows.
TEST(NodeAgesTest, BirthDeathAgesFollowTheirDensity) {
  const BirthDeathRates rates[] = {{2.0, 1.0, 0.5}, {1.5, 1.5, 0.3}, {1.0, 3.0, 0.8}, {1.0, 0.0, 0.05}};
  const uint32_t ntax = 9, trees = 600;
  TreesDataSet data(taxonNames(ntax));
  TreePtr tree = makeTree(ntax);
  for (const BirthDeathRates &r : rates) {
    auto density = [&](double t) {
      double p0 = r.lambda == r.mu ? r.rho / (1.0 + r.rho * r.lambda * t)
                                   : r.rho * (r.lambda - r.mu) /
                                         (r.rho * r.lambda + (r.lambda * (1.0 - r.rho) - r.mu) * std::exp((r.mu - r.lambda) * t));
      return p0 * p0 * std::exp((r.mu - r.lambda) * t);
    };
    const int steps = 20000;
    std::vector<double> cdf(steps + 1, 0.0);
    for (int i = 1; i <= steps; i++)
      cdf[i] = cdf[i - 1] + 0.5 * (density((i - 1.0) / steps) + density(static_cast<double>(i) / steps)) / steps;
    for (double &v : cdf) v /= cdf[steps];
    auto distribution = [&](double t) {
      double at = t * steps;
      int i = std::min(static_cast<int>(at), steps - 1);
      return cdf[i] + (cdf[i + 1] - cdf[i]) * (at - i);
    };
    RandomGenerator generator;
    seedRandomGenerator(&generator, 4242, 0);
    std::vector<double> depths, ages;
    for (uint32_t k = 0; k < trees; k++) {
      buildYuleTree(tree.get(), ntax, true, &generator);
      assignNodeAges(tree.get(), &r, &generator, &depths);
      ASSERT_EQ(depths.size(), ntax - 1);
      std::vector<double> sorted = depths;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted.back(), 1.0);  // the tips' depth
      for (uint32_t i = 0; i + 1 < sorted.size(); i++) ages.push_back(1.0 - sorted[i]);
    }
    std::sort(ages.begin(), ages.end());
    double n = static_cast<double>(ages.size()), largest = 0.0;
    for (size_t i = 0; i < ages.size(); i++) {
      double f = distribution(ages[i]);
      largest = std::max({largest, std::fabs((i + 1) / n - f), std::fabs(i / n - f)});
    }
    // The 1% critical value of the Kolmogorov-Smirnov statistic.
    EXPECT_LT(largest, 1.628 / std::sqrt(n)) << r.lambda << " " << r.mu << " " << r.rho;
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
