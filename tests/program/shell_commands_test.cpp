// Tests of the commands that reach outside the program, run as command text: the shell
// escape and its results, cd and pwd with awkward folder names, rm, and the colour commands.
#include "program/shell_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/console_writer.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "program/builtin_commands.h"
#include "program/command_loop.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "support/command_text_test.h"
#include "support/interp_test_support.h"
#include "support/temp_files.h"

using testing_support::captured;
using testing_support::readFileText;
using testing_support::TempDirectory;
using testing_support::writeFileText;

namespace {

// Each test runs in a fresh folder of its own.
class ShellCommandsTest : public testing_support::CommandTextTest {
 protected:
  void SetUp() override {
    CommandTextTest::SetUp();
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(startDirectory.c_str()), 0);
    CommandTextTest::TearDown();
  }

  std::string startDirectory = std::filesystem::current_path().string();
  TempDirectory scratch{"vokr-shell-"};
};

TEST_F(ShellCommandsTest, ShellEscapeRunsTheRestOfTheLineAndFailsWithTheCommand) {
  // Blanks, quotes and ';' stay in the shell line; a quoted command may hold ';'.
  EXPECT_EQ(run("!printf '%s|' 'a b' \"c;d\" > out.txt; echo e >> out.txt;\n"
                "!'echo x > q.txt; echo y >> q.txt';\n"
                "[!after]"),
            0);
  EXPECT_EQ(readFileText(scratch.file("out.txt")), "a b|c;d|e\n");
  EXPECT_EQ(readFileText(scratch.file("q.txt")), "x\ny\n");
  EXPECT_TRUE(printed("after"));

  captured().printed.clear();
  EXPECT_EQ(run("!exit 3;\n[!not reached]"), 1);
  EXPECT_TRUE(printed("\nExternal command starting with 'exit' terminated with error code 3\n"));
  EXPECT_FALSE(printed("not reached"));

  EXPECT_EQ(runShellEscape("kill -INT $$"), 2);
  EXPECT_EQ(runShellEscape("kill -TERM $$"), 1);
  EXPECT_EQ(runShellEscape("true"), 0);
}

TEST_F(ShellCommandsTest, InteractiveShellIsRefusedInNoninteractiveMode) {
  // The shell would read the program's own input, which holds its commands.
  bool old = setNoninteractive(true);
  EXPECT_EQ(run("!;\n[!not reached]"), 1);
  setNoninteractive(old);
  EXPECT_EQ(captured().lastMessage,
            "An interactive shell cannot be started in noninteractive mode.\tGive the shell command after the '!'.");
  EXPECT_FALSE(printed("not reached"));
}

TEST_F(ShellCommandsTest, CdAndPwdWithAwkwardFolderNames) {
  std::filesystem::create_directory(scratch.file("my folder; x"));
  EXPECT_EQ(run("pwd; cd 'my folder; x'; pwd;"), 0);
  EXPECT_TRUE(printed("\nCurrent directory is " + scratch.path() + "\n"));
  EXPECT_TRUE(printed("\nCurrent directory set to " + scratch.path() + "/my folder; x\n"));
  EXPECT_EQ(std::filesystem::current_path().string(), scratch.path() + "/my folder; x");

  captured().printed.clear();
  EXPECT_EQ(run("cd no_such_folder;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{138});
  EXPECT_EQ(captured().lastMessage, "Attempt to change current directory to 'no_such_folder' failed.");
  EXPECT_EQ(std::filesystem::current_path().string(), scratch.path() + "/my folder; x");
}

TEST_F(ShellCommandsTest, AsteriskNeedsAFile) {
  // Command text is no file: there is no file's directory to go to.
  EXPECT_EQ(run("cd *;"), 1);
  EXPECT_EQ(captured().lastMessage,
            "Use of asterisk (*) in the 'cd' command is only allowed within a file.\tFrom the command prompt, you must supply an absolute or relative pathname.");
}

TEST_F(ShellCommandsTest, AsteriskInAFileIsThatFilesFolder) {
  std::filesystem::create_directory(scratch.file("sub dir"));
  writeFileText(scratch.file("sub dir/go.nex"), "cd *;\ncd */..;\n");
  std::string path = scratch.file("sub dir/go.nex");
  ASSERT_EQ(executeFile(path.c_str(), nullptr, 0, nullptr), 0);
  EXPECT_TRUE(printed("\nCurrent directory set to " + scratch.path() + "/sub dir\n"));
  EXPECT_EQ(std::filesystem::current_path().string(), scratch.path());
}

TEST_F(ShellCommandsTest, RmRemovesOneFileAndFailsOnAMissingOne) {
  writeFileText(scratch.file("it's; here.txt"), "x");
  writeFileText(scratch.file("-f"), "x");
  writeFileText(scratch.file("other"), "x");
  EXPECT_EQ(run("rm 'it''s; here.txt'; rm -f;"), 0);
  EXPECT_FALSE(std::filesystem::exists(scratch.file("it's; here.txt")));
  EXPECT_FALSE(std::filesystem::exists(scratch.file("-f")));
  EXPECT_TRUE(std::filesystem::exists(scratch.file("other")));

  // Wildcards name every file they match, as at the shell.
  writeFileText(scratch.file("one.tre"), "x");
  writeFileText(scratch.file("two words.tre"), "x");
  EXPECT_EQ(run("rm *.tre;"), 0);
  EXPECT_FALSE(std::filesystem::exists(scratch.file("one.tre")));
  EXPECT_FALSE(std::filesystem::exists(scratch.file("two words.tre")));
  EXPECT_TRUE(std::filesystem::exists(scratch.file("other")));

  captured().printed.clear();
  EXPECT_EQ(run("rm missing_file; [!not reached]"), 1);
  EXPECT_TRUE(printed("missing_file"));  // rm's own message is echoed
  EXPECT_TRUE(printed("\nExternal command starting with 'rm' terminated with error code 1\n"));
  EXPECT_FALSE(printed("not reached"));
}

TEST_F(ShellCommandsTest, ColourCommandsAreIgnoredWithOneNoteEach) {
  // Called directly: the command table asks for taxa first. The note comes once in a run of
  // the program (its text is checked end to end), so only the second call is known here.
  testing_support::MemoryInput input("1 red; 2 blue; x;");
  EXPECT_EQ(tipColorCommand(), 0);
  captured().printed.clear();
  EXPECT_EQ(tipColorCommand(), 0);
  EXPECT_EQ(captured().printed, "");
  EXPECT_EQ(taxColorCommand(), 0);
  char rest[8];
  EXPECT_EQ(readToken(rest, sizeof rest, nullptr, nullptr, nullptr, 1), kTokenEndOfInput);
  EXPECT_TRUE(captured().errors.empty());
}

} // namespace
