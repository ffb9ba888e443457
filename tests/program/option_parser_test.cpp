// Tests of the option parser: keyword matching, values by kind, the "no" forms, help
// requests, and the restore of every value after an error.
#include "lang/option_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <iostream>
#include <string>

#include "core/console_writer.h"
#include "core/log_file.h"
#include "core/paths.h"
#include "data/data_options.h"
#include "lang/interp_options.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_catalogue.h"
#include "distance/distance_options.h"
#include "likelihood/likelihood_options.h"
#include "parsimony/parsimony_options.h"
#include "program/command_table_data.h"
#include "search/outside_options.h"
#include "search/search_options.h"
#include "species/species_options.h"
#include "trees/tree_options.h"
#include "support/command_runner.h"
#include "support/interp_test_support.h"
#include "lang/option_sets.h"

using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

// Runs option text through parseCommandOptions and checks its result, the option variables it
// writes, and the errors, warnings and text it reports. A result of ';' means the command was
// accepted, 0 that it was refused and -1 that it only asked for help; after 0 or -1 the option
// values must be those from before the command. Those variables are shared by the whole process,
// so the fixture resets them around each of its tests, while parses inside one test build on each
// other unless the test resets them. Other tests here turn option lists into names, types, values
// and a help table, and the last one, without the fixture, derives default output file names.
class OptionParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(kAllOptionSets, true);
  }
  // Tests outside this fixture may run next in the same process, so values stored here are reset
  // again afterwards and not only before the next test.
  void TearDown() override { resetOptionSet(kAllOptionSets, true); }

  // Parses the text as the options of a set; the parser's result.
  int parse(int set, const std::string &text, const char *context = nullptr) {
    // The input lives only for this call. A test that wants to read what the parser left behind
    // must hold its own MemoryInput and call parseCommandOptions itself.
    MemoryInput input(text);
    return parseCommandOptions(set, ";", context);
  }
  // As a fixture member it is built before SetUp and destroyed after TearDown, so both resets run
  // within its lifetime.
  CapturedOutput output;
};

TEST_F(OptionParserTest, StoresValuesByKind) {
  EXPECT_EQ(parse(kSetOptions, "crit=dist maxtrees=250 incr=auto dStatus=none tOrder=alph;"), ';');
  // Keyword values are stored as their code in the list. "crit=dist" abbreviates both sides:
  // parsimony is 0, likelihood 1 and distance 2.
  EXPECT_EQ(searchOptions.criterion, 2);
  EXPECT_EQ(treeOptions.maxtrees, 250);
  EXPECT_EQ(treeOptions.increase, 2);
  EXPECT_EQ(searchOptions.dStatus, 0);
  EXPECT_EQ(treeOptions.tOrder, 3);
  EXPECT_EQ(parse(kSetOptions, "dStatus=30 taxLabels=full underscores=keep;"), ';');
  // dStatus takes a keyword or a number in the same variable: "none" was stored as 0 above, and a
  // number is stored as it is.
  EXPECT_EQ(searchOptions.dStatus, 30);
  EXPECT_EQ(treeOptions.taxLabels, 1);
  EXPECT_TRUE(captured().errors.empty());
}

// Keywords and their values can both be shortened: "nomon" is the "no" form of monitor, and "of"
// can only begin "off", so it stores 0.
TEST_F(OptionParserTest, YesNoValuesBareKeywordsAndNoForms) {
  struct Case {
    const char *text;
    int8_t expected;
  } cases[] = {{"monitor=no;", 0}, {"monitor=y;", 1}, {"monitor=off;", 0}, {"monitor=on;", 1},
               {"monitor=of;", 0}, {"nomonitor;", 0},  {"monitor;", 1},     {"nomon;", 0}};
  for (const Case &c : cases) {
    // Starts from the opposite value, so a parse that stores nothing fails the check: for
    // "monitor=y" the variable goes from 0 to 1.
    monitorOption = 1 - c.expected;
    EXPECT_EQ(parse(kSetOptions, c.text), ';') << c.text;
    EXPECT_EQ(monitorOption, c.expected) << c.text;
  }
  // increase has three states, yet takes the short forms too: "noincrease" stores 0 and the bare
  // keyword 1, while "auto" is 2.
  EXPECT_EQ(parse(kSetOptions, "noincrease;"), ';');
  EXPECT_EQ(treeOptions.increase, 0);
  EXPECT_EQ(parse(kSetOptions, "increase;"), ';');
  EXPECT_EQ(treeOptions.increase, 1);
  EXPECT_EQ(parse(kSetOptions, "monitor=maybe;"), 0);
  // The last row of the loop, "nomon", left 0 here, and the refused value must not change it.
  EXPECT_EQ(monitorOption, 0);
  EXPECT_EQ(captured().errors.back(), 141);
}

