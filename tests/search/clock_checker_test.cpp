// clockChecker on zakonEtAl2006.11tax.nex and a rooted tree: the clock and non-clock -lnL as
// PAML's baseml gives them, the likelihood-ratio test with n - 2 degrees of freedom, the
// exclusion of subsets that reject the clock, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "core/distributions.h"
#include "data/data_set.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_settings.h"
#include "support/interp_test_support.h"
#include "support/parsimony_fixture.h"
#include "zakon_likelihood_fixture.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

const char *kRootedTreeSetUp =
    "#NEXUS\nbegin trees;\n"
    "  tree rooted = [&R] ((ClownNa6,MorNa6),(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),"
    "(puffNa6,tetra)),AraNa6));\n"
    "end;\n"
    "lset nst=2 tratio=estimate basefreq=empirical rates=equal precision=double;\n";

class ClockCheckerTest : public testing_support::ZakonLikelihoodFixture {
 protected:
  ClockCheckerTest() : ZakonLikelihoodFixture(kRootedTreeSetUp) {}
  // The numbers of the "-lnL" row of the last whole-tree table: clock, non-clock, diff, P.
  static std::vector<double> lnLRow(const std::string &text) {
    std::vector<double> values;
    const size_t at = text.rfind("   -lnL ");
    if (at == std::string::npos) return values;
    std::istringstream in(text.substr(at + 8, text.find('\n', at) - at - 8));
    double x;
    while (in >> x) values.push_back(x);
    return values;
  }
};

// PAML 4.9j baseml on the same rooted tree, cleandata = 0, clock = 1 (10 node times) and
// clock = 0 (19 branches): model = 4 (HKY85), observed frequencies (nhomo = 0), kappa estimated,
// no gamma; model = 0 (JC69); and JC69 with four gamma categories of shape 0.5 (fix_alpha = 1,
// ncatG = 4, category means). R phangorn 2.11.1's optim.pml(optRooted = TRUE) ends short of
// these clock optima (JC69 15048.43, and 14393.76 under gamma beyond them: not a peer here).
TEST_F(ClockCheckerTest, ClockAndNonClockScoresAgreeWithBaseml) {
  const struct {
    const char *model;
    double clock, nonClock;
  } cases[] = {{"", 14703.874583, 14536.112915},
               {"lset nst=1 basefreq=equal;", 15012.670841, 14843.313518},
               {"lset nst=1 basefreq=equal rates=gamma shape=0.5 ncat=4;", 14402.931336, 14270.571676}};
  for (const auto &c : cases) {
    ASSERT_EQ(testing_support::runCommands("", std::string(c.model) + "clockChecker;"), 0) << c.model;
    const std::vector<double> row = lnLRow(captured().printed);
    ASSERT_EQ(row.size(), 4u) << captured().printed;
    EXPECT_NEAR(row[0], c.clock, 0.01) << c.model;
    EXPECT_NEAR(row[1], c.nonClock, 0.01) << c.model;
    EXPECT_NEAR(row[2], row[0] - row[1], 1e-3);
    // 11 taxa: 19 - 10 = 9 degrees of freedom.
    EXPECT_NEAR(row[3], chiSquarePValue(9, 2 * row[2]), 1e-5);
    EXPECT_NE(captured().printed.find("   1        10        19"), std::string::npos);
  }
}

// Under the codon-position partition every subset rejects the clock (P < 0.05): marked "Y" and
// excluded, and the characters that were excluded before the run stay so.
TEST_F(ClockCheckerTest, SubsetsThatRejectTheClockAreExcluded) {
  ASSERT_EQ(testing_support::runCommands("", "charpartition codons = first: 1-2178\\3, second: 2-2178\\3, "
                                             "third: 3-2178\\3; exclude 1-30;"),
            0);
  ASSERT_EQ(testing_support::runCommands("", "clockChecker partition=codons exclude=LRT lrtThreshold=1e-30;"), 0);
  const std::string text = captured().printed;
  // Only the first and second positions reject it that strongly.
  EXPECT_NE(text.find("1432 sites excluded due to P < 1e-30 (likelihood-ratio test)"), std::string::npos) << text;
  EXPECT_NE(text.find("716 sites remain included"), std::string::npos);
  const DataSet *ds = getActiveDataSet();
  EXPECT_TRUE(ds->charStatus[2] & kCharExcluded);     // before the run
  EXPECT_FALSE(ds->charStatus[2 + 30] & kCharExcluded);  // a third position
  EXPECT_TRUE(ds->charStatus[30] & kCharExcluded);    // a first position
}

TEST_F(ClockCheckerTest, Refusals) {
  EXPECT_NE(testing_support::runCommands("", "clockChecker exclude=LRT;"), 0);
  EXPECT_NE(captured().lastMessage.find("only allowed when a character partition is used"), std::string::npos);
  ASSERT_EQ(testing_support::runCommands("", "charpartition halves = a: 1-1089, b: 1090-2178;"), 0);
  ASSERT_EQ(testing_support::runCommands("", "begin trees; tree one = [&R] ((ClownNa6,MorNa6),(((((((eelNa6,PinniNa6),"
                                             "SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6)); tree two = "
                                             "[&R] (ClownNa6,(MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),"
                                             "NewZebra),(puffNa6,tetra)),AraNa6))); end;"),
            0);
  EXPECT_NE(testing_support::runCommands("", "clockChecker partition=halves exclude=LRT tree=all;"), 0);
  EXPECT_NE(captured().lastMessage.find("A single tree must be requested"), std::string::npos);
  ASSERT_EQ(testing_support::runCommands("", "derootTrees;"), 0);
  EXPECT_NE(testing_support::runCommands("", "clockChecker partition=none exclude=no;"), 0);
  EXPECT_NE(captured().lastMessage.find("Tree(s) must be rooted for clock checking"), std::string::npos);
}

} // namespace
