// The distance code's listeners to the data-set code's events: the distance setting follows
// the user matrix read and the characters installed, and the scoring state of the distance
// criterion is made when an analysis is prepared under it.
#include "distance/services.h"

#include <gtest/gtest.h>

#include "data/analysis_preparation.h"
#include "data/data_events.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "data/data_test_support.h"
#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"

namespace {

TEST(DistanceListenersTest, UserDistancesSetTheDistanceSetting) {
  int32_t saved = distanceOptions.distance;
  distanceOptions.distance = 5;
  dataEvents().userDistancesRead.announce();
  EXPECT_EQ(distanceOptions.distance, 0);  // "user"
  distanceOptions.distance = saved;
}

TEST(DistanceListenersTest, InstalledCharactersAdjustTheDistanceSetting) {
  constexpr int32_t kUser = 0, kMean = 2, kP = 4, kJC = 5;
  int32_t saved = distanceOptions.distance;
  DataSet standard;
  standard.dataFlags = kDataCharacters;
  DataSet dna;
  dna.dataFlags = kDataCharacters | kDataNucleotide;
  // A sequence distance on characters that are not sequences becomes mean; on DNA it stays.
  distanceOptions.distance = kJC;
  dataEvents().charactersInstalled.announce(&standard);
  EXPECT_EQ(distanceOptions.distance, kMean);
  distanceOptions.distance = kJC;
  dataEvents().charactersInstalled.announce(&dna);
  EXPECT_EQ(distanceOptions.distance, kJC);
  // "user" without a user matrix falls back to P.
  ASSERT_EQ(userDistanceMatrix(), nullptr);
  distanceOptions.distance = kUser;
  dataEvents().charactersInstalled.announce(&dna);
  EXPECT_EQ(distanceOptions.distance, kP);
  distanceOptions.distance = saved;
}

// Three taxa with distances alone, and the user's matrix of them (0.1, 0.2, 0.3); no scoring
// state yet.
bool setThreeTaxonUserMatrix(testing_support::ActiveDataSet &data) {
  data->dataFlags = kDataTaxa | kDataDistances;
  DistanceMatrix *user = ensureDistanceMatrix(&userDistanceMatrix(), 3);
  if (user == nullptr) return false;
  user->at(1, 0) = 0.1;
  user->at(2, 0) = 0.2;
  user->at(2, 1) = 0.3;
  freeDistanceScoring();
  return true;
}

// The scoring state is made under the distance criterion only, not for set-up alone nor when
// the caller makes its own; a failure (distances that do not fit the taxa) fails the
// preparation.
TEST(DistanceListenersTest, ScoringIsPreparedUnderTheDistanceCriterionOnly) {
  testing_support::CapturedOutput output;
  testing_support::ActiveDataSet data({"a", "b", "c"}, 0);
  ASSERT_TRUE(setThreeTaxonUserMatrix(data));
  EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(prepareAnalysis(2, 0, true), 0);
  EXPECT_EQ(prepareAnalysis(2, kPrepareNoDistanceScoring, false), 0);
  EXPECT_EQ(currentDistanceScoring(), nullptr);
  EXPECT_EQ(prepareAnalysis(2, 0, false), 0);
  EXPECT_NE(currentDistanceScoring(), nullptr);
  EXPECT_TRUE(testing_support::captured().errors.empty());
  ASSERT_NE(ensureDistanceMatrix(&userDistanceMatrix(), 4), nullptr);
  EXPECT_EQ(prepareAnalysis(2, 0, false), 1);
  freeDistanceMatrices(true);
}

// A preparation that fails leaves the state in use while it still belongs to the data and the
// distance settings as they are, and releases it when they have changed since.
TEST(DistanceListenersTest, AFailedPreparationKeepsTheStateThatStillApplies) {
  testing_support::CapturedOutput output;
  testing_support::ActiveDataSet data({"a", "b", "c"}, 0);
  ASSERT_TRUE(setThreeTaxonUserMatrix(data));
  ASSERT_EQ(prepareDistanceScoring(data.get(), true), 0);
  const DistanceScoring *prepared = currentDistanceScoring();
  ASSERT_NE(prepared, nullptr);
  // A matrix that no longer fits the taxa: the new state cannot be made.
  ASSERT_NE(ensureDistanceMatrix(&userDistanceMatrix(), 4), nullptr);
  EXPECT_EQ(prepareDistanceScoring(data.get(), true), 1);
  EXPECT_EQ(currentDistanceScoring(), prepared);
  EXPECT_DOUBLE_EQ(currentDistanceScoring()->matrix.at(2, 1), 0.3);
  // Settings changed since the state was made: it no longer applies.
  const int32_t savedObjective = distanceOptions.objective;
  distanceOptions.objective = savedObjective == 0 ? 1 : 0;
  EXPECT_EQ(prepareDistanceScoring(data.get(), true), 1);
  EXPECT_EQ(currentDistanceScoring(), nullptr);
  distanceOptions.objective = savedObjective;
  freeDistanceMatrices(true);
}

} // namespace
