// Tests of the information criteria and of the multinomial log likelihood behind the
// unconstrained-model bound.
#include "likelihood/information_criteria.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

TEST(InformationCriteria, AicAiccAndBicFollowTheirDefinitions) {
  // k = 10 parameters, -lnL = 1234.5, n = 898 sites.
  EXPECT_DOUBLE_EQ(computeAIC(10, 1234.5), 2489.0);
  double correction = -1;
  EXPECT_DOUBLE_EQ(computeAICc(10, 1234.5, 898.0, &correction), 2489.0 + 220.0 / 887.0);
  EXPECT_DOUBLE_EQ(correction, 220.0 / 887.0);
  double penalty = -1;
  EXPECT_DOUBLE_EQ(computeBIC(10, 1234.5, 898.0, &penalty), 2469.0 + 10 * std::log(898.0));
  EXPECT_DOUBLE_EQ(penalty, 10 * std::log(898.0));
}

TEST(InformationCriteria, AiccWithoutSampleSizeIsAic) {
  double correction = -1;
  EXPECT_DOUBLE_EQ(computeAICc(7, 100.0, DBL_MAX, &correction), computeAIC(7, 100.0));
  EXPECT_EQ(correction, 0.0);
}

TEST(InformationCriteria, AiccOnASampleNoLargerThanKPlusOneUsesKPlusTwo) {
  // max(n, k+2) - (k+1) = 1: the correction is 2k(k+1).
  for (double n : {1.0, 5.0, 6.0}) {
    double correction = 0;
    computeAICc(5, 10.0, n, &correction);
    EXPECT_DOUBLE_EQ(correction, 60.0) << n;
  }
  EXPECT_NO_THROW(computeAICc(5, 10.0, 7.0, nullptr));
}

TEST(MultinomialLikelihood, ZeroAndSingleCountsGiveZero) {
  const double zeros[3] = {0, 0, 0};
  EXPECT_EQ(multinomialLogLikelihood(zeros, 3), 0.0);
  const double single[3] = {0, 12.0, 0};
  EXPECT_NEAR(multinomialLogLikelihood(single, 3), 0.0, 1e-12);
  EXPECT_EQ(multinomialLogLikelihood(nullptr, 0), 0.0);
}

TEST(MultinomialLikelihood, IsTheSumOfCountTimesLogFrequency) {
  const double counts[4] = {5, 3, 2, 0};
  double expected = 5 * std::log(0.5) + 3 * std::log(0.3) + 2 * std::log(0.2);
  EXPECT_NEAR(multinomialLogLikelihood(counts, 4), expected, 1e-12);
}

} // namespace
