// The criterion layer's scores: comparators of the three criteria, validity under implied
// weights, automatic decimals and the printed forms of markers, integers and tiny or huge
// values; a change of criterion announced once; the score-valued options cleared by a change
// of criterion or of the parsimony weighting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/interp_test_support.h"
#include "lang/option_registry.h"
#include "likelihood/likelihood_options.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "search/criterion.h"
#include "search/search_options.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

class CriterionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetOptionSet(0, true);
    setCriterion(kParsimonyCriterion, true);
  }
  void TearDown() override {
    resetOptionSet(0, true);
    setCriterion(kParsimonyCriterion, true);
    setParsimonyScorePrecision(false, 0, 0, 0);
  }
  CapturedOutput output;
};

TEST_F(CriterionTest, EachCriterionComparesByItsOwnRule) {
  EXPECT_EQ(compareScores(10, 11), -1);
  EXPECT_EQ(compareScores(11, 11), 0);
  // Single precision (the setting's "single", 1) compares within spToler, double within dpToler.
  likelihoodOptions.precision = 1;
  likelihoodOptions.spToler = 1e-7;
  likelihoodOptions.dpToler = 1e-10;
  setCriterion(kLikelihoodCriterion, true);
  EXPECT_EQ(compareScores(1000.00005, 1000), 0);
  EXPECT_EQ(compareScores(1000.001, 1000), 1);
  likelihoodOptions.precision = 0;
  EXPECT_EQ(compareScores(1000.00005, 1000), 1);
  EXPECT_EQ(compareScores(1000 + 5e-8, 1000), 0);
  setCriterion(kDistanceCriterion, true);
  EXPECT_EQ(compareScores(1 + 5e-11, 1), 0);
  EXPECT_EQ(compareScores(1 + 2e-10, 1), 1);
}

TEST_F(CriterionTest, TwoDecimalWeightsCompareWithinTheTolerance) {
  setParsimonyScorePrecision(true, 0.001, 2, 2);
  EXPECT_EQ(compareParsimonyScores(10.0005, 10), 0);
  EXPECT_EQ(compareParsimonyScores(10.004, 10), 1);
}

TEST_F(CriterionTest, ImpliedWeightScoresAreNegatedFits) {
  parsimonyOptions.goloboff = 1;
  EXPECT_TRUE(isCurrentScoreValid(0));
  EXPECT_FALSE(isCurrentScoreValid(0.5));
  EXPECT_TRUE(isCurrentScoreValid(-3.25));
  parsimonyOptions.goloboff = 0;
  EXPECT_FALSE(isCurrentScoreValid(-1));
}

TEST_F(CriterionTest, ScoresPrintAsMarkersIntegersOrColumns) {
  EXPECT_STREQ(formatScore(0, 1e37).text, "-");
  EXPECT_STREQ(formatScoreValue(0, 2, 9e36).text, "Inf");
  EXPECT_STREQ(formatScoreForCriterion(kParsimonyCriterion, 0, 4, 1234).text, "1234");
  EXPECT_STREQ(formatScoreValue(0, 5, 0.000000005).text, "0");
  EXPECT_NE(std::string(formatScoreValue(0, 2, 2e10).text).find('e'), std::string::npos);
  EXPECT_EQ(roundToUnit(1.26, 0.05), static_cast<double>(1.25f));
}

TEST_F(CriterionTest, LikelihoodDecimalsFollowTheScoresMagnitude) {
  // Double precision, no width: min(32, 33) - floor(log10 v) - 2, 5 when above 5 or negative,
  // 1 for 0. A zero score (one site pattern of one state) and scores that are not finite take 5.
  likelihoodOptions.precision = 0;
  setCriterion(kLikelihoodCriterion, true);
  const struct {
    int maxWidth;
    double value;
    int decimals;
  } cases[] = {
      {0, 1234.5, 5}, {8, 1234.5, 3}, {8, 123456.0, 1}, {8, 1e6, 1}, {8, 1e7, 5}, {10, 1e8, 1},
      {0, 0.0, 5}, {0, -0.0, 5}, {0, std::nan(""), 5}, {0, HUGE_VAL, 5}, {0, 1e-300, 5},
  };
  for (const auto &c : cases)
    EXPECT_EQ(getScoreDecimals(kLikelihoodCriterion, c.maxWidth, c.value), c.decimals)
        << "width " << c.maxWidth << " value " << c.value;
}

