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

// The clusters of a four-tip gene tree below its root, as "ab abc" (sorted letters, sorted
// clusters).
std::string geneTreeClusters(const SimTree &t) {
  std::vector<std::string> clusters;
  for (const std::vector<uint32_t> &c : rootedClusters(t)) {
    if (c.size() < 2 || c.size() >= t.tipCount) continue;
    std::string name;
    for (uint32_t taxon : c) name += static_cast<char>('a' + taxon);
    std::sort(name.begin(), name.end());
    clusters.push_back(name);
  }
  std::sort(clusters.begin(), clusters.end());
  std::string key;
  for (const std::string &c : clusters) key += (key.empty() ? "" : " ") + c;
  return key;
}

TEST(GeneTrees, FourSpeciesTopologiesFollowTheirExactProbabilities) {
  // Exact probabilities of the 15 rooted gene trees, from the definition: in each species
  // branch the lineage count is a pure-death chain of rate C(m,2) / N (its transition
  // probabilities by the matrix exponential), every merge joins a uniform pair, and the root
  // branch never ends (a short independent script). A chi-squared test at 0.0001 over 100000
  // gene trees fails for an error of about 2% in the frequent topologies.
  struct Case {
    const char *name;
    SimTree species;
    std::vector<double> popsize;
    std::map<std::string, double> exact;
  };
  // (((a,b),c),d) with (a,b) at 0.2, (a,b,c) at 0.5 and the root at 0.9.
  // Nodes: 0 root, 1 (abc), 2 (ab), 3 a, 4 b, 5 c, 6 d.
  SimTree caterpillar = sim_test::makeTree({-1, 0, 1, 2, 2, 1, 0}, {DBL_MAX, 0.4, 0.3, 0.2, 0.2, 0.5, 0.9},
                                           {-1, -1, -1, 0, 1, 2, 3});
  // ((a,b),(c,d)) with (a,b) at 0.35, (c,d) at 0.2 of relative size 2 and the root at 0.8.
  // Nodes: 0 root, 1 (ab), 2 a, 3 b, 4 (cd), 5 c, 6 d.
  SimTree balanced = sim_test::makeTree({-1, 0, 1, 1, 0, 4, 4}, {DBL_MAX, 0.45, 0.35, 0.35, 0.6, 0.2, 0.2},
                                        {-1, -1, 0, 1, -1, 2, 3});
  const Case cases[] = {
      {"caterpillar", caterpillar, {},
       {{"ab abc", 0.237165710127144}, {"ab cd", 0.128279678038399}, {"ab abd", 0.115883558030153},
        {"abc ac", 0.0938070923050155}, {"abc bc", 0.0938070923050155}, {"ac bd", 0.0703680972903222},
        {"ad bc", 0.0703680972903222}, {"ac acd", 0.0579719772820761}, {"bc bcd", 0.0579719772820761},
        {"abd ad", 0.0123961200082461}, {"acd ad", 0.0123961200082461}, {"abd bd", 0.0123961200082461},
        {"bcd bd", 0.0123961200082461}, {"acd cd", 0.0123961200082461}, {"bcd cd", 0.0123961200082461}}},
      {"balanced", balanced, {1, 1, 1, 1, 2, 1, 1},
       {{"ab cd", 0.29097644190479}, {"ab abc", 0.115726475576957}, {"ab abd", 0.115726475576957},
        {"acd cd", 0.0813297858903092}, {"bcd cd", 0.0813297858903092}, {"ac bd", 0.0524851725267794},
        {"ad bc", 0.0524851725267794}, {"abc ac", 0.0262425862633897}, {"ac acd", 0.0262425862633897},
        {"abd ad", 0.0262425862633897}, {"acd ad", 0.0262425862633897}, {"abc bc", 0.0262425862633897},
        {"bc bcd", 0.0262425862633897}, {"abd bd", 0.0262425862633897}, {"bcd bd", 0.0262425862633897}}},
  };
  for (const Case &c : cases) {
    SpeciesBranchSettings settings;
    settings.popsizeFactor = c.popsize;
    RandomGenerator g = seeded(41);
    GeneTree gene;
    const int n = 100000;
    std::map<std::string, double> counts;
    for (int i = 0; i < n; i++) {
      simulateGeneTree(c.species, settings, nullptr, 1, 1.0, &g, gene);
      counts[geneTreeClusters(gene.tree)] += 1;
    }
    std::vector<double> observed, probs;
    for (auto [key, p] : c.exact) {
      observed.push_back(counts[key]);
      probs.push_back(p);
      counts.erase(key);
    }
    EXPECT_TRUE(counts.empty()) << c.name << ": a gene tree of none of the 15 shapes";
    auto chi = sim_test::chiSquared(observed, probs, n);
    EXPECT_EQ(chi.df, 14);
    EXPECT_LT(chi.statistic, sim_test::chiSquaredQuantile(chi.df, 3.72)) << c.name;
  }
}

