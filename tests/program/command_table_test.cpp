// Tests of the command table and command lookup: prefixes, exact matches, ambiguities, the
// renamed commands, the data requirement, handler names and the help printers.
#include "lang/command_table.h"

#include "core/string_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "data/data_commands.h"
#include "distance/distance_commands.h"
#include "lang/nexus_tokenizer.h"
#include "likelihood/likelihood_commands.h"
#include "parsimony/parsimony_commands.h"
#include "program/builtin_commands.h"
#include "program/command_loop.h"
#include "program/command_table_data.h"
#include "search/search_commands.h"
#include "species/species_commands.h"
#include "trees/tree_commands.h"
#include "lang/interp_options.h"
#include "support/interp_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

// A name as the case-insensitive lookups see it.
std::string caseFolded(std::string name) {
  // Lowers the letters in place; name is passed by value, so the caller's string is unchanged.
  lowerCaseText(name.data());
  return name;
}

// Fixture for direct lookups in the built-in table. Tests call lookup() or lookupCommand() and
// compare the returned row, getLastLookupFailure() and the captured output.
class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installCommandTable(getBuiltInCommandRows(), getBuiltInCommandCount(), getRenamedCommands());
    // Tests change both options, so they are set again before each one: errorStop decides whether
    // an unknown name is an error or a warning, showAbbrev how names are displayed.
    interpOptions.errorStop = 1;
    interpOptions.showAbbrev = 0;
  }
  // Looks a name up with the rest of the command text as input.
  const CommandRecord *lookup(const char *token, const char *rest = ";", bool helpMode = false) {
    // The input lasts only for this call. Tests that read on after the lookup make their own
    // MemoryInput.
    MemoryInput input(rest);
    return lookupCommand(getCommandTable(), token, helpMode);
  }
  // GoogleTest builds a new fixture object for each test, so each test gets its own
  // CapturedOutput.
  CapturedOutput output;
};

TEST_F(CommandTableTest, EveryCommandIsReachableAndEveryRenamedNameLeadsToOne) {
  const CommandRecord *rows = getBuiltInCommandRows();
  // With no rows the loop below would pass without checking anything.
  ASSERT_GT(getBuiltInCommandCount(), 0u);
  std::set<std::string> names;
  for (uint32_t i = 0; i < getBuiltInCommandCount(); i++) {
    // Must stop the test here, because a null name would go into a std::string below.
    ASSERT_NE(rows[i].name, nullptr) << "row " << i;
    EXPECT_NE(rows[i].handler, nullptr) << rows[i].name;
    // Lookups ignore case: a second spelling of a name could never be reached.
    EXPECT_TRUE(names.insert(caseFolded(rows[i].name)).second) << rows[i].name;
  }
  // The list of renamed commands ends at an entry whose minLength is 0.
  for (const RenamedCommand *r = getRenamedCommands(); r->minLength; r++)
    EXPECT_EQ(names.count(caseFolded(r->newName)), 1u) << r->oldName << " -> " << r->newName;
}

TEST_F(CommandTableTest, FindsCommandsByPrefix) {
  // "set" is also the start of setTimer, so an exact match has to win over a longer name.
  // "hsearchx" is longer than hsearch and so is no prefix of it.
  struct Case {
    const char *token;
    const char *found;  // nullptr: none
  } cases[] = {
      {"help", "help"},    {"HEL", "help"},         {"set", "set"},     {"pw", "pwd"},
      {"execute", "execute"}, {"exe", "execute"}, {"fstat", "fstatus"}, {"!", "!"},
      {"hsearchx", nullptr},
  };
  // Commands that need data are found in help mode.
  ASSERT_NE(lookup("hs", ";", true), nullptr);
  EXPECT_STREQ(lookup("hs", ";", true)->name, "hsearch");
  // The extra T rules out set, and case does not matter.
  EXPECT_STREQ(lookup("SetT", ";", true)->name, "setTimer");
  for (const Case &c : cases) {
    const CommandRecord *row = lookup(c.token);
    if (c.found) {
      ASSERT_NE(row, nullptr) << c.token;
      EXPECT_STREQ(row->name, c.found);
    } else {
      EXPECT_EQ(row, nullptr) << c.token;
    }
  }
}

TEST_F(CommandTableTest, AmbiguousPrefixNamesBothCandidates) {
  // hsearch begins with h as well, yet the message names just two candidates.
  EXPECT_EQ(lookup("h"), nullptr);
  EXPECT_EQ(getLastLookupFailure(), LookupFailure::Ambiguous);
  ASSERT_EQ(captured().errors, std::vector<int>{145});
  EXPECT_EQ(captured().lastMessage, "Ambiguous command abbreviation: h (homPart help)");

  // The errors are not cleared in between, so only lastMessage, which holds the newest text, is
  // compared.
  EXPECT_EQ(lookup("tr"), nullptr);
  EXPECT_EQ(captured().lastMessage, "Ambiguous command abbreviation: tr (treeInfo treeDist)");

  // In help mode the text is plain output.
  captured().errors.clear();
  EXPECT_EQ(lookup("h", ";", true), nullptr);
  EXPECT_TRUE(captured().errors.empty());
  EXPECT_NE(captured().printed.find("Ambiguous command abbreviation: h (homPart help)"), std::string::npos);
}

