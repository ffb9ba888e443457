// Tests of the option catalogue: what every table must hold (sets that exist, names unique
// within a set, what each kind of option needs), the order of the set command's list,
// factory defaults and the reset, and the lookups by variable.
#include "lang/option_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/files.h"
#include "core/log_file.h"
#include "core/random_generators.h"
#include "core/string_utils.h"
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
#include "lang/option_sets.h"

using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

// A name as the case-insensitive lookups see it.
std::string caseFolded(std::string name) {
  lowerCaseText(name.data());
  return name;
}

// The names that can be typed in a set: no headings, nameless entries or companions that
// are never typed (those may repeat where two included sets each carry one).
std::vector<std::string> typeableNamesOf(int set) {
  OptionListHolder holder(newOptionList(set));
  std::vector<std::string> names;
  for (const auto &d : holder.list->descriptors)
    if (!d.isHeading() && d.name != nullptr && !d.has(NotTypeable)) names.push_back(d.name);
  return names;
}

std::vector<std::string> namesOf(int set) {
  OptionListHolder holder(newOptionList(set));
  std::vector<std::string> names;
  for (const auto &d : holder.list->descriptors) names.push_back(d.name ? d.name : "");
  return names;
}

// Every set that a table includes, a command names or the catalogue order lists has a block.
TEST(OptionCatalogue, EveryReferencedSetExists) {
  for (int id : optionCatalogueOrder()) {
    const OptionSetBlock *block = findOptionSetBlock(id);
    ASSERT_NE(block, nullptr) << "set " << id << " is in the catalogue order";
    for (const OptionRow &row : block->rows) {
      if (row.type == OptionRowType::Include) {
        EXPECT_NE(findOptionSetBlock(row.include), nullptr) << "set " << row.include << " included by set " << id;
      }
    }
  }
  const CommandRecord *rows = getBuiltInCommandRows();
  for (uint32_t i = 0; i < getBuiltInCommandCount(); i++) {
    if (rows[i].optionSet != kNoOptionSet) {
      EXPECT_NE(findOptionSetBlock(rows[i].optionSet), nullptr) << rows[i].name;
    }
  }
}

// A name given twice in one set (includes expanded) could never be reached the second time.
TEST(OptionCatalogue, TypeableNamesAreUniqueWithinEachSet) {
  for (int id : optionCatalogueOrder()) {
    std::set<std::string> seen;
    for (const std::string &name : typeableNamesOf(id))
      EXPECT_TRUE(seen.insert(caseFolded(name)).second) << "\"" << name << "\" twice in set " << id;
  }
}

// What each kind of option needs to be parsed, shown and reset.
TEST(OptionCatalogue, EveryOptionHasWhatItsKindNeeds) {
  for (int id : optionCatalogueOrder()) {
    for (const OptionRow &row : findOptionSetBlock(id)->rows) {
      if (row.type != OptionRowType::Option) continue;
      const uint32_t kind = row.kind & OptionKindMask;
      const std::string where = std::string(row.name ? row.name : "(nameless)") + " in set " + std::to_string(id);
      EXPECT_LT(kind, uint32_t{Heading}) << where;
      if (kind == Custom) {
        EXPECT_NE(row.handler, nullptr) << where;
      }
      if (kind == TwoChoice || kind == Keyword || kind == NoOrKeyword || kind == IntegerOrKeyword) {
        EXPECT_NE(row.values, nullptr) << where;
      }
      // The variable of a file name is the path buffer that may come later; a handler keeps
      // its own value.
      if (kind != Custom && kind != FileName) {
        EXPECT_NE(row.variable, nullptr) << where;
      }
    }
  }
}

TEST(OptionCatalogue, SetCommandListsItsEntriesInOrder) {
  auto names = namesOf(kSetOptions);
  const std::vector<std::string> start = {
      "Optimality criterion, general search settings, etc.:", "criterion", "maxtrees",
      "increase", "autoInc", "initSeeds", "constraints", "statusWin", "dStatus", "autoClose",
      "notifyBeep", "Options for Nexus file input/output:", "allDigLab"};
  ASSERT_GE(names.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + start.size()), start);
  const std::vector<std::string> end = {"opt", "includeAnc", "ancStates", "stepMatrix", "ignore",
                                        "allowEnd", "visNotif", "checkEvts", "background"};
  ASSERT_GE(names.size(), end.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - end.size(), names.end()), end);
  auto semiGraph = std::find(names.begin(), names.end(), "semiGraph");
  ASSERT_LE(semiGraph + 3, names.end());
  EXPECT_EQ(std::vector<std::string>(semiGraph, semiGraph + 3), (std::vector<std::string>{"semiGraph", "tOrder", "tcompress"}));
}

TEST(OptionCatalogue, ListOfAllSetsRegistersEachBlockOnce) {
  OptionListHolder all(newOptionList(kAllOptionSets));
  size_t own = 0;
  for (int id : optionCatalogueOrder())
    if (const OptionSetBlock *block = findOptionSetBlock(id))
      for (const OptionRow &row : block->rows) own += row.type != OptionRowType::Include;
  EXPECT_EQ(all.list->descriptors.size(), own);
}

