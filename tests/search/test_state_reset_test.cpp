// The reset the search test binary runs before every test (resetSearchTestState): what one
// test leaves behind does not reach the next, whatever order a shuffled run gives them.
#include <gtest/gtest.h>

#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "search_test_support.h"
#include "support/likelihood_startup_records.h"
#include "support/parsimony_fixture.h"

namespace {

class TestStateResetTest : public testing_support::ParsimonyFixture {
 protected:
  // The end of one test and the start of the next, with the binary's reset between them.
  void nextTest() {
    TearDown();
    testing_support::resetSearchTestState();
    SetUp();
  }
  testing_support::CapturedOutput output;
};

// One test analyses DNA under likelihood and leaves the named models in place (as a test that
// found them made does); the next analyses standard data under likelihood. The default model
// built for the DNA kept its four states: no site of the 0/1 data fitted it ("No included
// sites are compatible with the current likelihood or distance settings.").
TEST_F(TestStateResetTest, TheNextTestsDataGetAModelOfTheirOwnStates) {
  testing_support::LikelihoodStartupRecords likelihood;
  ASSERT_TRUE(likelihood.make());
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "set criterion=likelihood;"), 0);
  ASSERT_EQ(prepareAnalysis(kLikelihoodCriterion, 0, false), 0) << testing_support::captured().lastMessage;
  testing_support::runCommands("", "set criterion=parsimony;");

  nextTest();
  ASSERT_TRUE(likelihood.make());
  ASSERT_EQ(testing_support::runCommands("", testing_support::kThreeCollapsedOptima), 0);
  ASSERT_EQ(testing_support::runCommands("", "set criterion=likelihood;"), 0);
  EXPECT_EQ(prepareAnalysis(kLikelihoodCriterion, 0, false), 0) << testing_support::captured().lastMessage;
  testing_support::runCommands("", "set criterion=parsimony;");
  likelihood.release();
}

} // namespace
