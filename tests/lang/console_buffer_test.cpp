// Tests of the console command buffer: continuation lines, the automatic ';' at a terminal,
// over-long commands and the prompts.
#include "lang/console_buffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/input_stream.h"
#include "core/run_state.h"
#include "lang/nexus_tokenizer.h"
#include "support/interp_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

std::deque<std::string> pendingLines;
std::vector<std::string> promptsSeen;

int scriptedLines(const char *prompt, char *buffer, int size) {
  promptsSeen.push_back(prompt);
  if (pendingLines.empty()) return 1;
  std::snprintf(buffer, size, "%s", pendingLines.front().c_str());
  pendingLines.pop_front();
  return 0;
}

class ConsoleBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocateConsoleBuffer();
    setConsoleLineSource(scriptedLines);
    pendingLines.clear();
    promptsSeen.clear();
  }
  void TearDown() override {
    setConsoleLineSource(nullptr);
    resetConsoleBuffer();
  }
  // The next whole command as the tokenizer would receive it.
  std::string nextCommand() {
    std::string text;
    for (;;) {
      int c = nextConsoleChar();
      text.push_back(static_cast<char>(c));
      if (c == '\n') return text;
    }
  }
  CapturedOutput output;
};

TEST_F(ConsoleBufferTest, ContinuationLinesJoinWithTheContinuationPrompt) {
  setConsoleIsTerminal(true);
  pendingLines = {"  hsearch +\n", "addseq=random\n"};
  EXPECT_EQ(nextCommand(), "hsearch  addseq=random;\n");
  EXPECT_EQ(promptsSeen, (std::vector<std::string>{"vokr> ", "continuation> "}));
  EXPECT_STREQ(getCurrentPrompt(), "continuation> ");
}

TEST_F(ConsoleBufferTest, SemicolonAddedOnlyAtATerminal) {
  setConsoleIsTerminal(true);
  pendingLines = {"log file=x.log\n", "\n", "quit;\n"};
  EXPECT_EQ(nextCommand(), "log file=x.log;\n");
  EXPECT_EQ(nextCommand(), ";\n");
  EXPECT_EQ(nextCommand(), "quit;\n");
  setConsoleIsTerminal(false);
  pendingLines = {"log file=x.log\n", "last line without newline"};
  EXPECT_EQ(nextCommand(), "log file=x.log\n");
  EXPECT_EQ(nextCommand(), "last line without newline\n");
}

TEST_F(ConsoleBufferTest, OverlongCommandIsDropped) {
  setConsoleIsTerminal(true);
  pendingLines = {std::string(254, 'x') + "\n", "ok\n"};
  EXPECT_EQ(nextCommand(), ";\n");
  EXPECT_EQ(captured().errors, std::vector<int>{109});
  EXPECT_EQ(nextCommand(), "ok;\n");
  pendingLines = {std::string(253, 'y') + "\n"};
  EXPECT_EQ(nextCommand().size(), 255u);
}

TEST_F(ConsoleBufferTest, StepBackAndReset) {
  setConsoleIsTerminal(true);
  pendingLines = {"ab\n", "cd\n"};
  EXPECT_EQ(nextConsoleChar(), 'a');
  stepBackConsoleBuffer();
  EXPECT_EQ(nextConsoleChar(), 'a');
  resetConsoleBuffer();
  EXPECT_EQ(nextConsoleChar(), 'c');
  selectPrompt(0);
  EXPECT_STREQ(getCurrentPrompt(), "vokr> ");
}

// An error drops the rest of the console command; the skips that readers make after an error
// must then not read the next line, which is a new command ("begin quartets;" swallowed by a
// skip left the next block's commands unrecognised).
TEST_F(ConsoleBufferTest, SkipsAfterADroppedCommandLeaveTheNextLineAlone) {
  setConsoleIsTerminal(false);
  installConsoleBufferHooks();
  InputStream *previous = getCurrentInput();
  InputStream console{};  // no source: the console
  console.atLineStart = 1;
  setCurrentInput(&console);
  resetInputTokenState();
  struct Case {
    const char *name;
    int (*skip)();
  };
  for (const Case &c : {Case{"skipToSemicolon", skipToSemicolon}, Case{"skipBlock", skipBlock}}) {
    pendingLines = {"begin quartets; qlist 1,2|3,Z; end;\n", "begin quartets;\n"};
    char token[32];
    do ASSERT_GE(readNextToken(token, sizeof token), 0) << c.name;
    while (std::string(token) != "Z");
    resetConsoleBuffer();  // as the error printer does
    EXPECT_EQ(c.skip(), 0) << c.name;
    ASSERT_GE(readNextToken(token, sizeof token), 0);
    EXPECT_STREQ(token, "begin") << c.name;
    // Once a new line is read, a skip reads on as usual.
    EXPECT_EQ(skipToSemicolon(), 0) << c.name;
    EXPECT_TRUE(pendingLines.empty()) << c.name;
    resetConsoleBuffer();
  }
  setCurrentInput(previous);
  setConsoleInputHooks({nullptr, nullptr, nullptr});
}

} // namespace
