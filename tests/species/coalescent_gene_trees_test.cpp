// Gene trees under the multispecies coalescent: the share of gene trees that match a
// three-species tree, the topologies and coalescence times of a six-species tree against
// DendroPy's contained-coalescent simulation, the structured coalescent with migration, local
// population sizes and rates, and the Monte Carlo pattern simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <string>

#include "sim_test_support.h"
#include "species/coalescent_gene_trees.h"
#include "species/sim_monte_carlo.h"

namespace {

using sim_test::seeded;

// The height of the most recent common ancestor of tips a and b.
double mrcaHeight(const GeneTree &g, int32_t a, int32_t b) {
  const SimTree &t = g.tree;
  std::vector<uint8_t> above(t.size(), 0);
  uint32_t node = 0;
  for (uint32_t n = 0; n < t.size(); n++)
    if (t.isTip(n) && t.taxon[n] == a) node = n;
  for (int32_t p = static_cast<int32_t>(node); p >= 0; p = t.parent[p]) above[p] = 1;
  for (uint32_t n = 0; n < t.size(); n++)
    if (t.isTip(n) && t.taxon[n] == b) node = n;
  for (int32_t p = static_cast<int32_t>(node); p >= 0; p = t.parent[p])
    if (above[p]) return t.height[p];
  return -1;
}

// ((A,B):T,C) with tips at height 0 and a root branch that never ends.
SimTree threeSpecies(double internal) {
  return sim_test::makeTree({-1, 0, 1, 1, 0}, {DBL_MAX, internal, 0.5, 0.5, 0.5 + internal}, {-1, -1, 0, 1, 2});
}

TEST(GeneTrees, ShareMatchingThreeSpeciesTreeIsOneMinusTwoThirdsExpMinusT) {
  for (double internal : {0.1, 0.5, 1.5}) {
    SimTree species = threeSpecies(internal);
    RandomGenerator g = seeded(17);
    GeneTree gene;
    SpeciesBranchSettings plain;
    const int n = 40000;
    int matching = 0;
    for (int i = 0; i < n; i++) {
      simulateGeneTree(species, plain, nullptr, 1, 0.01, &g, gene);
      // Tips a and b coalescing first: their MRCA lies below the root of the gene tree.
      if (mrcaHeight(gene, 0, 1) < gene.tree.height[gene.tree.root]) matching++;
    }
    double p = 1 - 2.0 / 3.0 * std::exp(-internal);
    double se = std::sqrt(p * (1 - p) / n);
    EXPECT_NEAR(static_cast<double>(matching) / n, p, 4 * se) << "T = " << internal;
  }
}

TEST(GeneTrees, TwoLineagesOfDifferentSpeciesCoalesceOnlyAboveTheRoot) {
  SimTree species = sim_test::makeTree({-1, 0, 0}, {DBL_MAX, 0.8, 0.8}, {-1, 0, 1});
  RandomGenerator g = seeded(2);
  GeneTree gene;
  double sum = 0;
  const int n = 20000;
  for (int i = 0; i < n; i++) {
    simulateGeneTree(species, {}, nullptr, 1, 2.0, &g, gene);
    double h = gene.tree.height[gene.tree.root];
    ASSERT_GE(h, 0.8);
    sum += h;
    // Lengths in substitutions: height x theta / 2.
    EXPECT_NEAR(gene.tree.length[0] + gene.tree.length[1], 2 * h, 1e-9);
  }
  EXPECT_NEAR(sum / n, 1.8, 4 * 1.0 / std::sqrt(n));
}

TEST(GeneTrees, NoCoalescenceInATipBranchOfLengthZero) {
  SimTree species = sim_test::makeTree({-1, 0, 0}, {DBL_MAX, 0.0, 0.0}, {-1, 0, 1});
  RandomGenerator g = seeded(4);
  GeneTree gene;
  for (int i = 0; i < 200; i++) {
    simulateGeneTree(species, {}, nullptr, 3, 1.0, &g, gene);
    ASSERT_EQ(gene.tree.tipCount, 6u);
    for (uint32_t n = 0; n < gene.tree.size(); n++) {
      if (!gene.tree.isTip(n))
        EXPECT_EQ(gene.speciesBranch[n], 0);  // every coalescence in the root branch
      else  // individuals numbered species x 3 + i, starting in their species' tip
        EXPECT_EQ(gene.speciesBranch[n], 1 + gene.tree.taxon[n] / 3);
    }
  }
}

TEST(GeneTrees, PopulationSizeFactorScalesCoalescenceTime) {
  // Two lineages in one species of relative size 2: mean coalescence time 2.
  SpeciesBranchSettings settings;
  settings.popsizeFactor = {1.0, 2.0, 1.0};
  RandomGenerator g = seeded(8);
  GeneTree gene;
  double sum = 0;
  const int n = 40000;
  for (int i = 0; i < n; i++) {
    SimTree tall = sim_test::makeTree({-1, 0, 0}, {DBL_MAX, 50.0, 50.0}, {-1, 0, 1});
    simulateGeneTree(tall, settings, nullptr, 2, 1.0, &g, gene);
    sum += mrcaHeight(gene, 0, 1);
  }
  EXPECT_NEAR(sum / n, 2.0, 4 * 2.0 / std::sqrt(n));
}

TEST(GeneTrees, LocalRatesScaleTheSubstitutionLengths) {
  SimTree species = sim_test::makeTree({-1, 0, 0}, {DBL_MAX, 1.0, 1.0}, {-1, 0, 1});
  SpeciesBranchSettings settings;
  settings.rateFactor = {1.0, 3.0, 1.0};
  RandomGenerator g = seeded(9);
  GeneTree gene;
  simulateGeneTree(species, settings, nullptr, 1, 2.0, &g, gene);
  double h = gene.tree.height[gene.tree.root];
  // Tip 0 spends 1 unit at rate 3 and h - 1 at rate 1; tip 1 h units at rate 1 (theta / 2 = 1).
  uint32_t tip0 = gene.tree.taxon[0] == 0 ? 0 : 1, tip1 = 1 - tip0;
  EXPECT_NEAR(gene.tree.length[tip0], 3.0 + (h - 1.0), 1e-9);
  EXPECT_NEAR(gene.tree.length[tip1], h, 1e-9);
}

TEST(GeneTrees, MigrationBetweenTwoDemesGivesTheStructuredCoalescentMean) {
  // Two species that join far in the past; backward migration M each way.
  for (double m : {0.25, 1.0}) {
    SimTree species = sim_test::makeTree({-1, 0, 0}, {DBL_MAX, 1e6, 1e6}, {-1, 0, 1});
    MigrationSettings migration;
    migration.matrix.assign(9, 0.0);
    migration.matrix[1 * 3 + 2] = migration.matrix[2 * 3 + 1] = m;
    RandomGenerator g = seeded(21);
    GeneTree gene;
    const int n = 40000;
    double different = 0;
    for (int i = 0; i < n; i++) {
      simulateGeneTree(species, {}, &migration, 1, 1.0, &g, gene);
      different += gene.tree.height[gene.tree.root];
    }
    double expected = twoDemeMeanCoalescenceTime(m, false);
    // The time is a mixture of exponentials: its standard deviation stays below twice its mean.
    EXPECT_NEAR(different / n, expected, 4 * 2 * expected / std::sqrt(n)) << "M = " << m;
  }
}

// DendroPy 4.5.2, treesim.contained_coalescent_tree on
// ((((A:0.3,B:0.3):0.4,C:0.7):0.5,D:1.2):0.3,(E:0.8,F:0.8):0.7) with pop_size 1, one lineage
// per species, 100000 gene trees (seed 12345).
constexpr double kDendroRootMean = 2.9321191723940587, kDendroRootSd = 1.0708118106716924;
constexpr double kDendroAbMean = 1.2930697290480926, kDendroAbSd = 0.994720247730917;
const double kDendroRootDeciles[9] = {1.872699, 2.079, 2.265047, 2.456414, 2.667607, 2.91255, 3.213645, 3.631573, 4.322778};
const double kDendroAbDeciles[9] = {0.4063, 0.521398, 0.654519, 0.806351, 0.988015, 1.209169, 1.493682, 1.898583, 2.584252};
const std::pair<const char *, double> kDendroTopologies[] = {
    {"((((a,b),c),d),(e,f))", 0.08509}, {"(((a,b),c),((e,f),d))", 0.04606}, {"((((a,b),c),(e,f)),d)", 0.04133},
    {"((((b,c),a),d),(e,f))", 0.02684}, {"(((a,b),(c,d)),(e,f))", 0.02613}, {"((((a,b),d),c),(e,f))", 0.02554},
    {"((((a,c),b),d),(e,f))", 0.02464}, {"(((a,b),(e,f)),(c,d))", 0.02173}};

std::string canonical(const SimTree &t, uint32_t node) {
  static const char kNames[] = "abcdef";
  if (t.isTip(node)) return std::string(1, kNames[t.taxon[node]]);
  std::vector<std::string> parts;
  for (uint32_t c : simChildren(t, node)) parts.push_back(canonical(t, c));
  std::sort(parts.begin(), parts.end());
  return "(" + parts[0] + "," + parts[1] + ")";
}

TEST(GeneTrees, SixSpeciesAgreeWithDendroPy) {
  // Nodes: 0 root, 1 ((ABC)D), 2 (ABC), 3 (AB), 4 A, 5 B, 6 C, 7 D, 8 (EF), 9 E, 10 F.
  SimTree species = sim_test::makeTree({-1, 0, 1, 2, 3, 3, 2, 1, 0, 8, 8},
                                       {DBL_MAX, 0.3, 0.5, 0.4, 0.3, 0.3, 0.7, 1.2, 0.7, 0.8, 0.8},
                                       {-1, -1, -1, -1, 0, 1, 2, 3, -1, 4, 5});
  RandomGenerator g = seeded(31);
  GeneTree gene;
  const int n = 40000;
  std::vector<double> roots, ab;
  std::map<std::string, double> topologies;
  for (int i = 0; i < n; i++) {
    simulateGeneTree(species, {}, nullptr, 1, 2.0, &g, gene);
    roots.push_back(gene.tree.height[gene.tree.root]);
    ab.push_back(mrcaHeight(gene, 0, 1));
    topologies[canonical(gene.tree, gene.tree.root)] += 1;
  }
  auto mean = [](const std::vector<double> &v) {
    double s = 0;
    for (double x : v) s += x;
    return s / v.size();
  };
  const double dendroN = 100000;
  EXPECT_NEAR(mean(roots), kDendroRootMean, 4 * kDendroRootSd * std::sqrt(1.0 / n + 1.0 / dendroN));
  EXPECT_NEAR(mean(ab), kDendroAbMean, 4 * kDendroAbSd * std::sqrt(1.0 / n + 1.0 / dendroN));
  // Kolmogorov-Smirnov at the deciles of DendroPy's sample (two-sample bound at 0.001).
  auto ksAtDeciles = [&](std::vector<double> v, const double *deciles) {
    std::sort(v.begin(), v.end());
    double worst = 0;
    for (int k = 0; k < 9; k++) {
      double below = std::lower_bound(v.begin(), v.end(), deciles[k]) - v.begin();
      worst = std::max(worst, std::fabs(below / v.size() - (k + 1) / 10.0));
    }
    return worst;
  };
  double bound = 1.95 * std::sqrt(1.0 / n + 1.0 / dendroN);
  EXPECT_LT(ksAtDeciles(roots, kDendroRootDeciles), bound);
  EXPECT_LT(ksAtDeciles(ab, kDendroAbDeciles), bound);
  // Chi-squared over DendroPy's most frequent topologies and the rest pooled, both samples'
  // errors counted.
  double statistic = 0, restOurs = n, restTheirs = 1;
  for (auto [key, share] : kDendroTopologies) {
    double ours = topologies[key] / n;
    restOurs -= topologies[key];
    restTheirs -= share;
    double variance = share * (1 - share) * (1.0 / n + 1.0 / dendroN);
    statistic += (ours - share) * (ours - share) / variance;
  }
  double oursRest = restOurs / n;
  statistic += (oursRest - restTheirs) * (oursRest - restTheirs) / (restTheirs * (1 - restTheirs) * (1.0 / n + 1.0 / dendroN));
  EXPECT_LT(statistic, sim_test::chiSquaredQuantile(9, 3.09));
}

TEST(MonteCarloSimulator, EvaluationsRepeatTheirGeneTreesAndCountQuartetPatterns) {
  SimTree species = sim_test::makeTree({-1, 0, 1, 1, 0, 4, 4}, {0, 0.5, 1.0, 1.0, 0.7, 0.8, 0.8}, {-1, -1, 0, 1, -1, 2, 3});
  RandomGenerator characters = seeded(1), geneTrees = seeded(1);
  SimModelSpec spec;
  auto sim = newMonteCarloPatternSimulator(species, 1, spec, &characters, &geneTrees);
  ASSERT_TRUE(sim);
  startMonteCarloEvaluation(*sim);
  ASSERT_EQ(simulateMonteCarloColumns(*sim, 50, 0.02), 0);
  SimTree first = sim->gene.tree;
  startMonteCarloEvaluation(*sim);
  ASSERT_EQ(simulateMonteCarloColumns(*sim, 50, 0.02), 0);
  EXPECT_EQ(simTreeNewick(first), simTreeNewick(sim->gene.tree));
  // A second batch of the same evaluation goes on with new gene trees.
  ASSERT_EQ(simulateMonteCarloColumns(*sim, 50, 0.02), 0);
  EXPECT_NE(simTreeNewick(first), simTreeNewick(sim->gene.tree));
  double pooled = 0;
  for (auto &[column, count] : sim->pooled) pooled += count;
  EXPECT_EQ(pooled, 150);
  clearMonteCarloPatternTable(*sim, false);
  EXPECT_TRUE(sim->batch.empty());
  // Taxon a's state sits in the two lowest bits of the counter index.
  setMonteCarloQuartet(*sim, 0, 1, 2, 3);
  ColumnCounts one{{std::string{'\3', '\0', '\0', '\0'}, 2.0}};
  addQuartetPatternCounts(*sim, one);
  EXPECT_EQ(sim->counts[3], 2.0);
}

}  // namespace
