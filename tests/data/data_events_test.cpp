// The data-set code alone: the stand-alone answers of the analysis services, and the events it
// announces where the data change, heard by listeners registered in their place.
#include "data/data_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/analysis_services.h"
#include "data/data_set.h"
#include "data/services.h"
#include "lang/option_registry.h"

namespace {

TEST(AnalysisServicesTest, AloneTheCriterionIsKeptHere) {
  setAnalysisServices(nullptr);
  EXPECT_EQ(currentCriterion(), 0);
  analysisServices().switchCriterion(2);
  EXPECT_EQ(currentCriterion(), 2);
  EXPECT_EQ(analysisServices().describeCriterion(), "distance");
  setAnalysisServices(nullptr);
  EXPECT_EQ(currentCriterion(), 0);
  EXPECT_EQ(analysisServices().treeCount(nullptr), 0u);
  EXPECT_EQ(analysisServices().stateCounts(nullptr), nullptr);
  EXPECT_FALSE(analysisServices().countsSteps());
}

// Services installed in place of the stand-alone ones answer until they are taken away.
TEST(AnalysisServicesTest, InstalledServicesAnswerInstead) {
  struct Distance : AnalysisServices {
    int criterion() const override { return 2; }
  } installed;
  setAnalysisServices(&installed);
  EXPECT_EQ(currentCriterion(), 2);
  setAnalysisServices(nullptr);
  EXPECT_EQ(currentCriterion(), 0);
}

TEST(DataEventsTest, ChangedOptionOutdatesScoresThenEstimatesOnlyOnAChange) {
  std::vector<std::string> heard;
  ScopedListener<void()> scores(dataEvents().treeScoresInvalid, [&] { heard.push_back("scores"); });
  ScopedListener<void()> estimates(dataEvents().estimatesInvalid, [&] { heard.push_back("estimates"); });
  int32_t value = 1;
  OptionDescriptor option{};
  option.variable = &value;
  option.saved.integer = 1;
  option.kindFlags = Integer;
  invalidateTreeScoresOnChange(&option);
  EXPECT_TRUE(heard.empty());
  value = 2;
  invalidateTreeScoresOnChange(&option);
  EXPECT_EQ(heard, (std::vector<std::string>{"scores", "estimates"}));
}

// A record freed by either path takes what the analyses hung on it along.
TEST(DataEventsTest, FreedRecordIsAnnouncedByEitherPath) {
  std::vector<const DataSet *> freed;
  ScopedListener<void(DataSet *)> listener(dataEvents().recordFreeing, [&](DataSet *ds) { freed.push_back(ds); });
  DataSet *a = newDataSet(), *b = newDataSet();
  freeMatrixStorage(a, false);
  EXPECT_TRUE(freed.empty()) << "the record stays";
  freeMatrixStorage(a, true);
  freeDataSetRecord(b);
  EXPECT_EQ(freed, (std::vector<const DataSet *>{a, b}));
}

// The release of a data set: the analyses hear of it while the matrix is still there, then
// of the taxa about to go while they still are, and of the record once it went.
TEST(DataEventsTest, ReleaseAnnouncesEachStepWhileItsDataStillExist) {
  std::vector<std::string> heard;
  DataEvents &events = dataEvents();
  ScopedListener<void(DataSet *, bool)> releasing(events.dataSetReleasing, [&](DataSet *ds, bool freeRecord) {
    heard.push_back(std::string("data set") + (freeRecord ? " with record" : "") +
                    (ds->taxonCount == 2 ? ", taxa there" : ""));
  });
  ScopedListener<void(DataSet *)> taxa(events.taxaReleasing, [&](DataSet *ds) {
    heard.push_back(ds->taxonCount == 2 ? "taxa, still there" : "taxa, gone");
  });
  ScopedListener<void(DataSet *)> record(events.recordFreeing, [&](DataSet *) { heard.push_back("record"); });
  ScopedListener<void()> freed(events.dataSetFreed, [&] { heard.push_back("freed"); });

  DataSet *kept = newDataSet();
  kept->taxonCount = 2;
  releaseDataSet(kept, false);
  EXPECT_EQ(heard, (std::vector<std::string>{"data set, taxa there", "taxa, still there"}));
  EXPECT_EQ(kept->taxonCount, 0u);
  heard.clear();
  kept->taxonCount = 2;
  DataSet *saved = setActiveDataSet(kept);
  releaseDataSet(kept, true);
  EXPECT_EQ(heard, (std::vector<std::string>{"data set with record, taxa there", "taxa, still there", "record",
                                             "freed"}));
  EXPECT_EQ(getActiveDataSet(), nullptr) << "the active record went";
  setActiveDataSet(saved);
}

} // namespace
