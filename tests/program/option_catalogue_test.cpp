// Tests of the option catalogue: the sizes and order of the option sets, includes
// expanded in place, factory defaults and the reset, and the lookups by variable.
#include "lang/option_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/files.h"
#include "core/log_file.h"
#include "core/random_generators.h"
#include "data/data_options.h"
#include "distance/distance_options.h"
#include "likelihood/likelihood_options.h"
#include "lang/interp_options.h"
#include "parsimony/parsimony_options.h"
#include "program/command_table_data.h"
#include "search/search_options.h"
#include "trees/tree_options.h"
#include "lang/command_table.h"
#include "lang/option_parser.h"
#include "support/interp_test_support.h"

using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

std::vector<std::string> namesOf(int set) {
  OptionListHolder holder(newOptionList(set));
  std::vector<std::string> names;
  for (const auto &d : holder.list->descriptors) names.push_back(d.name ? d.name : "");
  return names;
}

TEST(OptionCatalogue, SetsHoldTheirEntriesWithIncludesExpanded) {
  // Expanded entry counts of the sets of the interpreter, data-set and set-command tables.
  const std::map<int, size_t> sizes = {
      {8, 3},   {9, 1},   {10, 2},  {11, 4},   {12, 2},   {13, 4},   {14, 2},   {16, 3},
      {17, 6},  {18, 1},  {19, 1},  {20, 1},   {21, 5},   {22, 10},  {23, 2},   {24, 68},
      {25, 2},  {26, 11}, {27, 4},  {28, 1},   {29, 3},   {30, 2},   {31, 6},   {32, 6},
      {33, 4},  {34, 3},  {35, 2},  {36, 1},   {38, 1},   {39, 2},   {40, 4},   {41, 5},
      {42, 4},  {43, 3},  {44, 1},  {45, 2},   {92, 2},   {94, 10},  {95, 14},  {98, 1},
      {101, 1}, {108, 10}, {109, 1}, {110, 2}, {111, 4},  {112, 3},  {115, 2},  {125, 3},
      {136, 2}, {162, 4},
      // Tree commands.
      {46, 9},  {66, 13}, {67, 13}, {68, 4},  {69, 5},  {70, 12}, {71, 3},  {72, 4},
      {73, 17}, {74, 6},  {75, 2},  {76, 14}, {77, 9},  {81, 23}, {96, 17}, {107, 2},
      {116, 3}, {163, 3},
      // Parsimony, searches and resampling.
      {5, 2},   {6, 1},   {7, 4},   {15, 4},  {37, 5},  {47, 3},  {48, 1},  {49, 5},
      {50, 22}, {51, 19}, {52, 37}, {53, 16}, {54, 4},  {55, 3},  {56, 20}, {57, 19},
      {58, 23}, {59, 4},  {64, 10}, {78, 33}, {79, 3},  {80, 2},  {82, 6},  {83, 13},
      {84, 36}, {99, 8},  {156, 2},
      // Distances.
      {90, 33}, {91, 47}, {60, 43}, {61, 45}, {62, 43}, {63, 2},  {93, 8},  {132, 6},
      {133, 5},
      // Likelihood.
      {97, 4},  {85, 118}, {86, 27}, {87, 144}, {88, 2}, {89, 116}, {113, 4}, {114, 15},
      {137, 14}, {121, 12},
      // Quartets, species trees and simulation.
      {65, 14}, {118, 39}, {119, 7}, {120, 34}, {122, 1}, {123, 1}, {124, 16}, {130, 2},
      {145, 17}, {146, 7}, {147, 6}, {148, 7}, {149, 2}, {150, 5},
      // Outside programs.
      {126, 13}, {127, 57}, {128, 7}, {129, 5}, {131, 19}};
  for (const auto &[set, size] : sizes) EXPECT_EQ(namesOf(set).size(), size) << "set " << set;
}

TEST(OptionCatalogue, SetCommandListsSixtyEightEntriesInOrder) {
  OptionListHolder holder(newOptionList(24));
  const auto &entries = holder.list->descriptors;
  ASSERT_EQ(entries.size(), 68u);
  int headings = 0, hidden = 0;
  for (const auto &d : entries) {
    headings += d.isHeading();
    hidden += !d.isHeading() && d.has(Hidden);
  }
  EXPECT_EQ(headings, 7);
  EXPECT_EQ(hidden, 13);
  const std::vector<std::string> start = {
      "Optimality criterion, general search settings, etc.:", "criterion", "maxtrees",
      "increase", "autoInc", "initSeeds", "constraints", "statusWin", "dStatus", "autoClose",
      "notifyBeep", "Options for Nexus file input/output:", "allDigLab"};
  auto names = namesOf(24);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 13), start);
  const std::vector<std::string> end = {"opt", "includeAnc", "ancStates", "stepMatrix", "ignore",
                                        "allowEnd", "visNotif", "checkEvts", "background"};
  EXPECT_EQ(std::vector<std::string>(names.end() - 9, names.end()), end);
  EXPECT_EQ(names[42], "semiGraph");
  EXPECT_EQ(names[43], "tOrder");
  EXPECT_EQ(names[44], "tcompress");
}

