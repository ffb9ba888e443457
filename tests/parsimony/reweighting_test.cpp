// Reweighting by fit: a failed run leaves the weights as they were, and the values of a
// successful one follow the consistency indices over the trees.
#include <gtest/gtest.h>

#include <string>

#include "data/data_set.h"
#include "parsimony/reweighting.h"
#include "support/parsimony_fixture.h"
#include "support/interp_test_support.h"

using testing_support::CapturedOutput;

namespace {

class ReweightingTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    testing_support::ParsimonyFixture::SetUp();
    CapturedOutput quiet;
    ASSERT_EQ(testing_support::runCommands(
                  "", "#nexus\nbegin data; dimensions ntax=5 nchar=4; format symbols=\"012\";\n"
                      "matrix A 0000\nB 0101\nC 1002\nD 1100\nE 1001;\nend;\n"
                      "begin trees; tree one = [&U] ((A,B),(C,(D,E))); tree two = [&U] ((A,C),(B,(D,E))); end;\n"
                      "weights 3:2, 2.5:4;\n"),
              0);
  }
  static std::string weights() {
    std::string out;
    for (const CharacterWeight &w : getActiveDataSet()->weights) out += std::to_string(w.weight) + " ";
    return out;
  }
};

TEST_F(ReweightingTest, FailedRunLeavesTheWeightsAsTheyWere) {
  const std::string before = weights();
  CapturedOutput out;
  EXPECT_NE(testing_support::runCommands("", "reweight index=ci fit=bogus;"), 0);
  EXPECT_EQ(weights(), before);
  // A tree that cannot be scored fails the run after the weights were set to 1.
  ASSERT_EQ(testing_support::runCommands("", "begin trees; tree part = ((A,B),C); end;"), 0);
  EXPECT_NE(testing_support::runCommands("", "reweight index=ci;"), 0);
  EXPECT_EQ(weights(), before);
}

// Consistency indices (hand-checked with the Fitch counts): character 1 has CI 1 on tree one
// and 0.5 on tree two, 2 has 0.5 on both, 3 is constant (1), 4 has 2/3 on both.
TEST_F(ReweightingTest, BaseWeightScalesTheIndexToIntegers) {
  struct Case {
    const char *options;
    const char *expected;
  } cases[] = {
      {"index=ci fit=maximum baseWt=10", "10.000000 5.000000 10.000000 7.000000 "},
      {"index=ci fit=mean baseWt=10 truncate", "7.000000 5.000000 10.000000 6.000000 "},
      {"index=ci fit=minimum baseWt=1", "0.500000 0.500000 1.000000 0.666667 "},
  };
  for (const Case &c : cases) {
    CapturedOutput out;
    ASSERT_EQ(testing_support::runCommands("", std::string("reweight ") + c.options + ";"), 0) << c.options;
    EXPECT_EQ(weights(), c.expected) << c.options;
  }
}

// Excluded characters are reweighted too: without lengths or limits their index is 1.
TEST_F(ReweightingTest, ExcludedCharacterTakesTheBaseWeight) {
  CapturedOutput out;
  ASSERT_EQ(testing_support::runCommands("", "exclude 2; reweight index=ci baseWt=10;"), 0);
  EXPECT_EQ(weights(), "10.000000 10.000000 10.000000 7.000000 ");
}

} // namespace

// An asymmetric type has no fit measures: such a character is left out and keeps its weight,
// where a minimum taken as 0 would give it an index of 0. The binary character fits tree
// one perfectly (CI 1, by hand). The tree is rooted, as an asymmetric type's lengths need.
class ReweightingFitTest : public testing_support::ParsimonyFixture {};

TEST_F(ReweightingFitTest, CharacterWithoutFitMeasuresKeepsItsWeight) {
  CapturedOutput out;
  ASSERT_EQ(testing_support::runCommands(
                "", "#nexus\nbegin data; dimensions ntax=5 nchar=2; format symbols=\"012\";\n"
                    "matrix A 00\nB 10\nC 21\nD 11\nE 01;\nend;\n"
                    "begin vokr; usertype asym (stepmatrix) = 3 0 1 2  . 1 2  3 . 1  4 3 .; ctype asym:1; end;\n"
                    "begin trees; tree one = [&R] ((A,B),(C,(D,E))); end;\n"
                    "weights 3:1; reweight index=ci baseWt=10;"),
            0);
  std::string weights;
  for (const CharacterWeight &w : getActiveDataSet()->weights) weights += std::to_string(w.weight) + " ";
  EXPECT_EQ(weights, "3.000000 10.000000 ");
}
