// The Kishino-Hasegawa, Templeton and winning-sites tests that pscores prints, on rana.nex
// and its four user trees, against R; and the cases without a test.
#include <gtest/gtest.h>

#include <string>

#include "support/interp_test_support.h"
#include "parsimony_test_support.h"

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
