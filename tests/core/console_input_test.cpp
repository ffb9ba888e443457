#include "core/console_input.h"

#include "console_test_support.h"
#include "core/messages.h"
#include "core/run_state.h"
#include "support/print_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtecla.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::errorNumbers;

// Console input from a fixed text; the session counts as a terminal when asked.
class ConsoleInputTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    printHooks.error = testing_support::recordErrorNumber;
    errorNumbers.clear();
    setNoninteractive(false);
    setStopOnError(false);
    setInterruptPending(0);
  }
  void TearDown() override {
    setConsoleInputSource(nullptr, -1);
    if (input) std::fclose(input);
    setNoninteractive(false);
    ConsoleTest::TearDown();
  }
  // Errors reach standard error, where a death test can see them.
  static void showErrorsOnStandardError() {
    static const ConsoleDevice device = {CapturedConsole::writeScreen,
                                         [](const char *text) { std::fputs(text, stderr); },
                                         CapturedConsole::readLine, CapturedConsole::flushScreen};
    printHooks.error = reportError;
    setConsoleDevice(&device);
    setTerminalFlags(1, 1, 1); // redirected output: errors are copied to standard error
  }
  void feed(const std::string &text, int terminal) {
    content = text;
    input = fmemopen(content.data(), content.size(), "r");
    setConsoleInputSource(input, terminal);
  }
  std::string content;
  FILE *input = nullptr;
};

TEST_F(ConsoleInputTest, NoninteractiveQuestionsTakeTheirDefaults) {
  setNoninteractive(true);
  feed("n\n", 1); // never read
  EXPECT_EQ(askYesNo(1, "Do you really want to stop the %s?", "search"), 1);
  EXPECT_NE(screen().find("Do you really want to stop the search? (Y/n)y\n"), std::string::npos) << screen();
  EXPECT_EQ(askYesNo(0, "Discard?"), 0);
  EXPECT_NE(screen().find("Discard? (y/N)n\n"), std::string::npos) << screen();
  EXPECT_EQ(askChoice("Replace, cancel, or append (R/c/a)? ", nullptr, 'R', "rca"), 0);
  EXPECT_EQ(askInteger("Number of trees:", 100), 100);
  EXPECT_NE(screen().find("Number of trees:100\n"), std::string::npos) << screen();
  EXPECT_EQ(std::ftell(input), 0);
}

TEST_F(ConsoleInputTest, ChoiceAnswers) {
  // Leading blanks are skipped, case is ignored, an empty line is the default, and a bad
  // answer at a terminal is asked again.
  feed("  A\n\nx\nc\n", 1);
  EXPECT_EQ(askChoice("Choose ", "(R/c/a)? ", 'r', "rca"), 2);
  EXPECT_EQ(askChoice("Choose ", "(R/c/a)? ", 'r', "rca"), 0);
  EXPECT_EQ(askChoice("Choose ", "(R/c/a)? ", 'r', "rca"), 1);
  // Input exhausted at a terminal: fifty empty reads are tolerated, then the program ends.
  showErrorsOnStandardError();
  EXPECT_EXIT(askYesNo(1, "OK?"), testing::ExitedWithCode(1), "Error\\(#161\\)");
}

TEST_F(ConsoleInputTest, IntegerQuestion) {
  feed("abc\n  42 \n\n", 1);
  EXPECT_EQ(askInteger("Number of trees:", 100), 42);
  EXPECT_EQ(errorNumbers, (std::vector<int>{108}));
  EXPECT_NE(screen().find("Number of trees (100):"), std::string::npos) << screen();
  EXPECT_EQ(askInteger("Number of trees:", 100), 100);
}

TEST_F(ConsoleInputTest, InterruptFlagIsRestoredAfterAQuestion) {
  feed("y\n", 1);
  setInterruptPending(1);
  EXPECT_EQ(askYesNo(0, "Stop?"), 1);
  EXPECT_EQ(isInterruptPending(), 1);
  setInterruptPending(0);
}

// Console input on which the user presses the interrupt key: the read raises the flag, as
// the signal handler does, and breaks off with nothing read.
ssize_t readInterrupted(void *, char *, size_t) {
  setInterruptPending(1);
  errno = EINTR;
  return -1;
}

TEST_F(ConsoleInputTest, InterruptAtAQuestionCancelsIt) {
  for (int terminal : {0, 1}) {
    FILE *interrupted = fopencookie(nullptr, "r", cookie_io_functions_t{readInterrupted, nullptr, nullptr, nullptr});
    ASSERT_NE(interrupted, nullptr);
    setConsoleInputSource(interrupted, terminal);
    // Never the default answer: no, and for a choice -1 (the callers' cancel).
    EXPECT_EQ(askYesNo(1, "Replace the data?"), 0) << terminal;
    EXPECT_EQ(isInterruptPending(), 0);
    EXPECT_EQ(askChoice("Replace, cancel, or append (R/c/a)? ", nullptr, 'R', "rca"), -1) << terminal;
    // At the stop question a second interrupt insists on the stop.
    int saved = setStopConfirmLevel(1);
    setInterruptPending(1);
    EXPECT_TRUE(confirmStopSearch()) << terminal;
    setStopConfirmLevel(saved);
    setStopConfirmed(false);
    setInterruptPending(0);
    setConsoleInputSource(nullptr, -1);
    std::fclose(interrupted);
  }
}