TEST(GeneTrees, WaitingTimesWithinOnePopulationAreExponentialOfRateMChooseTwo) {
  // Five lineages in one population of relative size 1.5: while m lineages remain, the wait is
  // exponential of rate m(m-1)/2 / 1.5. Each wait is binned at the deciles of its exact
  // distribution (chi-squared at 0.0001) and its mean checked within four standard errors;
  // lengths are heights times theta / 2.
  SimTree single = sim_test::makeTree({-1}, {DBL_MAX}, {0});
  SpeciesBranchSettings settings;
  settings.popsizeFactor = {1.5};
  RandomGenerator g = seeded(43);
  GeneTree gene;
  const int n = 20000;
  const uint32_t k = 5;
  std::vector<std::vector<double>> bins(k + 1, std::vector<double>(10, 0.0));
  std::vector<double> sums(k + 1, 0.0);
  for (int i = 0; i < n; i++) {
    simulateGeneTree(single, settings, nullptr, k, 0.4, &g, gene);
    const SimTree &t = gene.tree;
    ASSERT_EQ(t.tipCount, k);
    std::vector<double> heights{0.0};
    for (uint32_t node = 0; node < t.size(); node++) {
      if (!t.isTip(node)) heights.push_back(t.height[node]);
      if (t.parent[node] >= 0) {
        ASSERT_NEAR(t.length[node], (t.height[t.parent[node]] - t.height[node]) * 0.2, 1e-12);
      }
    }
    std::sort(heights.begin(), heights.end());
    for (uint32_t m = k; m >= 2; m--) {
      double wait = heights[k - m + 1] - heights[k - m];
      double rate = m * (m - 1) / 2.0 / 1.5;
      sums[m] += wait;
      int decile = std::min(9, static_cast<int>(10 * (1 - std::exp(-rate * wait))));
      bins[m][decile] += 1;
    }
  }
  for (uint32_t m = k; m >= 2; m--) {
    double mean = 1.5 / (m * (m - 1) / 2.0);
    EXPECT_NEAR(sums[m] / n, mean, 4 * mean / std::sqrt(n)) << m << " lineages";
    auto chi = sim_test::chiSquared(bins[m], std::vector<double>(10, 0.1), n);
    EXPECT_LT(chi.statistic, sim_test::chiSquaredQuantile(chi.df, 3.72)) << m << " lineages";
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

TEST(GeneTrees, IslandModelPairsFromOneDemeAndFromTwoHaveTheirExactMeans) {
  // Two demes of size 1 that never merge, each lineage migrating at rate M each way, two gene
  // copies from each. The structured coalescent is consistent under sampling, so the pair from
  // one deme coalesces at mean 2 and a pair from different demes at 2 + 1 / (2M), whatever
  // the other lineages do. Standard deviations from the chain's second moments (exact
  // fractions, a short script): M = 0.25: 2.8284 and 3.4641; M = 1: 2.2361 and 2.2913. The
  // means of 100000 gene trees must lie within 4.89 standard errors (two-sided 1e-6); a
  // migration rate not multiplied by the lineages in the deme, or coalescence at the wrong
  // rate, fails by far.
  struct Case {
    double m;
    double sameSd, differentSd;
  } cases[] = {{0.25, 2.82842712474619, 3.46410161513775}, {1.0, 2.23606797749979, 2.29128784747792}};
  for (const Case &c : cases) {
    SimTree species = sim_test::makeTree({-1, 0, 0}, {DBL_MAX, 1e9, 1e9}, {-1, 0, 1});
    MigrationSettings migration;
    migration.matrix.assign(9, 0.0);
    migration.matrix[1 * 3 + 2] = migration.matrix[2 * 3 + 1] = c.m;
    RandomGenerator g = seeded(53);
    GeneTree gene;
    const int n = 100000;
    double same = 0, different = 0;
    for (int i = 0; i < n; i++) {
      ASSERT_TRUE(simulateGeneTree(species, {}, &migration, 2, 1.0, &g, gene));
      // Gene tips 0 and 1 come from the first species, 2 and 3 from the second.
      same += mrcaHeight(gene, 0, 1);
      different += mrcaHeight(gene, 1, 2);
    }
    EXPECT_NEAR(same / n, 2.0, 4.89 * c.sameSd / std::sqrt(n)) << "M = " << c.m;
    EXPECT_NEAR(different / n, 2.0 + 1.0 / (2.0 * c.m), 4.89 * c.differentSd / std::sqrt(n)) << "M = " << c.m;
  }
}

TEST(GeneTrees, MigrationUntilTheSpeciesMergeGivesTheExactMeanCoalescenceTime) {
  // One lineage in each of two species that merge at tau. Before tau the pair is a chain over
  // {one in each, both in species 1, both in species 2} with per-lineage backward rates m12,
  // m21 and coalescence at 1 / N1, 1 / N2; after tau it coalesces at 1 / Nroot. The exact mean
  // and standard deviation of the coalescence time come from the chain's generator (matrix
  // exponential and its integral; a short independent script); the simulated mean of 40000
  // gene trees must lie within four standard errors, which a 2% error in the mean exceeds.
  struct Case {
    double m12, m21, n1, n2, tau, nRoot;
    bool probabilities;
    double mean, sd;
  } cases[] = {
      {0.5, 0.5, 1.0, 1.0, 1.5, 1.0, false, 1.92972803490977, 1.15328877445612},
      // One direction only ('>'), species 2 twice as large.
      {0.8, 0.0, 1.0, 2.0, 1.0, 1.0, false, 1.81980530914849, 1.04447140095343},
      // Given as per-generation probabilities m, used as 2 Ne (popsize of the branch left) m:
      // 2 x 1000 x 1.0 x 1.5e-4 = 0.3 from species 2 to species 1.
      {0.0, 1.5e-4, 0.5, 1.0, 2.0, 1.5, true, 2.64638978979723, 1.68787751725093},
  };
  for (const Case &c : cases) {
    SimTree species = sim_test::makeTree({-1, 0, 0}, {DBL_MAX, c.tau, c.tau}, {-1, 0, 1});
    SpeciesBranchSettings settings;
    settings.popsizeFactor = {c.nRoot, c.n1, c.n2};
    MigrationSettings migration;
    migration.matrix.assign(9, 0.0);
    migration.matrix[1 * 3 + 2] = c.m12;
    migration.matrix[2 * 3 + 1] = c.m21;
    migration.probabilities = c.probabilities;
    migration.ne = 1000;
    RandomGenerator g = seeded(47);
    GeneTree gene;
    const int n = 40000;
    double sum = 0;
    for (int i = 0; i < n; i++) {
      ASSERT_TRUE(simulateGeneTree(species, settings, &migration, 1, 1.0, &g, gene));
      sum += gene.tree.height[gene.tree.root];
    }
    EXPECT_NEAR(sum / n, c.mean, 4 * c.sd / std::sqrt(n)) << "m12 " << c.m12 << " m21 " << c.m21;
  }
}

TEST(GeneTrees, MigrationKeepsEveryLineageWhenASpeciesNodeIsNotAboveItsChild) {
  // ((A,(B,C)Y)X,D) with migration between A and D; X is node 1, Y node 2, tips A-D nodes
  // 3-6. First Y's branch has length 0, so Y ends where X does; then the tree is not
  // ultrametric and X, its height taken from its first child A, lies below Y. Either way Y's
  // lineages must reach X: every gene tree holds all four tips and no branch is negative.
  struct Case {
    double lengths[7];
    bool aFirst;
  } cases[] = {{{DBL_MAX, 1.0, 0.0, 1.0, 1.0, 1.0, 2.0}, false}, {{DBL_MAX, 1.5, 0.5, 0.2, 1.0, 1.0, 2.0}, true}};
  const int32_t parents[7] = {-1, 0, 1, 1, 2, 2, 0};
  const int32_t taxa[7] = {-1, -1, -1, 0, 1, 2, 3};
  for (const Case &c : cases) {
    SimTree species;
    resetSimTree(species, 7);
    if (c.aFirst) linkSimChild(species, 1, 3);
    for (uint32_t i = 1; i < 7; i++)
      if (!(c.aFirst && i == 3)) linkSimChild(species, static_cast<uint32_t>(parents[i]), i);
    for (uint32_t i = 0; i < 7; i++) {
      species.length[i] = c.lengths[i];
      species.taxon[i] = taxa[i];
    }
    buildSimPreorder(species);
    computeSimTreeHeights(species);
    ASSERT_GE(species.height[2], species.height[1]);
    MigrationSettings migration;
    migration.matrix.assign(49, 0.0);
    migration.matrix[3 * 7 + 6] = migration.matrix[6 * 7 + 3] = 0.5;
    RandomGenerator g = seeded(5);
    GeneTree gene;
    for (int i = 0; i < 500; i++) {
      ASSERT_TRUE(simulateGeneTree(species, {}, &migration, 1, 1.0, &g, gene));
      ASSERT_EQ(gene.tree.tipCount, 4u) << "A first: " << c.aFirst;
      ASSERT_EQ(gene.tree.preorder.size(), 7u);
      for (uint32_t n : gene.tree.preorder)
        if (gene.tree.parent[n] >= 0) ASSERT_GE(gene.tree.length[n], 0.0);
    }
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

TEST(MonteCarloSimulator, QuartetPatternsOfTwoCopiesPerSpeciesFollowTheExactProbabilities) {
  // Two species that split 0.5 ago, two gene copies from each (taxa 0, 1 and 2, 3), theta 0.4,
  // Jukes-Cantor with a fifth of the sites invariant and a discrete gamma of shape 1 (4
  // categories). The exact probabilities of the 256 patterns of the quartet (0, 2, 1, 3) come
  // from the Fourier form of the group-based model: the expectation over the coalescent of
  // exp(-4/3 r theta/2 x the time summed over lineages whose label is not zero), exact for
  // two-lineage populations and the root population (a short independent script). Under
  // Jukes-Cantor a pattern's probability depends only on which taxa share a state; the table
  // lists the partitions of taxa 0, 1, 2, 3 by the first state of each block. Chi-squared at
  // 0.0001 over 100000 columns.
  const std::map<std::string, double> exact = {
      {"0000", 0.148633674970988},  {"0001", 0.004243368472024},  {"0010", 0.004243368472024},
      {"0011", 0.006409217682054},  {"0012", 0.001078463766663},  {"0100", 0.004243368472024},
      {"0101", 0.000969967745235},  {"0102", 0.000459227178431},  {"0110", 0.000969967745235},
      {"0111", 0.004243368472024},  {"0112", 0.000459227178431},  {"0120", 0.000459227178431},
      {"0121", 0.000459227178431},  {"0122", 0.001078463766663},  {"0123", 0.000239237727474}};
  SimTree species = sim_test::makeTree({-1, 0, 0}, {0, 0.5, 0.5}, {-1, 0, 1});
  SimModelSpec spec;
  spec.pInvar = 0.2;
  spec.gammaShape = 1.0;
  spec.discreteGamma = true;
  RandomGenerator characters = seeded(61), geneTrees = seeded(1);
  auto sim = newMonteCarloPatternSimulator(species, 2, spec, &characters, &geneTrees);
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->taxonCount, 4u);
  startMonteCarloEvaluation(*sim);
  const uint32_t columns = 100000;
  ASSERT_EQ(simulateMonteCarloColumns(*sim, columns, 0.4), 0);
  setMonteCarloQuartet(*sim, 0, 2, 1, 3);
  addQuartetPatternCounts(*sim, sim->pooled);
  std::vector<double> observed(sim->counts.begin(), sim->counts.end()), probs(256);
  double total = 0;
  for (uint32_t i = 0; i < 256; i++) {
    // Counter index: taxon 0 + 4 taxon 2 + 16 taxon 1 + 64 taxon 3.
    const uint32_t byTaxon[4] = {i & 3, (i >> 4) & 3, (i >> 2) & 3, (i >> 6) & 3};
    std::string key;
    std::map<uint32_t, char> block;
    for (uint32_t state : byTaxon) key += block.emplace(state, static_cast<char>('0' + block.size())).first->second;
    probs[i] = exact.at(key);
    total += probs[i];
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
  auto chi = sim_test::chiSquared(observed, probs, columns);
  EXPECT_LT(chi.statistic, sim_test::chiSquaredQuantile(chi.df, 3.72)) << "df " << chi.df;
}

// A gene tree and a column sampler keep their working memory from one tree to the next (the
// simulator grows and binds a tree per column): after a larger tree, several local models
// and gamma categories, the next trees and columns must be exactly those of fresh ones.
TEST(MonteCarloSimulator, ReusedGeneTreeAndSamplerGiveWhatFreshOnesGive) {
  // ((A,B),(C,D)) rooted at node 2, which is a tip of the next tree.
  SimTree large = sim_test::makeTree({2, 2, -1, 0, 0, 1, 1}, {0.5, 0.7, 0, 1.0, 1.0, 0.8, 0.8}, {-1, -1, -1, 0, 1, 2, 3});
  SimTree small = threeSpecies(0.3);
  SimModelSpec gammaSpec, localSpec, plainSpec;
  gammaSpec.gammaShape = 0.5;
  gammaSpec.discreteGamma = true;
  gammaSpec.pInvar = 0.2;
  localSpec.rates[1] = localSpec.rates[4] = 4;  // transitions faster
  localSpec.freqs[0] = 0.4;
  localSpec.freqs[3] = 0.1;
  SimModel gamma, local, plain;
  ASSERT_EQ(buildSimModel(gammaSpec, gamma), 0);
  ASSERT_EQ(buildSimModel(localSpec, local), 0);
  ASSERT_EQ(buildSimModel(plainSpec, plain), 0);
  const SpeciesBranchSettings settings;

  GeneTree reused;
  ColumnSampler reusedSampler;
  RandomGenerator before = seeded(7);
  ASSERT_TRUE(simulateGeneTree(large, settings, nullptr, 3, 0.05, &before, reused));
  std::vector<const SimModel *> nodeModels(reused.tree.size(), nullptr);
  for (uint32_t node = 0; node < nodeModels.size(); node += 2) nodeModels[node] = &local;
  reusedSampler.bind(reused.tree, gamma, &nodeModels, nullptr);
  uint8_t tips[12];
  for (int i = 0; i < 10; i++) reusedSampler.draw(&before, tips, nullptr);

  RandomGenerator a = seeded(11), b = seeded(11);
  for (int tree = 0; tree < 30; tree++) {
    GeneTree fresh;
    ColumnSampler freshSampler;
    ASSERT_TRUE(simulateGeneTree(small, settings, nullptr, 2, 0.05, &a, reused));
    ASSERT_TRUE(simulateGeneTree(small, settings, nullptr, 2, 0.05, &b, fresh));
    ASSERT_EQ(simTreeNewick(reused.tree), simTreeNewick(fresh.tree));
    ASSERT_EQ(reused.tree.preorder, fresh.tree.preorder);
    ASSERT_EQ(reused.label, fresh.label);
    ASSERT_EQ(reused.speciesBranch, fresh.speciesBranch);
    reusedSampler.bind(reused.tree, plain, nullptr, nullptr);
    freshSampler.bind(fresh.tree, plain, nullptr, nullptr);
    for (int column = 0; column < 20; column++) {
      uint8_t reusedTips[6], freshTips[6];
      uint32_t reusedChanges = 0, freshChanges = 0;
      ASSERT_EQ(reusedSampler.draw(&a, reusedTips, &reusedChanges), freshSampler.draw(&b, freshTips, &freshChanges));
      ASSERT_EQ(std::string(reusedTips, reusedTips + 6), std::string(freshTips, freshTips + 6));
      ASSERT_EQ(reusedChanges, freshChanges);
    }
  }
}

}  // namespace