TEST(OptionCatalogue, ListOfAllSetsRegistersEachBlockOnce) {
  OptionListHolder all(newOptionList(0));
  size_t own = 0;
  for (int id : optionCatalogueOrder())
    if (const OptionSetBlock *block = findOptionSetBlock(id))
      for (const OptionRow &row : block->rows) own += row.type != OptionRowType::Include;
  EXPECT_EQ(all.list->descriptors.size(), own);
}

TEST(OptionCatalogue, ListOfAllSetsHoldsEveryRegistration) {
  OptionListHolder all(newOptionList(0));
  size_t headings = 0, nameless = 0;
  std::set<std::string> names;
  for (const auto &d : all.list->descriptors) {
    if (d.isHeading()) {
      headings++;
    } else if (d.name == nullptr) {
      nameless++;
    } else {
      names.insert(d.name);
    }
  }
  // One of them is checkVersion's `server`, the address of the update server.
  EXPECT_EQ(all.list->descriptors.size(), 948u);
  EXPECT_EQ(headings, 26u);
  EXPECT_EQ(nameless, 3u);
  // Distinct option names, compared as written.
  EXPECT_EQ(names.size(), 666u);
}

TEST(OptionCatalogue, SharedVariablesCarryOneFactoryDefault) {
  OptionListHolder all(newOptionList(0));
  std::map<const void *, const OptionDescriptor *> first;
  for (const auto &d : all.list->descriptors) {
    if (!d.has(HasFactoryDefault) || d.variable == nullptr) continue;
    auto [it, inserted] = first.emplace(d.variable, &d);
    if (inserted) continue;
    const OptionDescriptor *other = it->second;
    if (d.kind() == String || d.kind() == FileName)
      EXPECT_EQ(d.factoryText, other->factoryText) << d.name;
    else
      EXPECT_EQ(std::memcmp(d.factory.bytes, other->factory.bytes, d.valueSize), 0) << d.name;
  }
}

TEST(OptionCatalogue, ResetGivesEveryOptionItsFactoryDefault) {
  CapturedOutput output;
  treeOptions.maxtrees = 7;
  searchOptions.criterion = 2;
  dataOptions.importGapSymbol = 'x';
  std::strcpy(dataOptions.defType, "ord");
  dataOptions.mergeSeed[0] = 99;
  rngSetting = 0;
  dataOptions.simThreshold = 0.5;
  dataOptions.ntax = 12;  // no factory default: kept
  ASSERT_EQ(resetOptionSet(0, true), 0);
  EXPECT_EQ(treeOptions.maxtrees, 100);
  EXPECT_EQ(searchOptions.criterion, 0);
  EXPECT_EQ(dataOptions.importGapSymbol, '-');
  EXPECT_STREQ(dataOptions.defType, "unord");
  EXPECT_EQ(dataOptions.mergeSeed[0], 0u);
  EXPECT_EQ(rngSetting, 1);
  EXPECT_EQ(dataOptions.simThreshold, 1.0);
  EXPECT_EQ(dataOptions.ntax, 12);
  EXPECT_EQ(parsimonyOptions.stepMatrix, 2);
  EXPECT_EQ(dataOptions.missDataThreshold, 90.0);
  EXPECT_EQ(dataOptions.minKeep, 3);
}

TEST(OptionCatalogue, CompanionsOfDsetAndLsetAreSeparateVariables) {
  CapturedOutput output;
  ASSERT_EQ(resetOptionSet(0, true), 0);
  // The same names carry different defaults in dset (one class) and lset (six classes).
  EXPECT_EQ(distanceOptions.cAG, 0);
  EXPECT_EQ(likelihoodOptions.cAG, 1);
  EXPECT_EQ(likelihoodOptions.cGT, 5);
  EXPECT_EQ(likelihoodOptions.ncat, 4);
  EXPECT_EQ(likelihoodOptions.userTratio, 2.0);
  EXPECT_EQ(likelihoodOptions.NST, 1);  // "2"
  EXPECT_EQ(likelihoodOptions.clRescale, 1e-20);
  EXPECT_EQ(likelihoodOptions.bfgsM, -1);
  EXPECT_STREQ(likelihoodOptions.model, "none");
  // clearTrees' noWarn and lset's mkCondVar are separate settings.
  EXPECT_NE(static_cast<const void *>(&treeOptions.clearTreesNoWarn),
            static_cast<const void *>(&likelihoodOptions.mkCondVar));
}

