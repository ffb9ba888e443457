// The signed-rank statistics behind the Templeton and winning-sites tests, on differences
// chosen to show ties, the tolerance and the switch from the exact binomial test to the
// normal approximation. Reference values from R 4 (wilcox.test, binom.test, pnorm).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "parsimony/competing_tree_tests.h"

namespace {

// The differences d as the lengths of another tree against a best tree of 10 per character.
SignedRankResult testsOf(const std::vector<double> &d, double tolerance = 0) {
  std::vector<double> best(d.size(), 10.0), other(d.size());
  std::vector<uint32_t> chars;
  for (size_t j = 0; j < d.size(); j++) other[j] = 10.0 + d[j], chars.push_back(static_cast<uint32_t>(j));
  return signedRankTests(best, other, chars, tolerance);
}

std::vector<double> repeated(std::initializer_list<std::pair<double, int>> runs) {
  std::vector<double> d;
  for (auto [value, count] : runs) d.insert(d.end(), static_cast<size_t>(count), value);
  return d;
}

// Three tied |d| at ranks 4, 5 and 6 all take rank 5; zero differences are not counted.
// R: D <- c(1,-1,2,3,3,3,-5,0,7); wilcox.test(D, exact=FALSE, correct=FALSE)
//    -> V = 27.5, p = 0.1807358094; binom.test(6, 8) -> p = 0.2890625
TEST(SignedRankTests, TiesShareTheirMeanRank) {
  SignedRankResult r = testsOf({1, -1, 2, 3, 3, 3, -5, 0, 7});
  ASSERT_EQ(r.n, 8u);
  EXPECT_EQ(r.characters, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 8}));
  EXPECT_EQ(r.ranks, (std::vector<double>{1.5, 1.5, 3, 5, 5, 5, 7, 8}));
  EXPECT_DOUBLE_EQ(r.rankSumPlus, 27.5);
  EXPECT_DOUBLE_EQ(r.rankSumMinus, 8.5);
  EXPECT_EQ(r.positives, 6u);
  EXPECT_EQ(r.negatives, 2u);
  EXPECT_DOUBLE_EQ(r.totalDifference, 13);
  EXPECT_NEAR(r.p, 0.1807358094, 1e-9);
  EXPECT_TRUE(r.signExact);
  EXPECT_NEAR(r.signP, 0.2890625, 1e-9);
}

// n = 30 takes the exact binomial test, n = 31 the normal approximation with continuity
// correction.
// R: D30 <- c(rep(1,12), rep(-1,6), rep(2,5), rep(-2,2), 3, 3, -3, 4, 5); D31 <- c(D30, 6)
//    wilcox.test(D30, exact=FALSE, correct=FALSE)$p.value -> 0.02707935122 (V = 337)
//    binom.test(21, 30)$p.value -> 0.04277394526
//    wilcox.test(D31, exact=FALSE, correct=FALSE)$p.value -> 0.01586928341 (V = 368)
//    z <- abs(22 - 0.5 - 31/2) / (sqrt(31)/2); 2 * (1 - pnorm(z)) -> 2.155263624, 0.0311412106
TEST(SignedRankTests, ExactBinomialUpToThirtyDifferences) {
  std::vector<double> d30 = repeated({{1, 12}, {-1, 6}, {2, 5}, {-2, 2}, {3, 2}, {-3, 1}, {4, 1}, {5, 1}});
  SignedRankResult r30 = testsOf(d30);
  ASSERT_EQ(r30.n, 30u);
  EXPECT_DOUBLE_EQ(r30.rankSumPlus, 337);
  EXPECT_DOUBLE_EQ(r30.rankSumMinus, 128);
  EXPECT_NEAR(r30.p, 0.02707935122, 1e-9);
  EXPECT_TRUE(r30.signExact);
  EXPECT_NEAR(r30.signP, 0.04277394526, 1e-9);

  d30.push_back(6);
  SignedRankResult r31 = testsOf(d30);
  ASSERT_EQ(r31.n, 31u);
  EXPECT_DOUBLE_EQ(r31.rankSumPlus, 368);
  EXPECT_NEAR(r31.p, 0.01586928341, 1e-9);
  EXPECT_FALSE(r31.signExact);
  EXPECT_NEAR(r31.signZ, 2.155263624, 1e-8);
  EXPECT_NEAR(r31.signP, 0.0311412106, 1e-9);
}

// Differences within the comparison tolerance do not count; equal lengths leave nothing.
TEST(SignedRankTests, ToleranceAndEqualTrees) {
  SignedRankResult r = testsOf({0.001, -0.001, 0.5, 2}, 0.001);
  EXPECT_EQ(r.n, 2u);
  EXPECT_EQ(r.characters, (std::vector<uint32_t>{2, 3}));
  SignedRankResult none = testsOf({0, 0, 0});
  EXPECT_EQ(none.n, 0u);
  EXPECT_EQ(none.p, 1);
  EXPECT_EQ(none.signP, 1);
  // Equal numbers of gains and losses: the sign test cannot tell the trees apart.
  SignedRankResult even = testsOf({1, -1, 2, -2});
  EXPECT_EQ(even.signP, 1);
}

} // namespace