TEST_F(OptionParserTest, AnErrorRestoresEveryValueOfTheSet) {
  // The bad value comes last on purpose: 5 and "like" have been read by the time "x" is refused,
  // and both must go back, to 100 and 0.
  EXPECT_EQ(parse(kSetOptions, "maxtrees=5 crit=like autoInc=x;"), 0);
  EXPECT_EQ(treeOptions.maxtrees, 100);
  EXPECT_EQ(searchOptions.criterion, 0);
  EXPECT_EQ(treeOptions.autoInc, 100);
  ASSERT_EQ(captured().errors.size(), 1u);
  EXPECT_EQ(captured().errors[0], 141);
  EXPECT_EQ(captured().lastMessage,
            "Invalid value specified for 'autoInc': \"x\".\tUse \"autoInc=?\" to see a list of "
            "valid values for each option.");
}

// A command's snapshot of its options puts every value back when it goes out of scope (a
// return the command did not foresee), unless the command keeps them; restore() puts them
// back at once and later changes then stay (the command adjusts more after it).
TEST_F(OptionParserTest, SettingsSnapshotsGoBackUnlessKept) {
  // The ways a command can finish with its snapshot: just leave the scope, keep the new values, or
  // restore them early and then change one more.
  enum End { kScope, kKeep, kRestoreThenChange };
  struct Case {
    End end;
    int32_t nchuck;              // afterwards
    const char *constraintName;  // afterwards
  } cases[] = {{kScope, 0, ""}, {kKeep, 4, "ab"}, {kRestoreThenChange, 9, ""}};
  // The option names only a defined constraint.
  installCommandTable(getBuiltInCommandRows(), getBuiltInCommandCount(), getRenamedCommands());
  // Defines four taxa and the constraint "ab" through the real command loop, which needs the
  // command table installed just before. Without it, "constraints=ab" below would be refused.
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=4 nchar=1; format datatype=standard;"
                                             " matrix a 0 b 0 c 1 d 1; end; constraints ab = ((a,b),c,d);"),
            0);
  for (const Case &c : cases) {
    resetOptionSet(kAllOptionSets, true);
    forgetActiveConstraint();  // a reset keeps the choice
    {
      // Taken after the reset, so it holds nchuck 0 and no constraint. The inner block matters:
      // the snapshot's destructor does the restoring, and it has to run before the values are
      // checked below.
      OptionSettingsSnapshot settings(kHsearchOptions);
      ASSERT_EQ(parse(kHsearchOptions, "nchuck=4 constraints=ab;"), ';');
      if (c.end == kKeep) settings.keep();
      // The early restore undoes nchuck=4 and the constraint. The 9 set afterwards must survive
      // the end of the block, which shows that the destructor does not restore a second time.
      if (c.end == kRestoreThenChange) {
        settings.restore();
        searchOptions.nchuck = 9;
      }
    }
    EXPECT_EQ(searchOptions.nchuck, c.nchuck) << c.end;
    EXPECT_STREQ(getActiveConstraintName(), c.constraintName) << c.end;
  }
  EXPECT_EQ(testing_support::runCommands("", "clearData;"), 0);  // other tests expect no data
}

TEST_F(OptionParserTest, ValueErrorsAreReportedWithTheirNumbers) {
  // The number tells the kind of mistake. A keyword with no '=' where a value is required gives
  // 146, but "tOrder=" with nothing after the '=' gives 141; an unknown keyword gives 143 and an
  // ambiguous one 145. A seed of two parts, or a negative one, gives 140.
  struct Case {
    int set;
    const char *text;
    int error;
  } cases[] = {
      {kSetOptions, "maxtrees=x;", 141},
      {kSetOptions, "maxtrees=99999999999;", 141},
      {kSetOptions, "maxtrees;", 146},
      {kSetOptions, "criterion=bogus;", 141},
      {kSetOptions, "tOrder=;", 141},
      {kSetOptions, "nosuch=1;", 143},
      {kSetOptions, "warn=no;", 145},
      {kSetOptions, "ignore=x;", 346},
      {kSetOptions, "ignore;", 146},
      {kMergeTaxaOptions, "seed=1:2;", 140},
      {kMergeTaxaOptions, "seed=-4;", 140},
      {kToNexusOptions, "gapSymbol=ab;", 141},
      {kExportOptions, "format=T;", 142},
      {kSetOptions, "constraints=undefined;", 711},
      {kLsetOptions, "mpartition=undefined;", 845},
  };
  for (const Case &c : cases) {
    // Cleared for each row, so that the last error checked below belongs to this text and not to
    // an earlier row.
    captured().errors.clear();
    EXPECT_EQ(parse(c.set, c.text), 0) << c.text;
    ASSERT_FALSE(captured().errors.empty()) << c.text;
    EXPECT_EQ(captured().errors.back(), c.error) << c.text;
  }
}

