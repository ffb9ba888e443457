// The bit-plane pair tally against the site-by-site one, and the processor's kernels against
// the portable ones: the same counts and the same apportioning of ambiguous cells, whatever
// the weights (zero, fractional, many classes) and the share of ambiguous and missing cells.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "distance/distance_calculation.h"
#include "distance/kernels/cluster_rows.h"
#include "distance/kernels/pair_tally.h"

namespace {

DistanceSites randomSites(uint32_t taxa, uint32_t sites, uint32_t states, std::mt19937 &draw) {
  DistanceSites s;
  s.stateCount = states;
  s.taxonCount = taxa;
  s.siteCount = sites;
  s.nucleotide = states == 4;
  s.allStates = (1ull << states) - 1;
  // Small integers (spread over bits), zero, a fraction and a large weight (sites of their own,
  // or a class when 64 share it).
  const double weights[] = {1, 1, 1, 2, 0.5, 0, 3, 40};
  for (uint32_t k = 0; k < sites; k++) s.weights.push_back(weights[draw() % 8]);
  EXPECT_TRUE(s.masks.allocate(size_t(taxa) * sites));
  for (uint64_t &m : s.masks) {
    const uint32_t r = draw() % 20;
    m = r == 0 ? s.allStates : r == 1 ? (draw() % s.allStates) + 1 : 1ull << (draw() % states);
  }
  return s;
}

TEST(PairTally, BitPlanesCountAsSiteBySite) {
  std::mt19937 draw(5);
  for (uint32_t states : {2u, 3u, 4u}) {
    for (uint32_t sites : {1u, 63u, 64u, 65u, 300u, 1200u}) {
      DistanceSites planes = randomSites(6, sites, states, draw);
      DistanceSites bySite = planes;
      ASSERT_TRUE(buildSitePlanes(planes));
      // A few sites may all be of weights tallied site by site.
      if (sites >= 64) {
        ASSERT_TRUE(planes.hasPlanes());
      }
      for (bool infer : {false, true})
        for (uint32_t i = 1; i < 6; i++)
          for (uint32_t j = 0; j < i; j++) {
            std::vector<double> a(states * states), b(states * states), rawA(states * states), rawB(states * states);
            PairTallyWork work;
            const double totalA = tallyPairDivergence(planes, i, j, infer, InvariantRemoval{}, a.data(), work, rawA.data());
            const double totalB = tallyPairDivergence(bySite, i, j, infer, InvariantRemoval{}, b.data(), work, rawB.data());
            ASSERT_NEAR(totalA, totalB, 1e-9) << states << " states, " << sites << " sites";
            for (size_t c = 0; c < a.size(); c++) {
              EXPECT_NEAR(rawA[c], rawB[c], 1e-9);
              if (totalB > 0) {
                EXPECT_NEAR(a[c], b[c], 1e-12);
              }
            }
          }
    }
  }
}

TEST(PairTally, KernelsAgreeWithThePortableOnes) {
  std::mt19937_64 draw(11);
  constexpr uint32_t words = 41;  // not a multiple of the vector width
  std::vector<uint64_t> a(5 * words), b(5 * words);
  for (uint64_t &w : a) w = draw();
  for (uint64_t &w : b) w = draw();
  const PairTallyClass classes[] = {{1.0, 0, 17}, {2.5, 17, 18}, {0.0, 18, 30}, {3.0, 30, 41}};
  for (uint32_t states : {2u, 3u, 4u}) {
    const PairTallyRows rows{a.data(), b.data(), states, words};
    double best[16] = {}, portable[16] = {};
    const uint64_t ambiguousBest = bestPairTallyKernel()(rows, classes, 4, best);
    const uint64_t ambiguousPortable = scalarPairTallyKernel()(rows, classes, 4, portable);
    EXPECT_EQ(ambiguousBest, ambiguousPortable);
    for (uint32_t c = 0; c < states * states; c++) EXPECT_EQ(best[c], portable[c]);
  }
  std::vector<double> row(101), offsets(101);
  std::uniform_real_distribution<double> u(-3, 3);
  for (double &x : row) x = u(draw);
  for (double &x : offsets) x = u(draw);
  offsets[7] = __builtin_inf();
  for (uint32_t count : {0u, 1u, 5u, 8u, 101u})
    EXPECT_EQ(bestClusterRowMinKernel()(row.data(), offsets.data(), 3.0, count),
              scalarClusterRowMinKernel()(row.data(), offsets.data(), 3.0, count));
}

} // namespace
