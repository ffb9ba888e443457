// Tallies and the division of a replicate's sites: inferred trees scored against the true tree
// (correct share and proportion of true groups, rooted and unrooted, star and partly resolved
// trees), the branch-score distance, the blocks of sites of weighted true trees and the
// per-site model table, and the node ages of yule and yangRannala trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "sim_test_support.h"
#include "species/sim_tree_generation.h"
#include "species/simulation_data.h"
#include "species/simulation_results.h"

namespace {

// (((0,1),2),(3,4)) rooted, all lengths 1.
SimTree truth() {
  return sim_test::makeTree({-1, 0, 1, 2, 2, 1, 0, 6, 6}, {0, 1, 1, 1, 1, 1, 1, 1, 1}, {-1, -1, -1, 0, 1, 2, -1, 3, 4});
}

TEST(TallyScores, TreesAgainstTheTrueTree) {
  struct Case {
    const char *what;
    SimTree inferred;
    bool rooted;
    double proportion, correct;
  } cases[] = {
      {"the true tree itself", truth(), true, 1.0, 1.0},
      {"a star tree", sim_test::makeTree({-1, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1}, {-1, 0, 1, 2, 3, 4}), true, 0.0, 0.0},
      // ((0,1),2,3,4): one of the three true groups, and no false one.
      {"a partly resolved tree of true groups",
       sim_test::makeTree({-1, 0, 1, 1, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 1}, {-1, -1, 0, 1, 2, 3, 4}), true, 1.0 / 3, 1.0 / 3},
      // (((0,2),1),(3,4)): two true groups of three and a false one.
      {"a tree with a false group",
       sim_test::makeTree({-1, 0, 1, 2, 2, 1, 0, 6, 6}, {0, 1, 1, 1, 1, 1, 1, 1, 1}, {-1, -1, -1, 0, 2, 1, -1, 3, 4}),
       true, 2.0 / 3, 0.0},
      // Unrooted, the true tree has the splits 01|234 and 34|012 (its root splits coincide).
      {"unrooted true topology", sim_test::makeTree({-1, 0, 1, 1, 0, 0, 5, 5}, {0, 1, 1, 1, 1, 1, 1, 1}, {-1, -1, 0, 1, 2, -1, 3, 4}),
       false, 1.0, 1.0},
      // ((1,2),(3,4)): taxon 0 deleted before the search. Scored against the true tree pruned
      // to the taxa it holds, ((1,2),(3,4)), it is right rooted and unrooted (the full true
      // tree's groups found 1 of 3 rooted and none unrooted).
      {"rooted, a taxon deleted",
       sim_test::makeTree({-1, 0, 1, 1, 0, 4, 4}, {0, 1, 1, 1, 1, 1, 1}, {-1, -1, 1, 2, -1, 3, 4}), true, 1.0, 1.0},
      {"unrooted, a taxon deleted",
       sim_test::makeTree({-1, 0, 1, 1, 0, 4, 4}, {0, 1, 1, 1, 1, 1, 1}, {-1, -1, 1, 2, -1, 3, 4}), false, 1.0, 1.0},
      // ((1,3),(2,4)) on the same taxa: a false group and, rooted, a missing one.
      {"rooted, a taxon deleted, wrong",
       sim_test::makeTree({-1, 0, 1, 1, 0, 4, 4}, {0, 1, 1, 1, 1, 1, 1}, {-1, -1, 1, 3, -1, 2, 4}), true, 0.0, 0.0},
  };
  for (const Case &c : cases) {
    TreeScore s = scoreInferredTree(truth(), c.inferred, c.rooted, 5);
    EXPECT_NEAR(s.proportion, c.proportion, 1e-12) << c.what;
    EXPECT_NEAR(s.correct, c.correct, 1e-12) << c.what;
  }
}

TEST(TallyScores, ATrueTreeWithoutGroupsScoresZero) {
  SimTree three = sim_test::makeTree({-1, 0, 0, 0}, {0, 1, 1, 1}, {-1, 0, 1, 2});
  TreeScore s = scoreInferredTree(three, three, false, 3);
  EXPECT_EQ(s.proportion, 0.0);
  EXPECT_EQ(s.correct, 0.0);
}

TEST(TallyScores, BranchScoreDistance) {
  SimTree a = truth();
  SimTree b = truth();
  EXPECT_DOUBLE_EQ(branchScoreDistanceOf(a, b), 0.0);
  b.length[3] = 1.5;  // tip 0: one split differs by 0.5
  EXPECT_NEAR(branchScoreDistanceOf(a, b), 0.5, 1e-12);
  // The root's two branches form one unrooted split, their lengths added (1 + 1 against 1 + 3).
  b = truth();
  b.length[6] = 3;
  EXPECT_NEAR(branchScoreDistanceOf(a, b), 2.0, 1e-12);
}

TEST(TallyScores, BranchScoreDistanceAfterTaxaAreDeleted) {
  // (((0:0.1,1:0.2):0.3,2:0.4):0.5,(3:0.6,4:0.7):0.8) against trees inferred without taxon 0
  // (or 0 and 3): the true tree is read as pruned to their taxa, the lengths of a path through
  // a node that lost a side added. Distances from R 4.2.2, phangorn 2.11.1 (ape 5.7):
  // KF.dist(drop.tip(truth, ...), inferred).
  const SimTree truth = sim_test::makeTree({-1, 0, 1, 2, 2, 1, 0, 6, 6}, {0, 0.5, 0.3, 0.1, 0.2, 0.4, 0.8, 0.6, 0.7},
                                           {-1, -1, -1, 0, 1, 2, -1, 3, 4});
  struct Case {
    const char *what;
    SimTree inferred;
    double distance;
  } cases[] = {
      // ((1:0.45,2:0.35):0.9,(3:0.65,4:0.7):0.3)
      {"the pruned topology", sim_test::makeTree({-1, 0, 1, 1, 0, 4, 4}, {0, 0.9, 0.45, 0.35, 0.3, 0.65, 0.7}, {-1, -1, 1, 2, -1, 3, 4}),
       0.13228756555322962},
      // ((1:0.45,3:0.35):0.9,(2:0.65,4:0.7):0.3)
      {"another topology", sim_test::makeTree({-1, 0, 1, 1, 0, 4, 4}, {0, 0.9, 0.45, 0.35, 0.3, 0.65, 0.7}, {-1, -1, 1, 3, -1, 2, 4}),
       1.8048545647780045},
      // (1:0.3,2:0.2,4:1.1), taxa 0 and 3 deleted
      {"two taxa deleted", sim_test::makeTree({-1, 0, 0, 0}, {0, 0.3, 0.2, 1.1}, {-1, 1, 2, 4}), 0.94339811320566036},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(branchScoreDistanceOf(truth, c.inferred), c.distance, 1e-12) << c.what;
    EXPECT_NEAR(branchScoreDistanceOf(c.inferred, truth), c.distance, 1e-12) << c.what;
  }
}

TEST(ReplicateSites, WeightedTrueTreesShareTheSitesInOrder) {
  SimulationState state;
  state.trueTrees = {{1, 0.3}, {2, 0.7}};
  state.trueTreesInUse = 2;
  EXPECT_EQ(computeBlockStarts(state, 10), (std::vector<uint32_t>{0, 3, 10}));
  state.multilocus = true;
  state.nloci = 3;
  state.sitesPerLocus = 4;
  EXPECT_EQ(computeBlockStarts(state, 12), (std::vector<uint32_t>{0, 4, 8, 12}));
  SimulationState generated;
  generated.generated = true;
  EXPECT_EQ(computeBlockStarts(generated, 7), (std::vector<uint32_t>{0, 7}));
  // A generated tree is the one true tree of every locus (a block per locus asked for true
  // trees that only a list from memory has).
  generated.multilocus = true;
  generated.nloci = 3;
  generated.sitesPerLocus = 4;
  EXPECT_EQ(computeBlockStarts(generated, 12), (std::vector<uint32_t>{0, 12}));
}

TEST(ReplicateSites, SiteModelsTakeRunsBySiteWeight) {
  std::vector<uint32_t> table = computeSiteModelTable({1, 3}, 10);
  EXPECT_EQ(table, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
  // Sites left over by rounding keep the last model.
  table = computeSiteModelTable({1, 1, 1}, 10);
  EXPECT_EQ(table.back(), 2u);
  EXPECT_EQ(std::count(table.begin(), table.end(), 0u), 3);
  // Weights whose sum is beyond a double still share the sites by their proportions (the
  // infinite sum gave every site to the last model).
  table = computeSiteModelTable({1e308, 1e308}, 10);
  EXPECT_EQ(std::count(table.begin(), table.end(), 0u), 5);
}

TEST(NodeAges, TipsEndAtDepthOne) {
  RandomGenerator g = sim_test::seeded(6);
  for (int birthDeath = 0; birthDeath < 2; birthDeath++)
    for (int i = 0; i < 20; i++) {
      // A random rooted topology of eight tips: a caterpillar is enough for the ages.
      SimTree t = sim_test::makeTree({-1, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6},
                                     std::vector<double>(15, 0.0), {-1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7});
      if (birthDeath)
        assignBirthDeathAges(t, 2.0, 1.0, 0.5, &g);
      else
        assignYuleAges(t, &g);
      for (uint32_t n : t.preorder) {
        if (!t.isTip(n)) continue;
        double depth = 0;
        for (int32_t p = static_cast<int32_t>(n); t.parent[p] >= 0; p = t.parent[p]) depth += t.length[p];
        EXPECT_NEAR(depth, 1.0, 1e-12);
      }
      for (uint32_t n : t.preorder) EXPECT_GE(t.length[n], 0.0);
    }
}

TEST(NodeAges, SplitOrderGivenTheTopologyIsUniformOverItsRankings) {
  // Under the Yule process, and the birth-death process conditioned on the tips, every ranked
  // history is equally likely, so given the topology (((0,1)Y,2)X,(3,4)Z) the three orders of
  // its splits (X Y Z, X Z Y, Z X Y) each have probability 1/3, and Z splits first with
  // probability 1/3 (a uniform pick among the waiting nodes gave 1/2). ape's
  // rphylo(5, 1, 0) agrees: 6000 trees, the (3,2) root split with the cherry first in 0.162
  // of them, 1/2 x 1/3 = 1/6 exactly.
  RandomGenerator g = sim_test::seeded(3);
  for (int birthDeath = 0; birthDeath < 2; birthDeath++) {
    const int n = 30000;
    int zFirst = 0;
    for (int i = 0; i < n; i++) {
      // Nodes: 0 root, 1 X, 2 Y, 3-5 tips 0-2, 6 Z, 7-8 tips 3-4.
      SimTree t = sim_test::makeTree({-1, 0, 1, 2, 2, 1, 0, 6, 6}, std::vector<double>(9, 0.0),
                                     {-1, -1, -1, 0, 1, 2, -1, 3, 4});
      if (birthDeath)
        assignBirthDeathAges(t, 2.0, 1.0, 0.5, &g);
      else
        assignYuleAges(t, &g);
      if (t.height[6] > t.height[1]) zFirst++;
    }
    // Binomial(n, 1/3): four standard deviations.
    EXPECT_NEAR(zFirst / static_cast<double>(n), 1.0 / 3, 4 * std::sqrt(2.0 / 9 / n)) << "birth-death " << birthDeath;
  }
}

TEST(NodeAges, YuleIntervalsAreExponentialOfRateTheLineageCount) {
  // A Yule tree of n tips given n (uniform prior on its age): the time during which k lineages
  // exist is exponential of rate k, for k = 2..n, the last (k = n, up to the tips) included,
  // so the interval of k lineages outlasts that of k - 1 with probability (k - 1) / (2k - 1).
  // Ending the tree a uniform fraction of the last waiting time gave 0.265 for k = 5, not 4/9.
  // ape's rphylo(4, 1, 0) agrees: 20000 trees, mean youngest / oldest node age 0.2534 against
  // 0.2545 for exponential intervals (0.154 with the uniform fraction).
  RandomGenerator g = sim_test::seeded(21);
  const int n = 40000;
  int longer[6] = {};
  for (int i = 0; i < n; i++) {
    SimTree t = sim_test::makeTree({-1, 0, 1, 2, 2, 1, 0, 6, 6}, std::vector<double>(9, 0.0),
                                   {-1, -1, -1, 0, 1, 2, -1, 3, 4});
    assignYuleAges(t, &g);
    // Ages of the splits, oldest first, then the tips' 0: interval k runs from ages[k-2] down
    // to ages[k-1].
    std::vector<double> ages{t.height[0], t.height[1], t.height[2], t.height[6]};
    std::sort(ages.begin(), ages.end(), std::greater<double>());
    ages.push_back(0.0);
    for (int k = 3; k <= 5; k++)
      if (ages[k - 2] - ages[k - 1] > ages[k - 3] - ages[k - 2]) longer[k]++;
  }
  for (int k = 3; k <= 5; k++) {
    double p = (k - 1.0) / (2 * k - 1);
    // Binomial(n, p): four standard deviations.
    EXPECT_NEAR(longer[k] / static_cast<double>(n), p, 4 * std::sqrt(p * (1 - p) / n)) << "k = " << k;
  }
}

TEST(NodeAges, BirthDeathDepthsFollowTheYangRannalaDensity) {
  // Given the root at age 1, the other node ages of a birth-death tree with sampling are
  // independent with density lambda p1(t) / v(1), where p0(t) = rho (lambda - mu) / (rho
  // lambda + (lambda (1 - rho) - mu) e^((mu - lambda) t)), p1(t) = p0(t)^2 e^((mu - lambda) t)
  // / rho and v(1) = 1 - p0(1) e^(mu - lambda) / rho (Yang and Rannala 1997). The deciles of
  // the depths (1 - age) come from that density by quadrature and bisection (mpmath 1.3, 30
  // digits), not from the inverse that the generator uses; 100000 depths in the ten bins
  // pass chi-squared at 1e-6. Depths taken as ages, or rho or mu ignored, fail it by far.
  struct Case {
    double lambda, mu, rho;
    double deciles[9];  // depth quantiles at 0.1 .. 0.9 of the age distribution, descending
  } cases[] = {
      {2.0, 1.0, 0.5, {0.934701664001, 0.864839725163, 0.789728043578, 0.708513066862, 0.620114506958,
                       0.523137163612, 0.415735221844, 0.295394529120, 0.158565078740}},
      {3.0, 0.5, 0.1, {0.836079002887, 0.707322094745, 0.598301405572, 0.501425842399, 0.412283905028,
                       0.327966730295, 0.246325150847, 0.165577734884, 0.084057873932}},
      {0.5, 1.5, 0.7, {0.945844233538, 0.886369012175, 0.820627244014, 0.747405512132, 0.665114846918,
                       0.571619167394, 0.463953164202, 0.337831333077, 0.186729898818}},
  };
  for (const Case &c : cases) {
    RandomGenerator g = sim_test::seeded(29);
    const int n = 100000;
    std::vector<double> bins(10, 0.0);
    for (int i = 0; i < n; i++) {
      double depth = drawBirthDeathDepth(c.lambda, c.mu, c.rho, &g);
      int k = 0;
      while (k < 9 && depth < c.deciles[k]) k++;
      bins[k] += 1;
    }
    auto chi = sim_test::chiSquared(bins, std::vector<double>(10, 0.1), n);
    EXPECT_LT(chi.statistic, sim_test::chiSquaredQuantile(chi.df, 4.75))
        << "lambda " << c.lambda << " mu " << c.mu << " rho " << c.rho;
  }
}

TEST(NodeAges, BirthDeathDepthsAgreeAcrossTheTwoFormulas) {
  // The general formula, with mu a hair below lambda, must give the distribution of the
  // lambda = mu formula x = u / (rho lambda (1 - u) + 1): the simulated mean depth against
  // the quadrature of the latter.
  RandomGenerator g = sim_test::seeded(12);
  const double lambda = 1.5, rho = 0.4;
  double sum = 0;
  const int n = 200000;
  for (int i = 0; i < n; i++) sum += drawBirthDeathDepth(lambda, lambda * (1 - 1e-6), rho, &g);
  double expected = 0;
  const int steps = 100000;
  for (int k = 0; k < steps; k++) {
    double u = (k + 0.5) / steps;
    expected += 1 - u / (rho * lambda * (1 - u) + 1);
  }
  expected /= steps;
  EXPECT_NEAR(sum / n, expected, 4 * 0.3 / std::sqrt(n));
}

}  // namespace
