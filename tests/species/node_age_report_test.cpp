// The bootstrap statistic of the node-age tables: the tails it keeps give the same 95%
// interval as the quantiles of all values, and its standard error is the sample standard
// deviation.
#include "species/node_age_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

TEST(BootstrapStatistic, TailsGiveTheQuantilesOfAllValues) {
  for (uint32_t n : {100u, 40u, 7u}) {
    BootstrapStatistic s;
    resetBootstrapStatistic(&s, n);
    if (n == 100) {
      EXPECT_EQ(s.tail, 3u);
    }
    std::mt19937 rng(n);
    std::normal_distribution<double> normal(1.0, 0.3);
    std::vector<double> values;
    for (uint32_t i = 0; i < n; i++) {
      values.push_back(normal(rng));
      addBootstrapValue(&s, values.back());
    }
    std::sort(values.begin(), values.end());
    double low = 0, high = 0;
    bootstrapInterval(s, &low, &high);
    EXPECT_DOUBLE_EQ(low, quantileOfSorted(values.data(), n, 0.025)) << n;
    EXPECT_DOUBLE_EQ(high, quantileOfSorted(values.data(), n, 0.975)) << n;
    double mean = 0, ss = 0;
    for (double v : values) mean += v / n;
    for (double v : values) ss += (v - mean) * (v - mean);
    EXPECT_NEAR(bootstrapStandardError(s), std::sqrt(ss / (n - 1)), 1e-12);
  }
}

} // namespace