// A value missing before the command's ';' never takes the ';' with it: the command ends
// there, and the next command is not read as this one's options.
TEST_F(OptionParserTest, AMissingValueLeavesTheTerminator) {
  struct Case {
    int set;
    const char *text;
    const char *context;
    int result;  // of the parse
    int error;   // the error reported, 0 for none
  } cases[] = {
      {kDsetOptions, "undefMult=;", nullptr, 0, 141},
      {kSetOptions, "maxtrees=;", nullptr, 0, 141},
      {kDsetOptions, "distance=;", nullptr, 0, 141},
      {kMergeTaxaOptions, "seed=;", nullptr, 0, 141},
      {kToNexusOptions, "gapSymbol=;", nullptr, 0, 141},
      // Options whose values their own handlers read: a real or keyword, a tree list, a
      // number or list of model trees (refused so before its other checks).
      {kLsetOptions, "pinvar=;", nullptr, 0, 141},
      {kAutoModelOptions, "trees=;", nullptr, 0, 141},
      {kTrueTreeOptions, "treeNum=;", nullptr, 0, 141},
      {kSetOptions, "visNotif=;", nullptr, ';', 0},
      {kSetOptions, "foo=;", "in OPTIONS command", ';', 0},
  };
  for (const Case &c : cases) {
    captured().errors.clear();
    // The appended command is the bait: a parser that took the ';' as the missing value would read
    // on into it and store 7 in maxtrees.
    MemoryInput input(std::string(c.text) + " set maxtrees=7;");
    // Called directly rather than through parse(), because the input must outlive the call for the
    // next token to be read from it.
    int r = parseCommandOptions(c.set, ";", c.context);
    EXPECT_EQ(r, c.result) << c.text;
    if (c.error != 0) {
      ASSERT_FALSE(captured().errors.empty()) << c.text;
      EXPECT_EQ(captured().errors.back(), c.error) << c.text;
    } else {
      // Skipping an unknown keyword that has a context does give a warning, but warnings are
      // captured apart from errors, so this list stays empty.
      EXPECT_TRUE(captured().errors.empty()) << c.text;
    }
    // Still the factory value in every row, accepted or not, since the second command is never
    // parsed here.
    EXPECT_EQ(treeOptions.maxtrees, 100) << c.text;
    // A refused command leaves its ';' to be read; an accepted one has read it.
    char token[16];
    ASSERT_GE(readOptionToken(token, sizeof token, nullptr, nullptr), 0) << c.text;
    EXPECT_STREQ(token, r == 0 ? ";" : "set") << c.text;
  }
}

TEST_F(OptionParserTest, RealsMustBeFinite) {
  // The C library's strtod would take "nan", "inf" and "0x10" as numbers and stop quietly after
  // the "1.5" of "1.5.2". The option refuses them all, as well as a value that overflows to
  // infinity and one that is missing.
  for (const char *value : {"nan", "NaN", "inf", "-infinity", "1e999", "0x10", "1.5.2", ""}) {
    // Set again for each value, so that a refused text which had still been stored would show as
    // something other than 90.
    dataOptions.missDataThreshold = 90;
    std::string text = std::string("threshold=") + value + ";";
    EXPECT_EQ(parse(kMissDataOptions, text), 0) << value;
    EXPECT_EQ(dataOptions.missDataThreshold, 90.0) << value;
  }
  EXPECT_EQ(parse(kMissDataOptions, "threshold=42.5;"), ';');
  EXPECT_EQ(dataOptions.missDataThreshold, 42.5);
  // Signs and exponents are accepted, and this option sets no lower limit at zero.
  EXPECT_EQ(parse(kMissDataOptions, "threshold=-1e-3;"), ';');
  EXPECT_EQ(dataOptions.missDataThreshold, -1e-3);
}

TEST_F(OptionParserTest, AmbiguousKeywordIsReportedInTheSystemsWords) {
  EXPECT_EQ(parse(kSetOptions, "maxtrees=9 warn=no;"), 0);
  EXPECT_EQ(captured().errors.back(), 145);
  // The message names the keyword as typed, then the candidates it could stand for.
  EXPECT_EQ(captured().lastMessage, "Ambiguous keyword abbreviation: warn (warnTree warnReset)");
  EXPECT_EQ(treeOptions.maxtrees, 100);
}

TEST_F(OptionParserTest, ExactNamesAndLaterHiddenOptionsAreNotAmbiguous) {
  // "opt" names the hidden opt exactly although outRoot and outwidth also begin with "o".
  EXPECT_EQ(parse(kSetOptions, "opt=del;"), ';');
  EXPECT_EQ(parsimonyOptions.opt, 1);
  // "in" abbreviates the visible increase and the later hidden includeAnc: the later wins.
  EXPECT_EQ(parse(kSetOptions, "in=yes;"), ';');
  EXPECT_EQ(dataOptions.includeAnc, 1);
  EXPECT_EQ(treeOptions.increase, 1);
}

