// The assembly of the subsystems: every command's option set is found in the catalogue, the
// lower layers ask the search layer's criterion, and assembling again registers nothing twice.
#include "program/subsystems.h"

#include <gtest/gtest.h>

#include <utility>

#include "data/analysis_services.h"
#include "data/data_events.h"
#include "lang/command_table.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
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

// The entries of every set with its includes expanded (options, nameless entries and headings):
// a lost or doubled registration changes what a command accepts, lists, resets and restores.
// checkVersion (115) also takes the server's address, beginSim (147) the two rates of the
// discrete two-state process.
TEST(Subsystems, EveryOptionSetHoldsItsEntries) {
  const std::pair<int, uint32_t> sets[] = {
      {5, 2}, {6, 1}, {7, 4}, {8, 3}, {9, 1}, {10, 2}, {11, 4}, {12, 2}, {13, 4}, {14, 2}, {15, 4},
      {16, 3}, {17, 6}, {18, 1}, {19, 1}, {20, 1}, {21, 5}, {22, 10}, {23, 2}, {24, 68}, {25, 2},
      {26, 11}, {27, 4}, {28, 1}, {29, 3}, {30, 2}, {31, 6}, {32, 6}, {33, 4}, {34, 3}, {35, 2},
      {36, 1}, {37, 5}, {38, 1}, {39, 2}, {40, 4}, {41, 5}, {42, 4}, {43, 3}, {44, 1}, {45, 2},
      {46, 9}, {47, 3}, {48, 1}, {49, 5}, {50, 22}, {51, 19}, {52, 37}, {53, 16}, {54, 4}, {55, 3},
      {56, 20}, {57, 19}, {58, 23}, {59, 4}, {60, 43}, {61, 45}, {62, 43}, {63, 2}, {64, 10},
      {65, 14}, {66, 13}, {67, 13}, {68, 4}, {69, 5}, {70, 12}, {71, 3}, {72, 4}, {73, 17}, {74, 6},
      {75, 2}, {76, 14}, {77, 9}, {78, 33}, {79, 3}, {80, 2}, {81, 23}, {82, 6}, {83, 13}, {84, 36},
      {85, 118}, {86, 27}, {87, 144}, {88, 2}, {89, 116}, {90, 33}, {91, 47}, {92, 2}, {93, 8},
      {94, 10}, {95, 14}, {96, 17}, {97, 4}, {98, 1}, {99, 8}, {101, 1}, {107, 2}, {108, 10},
      {109, 1}, {110, 2}, {111, 4}, {112, 3}, {113, 4}, {114, 15}, {115, 2}, {116, 3}, {118, 39},
      {119, 7}, {120, 34}, {121, 12}, {122, 1}, {123, 1}, {124, 16}, {125, 3}, {126, 13}, {127, 57},
      {128, 7}, {129, 5}, {130, 2}, {131, 19}, {132, 6}, {133, 5}, {136, 2}, {137, 14}, {145, 17},
      {146, 7}, {147, 8}, {148, 7}, {149, 2}, {150, 5}, {152, 0}, {156, 2}, {162, 4}, {163, 3},
  };
  for (const auto &[set, entries] : sets) {
    OptionListHolder holder(newOptionList(set));
    if (entries == 0) continue;  // a set without registrations makes no list
    ASSERT_NE(holder.list, nullptr) << set;
    EXPECT_EQ(holder.list->count, entries) << "option set " << set;
  }
}

} // namespace