TEST(OptionCatalogue, LookupsByVariable) {
  EXPECT_STREQ(getOptionNameForVariable(0, &treeOptions.maxtrees), "maxtrees");
  EXPECT_STREQ(getOptionNameForVariable(24, &flushLogOption), "flushLog");
  EXPECT_STREQ(getOptionNameForVariable(32, &flushLogOption), "flushLog");
  EXPECT_STREQ(getOptionNameForVariable(26, &treeOptions.maxtrees), "unknown");
  EXPECT_STREQ(getOptionValueNameForVariable(24, &searchOptions.criterion, 2), "distance");
  EXPECT_STREQ(getOptionValueNameForVariable(24, &searchOptions.criterion, 3), "unknown");
  EXPECT_STREQ(getOptionValueNameForVariable(24, &searchOptions.criterion, -1), "unknown");
  // A hidden alias is found at its position, shown without its code.
  EXPECT_STREQ(getOptionValueNameForVariable(26, &dataOptions.dataType, 5), "distance");
}

TEST(OptionCatalogue, SettingsOfTheCoreLiveInTheCoreVariables) {
  // One variable per setting: what set changes is what the console writer and files read.
  EXPECT_STREQ(getOptionNameForVariable(24, &fLockOption), "fLock");
  EXPECT_STREQ(getOptionNameForVariable(24, &monitorOption), "monitor");
  EXPECT_STREQ(getOptionNameForVariable(24, &randExpSetting), "randExp");
  CapturedOutput output;
  MemoryInput input("fLock=no nomonitor;");
  ASSERT_EQ(parseOptionsToSemicolon(24), 0);
  EXPECT_FALSE(isFileLockingOn());
  EXPECT_EQ(getMonitorSetting(), 0);
  ASSERT_EQ(resetOptionSet(0, true), 0);
  EXPECT_TRUE(isFileLockingOn());
  EXPECT_EQ(getMonitorSetting(), 1);
  MemoryInput more("randExp=inv;");
  ASSERT_EQ(parseOptionsToSemicolon(24), 0);
  EXPECT_EQ(getRandExpSetting(), kRandExpInversion);
  ASSERT_EQ(resetOptionSet(0, true), 0);
  EXPECT_EQ(getRandExpSetting(), kRandExpZiggurat);
}

TEST(OptionCatalogue, AminoAcidMatrixPlaceholderNamesTheBuiltInMatrices) {
  OptionListHolder holder(newOptionList(85));
  std::string text;
  for (auto &d : holder.list->descriptors)
    if (d.name && std::strcmp(d.name, "aaRMatrix") == 0) optionTypeText(&d, text);
  EXPECT_EQ(text, "(<rAC>...<rYV>)|estimate|previous|JTT|JTTPAML|PAM|MTrev24|WAG|WAGstar|LG|oneST");
}

TEST(RealVector, FormatsValuesInParentheses) {
  double values[2] = {0.5, 12};
  char buffer[64];
  EXPECT_STREQ(formatRealVector(values, 2, buffer, sizeof buffer), "(0.5 12)");
}

} // namespace

namespace {

TEST(SettingsSummary, KeepsEachFinishedLineWithAMark) {
  // The console writer hands back the lines it finishes (off the screen here).
  int pageLength = getPageLength();
  int8_t monitor = monitorOption;
  setPageLength(24);
  monitorOption = 0;
  clearSettingsSummary();
  EXPECT_EQ(appendSettingsSummary("Optimality criterion = %s\n", "parsimony"), 33);
  appendSettingsSummary("  Character-status summary:\n");
  EXPECT_STREQ(getSettingsSummary(),
               ">Optimality criterion = parsimony\n>  Character-status summary:\n");
  clearSettingsSummary();
  EXPECT_STREQ(getSettingsSummary(), "");
  monitorOption = monitor;
  setPageLength(pageLength);
}

} // namespace

namespace {

// Every command that takes options answers '?' without data: its list can be built and
// its usage and options table printed.
TEST(CommandOptionHelp, EveryCommandListsItsOptions) {
  CapturedOutput output;
  const CommandRecord *rows = getBuiltInCommandRows();
  int withOptions = 0;
  for (uint32_t i = 0; i < getBuiltInCommandCount(); i++) {
    const CommandRecord &row = rows[i];
    if (row.optionSet < 0) continue;
    withOptions++;
    OptionListHolder holder(newOptionList(row.optionSet));
    ASSERT_NE(holder.list, nullptr) << row.name;
    testing_support::captured().printed.clear();
    printCommandHelp(&row, row.optionSet, nullptr, false, false);
    const std::string &text = testing_support::captured().printed;
    EXPECT_NE(text.find("Usage:"), std::string::npos) << row.name;
    bool visible = false;
    for (const auto &d : holder.list->descriptors)
      visible = visible || (!d.isHeading() && d.name != nullptr && !d.has(Hidden));
    if (visible) {
      EXPECT_NE(text.find("Keyword ------- Option type"), std::string::npos) << row.name;
    }
  }
  EXPECT_EQ(withOptions, 91);  // commands of the table that take options
}

} // namespace
