// The assembly of the subsystems: every command's option set is found in the catalogue,
// and the hooks through which the data-set code reaches the analyses act on them.
#include "program/subsystems.h"

#include <gtest/gtest.h>

#include "data/analysis_hooks.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "distance/distance_options.h"
#include "lang/command_table.h"
#include "lang/option_catalogue.h"
#include "program/command_loop.h"
#include "program/command_table_data.h"
#include "likelihood/likelihood_options.h"
#include "search/criterion.h"
#include "search/search_options.h"

namespace {

TEST(Subsystems, EveryCommandFindsItsOptionSet) {
  const CommandRecord *rows = getBuiltInCommandRows();
  for (uint32_t i = 0; i < getBuiltInCommandCount(); i++) {
    // The python command's set has no rows: its options are not built yet.
    if (rows[i].optionSet == kNoOptionSet || rows[i].optionSet == kPythonOptions) continue;
    EXPECT_NE(findOptionSetBlock(rows[i].optionSet), nullptr) << rows[i].name;
  }
  for (int id : optionCatalogueOrder()) EXPECT_NE(findOptionSetBlock(id), nullptr) << id;
}

TEST(Subsystems, CriterionHooksReachTheSearchSettings) {
  int32_t saved = searchOptions.criterion;
  searchOptions.criterion = 2;
  EXPECT_EQ(currentCriterion(), 2);
  analysisHooks.setCriterion(1);
  EXPECT_EQ(searchOptions.criterion, 1);
  char text[32];
  EXPECT_STREQ(analysisHooks.describeCriterion(text, sizeof text), "likelihood");
  searchOptions.criterion = saved;
}

// A criterion the data switch to brings its own comparison of scores: within the likelihood
// tolerance two scores are equal, under parsimony they are not.
TEST(Subsystems, ACriterionTheDataSwitchToComparesByItsOwnRule) {
  likelihoodOptions.precision = 1;  // single: the tolerance is spToler
  likelihoodOptions.spToler = 1e-7;
  setCriterion(kLikelihoodCriterion, true);
  EXPECT_EQ(compareScores(1000.00005, 1000), 0);
  analysisHooks.setCriterion(kParsimonyCriterion);
  EXPECT_EQ(compareScores(1000.00005, 1000), 1);
  setCriterion(kParsimonyCriterion, true);
}

TEST(Subsystems, UserDistancesSetTheDistanceSetting) {
  int32_t saved = distanceOptions.distance;
  distanceOptions.distance = 5;
  analysisHooks.userDistancesRead();
  EXPECT_EQ(distanceOptions.distance, 0);  // "user"
  distanceOptions.distance = saved;
}

TEST(Subsystems, InstalledCharactersAdjustTheDistanceSetting) {
  constexpr int32_t kUser = 0, kMean = 2, kP = 4, kJC = 5;
  int32_t saved = distanceOptions.distance;
  DataSet standard;
  standard.dataFlags = kDataCharacters;
  DataSet dna;
  dna.dataFlags = kDataCharacters | kDataNucleotide;
  // A sequence distance on characters that are not sequences becomes mean; on DNA it stays.
  distanceOptions.distance = kJC;
  analysisHooks.charactersInstalled(&standard);
  EXPECT_EQ(distanceOptions.distance, kMean);
  distanceOptions.distance = kJC;
  analysisHooks.charactersInstalled(&dna);
  EXPECT_EQ(distanceOptions.distance, kJC);
  // "user" without a user matrix falls back to P.
  ASSERT_EQ(userDistanceMatrix(), nullptr);
  distanceOptions.distance = kUser;
  analysisHooks.charactersInstalled(&dna);
  EXPECT_EQ(distanceOptions.distance, kP);
  distanceOptions.distance = saved;
}

TEST(Subsystems, AssemblingTwiceChangesNothing) {
  AnalysisHooks before = analysisHooks;
  assembleSubsystems();
  EXPECT_EQ(analysisHooks.criterion, before.criterion);
  EXPECT_EQ(analysisHooks.releaseDataSet, before.releaseDataSet);
  EXPECT_EQ(optionCatalogueOrder().size(), std::size_t{133});
}

} // namespace
