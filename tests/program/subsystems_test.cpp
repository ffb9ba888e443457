// The assembly of the subsystems: every command's option set is found in the catalogue, the
// lower layers ask the search layer's criterion, and assembling again registers nothing twice.
#include "program/subsystems.h"

#include <gtest/gtest.h>

#include "data/analysis_services.h"
#include "data/data_events.h"
#include "lang/command_table.h"
#include "lang/option_catalogue.h"
#include "program/command_loop.h"
#include "program/command_table_data.h"
#include "likelihood/likelihood_options.h"
#include "search/criterion.h"
#include "search/search_options.h"
#include "trees/tree_criterion.h"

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

TEST(Subsystems, TheCriterionTheLowerLayersAskIsTheSearchSetting) {
  int32_t saved = searchOptions.criterion;
  searchOptions.criterion = 2;
  EXPECT_EQ(currentCriterion(), 2);
  analysisServices().switchCriterion(1);
  EXPECT_EQ(searchOptions.criterion, 1);
  EXPECT_EQ(analysisServices().describeCriterion(), "likelihood");
  EXPECT_EQ(&analysisServices(), &treeCriterion()) << "the data-set code and the trees ask the same criterion";
  searchOptions.criterion = saved;
}

// A criterion the data switch to brings its own comparison of scores: within the likelihood
// tolerance two scores are equal, under parsimony they are not.
TEST(Subsystems, ACriterionTheDataSwitchToComparesByItsOwnRule) {
  likelihoodOptions.precision = 1;  // single: the tolerance is spToler
  likelihoodOptions.spToler = 1e-7;
  setCriterion(kLikelihoodCriterion, true);
  EXPECT_EQ(compareScores(1000.00005, 1000), 0);
  analysisServices().switchCriterion(kParsimonyCriterion);
  EXPECT_EQ(compareScores(1000.00005, 1000), 1);
  setCriterion(kParsimonyCriterion, true);
}

TEST(Subsystems, AssemblingTwiceChangesNothing) {
  const TreeCriterion *criterion = &treeCriterion();
  const size_t releasing = dataEvents().dataSetReleasing.size();
  const size_t preparing = dataEvents().analysisPreparing.size();
  assembleSubsystems();
  EXPECT_EQ(&treeCriterion(), criterion);
  EXPECT_EQ(dataEvents().dataSetReleasing.size(), releasing);
  EXPECT_EQ(dataEvents().analysisPreparing.size(), preparing);
  EXPECT_EQ(optionCatalogueOrder().size(), std::size_t{133});
}

} // namespace