TEST_F(CriterionTest, AChangedCriterionIsAnnouncedOnce) {
  captured().printed.clear();
  EXPECT_EQ(applyCriterionChange(true), 0);
  EXPECT_NE(captured().printed.find("\nOptimality criterion set to parsimony.\n"), std::string::npos);
  char text[128];
  parsimonyOptions.threshold = 1;
  EXPECT_STREQ(describeCriterion(text, sizeof text), "parsimony: threshold = 1 extra step (= maximum compatibility)");
  parsimonyOptions.threshold = 0;
  parsimonyOptions.goloboff = 1;
  parsimonyOptions.gK = 3;
  EXPECT_STREQ(describeCriterion(text, sizeof text), "parsimony (Goloboff fit with k=3)");
}

// The options whose values are scores (the keep score, chuckScore, the branch-and-bound upper
// bound) mean nothing under another criterion: a change of criterion clears them, so that a
// distance search after "hsearch keep=800" under parsimony does not keep every tree.
TEST_F(CriterionTest, ScoreValuedOptionsClearedOnlyByTheUsersChangeOfCriterion) {
  // The commands that switch the criterion for their own run (pscores, lscores) keep them.
  for (int criterion : {kLikelihoodCriterion, kDistanceCriterion, kParsimonyCriterion}) {
    searchOptions.keep = 800;
    searchOptions.chuckScore = 790;
    searchOptions.upBound = 900;
    setCriterion(criterion, true);
    EXPECT_EQ(searchOptions.keep, 800) << criterion;
    EXPECT_EQ(searchOptions.chuckScore, 790) << criterion;
    EXPECT_EQ(searchOptions.upBound, 900) << criterion;
  }
  // The user's change clears them.
  ASSERT_EQ(testing_support::runCommands("", "set criterion=distance;"), 0);
  EXPECT_EQ(searchOptions.keep, 0);
  EXPECT_EQ(searchOptions.chuckScore, 0);
  EXPECT_EQ(searchOptions.upBound, 0);
  EXPECT_EQ(testing_support::runCommands("", "set criterion=parsimony;"), 0);
}

// A change of the parsimony weighting changes what a parsimony score means as much as a change
// of criterion: "hsearch keep=800" on plain lengths would keep every tree under Goloboff fit.
// The other pset options, and a value set to what it already was, keep them.
TEST_F(CriterionTest, ScoreValuedOptionsClearedByAChangedParsimonyWeighting) {
  struct Case {
    const char *commands;
    bool cleared;
  };
  const Case cases[] = {
      {"pset goloboff=yes;", true},          {"pset threshold=2;", true},
      {"pset gpeewee=yes;", true},           {"pset goloboff=no;", false},
      {"pset threshold=none;", false},       {"pset gk=5;", false},
      {"pset opt=deltran;", false},          {"pset goloboff=yes; pset goloboff=yes;", false},
  };
  for (const Case &c : cases) {
    resetOptionSet(0, true);
    // The second command of a pair repeats the first: only it finds the options set.
    std::string commands = c.commands;
    const size_t second = commands.find("; ");
    if (second != std::string::npos) {
      ASSERT_EQ(testing_support::runCommands("", commands.substr(0, second + 1)), 0);
      commands = commands.substr(second + 2);
    }
    searchOptions.keep = 800;
    searchOptions.chuckScore = 790;
    searchOptions.upBound = 900;
    ASSERT_EQ(testing_support::runCommands("", commands), 0) << c.commands;
    EXPECT_EQ(searchOptions.keep, c.cleared ? 0 : 800) << c.commands;
    EXPECT_EQ(searchOptions.chuckScore, c.cleared ? 0 : 790) << c.commands;
    EXPECT_EQ(searchOptions.upBound, c.cleared ? 0 : 900) << c.commands;
  }
}

} // namespace
