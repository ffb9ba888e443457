// Tests of the numbered error and warning printers: exact layouts, the hanging headline,
// the indented explanation, replacement explanations, the file-location note, the copy to
// standard error and the return values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "console_test_support.h"
#include "core/input_stream.h"
#include "core/messages.h"
#include "core/run_state.h"

namespace {

long fakeLine = 0;
const char *fakeFile = nullptr;
// Stands in for the input streams' location query. False means that no file is being read, and the
// outputs are then left untouched.
bool fakeLocation(long *line, const char **fileName) {
  if (!fakeFile) return false;
  *line = fakeLine;
  *fileName = fakeFile;
  return true;
}

int consoleResets = 0;
void countReset() { consoleResets++; }

// Connects the real printers to the print hooks and replaces the input location and console hooks
// with fakes. These are global settings, so TearDown puts them back before the base fixture cleans
// up.
class MessagesTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    printHooks.error = reportError;
    printHooks.warning = reportWarning;
    // With no file name the fake reports no location, so a test gets no location note unless it
    // sets one.
    fakeFile = nullptr;
    setInputLocationQuery(fakeLocation);
    consoleResets = 0;
    setConsoleInputHooks({nullptr, countReset, nullptr});
    errorBeepOption = 0;
  }
  void TearDown() override {
    setInputLocationQuery(nullptr);
    setConsoleInputHooks({nullptr, nullptr, nullptr});
    errorBeepOption = 1;
    ConsoleTest::TearDown();
  }
};

} // namespace

// A tab in the text separates the headline from the explanation. The explanation is indented by
// the label's width plus four: "Error(#102): " has 13 characters, giving 17 blanks. Number 0
// leaves the number out of the label.
TEST_F(MessagesTest, ErrorLayouts) {
  struct Case {
    const char *name;
    int number;
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      {"unnumbered", 0, "Something failed.", "\nError: Something failed.\n"},
      {"numbered without explanation", 12, "Bad value.", "\nError(#12): Bad value.\n"},
      {"explanation indented four past the headline", 102, "Cannot find file \"x\"\tCheck the name.",
       "\nError(#102): Cannot find file \"x\"\n                 Check the name.\n"},
  };
  for (const Case &c : cases) {
    resetConsole();
    // The text goes in as an argument, so its tab is found only if the split happens after
    // formatting. Errors return 1, unlike warnings, which return 0.
    EXPECT_EQ(printHooks.error(c.number, "%s", c.text), 1) << c.name;
    EXPECT_EQ(screen(), c.expected) << c.name;
    EXPECT_EQ(getIndent(), 0) << c.name;
  }
}

TEST_F(MessagesTest, BlankLineFollowsAnErrorAndConsoleLineIsDropped) {
  // Leaves a line unfinished, so the newline that starts the error ends it instead of making an
  // empty line. The empty line after the error appears only once more output follows.
  myprintf("before");
  reportError(3, "Oops.");
  myprintf("after\n");
  // The newline before the label only ends the pending line.
  EXPECT_EQ(screen(), "before\nError(#3): Oops.\n\nafter\n");
  EXPECT_EQ(consoleResets, 1);
}

TEST_F(MessagesTest, LongHeadlineWrapsUnderItsFirstCharacter) {
  std::string headline;
  for (int i = 0; i < 30; i++) headline += "alpha ";
  headline += "end.";
  reportError(7, "%s", headline.c_str());
  auto lines = screenLines();
  // The empty line, the headline and at least one continuation. The headline has 184 characters,
  // and continuations start at column 11, the width of "Error(#7): ".
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("Error(#7): alpha", 0), 0u);
  for (size_t i = 2; i < lines.size(); i++) {
    EXPECT_EQ(lines[i].substr(0, 11), std::string(11, ' '));
    EXPECT_NE(lines[i][11], ' ');
  }
}

TEST_F(MessagesTest, NullFormatReportsUnknownError) {
  // Without a format the given number 55 is dropped as well, and the built-in text is reported as
  // number 1.
  EXPECT_EQ(reportErrorV(55, nullptr, nullptr), 1);
  EXPECT_EQ(screen(),
            "\nError(#1): Unknown error.\n"
            "               We try to anticipate possible errors and provide better messages; "
            "however, this one\n"
            "               was not expected.\n");
}

TEST_F(MessagesTest, ReplacementExplanationIsUsedOnlyWhileRegistered) {
  // Replaces the explanation for this number only, and supplies one even when the message has no
  // tab. Error 9 keeps its own text, as does 141 once the replacement is removed.
  addErrorTextOverride(141, "Use a valid keyword.");
  reportError(141, "Invalid option\tOwn explanation.");
  reportError(9, "Other\tOwn explanation.");
  reportError(141, "No tab here");
  removeErrorTextOverride(141);
  reportError(141, "Invalid option\tOwn explanation.");
  auto lines = screenLines();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "", "Error(#141): Invalid option", "                 Use a valid keyword.",
                       "", "Error(#9): Other", "               Own explanation.",
                       "", "Error(#141): No tab here", "                 Use a valid keyword.",
                       "", "Error(#141): Invalid option", "                 Own explanation."}));
}