TEST(OptionCatalogue, SharedVariablesCarryOneFactoryDefault) {
  OptionListHolder all(newOptionList(kAllOptionSets));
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

// The numbers an integer option accepts: its factory default among them (a reset would give it a
// value no one could type back), and one range for one variable, so that no option (a hidden
// older name, the same setting in another command's set) stores a number the other refuses.
TEST(OptionCatalogue, IntegerRangesHoldTheDefaultAndAgreeForOneVariable) {
  OptionListHolder all(newOptionList(kAllOptionSets));
  std::map<const void *, const OptionDescriptor *> first;
  for (const auto &d : all.list->descriptors) {
    const uint32_t kind = d.kind();
    if ((kind != Integer && kind != IntegerOrKeyword && kind != IntegerOrNo) || d.variable == nullptr) continue;
    const bool ranged = d.high > d.low;
    if (ranged && d.has(HasFactoryDefault)) {
      const int32_t value = d.factory.integer;
      const bool keyword = kind != Integer && value == 0;  // the keyword, or "no", stores 0
      EXPECT_TRUE(keyword || (value >= d.low && value <= d.high)) << d.name << " default " << value;
    }
    auto [it, inserted] = first.emplace(d.variable, &d);
    if (inserted) continue;
    const OptionDescriptor *other = it->second;
    EXPECT_EQ(d.low, other->low) << d.name << " and " << other->name;
    EXPECT_EQ(d.high, other->high) << d.name << " and " << other->name;
    EXPECT_EQ(d.rangeError, other->rangeError) << d.name << " and " << other->name;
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
  ASSERT_EQ(resetOptionSet(kAllOptionSets, true), 0);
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
  ASSERT_EQ(resetOptionSet(kAllOptionSets, true), 0);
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
  EXPECT_STREQ(getOptionNameForVariable(kAllOptionSets, &treeOptions.maxtrees), "maxtrees");
  EXPECT_STREQ(getOptionNameForVariable(kSetOptions, &flushLogOption), "flushLog");
  EXPECT_STREQ(getOptionNameForVariable(kLogOptions, &flushLogOption), "flushLog");
  EXPECT_STREQ(getOptionNameForVariable(kDataFormatOptions, &treeOptions.maxtrees), "unknown");
  EXPECT_STREQ(getOptionValueNameForVariable(kSetOptions, &searchOptions.criterion, 2), "distance");
  EXPECT_STREQ(getOptionValueNameForVariable(kSetOptions, &searchOptions.criterion, 3), "unknown");
  EXPECT_STREQ(getOptionValueNameForVariable(kSetOptions, &searchOptions.criterion, -1), "unknown");
  // A hidden alias is found at its position, shown without its code.
  EXPECT_STREQ(getOptionValueNameForVariable(kDataFormatOptions, &dataOptions.dataType, 5), "distance");
}

TEST(OptionCatalogue, SettingsOfTheCoreLiveInTheCoreVariables) {
  // One variable per setting: what set changes is what the console writer and files read.
  EXPECT_STREQ(getOptionNameForVariable(kSetOptions, &fLockOption), "fLock");
  EXPECT_STREQ(getOptionNameForVariable(kSetOptions, &monitorOption), "monitor");
  EXPECT_STREQ(getOptionNameForVariable(kSetOptions, &randExpSetting), "randExp");
  CapturedOutput output;
  MemoryInput input("fLock=no nomonitor;");
  ASSERT_EQ(parseOptionsToSemicolon(kSetOptions), 0);
  EXPECT_FALSE(isFileLockingOn());
  EXPECT_EQ(getMonitorSetting(), 0);
  ASSERT_EQ(resetOptionSet(kAllOptionSets, true), 0);
  EXPECT_TRUE(isFileLockingOn());
  EXPECT_EQ(getMonitorSetting(), 1);
  MemoryInput more("randExp=inv;");
  ASSERT_EQ(parseOptionsToSemicolon(kSetOptions), 0);
  EXPECT_EQ(getRandExpSetting(), kRandExpInversion);
  ASSERT_EQ(resetOptionSet(kAllOptionSets, true), 0);
  EXPECT_EQ(getRandExpSetting(), kRandExpZiggurat);
}

TEST(OptionCatalogue, AminoAcidMatrixPlaceholderNamesTheBuiltInMatrices) {
  OptionListHolder holder(newOptionList(kLsetOptions));
  std::string text;
  for (auto &d : holder.list->descriptors)
    if (d.name && std::strcmp(d.name, "aaRMatrix") == 0) optionTypeText(&d, text);
  EXPECT_EQ(text, "(<rAC>...<rYV>)|estimate|previous|oneST|JTT|JTTPAML|PAM|MTrev24|WAG|WAGstar|LG");
}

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
  EXPECT_GT(withOptions, 0);
}

} // namespace