TEST_F(CommandTableTest, RenamedCommands) {
  // The short forms Q and ? lead to their commands silently, as the empty output below shows. An
  // old full name such as Likelihoods prints a note.
  const CommandRecord *row = lookup("Q");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "quit");
  row = lookup("?");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "help");
  EXPECT_EQ(captured().printed, "");

  // Four letters are enough to reach the old name Likelihoods; the three of "Lik" below are not,
  // and the name counts as unknown.
  row = lookup("Like", ";", true);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "lscores");
  EXPECT_EQ(captured().printed, "\nNote: The 'Likelihoods' command has been renamed.  Use 'lscores' instead.\n\n");

  // Cleared so that the whole output can be compared with the text of the next lookup alone.
  captured().printed.clear();
  EXPECT_EQ(lookup("Lik", ";", true), nullptr);
  // Plain output: the headline and the explanation on lines of their own, no TAB between.
  EXPECT_EQ(captured().printed,
            "\nCommand \"Lik\" is unrecognized.\nIf it is spelled correctly, look for problems in a previous "
            "command, such as an unintentional semicolon.\n");
}

TEST_F(CommandTableTest, UnknownCommandIsAWarningWhenErrorStopIsOff) {
  interpOptions.errorStop = 0;
  MemoryInput input("rest of it; next");
  // The name holds a control character, and the message shows "(unknown)" in its place. "Lik" in
  // the test above is quoted as typed.
  EXPECT_EQ(lookupCommand(getCommandTable(), "bogus\x01", false), nullptr);
  EXPECT_EQ(captured().warnings, std::vector<int>{152});
  EXPECT_NE(captured().lastMessage.find("\"(unknown)\""), std::string::npos);
  char buf[16];
  readNextToken(buf, sizeof buf);
  EXPECT_STREQ(buf, "next");  // the command was skipped to its ';'
}

TEST_F(CommandTableTest, DataRequirement) {
  // No data is loaded here. hsearch asks for a DATA or CHARACTERS block, while for agree a TAXA
  // block would do, so the two messages differ.
  EXPECT_EQ(lookup("hsearch"), nullptr);
  EXPECT_EQ(getLastLookupFailure(), LookupFailure::NoData);
  EXPECT_EQ(captured().errors.back(), 210);
  EXPECT_NE(captured().lastMessage.find("active DATA or CHARACTERS block"), std::string::npos);
  EXPECT_EQ(lookup("agree"), nullptr);
  EXPECT_NE(captured().lastMessage.find("active DATA or TAXA block"), std::string::npos);
  // Help mode does not check it.
  EXPECT_NE(lookup("hsearch", ";", true), nullptr);
}

TEST_F(CommandTableTest, QuestionMarkShowsUsageAndRunsNothing) {
  MemoryInput input("? ; next");
  // A null row tells the caller to run nothing, and UsageShown sets this apart from a real
  // failure. The lookup also reads past the semicolon, so the next token is "next".
  EXPECT_EQ(lookupCommand(getCommandTable(), "execute", false), nullptr);
  EXPECT_EQ(getLastLookupFailure(), LookupFailure::UsageShown);
  EXPECT_EQ(captured().printed, "\nUsage: \bexecute file-specification;\n");
  char buf[16];
  readNextToken(buf, sizeof buf);
  EXPECT_STREQ(buf, "next");
}

TEST_F(CommandTableTest, UsageLineForms) {
  const CommandRecord *rows = getBuiltInCommandRows();
  // Returns the usage text of one command. The output is cleared first, so the copy returned holds
  // nothing else.
  auto usageOf = [&](const char *name) {
    for (uint32_t i = 0; i < getBuiltInCommandCount(); i++)
      if (std::strcmp(rows[i].name, name) == 0) {
        captured().printed.clear();
        // Full help, as in the next test, passes the row's optionSet and true here; -1 and false
        // ask for the usage line alone.
        printCommandHelp(&rows[i], -1, nullptr, false, false);
        return captured().printed;
      }
    // Both returns must have the same type for the lambda to compile, hence the explicit
    // std::string.
    return std::string("?");
  };
  // The second form is indented by seven blanks, the width of "Usage: ", so that it lines up under
  // the first.
  EXPECT_EQ(usageOf("!"), "\nUsage: \b!<command>;\n       !\n");
  // This usage has neither a semicolon nor a line end, unlike the other three.
  EXPECT_EQ(usageOf("clockChecker"), "\nUsage: \bclockChecker");
  EXPECT_EQ(usageOf("pset"), "\nUsage: \bpset [options...];\n");
  EXPECT_EQ(usageOf("clearData"), "\nUsage: \bclearData;\n");
}

