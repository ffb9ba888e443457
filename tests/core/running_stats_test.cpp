/*
 * Checks three ways to summarise doubles: an accumulator fed one value at a time, a variance over
 * a whole array, and quantiles read from ascending data. The accumulator is reset before each
 * series, and its mean and variance can be read at any point, even before the first value. The
 * same seven numbers go through all three, so the accumulator and the array function must arrive
 * at the same variances.
 */
#include "core/running_stats.h"

#include <gtest/gtest.h>

namespace {

// Sample values and references from python3: statistics.mean / variance / pvariance, and
// type-8 quantiles derived by hand with fractions.Fraction (h = (n + 1/3) p + 1/3).
const double kValues[] = {2.5, 3.75, -1.25, 10.0, 4.125, 7.5, 0.0625};
const double kSorted[] = {-1.25, 0.0625, 2.5, 3.75, 4.125, 7.5, 10.0};

TEST(RunningStatsTest, MeanAndVariance) {
  RunningStats s;
  runningStatsReset(&s);
  EXPECT_EQ(runningStatsMean(&s), 0.0);
  EXPECT_EQ(runningStatsVariance(&s, false), 0.0);
  runningStatsAdd(&s, 7.0);
  EXPECT_EQ(runningStatsMean(&s), 7.0);
  // One value leaves n - 1 = 0 as divisor; the result is 0 instead of a division by zero.
  EXPECT_EQ(runningStatsVariance(&s, false), 0.0);

  runningStatsReset(&s);
  for (double x : {1.0, 2.0, 3.0, 4.0}) runningStatsAdd(&s, x);
  // Squared deviations from 2.5 sum to 5. The flag selects the divisor: false gives 5 / 3, true
  // gives 5 / 4.
  EXPECT_DOUBLE_EQ(runningStatsVariance(&s, false), 1.6666666666666667);
  EXPECT_DOUBLE_EQ(runningStatsVariance(&s, true), 1.25);
  EXPECT_EQ(s.previousMean, s.mean);
  EXPECT_EQ(s.previousM2, s.m2);

  runningStatsReset(&s);
  for (double x : kValues) runningStatsAdd(&s, x);
  EXPECT_EQ(s.count, 7u);
  EXPECT_DOUBLE_EQ(runningStatsMean(&s), 3.8125);
  EXPECT_DOUBLE_EQ(runningStatsVariance(&s, false), 15.56640625);
  EXPECT_DOUBLE_EQ(runningStatsVariance(&s, true), 13.342633928571429);
}

TEST(RunningStatsTest, ArrayVariance) {
  EXPECT_DOUBLE_EQ(arrayVariance(kValues, 7, true, false, 0.0), 15.56640625);
  EXPECT_DOUBLE_EQ(arrayVariance(kValues, 7, true, true, 0.0), 13.342633928571429);
  // About a given mean of 3 (python3: sum((x - 3)**2) / 6 with fractions).
  EXPECT_DOUBLE_EQ(arrayVariance(kValues, 7, false, false, 3.0), 16.336588541666668);
  EXPECT_EQ(arrayVariance(kValues, 1, true, false, 0.0), 0.0);
}

TEST(RunningStatsTest, QuantilesOfSorted) {
  const double four[] = {1, 2, 3, 4};
  EXPECT_EQ(quantileOfSorted(four, 4, 0.5), 2.5);
  EXPECT_EQ(quantileOfSorted(four, 4, 0.0), 1.0);
  EXPECT_EQ(quantileOfSorted(four, 4, 1.0), 4.0);
  // Here h = (4 + 1/3) * 0.25 + 1/3 = 1.41667, so the result lies 0.41667 of the way from the
  // first value to the second.
  EXPECT_NEAR(quantileOfSorted(four, 4, 0.25), 1.4166666666666667, 1e-14);
  const struct {
    double p, expected;
    uint32_t tail;
  } cases[] = {{0.1, -1.1625, 2}, {0.25, 0.46875, 3}, {0.5, 3.75, 4}, {0.9, 9.833333333333334, 2}, {0.0, -1.25, 2},
               {1.0, 10.0, 2}};
  for (const auto &c : cases) {
    EXPECT_NEAR(quantileOfSorted(kSorted, 7, c.p), c.expected, 1e-13) << c.p;
    // The tail is how many values, counted from the nearer end, the quantile needs. For p = 0.9, h
    // is 6.93, which uses the sixth and seventh of 7 values: 2 from the top.
    EXPECT_EQ(quantileTailSize(7, c.p), c.tail) << c.p;
  }
}

} // namespace