TEST_F(OptionParserTest, NotTypeableAndNamelessEntriesAreNeverMatched) {
  OptionListHolder holder(newOptionList(kSetOptions));
  bool noForm, ambiguous;
  // A null result alone could mean either no match or several. The ambiguous flag separates the
  // two, and here it must stay false.
  EXPECT_EQ(findOption(holder.list, "Optimality", &noForm, &ambiguous), nullptr);
  EXPECT_FALSE(ambiguous);
}

TEST_F(OptionParserTest, DataTypeKeywordsWithHiddenAliases) {
  EXPECT_EQ(parse(kToNexusOptions, "dataType=DNA;"), ';');
  // The same keyword writes to different variables in the two sets: importDataType for the import
  // command and dataType for the data format.
  EXPECT_EQ(dataOptions.importDataType, 0);
  EXPECT_EQ(parse(kDataFormatOptions, "dataType=distance;"), ';');
  EXPECT_EQ(dataOptions.dataType, 5);
}

TEST_F(OptionParserTest, LongStringValuesAreCutToTheVariable) {
  std::strcpy(dataOptions.assumeWtset, "kept");
  std::string name(300, 'a');
  EXPECT_EQ(parse(kAssumeOptions, "typeset=" + name + " wtset=w;"), ';');
  // Of the 300 characters, 255 are kept. The parse still succeeds, so an overlong name is cut
  // without being an error.
  EXPECT_EQ(std::strlen(dataOptions.assumeTypeset), 255u);
  // wtset follows the long name in the same command. Finding "w" shows that the cut-off rest was
  // dropped, not read as the next option or written over this variable.
  EXPECT_STREQ(dataOptions.assumeWtset, "w");
  std::string sixtyFour(64, 'b');
  EXPECT_EQ(parse(kAssumeOptions, "exset=" + sixtyFour + ";"), ';');
  EXPECT_EQ(dataOptions.assumeExset, sixtyFour);
}

// A seed is either one number, stored in the first element, or four numbers joined by colons,
// which fill mergeSeed[0] to mergeSeed[3].
TEST_F(OptionParserTest, SeedsAndCharacters) {
  EXPECT_EQ(parse(kMergeTaxaOptions, "seed=7;"), ';');
  EXPECT_EQ(dataOptions.mergeSeed[0], 7u);
  EXPECT_EQ(parse(kMergeTaxaOptions, "seed=1:2:3:4;"), ';');
  EXPECT_EQ(dataOptions.mergeSeed[3], 4u);
  // For an option that takes a character, '?' is the value itself and is stored. For a keyword
  // option such as "crit=?" it asks for help instead.
  EXPECT_EQ(parse(kToNexusOptions, "missSymbol=? gapSymbol=~;"), ';');
  EXPECT_EQ(dataOptions.importMissSymbol, '?');
  EXPECT_EQ(dataOptions.importGapSymbol, '~');
}

TEST_F(OptionParserTest, HelpRequestsRestoreValuesAndReturnMinusOne) {
  // A '?' as the value prints the usage of that one option. The maxtrees=9 read before it is
  // undone, as after an error.
  EXPECT_EQ(parse(kSetOptions, "maxtrees=9 crit=?;"), -1);
  EXPECT_EQ(treeOptions.maxtrees, 100);
  // The \b is a character in the captured text and has to match like the others.
  EXPECT_NE(captured().printed.find(
                "\nUsage: \bcriterion = parsimony|likelihood|distance (current default = "
                "parsimony)\n"),
            std::string::npos);
  // Emptied so that the checks of the table below cannot be met by the usage line printed above.
  captured().printed.clear();
  const CommandRecord *setRow = nullptr;
  for (uint32_t i = 0; i < getBuiltInCommandCount(); i++)
    if (std::strcmp(getBuiltInCommandRows()[i].name, "set") == 0) setRow = &getBuiltInCommandRows()[i];
  ASSERT_NE(setRow, nullptr);
  // The bare '?' is parsed with the row of "set" as the current command, and the pointer is
  // cleared right afterwards so that it does not reach later tests.
  setCurrentCommand(setRow);
  EXPECT_EQ(parse(kSetOptions, "maxtrees=9 ?;"), -1);
  setCurrentCommand(nullptr);
  EXPECT_EQ(treeOptions.maxtrees, 100);
  // The table shows the values as they were before the command.
  EXPECT_NE(captured().printed.find("maxtrees        <integer-value>"), std::string::npos);
  // A line ending in 9 would mean that the table showed the maxtrees=9 of this very command
  // instead of the 100 in force before it.
  EXPECT_EQ(captured().printed.find("9\n"), std::string::npos);
}

