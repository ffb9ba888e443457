// Tests of the information criteria and of the multinomial log likelihood behind the
// unconstrained-model bound.
#include "likelihood/information_criteria.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "trees/tree.h"
#include "trees/trees_test_support.h"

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

// The branch lengths counted with a model's parameters: 2n - 3 for a binary tree of n taxa
// whether it is held unrooted or rooted (the two root branches are one branch of the unrooted
// tree), and under the clock the node heights, one per internal node.
TEST(InformationCriteria, BranchParametersOfUnrootedRootedAndClockTrees) {
  testing_support::TreePtr tree = testing_support::makeTree(4);
  // ((A,B),(C,D)) held by tip A.
  testing_support::linkTree(tree.get(), 4, 1, {{5, 1}, {2, 5}, {6, 5}, {3, 6}, {4, 6}});
  EXPECT_EQ(countBranchParameters(tree.get(), false), 5);
  // ((A,B),(C,D)) rooted.
  testing_support::linkTree(tree.get(), 4, 0, {{5, 0}, {6, 5}, {7, 5}, {1, 6}, {2, 6}, {3, 7}, {4, 7}});
  EXPECT_EQ(countBranchParameters(tree.get(), false), 5);
  EXPECT_EQ(countBranchParameters(tree.get(), true), 3);
  // (A,B,(C,D)) rooted at a basal trichotomy.
  testing_support::linkTree(tree.get(), 4, 0, {{5, 0}, {1, 5}, {2, 5}, {6, 5}, {3, 6}, {4, 6}});
  EXPECT_EQ(countBranchParameters(tree.get(), false), 5);
  EXPECT_EQ(countBranchParameters(tree.get(), true), 2);
}

} // namespace
