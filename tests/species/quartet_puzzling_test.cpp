// Quartet puzzling's quartet codes: the likelihood weights and their nearest point, ties among
// minimised scores, the random resolution of ties, and the positions of the code table.
#include "species/quartet_puzzling.h"

#include <gtest/gtest.h>

#include <set>

#include "core/random_generators.h"

namespace {

TEST(QuartetPuzzlingCodes, LikelihoodWeightsMapToTheNearestPoint) {
  struct Case {
    double lnL[3];
    uint8_t code;
  };
  const Case cases[] = {
      {{-100, -110, -110}, 1},          // one clear winner
      {{-110, -100, -110}, 2},
      {{-110, -110, -100}, 4},
      {{-100, -100, -110}, 3},          // two tie, the third far worse
      {{-100, -110, -100}, 5},
      {{-110, -100, -100}, 6},
      {{-100, -100, -100}, 7},          // equal weights
      {{-100, -100.2, -100.1}, 7},      // nearly equal: nearest the centre
      {{-100, -100.4, -130}, 3},        // weights 0.6, 0.4, 0: nearer (1/2, 1/2, 0)
      {{-100, -101.5, -130}, 1},        // weights 0.82, 0.18, 0
      {{-100, -400, -400}, 1},          // more than 200 units: the others weigh 0
  };
  for (const Case &c : cases) {
    double w[3];
    EXPECT_EQ(quartetCodeFromLikelihoods(c.lnL, w), c.code) << c.lnL[0] << " " << c.lnL[1] << " " << c.lnL[2];
    EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12);
  }
  double w[3];
  quartetCodeFromLikelihoods(cases[10].lnL, w);
  EXPECT_EQ(w[1], 0.0);
  EXPECT_EQ(w[0], 1.0);
}

TEST(QuartetPuzzlingCodes, SmallestScoresTie) {
  const double a[3] = {10, 12, 10}, b[3] = {5, 5, 5}, c[3] = {7, 6, 8};
  EXPECT_EQ(quartetCodeFromScores(a), 5);
  EXPECT_EQ(quartetCodeFromScores(b), 7);
  EXPECT_EQ(quartetCodeFromScores(c), 2);
}

TEST(QuartetPuzzlingCodes, TiesResolveToEachOfTheirTopologies) {
  RandomGenerator generator{};
  seedRandomGenerator(&generator, 7, 0);
  const std::pair<uint8_t, std::set<int>> ties[] = {{7, {1, 2, 4}}, {3, {1, 2}}, {5, {1, 4}}, {6, {2, 4}}, {2, {2}}};
  for (const auto &[code, allowed] : ties) {
    std::set<int> seen;
    for (int i = 0; i < 200; i++) seen.insert(resolveTiedTopology(&generator, code));
    EXPECT_EQ(seen, allowed) << int(code);
  }
}

TEST(QuartetPuzzlingCodes, TablePositionsNumberEveryQuartetOnce) {
  const uint32_t n = 12;
  std::set<uint64_t> positions;
  for (uint32_t d = 3; d < n; d++)
    for (uint32_t c = 2; c < d; c++)
      for (uint32_t b = 1; b < c; b++)
        for (uint32_t a = 0; a < b; a++) {
          uint64_t p = quartetCodeIndex(a, b, c, d);
          EXPECT_LT(p, 495u);
          positions.insert(p);
        }
  EXPECT_EQ(positions.size(), 495u);  // binom(12, 4)
  EXPECT_EQ(quartetCodeIndex(473, 474, 475, 476), 2130031574ull);  // binom(477, 4) - 1, the last
}

} // namespace