TEST_F(OptionParserTest, UnknownKeywordsWithAContextAreSkipped) {
  // With a context, an unknown keyword gives warning 144 and is skipped with its value instead of
  // ending the parse with error 143. The quoted "a b" is skipped as one value; otherwise b would
  // count as a third unknown keyword.
  EXPECT_EQ(parse(kSetOptions, "foo=\"a b\" maxtrees=5 bar=x;", "in OPTIONS command"), ';');
  EXPECT_EQ(treeOptions.maxtrees, 5);
  ASSERT_EQ(captured().warnings.size(), 2u);
  EXPECT_EQ(captured().warnings[0], 144);
  EXPECT_EQ(captured().lastMessage, "Unrecognized keyword \"bar\" in OPTIONS command.");
}

// A retired option is skipped with or without a value, and the options after it still count:
// maxtrees=3 is stored.
TEST_F(OptionParserTest, RetiredOptionsPrintANoteAndAreSkipped) {
  EXPECT_EQ(parse(kSetOptions, "visNotif=abc maxtrees=3 background;"), ';');
  EXPECT_EQ(treeOptions.maxtrees, 3);
  EXPECT_NE(captured().printed.find("The 'visNotif' option in the"), std::string::npos);
  EXPECT_EQ(parse(kSetOptions, "initSeeds=1;"), ';');
  // The command was accepted, but the 1 is not stored.
  EXPECT_EQ(interpOptions.initSeeds, 0);
  EXPECT_NE(captured().printed.find("The initSeeds option in the"), std::string::npos);
}

TEST_F(OptionParserTest, GammaPlotShapeIsCheckedAndARefusingHookRestoresEverything) {
  // The values in force before each command, to which a refusal must return. In the first row
  // ncat=8 is valid and read first, yet ncat must be 4 again once shape=600 is refused.
  likelihoodOptions.userGammaShape = 0.5;
  likelihoodOptions.ncat = 4;
  struct Case {
    const char *text;
    int error;
  } cases[] = {{"ncat=8 shape=600 apply;", 806}, {"shape=0;", 805}, {"shape=-1 apply;", 805},
               {"shape=2.5 ncat=1;", 826}};
  for (const Case &c : cases) {
    captured().errors.clear();
    EXPECT_EQ(parse(kGammaPlotOptions, c.text), 0) << c.text;
    // Exactly one error: what follows the bad value, such as "apply", must not add a second one.
    ASSERT_EQ(captured().errors.size(), 1u) << c.text;
    EXPECT_EQ(captured().errors[0], c.error) << c.text;
    EXPECT_EQ(likelihoodOptions.userGammaShape, 0.5) << c.text;
    EXPECT_EQ(likelihoodOptions.ncat, 4) << c.text;
    EXPECT_EQ(likelihoodOptions.gammaPlotApply, 0) << c.text;
  }
  // 500 is still a valid shape, while 600 was refused with 806 above; zero and negative shapes
  // give 805. Two categories are accepted where one gave 826.
  EXPECT_EQ(parse(kGammaPlotOptions, "shape=500 ncat=2;"), ';');
  EXPECT_EQ(likelihoodOptions.userGammaShape, 500.0);
  EXPECT_EQ(likelihoodOptions.ncat, 2);
}

TEST_F(OptionParserTest, DistanceSettingsAreRangeChecked) {
  struct Case {
    const char *text;
    int error;  // 0: accepted
  } cases[] = {{"pInvar=1;", 818}, {"pInvar=-0.1;", 818}, {"pInvar=0;", 0},
               {"shape=600;", 806}, {"shape=0;", 805},   {"shape=3 pInvar=0.25;", 0},
               {"undefMult=0;", 141}, {"undefMult=-2 shape=1;", 141}, {"undefMult=1.5;", 0}};
  for (const Case &c : cases) {
    captured().errors.clear();
    // Accepted rows carry over to the next ones, so a refused row is compared with the values just
    // before it and not with the defaults. When shape=600 is refused, for example, pInvar must
    // still be the 0 accepted one row earlier.
    double pInvar = distanceOptions.pInvar, shape = distanceOptions.shape;
    double undefMult = distanceOptions.undefMult;
    int r = parse(kDsetOptions, c.text);
    if (c.error == 0) {
      EXPECT_EQ(r, ';') << c.text;
      EXPECT_TRUE(captured().errors.empty()) << c.text;
    } else {
      EXPECT_EQ(r, 0) << c.text;
      ASSERT_FALSE(captured().errors.empty()) << c.text;
      EXPECT_EQ(captured().errors.back(), c.error) << c.text;
      EXPECT_EQ(distanceOptions.pInvar, pInvar) << c.text;
      EXPECT_EQ(distanceOptions.shape, shape) << c.text;
      EXPECT_EQ(distanceOptions.undefMult, undefMult) << c.text;
    }
  }
  // What the accepted rows left behind: shape and pInvar from "shape=3 pInvar=0.25", and undefMult
  // from the last row. The shape=1 that followed a bad undefMult was not stored.
  EXPECT_EQ(distanceOptions.shape, 3.0);
  EXPECT_EQ(distanceOptions.pInvar, 0.25);
  EXPECT_EQ(distanceOptions.undefMult, 1.5);
  // The hidden twins delta and sDelta share one variable.
  EXPECT_EQ(parse(kDsetOptions, "sDelta=0.5;"), ';');
  EXPECT_EQ(distanceOptions.delta, 0.5);
}

