// Site likelihoods and site rates: the rate grid of the per-site rate search.
#include "likelihood/site_likelihoods.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SiteRateGridTest, TwelveRatesFromZeroToOneHundredAndTwoPointFour) {
  std::vector<double> rates;
  for (int i = 0; i < kSiteRateGridSize; i++) rates.push_back(siteRateGridValue(i));
  EXPECT_EQ(rates, (std::vector<double>{0.0, 0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 6.4, 12.8, 25.6, 51.2, 102.4}));
}

} // namespace
