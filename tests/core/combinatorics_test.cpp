/*
 * Checks counting helpers and array loops against fixed values. The combinatorics tests build on
 * one another: binomial counts are compared with known numbers, the binomial table is compared
 * with those counts, and ranking and unranking are run both with a table and with a null pointer
 * in its place. Tables come from newBinomialTable and go back through freeBinomialTable, while the
 * index array is released with freeMemory. The array tests use small literal inputs and also pin
 * down what comes back for length zero, ties and a zero sum.
 */
#include "core/array_statistics.h"
#include "core/combinatorics.h"
#include "core/memory.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(CombinatoricsTest, Binomials) {
  EXPECT_EQ(binomialUnsigned(5, 2), 10u);
  EXPECT_EQ(binomialUnsigned(9, 0), 1u);
  EXPECT_EQ(binomialUnsigned(9, 9), 1u);
  EXPECT_EQ(binomialUnsigned(3, 5), 0u);
  // References: python3 math.comb. The 32-bit product would wrap for all of these.
  EXPECT_EQ(binomialUnsigned(400, 4), 1050739900u);
  EXPECT_EQ(binomialUnsigned(1000, 4), 41417124750u);
  // The product 70000 * 69999 * 69998 * 69997 is about 2.4e19 and passes 2^64, so multiplying
  // everything before dividing by 24 would wrap although the result fits.
  EXPECT_EQ(binomialUnsigned(70000, 4), 1000330918912482500u);
  EXPECT_EQ(binomialUnsigned(66, 33), 7219428434016265740u);
  // The result lies between 2^63 and 2^64: it fits an unsigned 64-bit integer but not a signed
  // one. Its last step, a multiplication by 33 before the division, would not fit either.
  EXPECT_EQ(binomialUnsigned(67, 33), 14226520737620288370u);
  EXPECT_NEAR(binomialCoefficient(10, 3), 120.0, 1e-9);
  EXPECT_EQ(binomialCoefficient(3, 10), 0.0);
  EXPECT_EQ(choose4(3), 0u);
  EXPECT_EQ(choose4(4), 1u);
  EXPECT_EQ(choose4(10), 210u);
  EXPECT_EQ(choose4(1000), 41417124750u);
  EXPECT_EQ(triangleCount(1), 0u);
  EXPECT_EQ(triangleCount(5), 10u);
}

TEST(CombinatoricsTest, BinomialTable) {
  uint64_t **table = newBinomialTable(8, 4);
  ASSERT_NE(table, nullptr);
  for (uint32_t j = 0; j < 4; j++) EXPECT_EQ(table[0][j], 0u);
  // Column j holds the count for subsets of j + 1 elements, so there is no column for the empty
  // subset: table[5][1] is C(5, 2) = 10.
  for (uint32_t i = 1; i < 8; i++)
    for (uint32_t j = 0; j < 4; j++) EXPECT_EQ(table[i][j], binomialUnsigned(i, j + 1)) << i << "," << j;
  EXPECT_EQ(freeBinomialTable(table), nullptr);
}

TEST(CombinatoricsTest, RankAndUnrankSmallSubsets) {
  // The C(5, 3) = 10 subsets in lexicographic order, so the row index is the rank.
  const uint32_t expected[10][3] = {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 2, 3}, {0, 2, 4},
                                    {0, 3, 4}, {1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}};
  uint64_t **table = newBinomialTable(5, 3);
  // A null table must give the same answers as a prebuilt one.
  for (const uint64_t *const *t : {static_cast<const uint64_t *const *>(nullptr),
                                   const_cast<const uint64_t *const *>(table)}) {
    for (uint64_t r = 0; r < 10; r++) {
      uint32_t out[3];
      unrankCombination(5, 3, r, t, out);
      EXPECT_EQ(std::vector<uint32_t>(out, out + 3), std::vector<uint32_t>(expected[r], expected[r] + 3)) << r;
      EXPECT_EQ(rankCombination(expected[r], 5, 3, 10, t), r);
    }
  }
  uint32_t single;
  // With one element per subset the rank is the element itself.
  unrankCombination(7, 1, 4, nullptr, &single);
  EXPECT_EQ(single, 4u);
  freeBinomialTable(table);
}

TEST(CombinatoricsTest, QuartetRanksForLargeTaxonCounts) {
  // References: python3, counting with math.comb the subsets that sort before each one.
  const struct {
    uint32_t n;
    uint32_t quartet[4];
    uint64_t rank;
  } cases[] = {{400, {396, 397, 398, 399}, 1050739899u},
               {400, {0, 1, 2, 3}, 0u},
               {1000, {10, 200, 399, 700}, 1710280200u},
               {70000, {5, 6000, 45000, 69999}, 299246971548373u}};
  for (const auto &c : cases) {
    uint64_t total = binomialUnsigned(c.n, 4);
    uint64_t **table = newBinomialTable(c.n, 4);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(rankCombination(c.quartet, c.n, 4, total, nullptr), c.rank);
    EXPECT_EQ(rankCombination(c.quartet, c.n, 4, total, table), c.rank);
    uint32_t out[4];
    unrankCombination(c.n, 4, c.rank, table, out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), std::vector<uint32_t>(c.quartet, c.quartet + 4));
    unrankCombination(c.n, 4, c.rank, nullptr, out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), std::vector<uint32_t>(c.quartet, c.quartet + 4));
    freeBinomialTable(table);
  }
}

