// The weight draws of bootstrap and jackknife over compressed site patterns: what each
// replicate adds up to, which patterns can be drawn, exact jackknife deletions, and the same
// draws from the same seed.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "core/random_generators.h"
#include "likelihood/site_patterns.h"
#include "likelihood/pattern_resampling.h"

namespace {

// Six patterns over ten sites: pattern 0 a conditioning pattern (no site, weight 0), then
// patterns of 4, 3, 1, 2 sites, and pattern 5 left with no weight.
struct Patterns {
  std::vector<double> weights{0, 4, 3, 1, 2, 0};
  std::vector<uint32_t> characterPattern{1, 2, 1, 3, 1, 4, 2, 1, 4, 2};
  std::vector<double> characterWeight = std::vector<double>(10, 1.0);
};

RandomGenerator seeded(uint64_t seed) {
  RandomGenerator g{};
  seedRandomGenerator(&g, seed, 0);
  return g;
}

PatternResampling plan(const Patterns &p, const PatternResamplingSettings &settings, const RandomGenerator &g) {
  PatternResampling state;
  EXPECT_EQ(planPatternResampling(state, p.weights, p.characterPattern, p.characterWeight, settings, &g), 0);
  return state;
}

double sum(const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(PatternResampling, BootstrapDrawsAsManySitesAsThereAreAndNeverAnEmptyPattern) {
  const Patterns p;
  RandomGenerator g = seeded(11);
  const PatternResampling state = plan(p, {}, g);
  EXPECT_EQ(state.draws, 10u);
  EXPECT_EQ(state.totalWeight, 10.0);
  std::vector<double> w, mean(p.weights.size(), 0.0);
  const int reps = 4000;
  for (int r = 0; r < reps; r++) {
    drawReplicatePatternWeights(state, &g, w);
    ASSERT_EQ(w.size(), p.weights.size());
    EXPECT_EQ(sum(w), 10.0);
    EXPECT_EQ(w[0], 0.0);  // the conditioning pattern
    EXPECT_EQ(w[5], 0.0);  // a pattern of weight 0
    for (size_t e = 0; e < w.size(); e++) {
      EXPECT_EQ(w[e], std::floor(w[e]));
      mean[e] += w[e] / reps;
    }
  }
  // Each pattern is drawn in proportion to its sites (binomial mean, sd below 0.03 here).
  for (size_t e = 0; e < w.size(); e++) EXPECT_NEAR(mean[e], p.weights[e], 0.1) << e;
}

TEST(PatternResampling, BootstrapWithNcharDrawsThatMany) {
  const Patterns p;
  RandomGenerator g = seeded(3);
  PatternResamplingSettings s;
  s.nchar = 25;
  const PatternResampling state = plan(p, s, g);
  std::vector<double> w;
  drawReplicatePatternWeights(state, &g, w);
  EXPECT_EQ(sum(w), 25.0);
}

TEST(PatternResampling, SimpleWeightingAddsTheDrawnCharactersWeights) {
  Patterns p;
  p.characterWeight = {2.5, 1, 2.5, 1, 2.5, 1, 1, 2.5, 1, 1};
  p.weights = {0, 10, 3, 1, 2, 0};  // the sums of those weights by pattern
  RandomGenerator g = seeded(5);
  PatternResamplingSettings s;
  s.simple = true;
  const PatternResampling state = plan(p, s, g);
  EXPECT_EQ(state.draws, 10u);  // the number of characters, not their weight
  EXPECT_EQ(state.totalWeight, 16.0);
  std::vector<double> w;
  for (int r = 0; r < 50; r++) {
    drawReplicatePatternWeights(state, &g, w);
    // Only pattern 1 holds the characters of weight 2.5: the other weights stay whole.
    for (size_t e = 2; e < w.size(); e++) EXPECT_EQ(w[e], std::floor(w[e]));
    EXPECT_EQ(std::fmod(w[1], 2.5), 0.0);
    EXPECT_EQ(w[0] + w[5], 0.0);
  }
}

TEST(PatternResampling, ProportionalWeightingDrawsTheRoundedTotalWeight) {
  Patterns p;
  p.weights = {0, 8, 3, 1, 2, 0};
  p.characterWeight = {2, 1, 2, 1, 2, 1, 1, 2, 1, 1};
  RandomGenerator g = seeded(9);
  PatternResamplingSettings s;
  s.proportional = true;
  const PatternResampling state = plan(p, s, g);
  EXPECT_EQ(state.draws, 14u);
  std::vector<double> w;
  drawReplicatePatternWeights(state, &g, w);
  EXPECT_EQ(sum(w), 14.0);
}

// The standard jackknife deletes floor(0.01 pct n + 0.5) units every replicate, never more
// than a pattern holds; Jac deletes a random number.
TEST(PatternResampling, JackknifeDeletesTheRightNumberOfUnits) {
  const Patterns p;
  struct Case {
    double pct;
    bool simple;
    uint32_t deletions;
  } cases[] = {{50, false, 5}, {33, false, 3}, {37, false, 4}, {90, false, 9}, {50, true, 5}};
  for (const Case &c : cases) {
    RandomGenerator g = seeded(17);
    PatternResamplingSettings s;
    s.jackknife = true;
    s.pctDelete = c.pct;
    s.simple = c.simple;
    const PatternResampling state = plan(p, s, g);
    EXPECT_EQ(state.deletions, c.deletions) << c.pct;
    std::vector<double> w;
    for (int r = 0; r < 200; r++) {
      drawReplicatePatternJackknife(state, &g, w);
      EXPECT_EQ(sum(w), 10.0 - c.deletions) << c.pct;
      for (size_t e = 0; e < w.size(); e++) {
        EXPECT_GE(w[e], 0.0);
        EXPECT_LE(w[e], p.weights[e]);
      }
    }
  }
  RandomGenerator g = seeded(23);
  PatternResamplingSettings s;
  s.jackknife = s.jac = true;
  const PatternResampling state = plan(p, s, g);
  std::vector<double> w;
  double total = 0;
  bool varied = false;
  for (int r = 0; r < 400; r++) {
    drawReplicatePatternJackknife(state, &g, w);
    for (size_t e = 0; e < w.size(); e++) EXPECT_LE(w[e], p.weights[e]);
    varied = varied || sum(w) != 5.0;
    total += sum(w);
  }
  EXPECT_TRUE(varied);
  EXPECT_NEAR(total / 400, 5.0, 0.3);
}

TEST(PatternResampling, SameSeedSameDraws) {
  const Patterns p;
  for (bool jackknife : {false, true}) {
    PatternResamplingSettings s;
    s.jackknife = jackknife;
    std::vector<std::vector<double>> runs[2];
    for (auto &run : runs) {
      RandomGenerator g = seeded(41);
      const PatternResampling state = plan(p, s, g);
      for (int r = 0; r < 5; r++) {
        run.emplace_back();
        if (jackknife)
          drawReplicatePatternJackknife(state, &g, run.back());
        else
          drawReplicatePatternWeights(state, &g, run.back());
      }
    }
    EXPECT_EQ(runs[0], runs[1]);
  }
}

} // namespace

namespace {

// Three loci over twelve sites (sites 3 and 9 without a pattern): a replicate draws three loci
// with replacement and, in each, as many of its sites as it has.
TEST(PatternResampling, MultilocusBootstrapDrawsWholeLociThenTheirSites) {
  const std::vector<std::vector<uint32_t>> loci{{0, 1, 2, 3}, {4, 5, 6, 7, 8}, {9, 10, 11}};
  const uint32_t none = kNoPattern;
  const uint32_t siteToPattern[12] = {0, 0, 1, none, 2, 2, 2, 2, 2, 3, 4, 4};
  std::vector<double> first, again;
  for (uint64_t seed : {3u, 17u, 101u}) {
    RandomGenerator g = seeded(seed), h = seeded(seed);
    drawMultilocusPatternWeights(loci, siteToPattern, 5, &g, first);
    drawMultilocusPatternWeights(loci, siteToPattern, 5, &h, again);
    EXPECT_EQ(first, again);
    ASSERT_EQ(first.size(), 5u);
    // Each drawn locus adds its size, less the draws of its pattern-less site; the second
    // locus's sites are all pattern 2, so its weight is a multiple of 5.
    const double total = sum(first);
    EXPECT_LE(total, 3 * 5.0);
    EXPECT_EQ(std::fmod(first[2], 5.0), 0.0);
    EXPECT_EQ(first[0] + first[1] + first[3] + first[4] + first[2], total);
  }
  // Over many replicates every locus is drawn: the weights come from all three.
  RandomGenerator g = seeded(5);
  std::vector<double> tally(5, 0.0);
  for (int r = 0; r < 200; r++) {
    drawMultilocusPatternWeights(loci, siteToPattern, 5, &g, first);
    for (size_t k = 0; k < 5; k++) tally[k] += first[k];
  }
  for (double t : tally) EXPECT_GT(t, 0.0);
}

TEST(PatternResampling, MultilocusBootstrapNeedsANamedCharacterPartition) {
  std::vector<std::vector<uint32_t>> loci{{1}};
  EXPECT_EQ(requireLocusPartition("", "loci", "svdQuartets", loci), 1);
  EXPECT_EQ(requireLocusPartition("nosuchpartition", "loci", "svdQuartets", loci), 1);
}

} // namespace