// Options that set decimals or a column width take numbers in a range: beyond it a value is
// refused as invalid and the setting stays as it was (a huge value made huge lines).
TEST_F(OptionParserTest, DecimalsAndWidthsAreRangeChecked) {
  struct Case {
    int set;
    const char *option;
    // Points at the live setting, so the same row can read it before and after the parse.
    const int32_t *variable;
    int32_t value;
    bool accepted;
  } cases[] = {
      {kDscoresOptions, "precision", &distanceOptions.precision, 1000000000, false},
      {kDsetOptions, "precision", &distanceOptions.precision, 18, false},
      {kDsetOptions, "precision", &distanceOptions.precision, -1, false},
      {kDsetOptions, "precision", &distanceOptions.precision, 17, true},
      {kDsetOptions, "precision", &distanceOptions.precision, 0, true},
      {kSaveDistOptions, "ndecimals", &distanceOptions.saveDistDecimals, 2147483647, false},
      {kSaveDistOptions, "ndecimals", &distanceOptions.saveDistDecimals, 12, true},
      {kSaveTreesOptions, "maxDecimals", &treeOptions.saveMaxDecimals, 100, false},
      {kSaveTreesOptions, "maxDecimals", &treeOptions.saveMaxDecimals, -2, false},
      {kSaveTreesOptions, "maxDecimals", &treeOptions.saveMaxDecimals, 3, true},
      {kShowMatrixOptions, "cmColWidth", &dataOptions.cmColWidth, 0, false},
      {kShowMatrixOptions, "cmColWidth", &dataOptions.cmColWidth, 255, false},
      {kShowMatrixOptions, "cmColWidth", &dataOptions.cmColWidth, 254, true},
  };
  // The rows sit on both sides of the limits: precision takes 0 and 17 but not -1 or 18, and
  // cmColWidth takes 254 but not 0 or 255.
  for (const Case &c : cases) {
    const std::string text = std::string(c.option) + "=" + std::to_string(c.value) + ";";
    captured().errors.clear();
    // Earlier accepted rows change the same variable, so a refused value is compared with what
    // stood there just before and not with a fixed default.
    const int32_t before = *c.variable;
    const int r = parse(c.set, text);
    if (c.accepted) {
      EXPECT_EQ(r, ';') << text;
      EXPECT_EQ(*c.variable, c.value) << text;
      EXPECT_TRUE(captured().errors.empty()) << text;
    } else {
      EXPECT_EQ(r, 0) << text;
      EXPECT_EQ(*c.variable, before) << text;
      ASSERT_FALSE(captured().errors.empty()) << text;
      EXPECT_EQ(captured().errors.back(), 141) << text;
    }
  }
}

TEST_F(OptionParserTest, CompanionsOfLsetAreNeverTyped) {
  // userTratio has a variable of its own, but typing its name is refused with 143, like a keyword
  // that does not exist.
  EXPECT_EQ(parse(kLsetOptions, "userTratio=3;"), 0);
  EXPECT_EQ(captured().errors.back(), 143);
  EXPECT_EQ(likelihoodOptions.userTratio, 2.0);
  EXPECT_EQ(parse(kLsetOptions, "nst=6 ncat=1;"), 0);
  EXPECT_EQ(captured().errors.back(), 826);
  // nst=6 was valid and came first, but the refused ncat=1 takes it back as well.
  EXPECT_EQ(likelihoodOptions.NST, 1);
  EXPECT_EQ(parse(kLsetOptions, "nst=6 ncat=8;"), ';');
  // NST holds the code of the keyword and not the number typed: "6" is stored as 2.
  EXPECT_EQ(likelihoodOptions.NST, 2);
  EXPECT_EQ(likelihoodOptions.ncat, 8);
}

TEST_F(OptionParserTest, DefaultsOutsideTheirListShowAsUnknown) {
  // optMC's factory default is code 2 of a two-entry list.
  OptionListHolder holder(newOptionList(kQAgeOptions));
  std::string text;
  for (auto &d : holder.list->descriptors)
    if (d.name != nullptr && std::strcmp(d.name, "optMC") == 0) {
      // A two-entry list has the codes 0 and 1, so code 2 has no keyword. The text must then be
      // "unknown", with no read past the end of the list.
      EXPECT_STREQ(optionValueText(&d, false, text), "unknown");
    }
  EXPECT_EQ(speciesOptions.qAgeOptMC, 2);
  // A hidden alias stores its code: "yes" is "standard".
  EXPECT_EQ(parse(kSvdQuartetsOptions, "bootstrap=yes;"), ';');
  EXPECT_EQ(speciesOptions.svdBootstrap, 1);
}