// Registrations for one number queue up: the oldest is used, and each removal takes away just that
// one. "Second." therefore surfaces after the first removal, and the message's own "Tail" after
// the second.
TEST_F(MessagesTest, FirstRegisteredReplacementWins) {
  addErrorTextOverride(121, "First.");
  addErrorTextOverride(121, "Second.");
  const char *explanation = nullptr;
  char scratch[1024];
  EXPECT_STREQ(splitErrorText(121, "Head\tTail", scratch, &explanation), "Head");
  EXPECT_STREQ(explanation, "First.");
  removeErrorTextOverride(121);
  splitErrorText(121, "Head\tTail", scratch, &explanation);
  EXPECT_STREQ(explanation, "Second.");
  removeErrorTextOverride(121);
  splitErrorText(121, "Head\tTail", scratch, &explanation);
  EXPECT_STREQ(explanation, "Tail");
}

TEST_F(MessagesTest, LocationNoteForErrorsWhileReadingAFile) {
  fakeLine = 12;
  fakeFile = "commands.nex";
  reportError(20, "Bad command.");
  // Gets no location note although a file is still being read, since the number 107 is exempt.
  reportError(107, "I/O trouble.");
  // Returns the previous setting, which is put back below so that suppression does not leak into
  // later errors.
  bool old = setErrorLocationSuppressed(true);
  reportError(21, "While answering.");
  setErrorLocationSuppressed(old);
  fakeFile = nullptr;
  reportError(22, "At the console.");
  EXPECT_EQ(screen(),
            "\nError(#20): Bad command.\n"
            "\nError occurred while processing line 12 of file commands.nex\n"
            "\nError(#107): I/O trouble.\n"
            "\nError(#21): While answering.\n"
            "\nError(#22): At the console.\n");
}

TEST_F(MessagesTest, ErrorsShowWithMonitorOffAndGoToRedirectedStandardError) {
  setTerminalFlags(1, 1, 1);
  // Hides ordinary output but not errors, so "hidden" is missing from the screen while the error
  // reaches both the screen and standard error.
  monitorOption = 0;
  reportError(5, "Visible.");
  myprintf("hidden\n");
  monitorOption = 1;
  EXPECT_EQ(screen(), "\nError(#5): Visible.\n");
  EXPECT_EQ(CapturedConsole::error, "\nError(#5): Visible.\n");
  EXPECT_FALSE(isReportingError());
}

TEST_F(MessagesTest, IoErrorMessages) {
  reportIoError(2, "data.nex");
  // With error code 0 there is no system reason to quote, so the message changes from number 107
  // to 105 and ends after the file name.
  reportIoError(0, "data.nex");
  auto lines = screenLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Error(#107): I/O error 2 on file \"data.nex\" (No such file or directory).");
  EXPECT_EQ(lines[3], "Error(#105): I/O error on file \"data.nex\"");
}

TEST_F(MessagesTest, WarningIsFramedByPrefixedEmptyLines) {
  myprintf("done\n");
  // Only the headline of a warning is printed; the explanation after the tab is dropped.
  EXPECT_EQ(printHooks.warning(33, "Check this.\tNot shown."), 0);
  myprintf("next\n");
  EXPECT_EQ(screen(),
            "done\n"
            "\n"
            "******  \n"  // only blanks after the prefix are trimmed
            "******  Warning: Check this.\n"
            "******  \n"
            "next\n");
}

TEST_F(MessagesTest, LongWarningWrapsUnderItsFirstCharacterAfterThePrefix) {
  std::string headline;
  for (int i = 0; i < 30; i++) headline += "beta ";
  // Warnings, like errors, must appear even with the monitor off.
  monitorOption = 0;
  reportWarning(4, "%s", headline.c_str());
  monitorOption = 1;
  auto lines = screenLines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2].rfind("******  Warning: beta", 0), 0u);
  // The prefix takes 8 characters and "Warning: " another 9, so wrapped text starts at column 17.
  // The prefix counts towards the limit of 100 characters checked below.
  EXPECT_EQ(lines[3].substr(0, 17), "******  " + std::string(9, ' '));
  EXPECT_NE(lines[3][17], ' ');
  for (const auto &line : lines) EXPECT_LE(line.size(), 100u);
}

TEST_F(MessagesTest, LocationNoteNamesTheLineOfAnExecutedFile) {
  setInputLocationQuery(nullptr);  // the real input streams
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char directory[] = "/tmp/vokr-messages-test-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string path = std::string(directory) + "/twelve.nex";
  {
    // The enclosing block closes the file, so all 15 lines are written out before it is opened for
    // reading.
    std::ofstream out(path);
    for (int i = 1; i <= 15; i++) out << "line " << i << "\n";
  }
  // Opening the stream makes it the one that nextInputChar reads, so the earlier input is
  // remembered here and restored after closing.
  InputStream *saved = getCurrentInput();
  InputStream stream;
  ASSERT_EQ(openInputStream(path.c_str(), 0, nullptr, &stream), 0);
  // Read eleven lines: the error arises while the twelfth is being read.
  for (int newlines = 0; newlines < 11;)
    if (nextInputChar() == '\n') newlines++;
  reportError(30, "Unexpected token.");
  reportError(106, "Not for this number.");
  closeInputStream(&stream);
  setCurrentInput(saved);
  reportError(31, "Back at the console.");
  // The file has to go first, as rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(directory);
  EXPECT_EQ(screen(),
            "\nError(#30): Unexpected token.\n"
            "\nError occurred while processing line 12 of file twelve.nex\n"
            "\nError(#106): Not for this number.\n"
            "\nError(#31): Back at the console.\n");
}
