// The data-set code alone: the hooks toward the analyses keep their stand-alone defaults,
// and a hook installed in their place is called where the data change.
#include "data/analysis_hooks.h"

#include <gtest/gtest.h>

#include <vector>

#include "data/data_set.h"
#include "data/services.h"
#include "lang/option_registry.h"

namespace {

class AnalysisHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAnalysisHooks(); }
  void TearDown() override { resetAnalysisHooks(); }
};

TEST_F(AnalysisHooksTest, AloneTheCriterionIsKeptHere) {
  EXPECT_EQ(currentCriterion(), 0);
  analysisHooks.setCriterion(2);
  EXPECT_EQ(currentCriterion(), 2);
  char text[32];
  EXPECT_STREQ(analysisHooks.describeCriterion(text, sizeof text), "distance");
  resetAnalysisHooks();
  EXPECT_EQ(currentCriterion(), 0);
  EXPECT_EQ(analysisHooks.treeCount(nullptr), 0u);
  EXPECT_EQ(analysisHooks.parsimonyStateCounts(nullptr), nullptr);
}

int scoreChanges = 0;
int estimateChanges = 0;

TEST_F(AnalysisHooksTest, TreeScoreHookForgetsScoresThenEstimatesOnlyOnAChange) {
  scoreChanges = estimateChanges = 0;
  analysisHooks.treeScoreChanged = [] { scoreChanges++; };
  analysisHooks.likelihoodEstimatesChanged = [] { estimateChanges += scoreChanges; };
  int32_t value = 1;
  OptionDescriptor option{};
  option.variable = &value;
  option.saved.integer = 1;
  option.kindFlags = Integer;
  invalidateTreeScoresOnChange(&option);
  EXPECT_EQ(scoreChanges, 0);
  value = 2;
  invalidateTreeScoresOnChange(&option);
  EXPECT_EQ(scoreChanges, 1);
  EXPECT_EQ(estimateChanges, 1);  // after the score was forgotten
}

std::vector<const DataSet *> releasedTrees, releasedPackedData;

// A record freed by either path takes what the analyses hung on it along.
TEST_F(AnalysisHooksTest, FreedRecordReleasesItsTreesAndPackedData) {
  releasedTrees.clear();
  releasedPackedData.clear();
  analysisHooks.releaseTrees = [](DataSet *ds) { releasedTrees.push_back(ds); };
  analysisHooks.releaseParsimonyData = [](DataSet *ds) { releasedPackedData.push_back(ds); };
  DataSet *a = newDataSet(), *b = newDataSet();
  freeMatrixStorage(a, false);
  EXPECT_TRUE(releasedTrees.empty()) << "the record stays";
  freeMatrixStorage(a, true);
  freeDataSetRecord(b);
  EXPECT_EQ(releasedTrees, (std::vector<const DataSet *>{a, b}));
  EXPECT_EQ(releasedPackedData, (std::vector<const DataSet *>{a, b}));
}

} // namespace
