// Expected gene trees of a species quartet: shape probabilities against the closed forms of the
// coalescent and against simulated gene trees, the expected node ages given the shape against
// the means of simulated gene trees (fixed seed, within five standard errors), and the pattern
// probabilities of expected branch lengths (sum, a process given by its rate matrix, closeness
// to the exact Jukes-Cantor probabilities when theta is small).
#include "species/expected_gene_trees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "core/distributions.h"
#include "msc_simulation_support.h"
#include "species/quartet_pattern_classes.h"

using namespace testing_support;

namespace {

struct SpeciesCase {
  bool balanced;
  double x, y, z;
  SpeciesTreeLayout layout;  // tips a, b, c, d = 0..3
};

const SpeciesCase kCases[] = {
    // (((a,b),c),d): nodes 4 root, 5 (a,b,c), 6 (a,b).
    {false, 0.2, 0.5, 0.9, {4, {6, 6, 5, 4, -1, 4, 5}, {0, 0, 0, 0, 0.9, 0.5, 0.2}}},
    {false, 0.05, 0.15, 1.4, {4, {6, 6, 5, 4, -1, 4, 5}, {0, 0, 0, 0, 1.4, 0.15, 0.05}}},
    // ((a,b),(c,d)): nodes 4 (a,b), 5 (c,d), 6 root.
    {true, 0.35, 0.2, 0.8, {4, {4, 4, 5, 5, 6, 6, -1}, {0, 0, 0, 0, 0.35, 0.2, 0.8}}},
};

TEST(ExpectedGeneTrees, ShapeProbabilitiesFollowTheClosedForms) {
  for (const SpeciesCase &c : kCases) {
    auto trees = expectedGeneTrees(c.balanced, c.x, c.y, c.z);
    double total = 0;
    for (const auto &t : trees) total += t.probability;
    EXPECT_NEAR(total, 1.0, 1e-14);
    if (c.balanced) {
      double e1 = std::exp(-(c.z - c.x)), e2 = std::exp(-(c.z - c.y));
      double Q = (1 - e1) * e2 / 3, R = e1 * (1 - e2) / 3, m = e1 * e2 / 18;
      EXPECT_NEAR(trees[0].probability, Q + m, 1e-14);
      EXPECT_NEAR(trees[5].probability, m, 1e-14);
      EXPECT_NEAR(trees[10].probability, R + m, 1e-14);
      EXPECT_NEAR(trees[12].probability, (1 - e1) * (1 - e2) + Q + R + 2 * m, 1e-14);
      EXPECT_NEAR(trees[13].probability, 2 * m, 1e-14);
      // The expected heights of shape 0 as the mixture of its two histories.
      double t = c.z - c.x, mean = (1 - (1 + t) * std::exp(-t)) / (1 - std::exp(-t));
      EXPECT_NEAR(trees[0].ages[0], ((c.x + mean) * Q + (c.z + 1.0 / 6) * m) / (Q + m), 1e-12);
      EXPECT_NEAR(trees[0].ages[1], (Q * (c.z + 1.0 / 3) + m * (c.z + 0.5)) / (Q + m), 1e-12);
      EXPECT_NEAR(trees[0].ages[2], (Q * (c.z + 4.0 / 3) + m * (c.z + 1.5)) / (Q + m), 1e-12);
    } else {
      double e1 = std::exp(-(c.y - c.x)), e2 = std::exp(-(c.z - c.y)), e3 = std::exp(-3 * (c.z - c.y));
      double P0 = (1 - e1) * (1 - e2), I = (1 - e1) * e2 / 3, K = e1 * (1 - 1.5 * e2 + 0.5 * e3) / 3,
             O = 1.5 * e1 * (e2 - e3) / 9, T = e1 * e3 / 18, M = e1 * e3 / 9;
      EXPECT_NEAR(trees[0].probability, P0 + I + K + O + T, 1e-14);
      EXPECT_NEAR(trees[1].probability, I + O + T, 1e-14);
      EXPECT_NEAR(trees[2].probability, K + O + T, 1e-14);
      EXPECT_NEAR(trees[4].probability, O + T, 1e-14);
      EXPECT_NEAR(trees[7].probability, T, 1e-14);
      EXPECT_NEAR(trees[12].probability, I + O + M, 1e-14);
      EXPECT_NEAR(trees[14].probability, O + M, 1e-14);
    }
  }
}

// The shape of a simulated gene tree of four tips and its three node ages in shape order.
int classify(const std::vector<Gene> &genes, double ages[3]) {
  std::vector<uint8_t> mask(genes.size(), 0);
  for (size_t g = 0; g < 4; g++) mask[g] = static_cast<uint8_t>(1u << g);
  for (size_t g = 0; g < genes.size(); g++)
    if (genes[g].parent >= 0) mask[genes[g].parent] |= mask[g];
  for (uint32_t s = 0; s < kGeneTreeShapes; s++) {
    const auto &t = geneTreeTips(s);
    uint8_t first = static_cast<uint8_t>((1u << t[0]) | (1u << t[1]));
    uint8_t second = isBalancedGeneTree(s) ? static_cast<uint8_t>((1u << t[2]) | (1u << t[3]))
                                           : static_cast<uint8_t>(first | (1u << t[2]));
    int found = 0;
    for (size_t g = 4; g < genes.size(); g++) {
      if (mask[g] == first) ages[0] = genes[g].time, found++;
      if (mask[g] == second) ages[1] = genes[g].time, found++;
      if (mask[g] == 15) ages[2] = genes[g].time;
    }
    if (found == 2) return static_cast<int>(s);
  }
  return -1;
}

TEST(ExpectedGeneTrees, AgesAndShapesMatchSimulatedGeneTrees) {
  for (const SpeciesCase &c : kCases) {
    auto trees = expectedGeneTrees(c.balanced, c.x, c.y, c.z);
    std::mt19937_64 rng(4242);
    const int n = 200000;
    double count[kGeneTreeShapes] = {}, sum[kGeneTreeShapes][3] = {}, squares[kGeneTreeShapes][3] = {};
    for (int k = 0; k < n; k++) {
      double ages[3];
      int s = classify(simulateGeneTree(c.layout, rng), ages);
      ASSERT_GE(s, 0);
      count[s]++;
      for (int j = 0; j < 3; j++) {
        sum[s][j] += ages[j];
        squares[s][j] += ages[j] * ages[j];
      }
    }
    double chi2 = 0;
    uint32_t df = 0;
    for (uint32_t s = 0; s < kGeneTreeShapes; s++) {
      double expected = n * trees[s].probability;
      if (expected < 5) continue;
      chi2 += std::pow(count[s] - expected, 2) / expected;
      df++;
      if (count[s] < 100) continue;
      for (int j = 0; j < 3; j++) {
        double mean = sum[s][j] / count[s];
        double se = std::sqrt((squares[s][j] / count[s] - mean * mean) / count[s]);
        EXPECT_NEAR(mean, trees[s].ages[j], 5 * se + 1e-9) << "shape " << s << " node " << j;
      }
    }
    EXPECT_GT(chiSquarePValue(df - 1, chi2), 0.001) << "chi2 " << chi2;
  }
}

TEST(ExpectedGeneTrees, PatternProbabilitiesOfExpectedBranchLengths) {
  for (const SpeciesCase &c : kCases) {
    double p[256];
    expectedBranchLengthProbabilities(c.balanced, c.x, c.y, c.z, 0.01, jukesCantorProcess(), p);
    EXPECT_NEAR(std::accumulate(p, p + 256, 0.0), 1.0, 1e-12);
    // With little mutation the expected lengths come close to the exact class probabilities (the
    // classes of two or more changes within 10%: a mean length stands for a spread of lengths).
    double classes[kMaxPatternClasses], exact[kMaxPatternClasses];
    poolPatternClasses(c.balanced, p, classes);
    exactJCClassProbabilities(c.balanced, c.x, c.y, c.z, 0.01, exact);
    for (uint32_t k = 0; k < patternClassCount(c.balanced); k++)
      EXPECT_NEAR(classes[k], exact[k], 0.1 * exact[k]) << "class " << k;
  }
  // A process given by equal frequencies and exchangeabilities is Jukes-Cantor.
  const double equal[4] = {0.25, 0.25, 0.25, 0.25}, ones[6] = {1, 1, 1, 1, 1, 1};
  SubstitutionProcess jc = jukesCantorProcess(), viaMatrix = reversibleProcess(equal, ones);
  double a[16], b[16];
  jc.transition(0.3, a);
  viaMatrix.transition(0.3, b);
  for (int i = 0; i < 16; i++) EXPECT_NEAR(a[i], b[i], 1e-12);
  // Rows of a general process sum to 1 and keep the frequencies stationary.
  const double pi[4] = {0.1, 0.2, 0.3, 0.4}, r[6] = {1, 4, 0.5, 1.5, 3, 1};
  SubstitutionProcess gtr = reversibleProcess(pi, r);
  gtr.transition(0.7, a);
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(a[i * 4] + a[i * 4 + 1] + a[i * 4 + 2] + a[i * 4 + 3], 1.0, 1e-12);
    double stationary = 0;
    for (int j = 0; j < 4; j++) stationary += pi[j] * a[j * 4 + i];
    EXPECT_NEAR(stationary, pi[i], 1e-12);
  }
}

} // namespace