TEST_F(CommandTableTest, FullHelpAlignsTheTwoColumnHelpLines) {
  const CommandRecord *rows = getBuiltInCommandRows();
  // Should no row have this name, nothing is printed and both searches below fail.
  for (uint32_t i = 0; i < getBuiltInCommandCount(); i++)
    if (std::strcmp(rows[i].name, "clearTrees") == 0) printCommandHelp(&rows[i], rows[i].optionSet, nullptr, true, false);
  // The left column is as wide as its widest entry (keepOne=random), plus two blanks.
  const std::string &text = captured().printed;
  // keepOne=random has 14 characters and keepOne=no has 10, so the short one gets 4 blanks of
  // padding plus the 2 between the columns, 6 in all.
  EXPECT_NE(text.find("  keepOne=no" + std::string(6, ' ') + "\bClear all trees\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  keepOne=random  \bClear all trees except"), std::string::npos) << text;
}

TEST_F(CommandTableTest, HandlerNames) {
  // The search goes by handler and gives the table's name, which need not resemble the function's:
  // undeleteCommand belongs to restore, skipToSemicolon to comment.
  EXPECT_STREQ(getCommandNameForHandler(undeleteCommand), "restore");
  EXPECT_STREQ(getCommandNameForHandler(weightsCommand), "weights");
  EXPECT_STREQ(getCommandNameForHandler(skipToSemicolon), "comment");
  EXPECT_STREQ(getCommandNameForHandler(hsearchCommand), "hsearch");
  // A null handler gives a printable word, not a null pointer.
  EXPECT_STREQ(getCommandNameForHandler(nullptr), "(unknown)");
}

TEST_F(CommandTableTest, DisplayNamesWithAbbreviations) {
  char buf[64];
  const CommandTable &table = getCommandTable();
  // Gives the index of a named row, or 0, the first row, when the name is not found.
  auto rowOf = [&](const char *name) {
    for (uint32_t i = 0; i < table.count; i++)
      if (std::strcmp(table.rows[i].name, name) == 0) return i;
    return 0u;
  };
  EXPECT_STREQ(displayCommandName(table, "hsearch", rowOf("hsearch"), buf), "hsearch");
  interpOptions.showAbbrev = 1;
  // Capitals mark the part that must be typed. h alone is ambiguous, so hsearch needs HS; set
  // needs all its letters, because setTimer begins with them too.
  EXPECT_STREQ(displayCommandName(table, "hsearch", rowOf("hsearch"), buf), "HSearch");
  EXPECT_STREQ(displayCommandName(table, "set", rowOf("set"), buf), "SET");
  EXPECT_STREQ(displayCommandName(table, "execute", rowOf("execute"), buf), "EXEcute");
}

TEST_F(CommandTableTest, CommandListsMarkTaxaOnlyCommands) {
  printCommandList(getCommandTable(), true, false);
  // A reference, not a copy: clearing the output further down empties text as well, so its checks
  // have to come before that.
  const std::string &text = captured().printed;
  // Names are padded to the longest visible name (showCPartition, 14 characters).
  EXPECT_NE(text.find("\n  *agree" + std::string(9, ' ') + "  \bCalculate agreement subtrees\n"), std::string::npos);
  // The star takes the place of the third blank, so marked and unmarked names start in the same
  // column. hsearch has 7 letters and gets 7 blanks to reach 14.
  EXPECT_NE(text.find("\n   hsearch" + std::string(7, ' ') + "  \bPerform a heuristic search\n"), std::string::npos);
  EXPECT_EQ(text.find("simTitle"), std::string::npos);  // hidden
  // The line break and blanks limit the search to a list entry; the word inside a description
  // would not match.
  EXPECT_EQ(text.find("\n   factory"), std::string::npos);
  size_t always = text.find("The following commands are always available:");
  size_t needData = text.find("The following commands require data");
  ASSERT_NE(always, std::string::npos);
  ASSERT_NE(needData, std::string::npos);
  // npos is the largest size_t, so a missing cd fails here. That *agree is present was checked
  // above, so the next comparison tests only its place after the heading.
  EXPECT_LT(text.find("   cd "), needData);
  EXPECT_GT(text.find("*agree"), needData);

  captured().printed.clear();
  printCommandList(getCommandTable(), false, false);
  EXPECT_NE(captured().printed.find("*agree"), std::string::npos);
  EXPECT_NE(captured().printed.find("Type \"<cmdname> ?\" to see brief usage and current default settings."),
            std::string::npos);
}

} // namespace