TEST(CombinatoricsTest, PowersOfTwo) {
  EXPECT_EQ(nextPowerOfTwo(1000), 1024u);
  EXPECT_EQ(nextPowerOfTwo(1024), 1024u);
  EXPECT_EQ(nextPowerOfTwo(0), 0u);
  // The next power is 2^32, which needs a result wider than the 32-bit argument.
  EXPECT_EQ(nextPowerOfTwo(0x80000001u), 0x100000000u);
  EXPECT_EQ(highestPowerOfTwo(1000), 512u);
  EXPECT_EQ(highestPowerOfTwo(1), 1u);
  EXPECT_EQ(highestPowerOfTwo(0), 0u);
}

TEST(ArrayStatisticsTest, DoubleLoops) {
  const double v[] = {3, 7, 7, 1};
  double best = 0;
  // The largest value stands at indexes 1 and 2, and the later one is returned.
  EXPECT_EQ(argMaxDoubles(v, 4, &best), 2u);
  EXPECT_EQ(best, 7.0);
  EXPECT_EQ(sumDoubles(v, 4), 18.0);
  EXPECT_EQ(minDoubles(v, 4), 1.0);
  // An empty array gives the largest finite double, the neutral start for a minimum.
  EXPECT_EQ(minDoubles(v, 0), 1.7976931348623157e308);
  const double signedValues[] = {-9, 4};
  EXPECT_EQ(maxAbsDoubles(signedValues, 2), 9.0);
  EXPECT_EQ(maxAbsDoubles(signedValues, 0), -1.7976931348623157e308);

  const double pair[] = {1, 3};
  double out[2] = {-1, -1};
  EXPECT_EQ(normalizeDoubles(pair, 2, out), 4.0);
  EXPECT_EQ(out[0], 0.25);
  EXPECT_EQ(out[1], 0.75);
  const double zeros[] = {0, 0};
  // The -1 marks show that a zero sum leaves the output unwritten instead of dividing by it.
  out[0] = out[1] = -1;
  EXPECT_EQ(normalizeDoubles(zeros, 2, out), 0.0);
  EXPECT_EQ(out[0], -1.0);

  EXPECT_EQ(medianOfThree(3, 1, 2), 2.0);
  EXPECT_EQ(maxOfThree(3, 1, 2), 3.0);
  EXPECT_EQ(minOfThree(3, 1, 2), 1.0);

  double r0[] = {1, 2}, r1[] = {3, 4};
  double *rows[] = {r0, r1};
  EXPECT_EQ(rowSumDoubles(rows, 2, 1), 7.0);
  EXPECT_EQ(columnSumDoubles(rows, 2, 0), 4.0);
  EXPECT_EQ(matrixTrace(rows, 2), 5.0);
  // This overwrites r0 and r1, so it has to follow the sums that read them.
  fillMatrixDoubles(rows, 2, 2, 0.5);
  EXPECT_EQ(r1[1], 0.5);
  const float f[] = {0.5f, 0.25f};
  EXPECT_EQ(sumFloats(f, 2), 0.75);
}

TEST(ArrayStatisticsTest, IntegerAndPointerLoops) {
  const uint32_t sorted[] = {1, 4, 9};
  // On a miss the position is where the key would be inserted: 5 belongs between 4 and 9, at index
  // 2, and 10 goes past the end, at 3.
  uint32_t position = 99;
  EXPECT_EQ(searchSortedUnsigned(5, sorted, 3, &position), UINT32_MAX);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(searchSortedUnsigned(0, sorted, 3, &position), UINT32_MAX);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(searchSortedUnsigned(10, sorted, 3, &position), UINT32_MAX);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(searchSortedUnsigned(9, sorted, 3, &position), 2u);
  EXPECT_EQ(searchSortedUnsigned(1, sorted, 3, nullptr), 0u);
  EXPECT_EQ(searchSortedUnsigned(1, sorted, 0, &position), UINT32_MAX);
  EXPECT_EQ(position, 0u);

  const int32_t ints[] = {-5, -2, -9};
  // With negative values throughout, a maximum that started from 0 would wrongly win.
  EXPECT_EQ(maxInts(ints, 3), -2);
  EXPECT_EQ(maxInts(ints, 0), INT32_MIN);
  const uint32_t u[] = {4000000000u, 500000000u};
  EXPECT_EQ(sumInts(u, 2), 205032704u);  // wraps modulo 2^32
  EXPECT_EQ(maxUnsigned(u, 2), 4000000000u);
  EXPECT_EQ(maxUnsigned(u, 0), 0u);

  uint32_t *index = newIndexArray(5);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index[4], 4u);
  EXPECT_EQ(fillUnsigned(index, 5, 7), 5u);
  EXPECT_EQ(index[0], 7u);
  freeMemory(index);

  int a = 1, b = 2, c = 3;
  void *p[] = {&a, &b, &c};
  reversePointers(p, 3);
  EXPECT_EQ(p[0], &c);
  EXPECT_EQ(p[2], &a);

  int first[5] = {1, 2, 0, 0, 0};
  const int second[] = {8, 9};
  // The destination is the first array itself, so this appends in place behind its two elements;
  // the array needs room for all four.
  concatenateArrays(first, 2, second, 2, first, sizeof(int));
  EXPECT_EQ(first[2], 8);
  EXPECT_EQ(first[3], 9);
  int out[4];
  concatenateArrays(first, 1, second, 2, out, sizeof(int));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 9);
}

} // namespace
