// Analysis preparation: set-up on a distance-only data set, what the analyses hear of it and
// the data-changed level, the state-symbol decoders, the status timer and the remembered file
// names.
#include "data/analysis_preparation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/run_state.h"
#include "data/analysis_services.h"
#include "data/data_events.h"
#include "data_test_support.h"

using namespace testing_support;

namespace {

TEST(PrepareAnalysisTest, DistanceOnlySetUpRebuildsTheActiveTaxa) {
  CapturedOutput output;
  ActiveDataSet data({"a", "b", "c", "d"}, 0);
  data->dataFlags = 0x1 | 0x4;
  addSetMember(data->taxa->deletedTaxa, 1);
  data->taxa->taxaChanged = 1;
  EXPECT_EQ(prepareAnalysis(kCurrentCriterion, 0, true), 0);
  EXPECT_EQ(data->activeTaxonCount, 3u);
  EXPECT_EQ(data->taxa->activeToTaxon[1], 2u);
  EXPECT_EQ(data->taxa->taxaChanged, 0);
  EXPECT_TRUE(captured().errors.empty());
}

TEST(PrepareAnalysisTest, AnInterruptPendingInsideACommandOutlivesThePreparation) {
  CapturedOutput output;
  ActiveDataSet data({"a", "b", "c", "d"}, 0);
  data->dataFlags = 0x1 | 0x4;
  enterOrLeaveInterruptScope(1);  // the command's own scope
  setInterruptPending(1);         // arrives before the preparation (between two replicates)
  prepareAnalysis(kCurrentCriterion, 0, true);
  EXPECT_NE(isInterruptPending(), 0);  // the work after it still sees the interrupt
  EXPECT_NE(enterOrLeaveInterruptScope(0), 0);
}

// The analyses hear of the preparation with the criterion resolved and the caller's flags:
// first each packs its data, then the criterion makes its scoring state. The first failure
// fails the preparation and the rest are not asked.
TEST(PrepareAnalysisTest, AnalysesHearTheResolvedRequestUntilOneFails) {
  CapturedOutput output;
  setAnalysisServices(nullptr);
  struct Heard {
    std::vector<std::string> steps;
    AnalysisRequest request{};
    int packing = 0, scoring = 0;
  } heard;
  DataEvents &events = dataEvents();
  ScopedListener<int(const AnalysisRequest &)> pack(events.analysisPreparing, [&](const AnalysisRequest &r) {
    heard.steps.push_back("pack");
    heard.request = r;
    return heard.packing;
  });
  ScopedListener<int(const AnalysisRequest &)> score(events.scoringPreparing, [&](const AnalysisRequest &) {
    heard.steps.push_back("score");
    return heard.scoring;
  });
  ActiveDataSet data({"a", "b", "c"}, 2);
  data->dataFlagsValid = 1;  // no matrix: the data flags stand as they are
  analysisServices().switchCriterion(2);
  EXPECT_EQ(prepareAnalysis(kCurrentCriterion, kPrepareNoDistanceScoring, true), 0);
  EXPECT_EQ(heard.steps, (std::vector<std::string>{"pack", "score"}));
  EXPECT_EQ(heard.request.dataSet, data.get());
  EXPECT_EQ(heard.request.criterion, 2);
  EXPECT_EQ(heard.request.flags, kPrepareNoDistanceScoring);
  EXPECT_TRUE(heard.request.setupOnly);
  heard.steps.clear();
  heard.scoring = 2;
  EXPECT_EQ(prepareAnalysis(0, 0, false), 1) << "a failure that is no interruption is an error";
  EXPECT_EQ(heard.request.criterion, 0);
  heard.steps.clear();
  heard.packing = 1;
  EXPECT_EQ(prepareAnalysis(0, 0, false), 1);
  EXPECT_EQ(heard.steps, (std::vector<std::string>{"pack"}));
  setAnalysisServices(nullptr);
}

TEST(DataChangedLevelTest, ChangesRaiseItAndPreparationOnlyLowersIt) {
  ActiveDataSet data({"a", "b"}, 1);
  raiseDataChangedLevel(3);
  EXPECT_EQ(getDataChangedLevel(), 3u);
  data->dataFlagsValid = 1;
  lowerDataChangedLevel(1);
  lowerDataChangedLevel(2);  // never raises
  EXPECT_EQ(getDataChangedLevel(), 1u);
  raiseDataChangedLevel(1);
  EXPECT_EQ(data->dataFlagsValid, 1);  // a weight change leaves the data flags
  lowerDataChangedLevel(0);
  raiseDataChangedLevel(3);
  EXPECT_EQ(getDataChangedLevel(), 3u);
  EXPECT_EQ(data->dataFlagsValid, 0);  // everything derived from the data is stale
}

TEST(DecoderTest, NucleotideAndRYStates) {
  ActiveDataSet data({"a"}, 0);
  std::strcpy(data->symbols, "ACGTRY");
  const int expectedNucleotide[] = {0, 1, 2, 3, kNoModelState, kNoModelState};
  const int expectedRY[] = {0, 1, 0, 1, 0, 1};
  for (int s = 0; s < 6; s++) {
    EXPECT_EQ(decodeNucleotideState("ACGT", s, data.get()), expectedNucleotide[s]) << s;
    EXPECT_EQ(decodeRYState("RY", s, data.get()), expectedRY[s]) << s;
  }
  // User symbols first: X is state 0, so A is state 1 of the data but 0 of the model.
  std::strcpy(data->symbols, "XACGU");
  EXPECT_EQ(decodeNucleotideState("ACGT", 1, data.get()), 0);
  EXPECT_EQ(decodeNucleotideState("ACGT", 4, data.get()), 3);
  EXPECT_EQ(decodeNucleotideState("ACGT", 0, data.get()), kNoModelState);
}

TEST(DecoderTest, ProteinAndGeneralStatesBySymbol) {
  ActiveDataSet data({"a"}, 0);
  std::strcpy(data->symbols, "arnd");
  EXPECT_EQ(decodeProteinState("ARNDC", 2, data.get()), 2);
  EXPECT_EQ(decodeProteinState("NDAR", 0, data.get()), 2);
  std::strcpy(data->symbols, "012a");
  EXPECT_EQ(decodeGeneralState("0123", 1, data.get()), 1);
  EXPECT_EQ(decodeGeneralState("A012", 3, data.get()), 0);
  data->respectCase = 1;
  EXPECT_EQ(decodeGeneralState("A012", 3, data.get()), kNoModelState);
}

TEST(StatusTimerTest, StoppingClearsTheFlagAndStartsNone) {
  startStatusTimer(60);
  startStatusTimer(0);
  EXPECT_FALSE(isStatusDue());
}

TEST(FileNameTest, DefaultOnlyWhenNoneWasGiven) {
  char name[64] = "";
  EXPECT_FALSE(applyDefaultFileName(name, "vokr.tre", sizeof name));
  EXPECT_STREQ(name, "vokr.tre");
  EXPECT_TRUE(applyDefaultFileName(name, "other.tre", sizeof name));
  EXPECT_STREQ(name, "vokr.tre");
  std::strcpy(getRememberedTreeFileName(), "x.tre");
  clearOutputFileNames();
  EXPECT_STREQ(getRememberedTreeFileName(), "");
}

// The names remembered for the data set go together: the tree-file name the tree commands
// share and every registered file option.
TEST(FileNameTest, OtherDataForgetTheNamesChosenForTheOutput) {
  // Registered for good: the buffers outlive the test, as the commands' buffers do.
  static char given[4096], made[4096];
  static char *givenPath = given, *madePath = made, *unmadePath = nullptr;
  std::strcpy(given, "chosen.phy");
  std::strcpy(made, "data.txt");
  registerDataOutputFileName(&givenPath);
  registerDataOutputFileName(&madePath);
  registerDataOutputFileName(&unmadePath);
  setTreeFileName("chosen.tre");
  clearOutputFileNames();
  EXPECT_STREQ(getTreeFileName(), "");
  EXPECT_EQ(getRememberedTreeFileName(), getTreeFileName());
  EXPECT_STREQ(given, "");
  EXPECT_STREQ(made, "");
  EXPECT_EQ(unmadePath, nullptr);
  // A name given after that is kept until the next clearing.
  std::strcpy(given, "again.phy");
  resetPreparationRecord();
  EXPECT_STREQ(given, "");
}

} // namespace
