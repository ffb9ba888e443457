// The tests of competing trees: signed ranks with ties, the exact binomial and the tolerance;
// and the Kishino-Hasegawa, Templeton and winning-sites tests that pscores prints, on
// rana.nex and its four user trees, against R, and the cases without a test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "parsimony/competing_tree_tests.h"
#include "support/interp_test_support.h"
#include "support/parsimony_fixture.h"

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

using testing_support::CapturedOutput;
using testing_support::captured;

namespace {

class CompetingTreeTestsTest : public testing_support::WideParsimonyFixture {
 protected:
  int run(const std::string &text) { return testing_support::runCommands("", text); }
  int loadRana() {
    if (testing_support::runCommands(testing_support::testDataPath("rana.nex")) != 0) return 1;
    return run(testing_support::ranaTreesBlock());
  }
  bool printedHas(const std::string &text) { return captured().printed.find(text) != std::string::npos; }
  CapturedOutput output;
};

// Reference: R phangorn and stats on rana.nex (gaps as missing) and the four user trees,
// the best being tree 4:
//   d <- read.phyDat("rana.nex", format = "nexus", type = "DNA"); t <- read.tree("rana_user_trees.tre")
//   L <- sapply(1:4, function(i) parsimony(t[[i]], d, site = "site")[attr(d, "index")])
//   D <- L[, j] - L[, 4]; t.test(D); sqrt(length(D) * var(D))
//   wilcox.test(D, exact = FALSE, correct = FALSE); binom.test(sum(D > 0), sum(D != 0))
//   tree 1: D = 21, s.d. 10.62233, t = 1.9770, P = 0.0481842;
//           N = 96, R+ 2796, R- 1860, z = -1.932256, P = 0.0533279; 56 / 40 signs, P = 0.125786
//           (normal approximation with continuity correction, N > 30)
//   tree 2: D = 4355, s.d. 211.89510, t = 20.5526, P = 3.2e-85; N = 565, R+ 159733, R- 162
//   tree 3: D = 4005, s.d. 195.92091, t = 20.4419, P = 2.1e-84; N = 573, R+ 163419.5, R- 1031.5
TEST_F(CompetingTreeTestsTest, RanaTestsMatchR) {
  ASSERT_EQ(loadRana(), 0);
  ASSERT_EQ(run("pscores all / KHTest nonparamTest;"), 0) << captured().lastMessage;
  EXPECT_TRUE(printedHas("       1          4147            21      10.62233    1.9770  0.0482*\n"
                         "       2          8481          4355     211.89510   20.5526 <0.0001*\n"
                         "       3          8131          4005     195.92091   20.4419 <0.0001*\n"
                         "       4          4126        (best)\n"))
      << captured().printed;
  EXPECT_TRUE(printedHas("       1          4147      2796.0    96  -1.9323  0.0533        56    0.1258 \n"
                         "                           -1860.0                              -40\n"
                         "       2          8481    159733.0   565 -20.5759 <0.0001*      562   <0.0001*\n"
                         "                            -162.0                               -3\n"
                         "       3          8131    163419.5   573 -20.5065 <0.0001*      562   <0.0001*\n"
                         "                           -1031.5                              -11\n"
                         "       4          4126      (best)\n"))
      << captured().printed;
}

// The first 60 and the first 150 sites (the rest excluded), by the same R calls on L[1:60, ]
// and L[1:150, ]:
//   1-60, tree 2: N = 13, R+ 91, z = -3.184662, P = 0.00144923; binom.test(13, 13) 0.000244141
//   1-60, tree 3: N = 15, R+ 112, R- 8, z = -2.964780, P = 0.00302899; binom.test(13, 15) 0.00738525
//   1-60, tree 1: t = 0.5741, P = 0.568072, s.d. 1.74181
//   1-150, tree 2: N = 29 (exact binomial); tree 3: N = 31, 29 / 2 signs, z = |29 - 0.5 - 15.5| / (sqrt(31) / 2)
TEST_F(CompetingTreeTestsTest, SmallSamplesUseTheExactSignTest) {
  ASSERT_EQ(loadRana(), 0);
  ASSERT_EQ(run("exclude 61-.; pscores all / KHTest nonparamTest;"), 0) << captured().lastMessage;
  EXPECT_TRUE(printedHas("       1            96             1       1.74181    0.5741  0.5681 \n")) << captured().printed;
  EXPECT_TRUE(printedHas("       2           185        91.0    13  -3.1847  0.0014*       13    0.0002*\n"
                         "                              -0.0                                0\n"
                         "       3           164       112.0    15  -2.9648  0.0030*       13    0.0074*\n"
                         "                              -8.0                               -2\n"))
      << captured().printed;

  captured() = testing_support::Captured{};
  ASSERT_EQ(run("include 61-150; pscores 4 2 3 / KHTest=no testDetails;"), 0) << captured().lastMessage;
  const std::string &out = captured().printed;
  size_t tree2 = out.find("Comparison of tree 4 (best) to tree 2:"), tree3 = out.find("Comparison of tree 4 (best) to tree 3:");
  ASSERT_NE(tree2, std::string::npos);
  ASSERT_NE(tree3, std::string::npos);
  const std::string two = out.substr(tree2, tree3 - tree2), three = out.substr(tree3);
  EXPECT_NE(two.find("      N = 29\n"), std::string::npos);
  EXPECT_NE(two.find("P < 0.0001* (exact binomial test)\n"), std::string::npos) << two;
  EXPECT_EQ(two.find("consult a table"), std::string::npos);
  EXPECT_NE(three.find("P < 0.0001* (normal approximation with z = 4.669738)\n"), std::string::npos) << three;
  EXPECT_NE(three.find("38                         8           6          -2                -6.5\n"), std::string::npos);
  EXPECT_NE(three.find("Totals                                           204        487       -9\n"), std::string::npos);
}

// Trees of equal per-character lengths, the note for fewer than 3 characters, one tree.
TEST_F(CompetingTreeTestsTest, EqualTreesAndTooFewCharacters) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=4; format symbols=\"01\"; matrix\n"
                "A 0000\nB 0011\nC 1100\nD 1111\n;end;\n"
                "begin trees; tree a = ((A,B),(C,D)); tree b = ((A,B),C,D); tree c = ((A,C),(B,D)); end;"),
            0);
  ASSERT_EQ(run("pscores 1 2 / KHTest nonparamTest testDetails;"), 0) << captured().lastMessage;
  EXPECT_TRUE(printedHas("       2             6             0       0.00000    0.0000  1.0000 \n"));
  EXPECT_TRUE(printedHas("       2             6         0.0     0       -       -          0         -\n"
                         "                               0.0                                0\n"))
      << captured().printed;
  EXPECT_TRUE(printedHas("\n   All characters have same length on both trees.\n"));
  // The later equal tree is tested against the first, which stays the best.
  EXPECT_TRUE(printedHas("       1             6      (best)\n"));

  captured() = testing_support::Captured{};
  ASSERT_EQ(run("exclude 3 4; pscores all / KHTest nonparamTest;"), 0);
  EXPECT_TRUE(printedHas("\nParsimony tests are not performed when there are fewer than 3 (included) characters.\n"));
  EXPECT_FALSE(printedHas("Kishino"));
  captured() = testing_support::Captured{};
  ASSERT_EQ(run("include all; pscores 3 / KHTest nonparamTest;"), 0);
  EXPECT_FALSE(printedHas("Kishino"));
  EXPECT_FALSE(printedHas("Templeton"));
}

} // namespace