TEST_F(OptionParserTest, RealVectorOptions) {
  // The reset gives finetune its seven defaults and leaves the priors unset.
  EXPECT_EQ(outsideOptions.bppFinetune[0], 5.0);
  EXPECT_EQ(outsideOptions.bppFinetune[5], 0.33);
  // Builds a new list on each call so that the text shows the value in force now, and returns a
  // copy because the buffer ends with the call.
  auto valueOf = [](const char *name) {
    OptionListHolder holder(newOptionListWithSnapshot(kRunBppOptions));
    std::string text;
    for (auto &d : holder.list->descriptors)
      if (d.name != nullptr && std::strcmp(d.name, name) == 0) return std::string(optionValueText(&d, false, text));
    return std::string("?");
  };
  EXPECT_EQ(valueOf("tauPrior"), "none");
  EXPECT_EQ(parse(kRunBppOptions, "tauPrior=(0.5, 2);"), ';');
  EXPECT_EQ(outsideOptions.bppTauPrior[1], 2.0);
  // The comma typed between the numbers is only a separator; the value is shown with a blank in
  // its place.
  EXPECT_EQ(valueOf("tauPrior"), "(0.5 2)");
  struct Case {
    const char *text;
    // Some messages carry no number of their own and are captured as error 0, so those rows are
    // told apart by their text. An empty list gives 206, too many values 205, and a missing
    // parenthesis 204.
    int error;
    const char *message;
  } cases[] = {
      {"tauPrior=(1);", 0, "Expecting 2 values for 'tauPrior'; only 1 provided."},
      {"tauPrior=();", 206, nullptr},
      {"tauPrior=(1 2 3);", 205, nullptr},
      {"tauPrior=1;", 204, nullptr},
      {"tauPrior=(1 nan);", 0, "The value 'nan' is not a valid real number."},
  };
  for (const Case &c : cases) {
    captured().errors.clear();
    EXPECT_EQ(parse(kRunBppOptions, c.text), 0) << c.text;
    ASSERT_EQ(captured().errors.size(), 1u) << c.text;
    EXPECT_EQ(captured().errors[0], c.error) << c.text;
    if (c.message) {
      EXPECT_EQ(captured().lastMessage, c.message);
    }
    // Still the 0.5 accepted before the loop, although "(1)" and "(1 nan)" begin with a valid
    // number.
    EXPECT_EQ(outsideOptions.bppTauPrior[0], 0.5) << c.text;
  }
  // The quotes hold the dash and the blank together as one value and are not stored with it.
  EXPECT_EQ(parse(kRunRAxMLOptions, "otherOptions=\"-m GTRCAT\";"), ';');
  EXPECT_STREQ(outsideOptions.raxmlOtherOptions, "-m GTRCAT");
  EXPECT_STREQ(outsideOptions.raxmlExecute, "raxmlHPC");
}

TEST_F(OptionParserTest, ResamplingAndParsimonyValuesAreChecked) {
  struct Case {
    int set;
    const char *text;
    int error;
  } cases[] = {{kJackknifeOptions, "PctDelete=100;", 525}, {kJackknifeOptions, "PctDelete=0;", 525},
               {kBootstrapOptions, "wts=ignore;", 529},    {kPsetOptions, "gK=2147483647;", 835}};
  for (const Case &c : cases) {
    captured().errors.clear();
    EXPECT_EQ(parse(c.set, c.text), 0) << c.text;
    ASSERT_EQ(captured().errors.size(), 1u) << c.text;
    EXPECT_EQ(captured().errors[0], c.error) << c.text;
  }
  // These are the factory values, so none of the refused rows left anything behind.
  EXPECT_EQ(searchOptions.pctDelete, 50.0);
  EXPECT_EQ(searchOptions.bootWts, 0);
  EXPECT_EQ(parsimonyOptions.gK, 2);
  EXPECT_EQ(parse(kBootstrapOptions, "wts=repeatCnt;"), ';');
  // The deprecated keyword is accepted with a printed note and leaves the weights option at its
  // default code.
  EXPECT_EQ(searchOptions.bootWts, 0);
  EXPECT_NE(captured().printed.find("'repeatCnt' has been deprecated"), std::string::npos);
  // A gap mode of "indel" is taken as "missing" with a warning.
  EXPECT_EQ(parse(kAssumptionsOptionsCommand, "gapMode=indel;"), ';');
  EXPECT_EQ(dataOptions.gapMode, 0);
  EXPECT_EQ(captured().warnings.back(), 320);
}

TEST_F(OptionParserTest, SlashBeforeTheOptionsIsTaken) {
  EXPECT_EQ(parse(kUndeleteOptions, "/ prune clearTrees;"), ';');
  EXPECT_EQ(dataOptions.prune, 1);
  EXPECT_EQ(dataOptions.clearTrees, 1);
}

