// Tests of the command loop on command text: block dispatch, command blocks and their ends,
// failed lookups with errorStop on and off, and the processing lines of executed text.
#include "program/command_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "program/command_table_data.h"
#include "core/files.h"
#include "support/failing_stream.h"
#include "support/command_text_test.h"
#include "support/interp_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

// Feeds command text to the command loop and checks three results: the return code, the recorded
// error and warning numbers, and the printed text. Tests pass text to the inherited run() and then
// read captured(), which they clear before a further run whose output is checked alone. Tests that
// must go on past a failed lookup set errorStop to 0 first. The read error test goes round run()
// and hands executeFile a file record built on a failing stream.
class CommandLoopTest : public testing_support::CommandTextTest {
 protected:
  void SetUp() override {
    CommandTextTest::SetUp();
    // Set after the base set-up, so each test starts with the notice for skipped blocks switched
    // on.
    interpOptions.warnBlkName = 1;
  }
};

TEST_F(CommandLoopTest, CommandTextRunsAsNestedInput) {
  EXPECT_EQ(run("[!hello from the text] ;;"), 0);
  EXPECT_TRUE(printed("\nProcessing Python code...\n"));
  EXPECT_TRUE(printed("hello from the text"));
}

TEST_F(CommandLoopTest, BlocksAreDispatchedOrSkipped) {
  // The words in Foo would fail as commands, so the empty error list below shows that the block
  // was skipped whole. _hidden is skipped without a notice, continuous with a warning, and both
  // vokr and VOKRMaster are accepted in either case.
  EXPECT_EQ(run("#nexus begin Foo; x y z; end; begin _hidden; end; begin continuous; matrix; endblock;"
                "begin vokr; [!inside] end; BEGIN VOKRMaster; end;"),
            0);
  EXPECT_TRUE(printed("\n*** Skipping \"Foo\" block\n"));
  EXPECT_FALSE(printed("hidden"));
  EXPECT_TRUE(printed("\nWARNING: \bVOKR*4 does not support the \"Continuous\" block.  It will be skipped.\n"));
  EXPECT_TRUE(printed("inside"));
  EXPECT_TRUE(captured().errors.empty());
  EXPECT_FALSE(isInNexusBlock());

  captured().printed.clear();
  interpOptions.warnBlkName = 0;
  EXPECT_EQ(run("begin foo; end;"), 0);
  EXPECT_FALSE(printed("Skipping"));
}

TEST_F(CommandLoopTest, UnbalancedEndAndMissingSemicolonAfterBlockName) {
  // The first end closes the block; the second finds none open and gives 117.
  EXPECT_EQ(run("begin vokr; end; end;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{117});
  EXPECT_TRUE(printed("\nProcessing of input file \"stdin\" terminated due to errors.\n"));

  captured().errors.clear();
  // A comment does not stand in for the semicolon after the block name, so set gives 119.
  EXPECT_EQ(run("begin vokr [!x] set;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{119});

  captured().errors.clear();
  // Skipping Foo runs into the end of the text before any end command.
  EXPECT_EQ(run("begin foo; never ends"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{116});
}

TEST_F(CommandLoopTest, FailedLookupStopsWithErrorStop) {
  EXPECT_EQ(run("bogus; [!not reached]"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{152});
  EXPECT_FALSE(printed("not reached"));
}

TEST_F(CommandLoopTest, FailedLookupSkipsItsCommandWithoutErrorStop) {
  interpOptions.errorStop = 0;
  // An unknown name is a warning; an ambiguous one an error; neither lets the rest of its
  // command run as further commands.
  EXPECT_EQ(run("bogus cd /; h cd /; hsearch cd /; [!reached]"), 0);
  EXPECT_EQ(captured().warnings, std::vector<int>{152});
  // 145 comes from h, which fits several commands, and 210 from hsearch, which needs data when
  // none is loaded.
  EXPECT_EQ(captured().errors, (std::vector<int>{145, 210}));
  EXPECT_TRUE(printed("reached"));
  EXPECT_FALSE(printed("'cd' command"));
}

TEST_F(CommandLoopTest, UsageRequestDoesNotRunTheCommand) {
  interpOptions.errorStop = 0;
  EXPECT_EQ(run("execute ? nothing.nex; [!after]"), 0);
  EXPECT_TRUE(printed("\nUsage: \bexecute file-specification;\n"));
  EXPECT_TRUE(printed("after"));
  EXPECT_TRUE(captured().errors.empty());
}

TEST_F(CommandLoopTest, ExecuteOfAMissingFileFails) {
  EXPECT_EQ(run("execute no_such_file_here.nex;"), 1);
  EXPECT_FALSE(captured().errors.empty());
}

TEST_F(CommandLoopTest, ReadErrorInAFileIsNotItsEnd) {
  // The commands before the failure run; the file then ends as failed, never as completed.
  testing_support::FailingStream failing("[!first part read] ");
  ASSERT_NE(failing.stream(), nullptr);
  // The record is built by hand around the failing stream, so no file has to exist at this path.
  FileRecord *record = newFileRecord(failing.stream(), "/data/cut.nex", OpenRead);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(executeFile("/data/cut.nex", nullptr, 0, &record), 1);
  EXPECT_TRUE(printed("first part read"));
  EXPECT_EQ(captured().errors, std::vector<int>{107});
  EXPECT_TRUE(printed("terminated due to errors"));
  EXPECT_FALSE(printed("completed"));
  // executeFile leaves a record it was given open, so the test closes it.
  EXPECT_EQ(closeFile(&record), 0);
}

TEST_F(CommandLoopTest, ResultWords) {
  EXPECT_STREQ(getResultWord(0), "completed");
  EXPECT_STREQ(getResultWord(2), "aborted by user");
  EXPECT_STREQ(getResultWord(-1), "canceled");
  EXPECT_STREQ(getResultWord(1), "terminated due to errors");
  // A code without a word of its own reads as an error.
  EXPECT_STREQ(getResultWord(7), "terminated due to errors");
}

} // namespace