TEST_F(ConsoleInputTest, StopQuestionDuringASearch) {
  int saved = setStopConfirmLevel(1);
  feed("n\ny\n", 1);
  setInterruptPending(1);
  EXPECT_FALSE(confirmStopSearch()); // "n": the search goes on
  EXPECT_EQ(isInterruptPending(), 0);
  setInterruptPending(1);
  EXPECT_TRUE(confirmStopSearch());
  EXPECT_TRUE(isStopConfirmed());
  EXPECT_TRUE(confirmStopSearch()); // confirmed once: not asked again
  setInterruptPending(0);
  setStopConfirmLevel(saved);
}

TEST_F(ConsoleInputTest, RedirectedLinesEchoAndDiscardOverlongTails) {
  feed("abcdefghijk\nnext\nlast", 0);
  char line[8];
  EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 1), 0);
  EXPECT_STREQ(line, "abcdefg"); // no newline: the caller sees a line that is too long
  EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 1), 0);
  EXPECT_STREQ(line, "next\n"); // the tail of the long line was not taken for a line
  EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 1), 0);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 1), -1);
  EXPECT_STREQ(line, "");
  EXPECT_NE(screen().find("next"), std::string::npos); // echoed
}

TEST_F(ConsoleInputTest, TerminalLinesWithoutEditor) {
  feed("\n\nshort\n0123456789abc\nok\n", 1);
  char line[8];
  EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 1), 0);
  EXPECT_STREQ(line, "short\n"); // empty lines asked again
  EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 1), 0);
  EXPECT_STREQ(line, "012345\n");
  EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 0), 0);
  EXPECT_STREQ(line, "ok\n");
  EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 0), -1);
  EXPECT_NE(screen().find("Line too long."), std::string::npos) << screen();
}

TEST_F(ConsoleInputTest, LineEditorEndOfInputIsMissingInputNotASpin) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "hsearch;\n", 9), 9);
  close(fds[1]);
  FILE *editorInput = fdopen(fds[0], "r");
  FILE *editorOutput = std::fopen("/dev/null", "w");
  GetLine *editor = createLineEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(gl_change_terminal(editor, editorInput, editorOutput, nullptr), 0);
  setLineEditor(editor);
  setConsoleInputSource(editorInput, 1);
  char line[64];
  EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 1), 0);
  EXPECT_STREQ(line, "hsearch;\n");
  for (int i = 0; i < 3; i++) EXPECT_EQ(readUserLine("vokr> ", line, sizeof line, 1), -1);
  deleteLineEditor(editor);
  EXPECT_EQ(getLineEditor(), nullptr);
  std::fclose(editorInput);
  std::fclose(editorOutput);
}

// The line editor lays out no line on a terminal one column wide (it crashed there): the
// line is read plainly, and it still arrives whole.
TEST_F(ConsoleInputTest, TerminalOneColumnWideIsReadWithoutTheEditor) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = 1;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  FILE *terminalIn = std::fopen(ptsname(master), "r");
  // Output that nobody reads: a full terminal refuses it rather than blocking the editor.
  FILE *terminalOut = fdopen(open(ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK), "w");
  ASSERT_TRUE(terminalIn && terminalOut);
  ASSERT_EQ(write(master, "fstatus\n", 8), 8);
  EXPECT_EXIT(
      {
        GetLine *editor = createLineEditor();
        if (!editor || gl_change_terminal(editor, terminalIn, terminalOut, "xterm") != 0) std::_Exit(2);
        setLineEditor(editor);
        setConsoleInputSource(terminalIn, 1);
        char line[64];
        int rc = readUserLine("vokr> ", line, sizeof line, 1);
        std::_Exit(rc == 0 && std::strcmp(line, "fstatus\n") == 0 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  std::fclose(terminalIn);
  std::fclose(terminalOut);
  close(master);
}

TEST_F(ConsoleInputTest, MissingInputAtATerminalCountsThenEnds) {
  feed("", 1);
  recordParentProcess();
  int counter = 0;
  char buffer[4] = "x";
  for (int i = 0; i < 50; i++) handleMissingInput(buffer, &counter, 50);
  EXPECT_EQ(counter, 50);
  EXPECT_STREQ(buffer, "\n");
  showErrorsOnStandardError();
  EXPECT_EXIT(handleMissingInput(buffer, &counter, 50), testing::ExitedWithCode(1),
              "Error\\(#161\\): Expected input not found or invalid");
}

TEST_F(ConsoleInputTest, MissingInputWithoutTerminalEndsAtOnce) {
  feed("", 0);
  showErrorsOnStandardError();
  int counter = 0;
  EXPECT_EXIT(handleMissingInput(nullptr, &counter, 50), testing::ExitedWithCode(1), "Error\\(#161\\)");
  // A bad answer read from a pipe ends the program at the first one.
  feed("x\n", 0);
  EXPECT_EXIT(askChoice("Choose ", nullptr, 'r', "rca"), testing::ExitedWithCode(1), "Error\\(#161\\)");
  setStopOnError(true); // with stop-on-error the message is left out
  EXPECT_EXIT(handleMissingInput(nullptr, nullptr, 0), testing::ExitedWithCode(1), "^$");
  setStopOnError(false);
}

} // namespace