TEST_F(OptionParserTest, ValueTextsByKind) {
  OptionListHolder holder(newOptionListWithSnapshot(kSetOptions));
  std::string text;
  for (auto &d : holder.list->descriptors) {
    // Lists can hold entries without a name, and building a std::string from a null pointer is
    // undefined.
    if (d.name == nullptr) continue;
    std::string name = d.name;
    if (name == "outwidth") {
      EXPECT_STREQ(optionValueText(&d, false, text), "auto");
    } else if (name == "dStatus") {
      EXPECT_STREQ(optionValueText(&d, false, text), "60");
    } else if (name == "criterion") {
      EXPECT_STREQ(optionValueText(&d, false, text), "parsimony");
    }
  }
  OptionListHolder seeds(newOptionList(kMergeTaxaOptions));
  dataOptions.mergeSeed[0] = 1;
  dataOptions.mergeSeed[1] = 2;
  dataOptions.mergeSeed[2] = 3;
  dataOptions.mergeSeed[3] = 4;
  // Relies on the seed being the third entry of this set, so reordering the catalogue breaks the
  // check. The text has the same colon form that the option accepts.
  EXPECT_STREQ(optionValueText(&seeds.list->descriptors[2], false, text), "1:2:3:4");
  OptionListHolder chars(newOptionList(kDataFormatOptions));
  dataOptions.missing = 0;
  // A symbol of 0 means that none is set, and a text is shown instead of an unprintable character.
  EXPECT_STREQ(optionValueText(&chars.list->descriptors[0], false, text), "(undefined)");
}

TEST_F(OptionParserTest, LongTypeTextsBreakBeforeABar) {
  OptionListHolder holder(newOptionListWithSnapshot(kToNexusOptions));
  printOptionsTable(holder.list, true);
  const std::string &out = captured().printed;
  EXPECT_NE(out.find("\nAvailable options:\n"), std::string::npos);
  // Fills up with blanks but never shortens, so a text longer than the column would still be
  // compared in full.
  auto pad = [](std::string text, size_t width) {
    text.resize(std::max(text.size(), width), ' ');
    return text;
  };
  // The type column is 50 wide. The first seven names take 48 characters and "|MEGA" would make
  // 53, so the line breaks before that bar and goes on under the type column, 16 blanks in.
  EXPECT_NE(out.find("format          \b" + pad("PHYLIP|RelPHYLIP|FASTA|Hennig86|tabText|text|GCG", 50) +
                     "\n" + pad("", 16) + pad("|MEGA|PIR|FreqPars", 50) + " \bRelPHYLIP\n"),
            std::string::npos);
  EXPECT_NE(out.find("fromFile        <foreign-filename>"), std::string::npos);
  EXPECT_NE(out.find("*Option is nonpersistent\n"), std::string::npos);
}

TEST_F(OptionParserTest, AbbreviationsShownInUpperCase) {
  // With this on, names and value keywords are written with their abbreviation in capitals; for
  // the entries below that is a single letter.
  interpOptions.showAbbrev = 1;
  OptionListHolder holder(newOptionList(kCstatusOptions));
  std::string name, type;
  EXPECT_STREQ(optionDisplayName(&holder.list->descriptors[0], holder.list, name), "Full");
  EXPECT_STREQ(optionDisplayName(&holder.list->descriptors[1], holder.list, name), "Excluded");
  EXPECT_STREQ(optionTypeText(&holder.list->descriptors[1], type), "Show|Hide");
  interpOptions.showAbbrev = 0;
}

TEST(DefaultOutputFileNameTest, DataFileThenCurrentFileThenProgramName) {
  // Each row gives the two names that may be set and the path expected from them. The data file
  // comes first: with both set, rana.nex gives rana.phy in its own folder, and run.nex is used
  // only when there is no data file.
  struct Case {
    const char *dataFile, *currentFile, *expected;
  } cases[] = {
      {"/work/frogs/rana.nex", "/work/run.nex", "/work/frogs/rana.phy"},
      {"", "/work/run.nex", "/work/run.phy"},
      {"", "", "vokr.phy"},
      {"/work/v1.2/matrix", "", "/work/v1.2/matrix.phy"},  // a dot in a folder is no extension
  };
  for (const Case &c : cases) {
    // Both names are set in every row, so none is left over from the row before.
    setDefaultOutputDataFileName(c.dataFile);
    setDataFileName(c.currentFile);
    OutputFileName file;
    char name[256];
    ASSERT_EQ(prepareOutputFileName(&file, ".phy", false, name, sizeof name), 0);
    EXPECT_STREQ(file.path, c.expected);
    EXPECT_TRUE(file.defaultGenerated);
    // The path is an array that passes to the caller, so each round has to free its own.
    delete[] file.path;
  }
  // Both names outlive the test, and there is no fixture here to reset them.
  setDefaultOutputDataFileName("");
  setDataFileName("");
}

} // namespace
