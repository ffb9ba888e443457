// Tests of the console writer: word wrapping at the width with prefix and hanging indent,
// blank-line handling, prompts, paging, myprintf's 4096-byte limit, the terminal-resize
// flag and the small printing utilities.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "console_test_support.h"
#include "core/console_writer.h"

namespace {

// The sink callback takes nothing but the line, so the lines collect in this shared variable; a
// test must clear it before use.
std::vector<std::string> sinkLines;
void collectLine(const char *line) { sinkLines.emplace_back(line); }

// Builds words of five or seven characters (word0 word1ab word2ab word3 ...) with single blanks
// between them and none at the ends. Wrapped lines joined with one blank therefore give the text
// back exactly.
std::string words(int count) {
  std::string text;
  for (int i = 0; i < count; i++) {
    if (i) text += ' ';
    text += "word" + std::to_string(i % 10) + (i % 3 ? "ab" : "");
  }
  return text;
}

} // namespace

TEST_F(ConsoleTest, ParagraphWrapsAtLastBlankBeforeWidth) {
  std::string text = words(45);
  ASSERT_GT(text.size(), 250u);
  myprintf("%s\n", text.c_str());
  auto lines = screenLines();
  ASSERT_GE(lines.size(), 3u);
  std::string joined;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string &line = lines[i];
    EXPECT_LE(line.size(), 100u);
    EXPECT_NE(line.front(), ' ');
    EXPECT_NE(line.back(), ' ');
    // The last line is exempt, since it ends because the text does and not because a word failed
    // to fit.
    if (i + 1 < lines.size()) {
      // Greedy: the first word of the next line would not have fitted.
      std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
      EXPECT_GT(line.size() + 1 + next.size(), 100u) << "line " << i;
    }
    joined += (i ? " " : "") + line;
  }
  EXPECT_EQ(joined, text);
}

TEST_F(ConsoleTest, BreakPointsAroundHyphens) {
  struct Case {
    const char *name;
    std::string tail;   // written from column 91, after 90 x's and a blank
    std::string first;  // expected end of the first line
    std::string second; // expected second line
  };
  // After 90 x's and a blank, nine columns are left. "1.5e-" and a lone "-" would both fit there,
  // so those two cases show that the hyphen was refused as a break point, while "well-" is
  // accepted and ends the line at 96 characters.
  const std::string filler(90, 'x');
  const Case cases[] = {
      {"exponent never split", "1.5e-10abcdef", filler, "1.5e-10abcdef"},
      {"hyphenated word breaks after hyphen", "well-knownwords", filler + " well-", "knownwords"},
      {"hyphen after blank is no break", "-abcdefghijklmn", filler, "-abcdefghijklmn"},
  };
  for (const Case &c : cases) {
    screen().clear();
    myprintf("%s %s\n", filler.c_str(), c.tail.c_str());
    auto lines = screenLines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0], c.first) << c.name;
    EXPECT_EQ(lines[1], c.second) << c.name;
  }
}

TEST_F(ConsoleTest, TextWithoutBlanksComesOutInLinesOfTheWidth) {
  // Without a blank to break at, the text is cut at the full width. The newline after the 300th
  // character must not add an empty fourth line.
  myprintf("%s\n", std::string(300, 'q').c_str());
  auto lines = screenLines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto &line : lines) EXPECT_EQ(line, std::string(100, 'q'));
}

TEST_F(ConsoleTest, BackspaceStartsHangingIndent) {
  // The backspace is not printed; it marks the current column, here 7 after "Label: ", as the
  // place where continuation lines start.
  myprintf("Label: \b%s\n", words(40).c_str());
  auto lines = screenLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Label: word0", 0), 0u);
  for (size_t i = 1; i < lines.size(); i++) {
    EXPECT_EQ(lines[i].substr(0, 7), std::string(7, ' ')) << i;
    EXPECT_NE(lines[i][7], ' ') << i;
  }
}

TEST_F(ConsoleTest, VerticalTabKeepsLeadingBlanksOfCarriedText) {
  // The break falls on the blank before the b's; a vertical tab keeps that blank.
  const std::string as(80, 'a'), bs(31, 'b');
  // The label, the a's, three blanks and the b's make 7 + 80 + 3 + 31 = 121 columns, so the b's
  // are carried over. The blanks left behind on the first line are trimmed as trailing ones.
  myprintf("Label: \b%s   %s\n", as.c_str(), bs.c_str());
  myprintf("Label: \v%s   %s\n", as.c_str(), bs.c_str());
  EXPECT_EQ(screenLines(), (std::vector<std::string>{"Label: " + as, std::string(7, ' ') + bs,
                                                      "Label: " + as, std::string(8, ' ') + bs}));
}

TEST_F(ConsoleTest, IndentAndPrefixStartEveryLine) {
  setIndent(4);
  setLinePrefix("## ");
  myprintf("%s\n", words(40).c_str());
  auto lines = screenLines();
  ASSERT_GE(lines.size(), 2u);
  // Three columns of prefix and four of indent come before the first word.
  EXPECT_EQ(lines[0].substr(0, 7), "##     ");
  // Continuation lines start at the prefix (no hanging column was set).
  EXPECT_EQ(lines[1].substr(0, 3), "## ");
  for (const auto &line : lines) EXPECT_LE(line.size(), 100u);
}

// A break left of prefix + hanging column used to carry more than the continuation line could
// hold, so the column passed the width, the wrap test (== width) never fired again, and the
// line buffer overran.
TEST_F(ConsoleTest, BreakLeftOfHangingColumnNeverOverrunsTheLine) {
  setLinePrefix("******  ");
  std::string ys(400, 'y');
  // The prefix takes 8 columns and "Warn-ing:" 9, so text hangs at column 17, while the break
  // after "Warn-" would fall at column 13. That break must not be used: the first line is filled
  // to 100 instead, and later lines have room for 83 y's, which spreads the 400 over five lines.
  myprintf("Warn-ing:\b%s\n", ys.c_str());
  auto lines = screenLines();
  ASSERT_GE(lines.size(), 5u);
  size_t total = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_LE(lines[i].size(), 100u) << i;
    EXPECT_EQ(lines[i].substr(0, 8), "******  ") << i;
    total += std::count(lines[i].begin(), lines[i].end(), 'y');
  }
  EXPECT_EQ(lines[0].size(), 100u);
  EXPECT_EQ(lines[1].substr(8, 9), std::string(9, ' '));
  EXPECT_EQ(total, ys.size());
}

TEST_F(ConsoleTest, NarrowerWidthInTheMiddleOfALineStillWraps) {
  setOutputWidth(200);
  // No newline yet: 180 characters are already pending when the width drops to 100, so the column
  // is past the new width before more text arrives. The total of 180 + 150 = 330 shows that no
  // character is lost or doubled.
  myprintf("%s", std::string(180, 'z').c_str());
  setOutputWidth(100);
  myprintf("%s\n", std::string(150, 'z').c_str());
  auto lines = screenLines();
  size_t total = 0;
  for (const auto &line : lines) {
    EXPECT_LE(line.size(), 100u);
    total += line.size();
  }
  EXPECT_EQ(total, 330u);
}

TEST_F(ConsoleTest, BlankLineRules) {
  struct Case {
    const char *name;
    void (*write)();
    const char *expected;
  };
  // A request for a blank line depends on where the output stands: at a line start it adds an
  // empty line, in the middle of a line it just ends that line, and after an empty line it adds
  // nothing.
  const Case cases[] = {
      {"three newlines after a line give one empty line",
       [] { myprintf("abc\n\n\n\ndef\n"); }, "abc\n\ndef\n"},
      {"request at line start gives one empty line",
       [] { myprintf("abc\n"); requestBlankLine(); myprintf("def\n"); }, "abc\n\ndef\n"},
      {"request after an empty line gives none",
       [] { myprintf("abc\n\n"); requestBlankLine(); myprintf("def\n"); }, "abc\n\ndef\n"},
      {"request during a partial line only ends it",
       [] { myprintf("abc"); requestBlankLine(); myprintf("def\n"); }, "abc\ndef\n"},
      {"suppression drops every empty line",
       [] { setSuppressBlankLines(1); myprintf("abc\n\ndef\n"); setSuppressBlankLines(0); }, "abc\ndef\n"},
      {"trailing blanks are removed", [] { myprintf("abc   \n"); }, "abc\n"},
  };
  for (const Case &c : cases) {
    // Clears the pending request and the memory of a blank last line, which would otherwise leak
    // from one case into the next.
    resetConsole();
    c.write();
    EXPECT_EQ(screen(), c.expected) << c.name;
  }
}

TEST_F(ConsoleTest, MyprintfCutsAt4094CharactersAndReturnsFullLength) {
  std::string big(5000, 'm');
  // The 4096 bytes hold 4094 characters, a newline and the terminator. The newline is added
  // although the format has none, and the return value is the untruncated length. Only the m's are
  // counted below because wrapping inserts newlines of its own.
  int n = myprintf("%s", big.c_str());
  EXPECT_EQ(n, 5000);
  EXPECT_EQ(std::count(screen().begin(), screen().end(), 'm'), 4094);
  ASSERT_FALSE(screen().empty());
  EXPECT_EQ(screen().back(), '\n');
}

TEST_F(ConsoleTest, NothingIsWrittenBeforeTheTerminalSizeIsKnown) {
  // A page length of 0 stands for a size that is not known yet; text written in that state does
  // not reach the screen.
  setPageLength(0);
  myprintf("lost\n");
  EXPECT_EQ(screen(), "");
}

TEST_F(ConsoleTest, LinesGoToTheCallersSinkAndMonitorOnlyGatesTheScreen) {
  sinkLines.clear();
  // With the monitor off the screen stays empty, yet the sink still receives the lines, newlines
  // included.
  monitorOption = 0;
  writeConsoleText("one\ntwo\n", collectLine);
  monitorOption = 1;
  EXPECT_EQ(screen(), "");
  EXPECT_EQ(sinkLines, (std::vector<std::string>{"one\n", "two\n"}));
}

TEST_F(ConsoleTest, PromptShowsUnfinishedLineWithoutTrailingBlank) {
  setTerminalFlags(1, 1, 1);
  // The prompt must appear even with the monitor off.
  monitorOption = 0;
  outputPrompt("Continue? ");
  monitorOption = 1;
  EXPECT_EQ(screen(), "Continue?");
  // Redirected output: the prompt is shown on standard error as well.
  EXPECT_EQ(CapturedConsole::error, "Continue?");
  // The column is back at 0 although no newline was written, so the next text follows the prompt
  // directly.
  EXPECT_EQ(getOutputColumn(), 0);
  myprintf("next\n");
  EXPECT_EQ(screen(), "Continue?next\n");
}

TEST_F(ConsoleTest, PagingPausesWithMessageAfterAPage) {
  setTerminalFlags(0, 0, 1);
  pauseOption = PauseMsg;
  setPageLength(23);
  setPagingLineCount(1);  // the prompt line, as after reading a command
  for (int i = 1; i <= 30; i++) myprintf("line %d\n", i);
  pauseOption = PauseNo;
  EXPECT_EQ(CapturedConsole::reads, 1);
  EXPECT_NE(screen().find("line 22\nline 23\n--Press return to continue--line 24\n"), std::string::npos);
}

TEST_F(ConsoleTest, PagingWithoutInputSaysSoAndGoesOn) {
  setTerminalFlags(0, 0, 1);
  CapturedConsole::inputAvailable = false;
  pauseOption = PauseSilent;
  // The count starts at 0 here, so a and b fill the page and c is the line that pauses.
  setPageLength(2);
  myprintf("a\nb\nc\n");
  pauseOption = PauseNo;
  // The paused line keeps its newline back: the user's return key would have supplied it.
  EXPECT_EQ(screen(), "a\nb\ncExpected input not found (waitForReturnKey).\n");
}

TEST_F(ConsoleTest, ResizeSignalOnlyFlagsAndSizeIsReadBeforeNextLine) {
  struct sigaction action = {}, old = {};
  action.sa_handler = onTerminalResize;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, &old);
  setOutputWidth(200);
  // The handler runs before raise returns, so the unchanged width of 200 shows that it leaves the
  // resizing to the next write.
  raise(SIGWINCH);
  EXPECT_EQ(getOutputWidth(), 200);
  int columns, rows;
  // The expected values come from the same query the writer relies on, so the test holds for
  // whatever terminal, or none, it runs under.
  readTerminalSize(&columns, &rows);
  myprintf("x\n");
  EXPECT_EQ(getOutputWidth(), std::clamp(columns, 100, 254));
  EXPECT_EQ(getPageLength(), rows);
  sigaction(SIGWINCH, &old, nullptr);
}

TEST_F(ConsoleTest, WidthIsClampedAndCanBeFixed) {
  // Widths are held between 100 and 254; once the width is fixed, later calls are ignored and 120
  // stays.
  setOutputWidth(80);
  EXPECT_EQ(getOutputWidth(), 100);
  setOutputWidth(300);
  EXPECT_EQ(getOutputWidth(), 254);
  setOutputWidth(120);
  setOutputWidthFixed(1);
  setOutputWidth(200);
  EXPECT_EQ(getOutputWidth(), 120);
  setOutputWidthFixed(0);
}

TEST_F(ConsoleTest, PrintingUtilities) {
  printRepeatedChar('=', 5);
  printRepeatedChar('=', 0);
  printHookNewline();
  // The total width of 15 leaves five dashes on either side of the five-letter title, all behind
  // an indent of 2.
  printCenteredHeading("Title", 15, 2);
  printHookNewline();
  printDashedRule(3, 1);
  // A length of -1 asks for the longest rule, 255 dashes, and INT_MAX further down asks for one as
  // long as the last line printed, here the 12 columns of "    abcdefgh".
  printDashedRule(-1, 0);
  myprintf("    abcdefgh\n");
  setIndent(2);
  printDashedRule(2147483647, 0);
  setIndent(0);
  auto lines = screenLines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "=====");
  EXPECT_EQ(lines[1], "  -----Title-----");
  EXPECT_EQ(lines[2], " ---");
  // 255 dashes, wrapped at the width just after a dash.
  EXPECT_EQ(lines[3], std::string(100, '-'));
  EXPECT_EQ(lines[4], std::string(100, '-'));
  EXPECT_EQ(lines[5], std::string(55, '-'));
  EXPECT_EQ(lines[7], "  " + std::string(10, '-'));  // last length 12 minus indent 2
  unsigned remainder = 0;
  // At the output width of 100, (100 - 4) / 12 gives 8 columns with nothing left over; with width
  // 7 and no margin, 14 columns use 98 and leave 2.
  EXPECT_EQ(fitColumns(12, 4, &remainder), 8u);
  EXPECT_EQ(remainder, 0u);
  EXPECT_EQ(fitColumns(7, 0, &remainder), 14u);
  EXPECT_EQ(remainder, 2u);
}

TEST_F(ConsoleTest, ArraysAndMatrices) {
  const int16_t shorts[] = {-3, 7, 12};
  const double reals[] = {0.5, 2.0};
  const uint8_t bytes[] = {200, 1};
  printArray(ArrayInt16, shorts, 3, 0, nullptr, "v%d:", 1);
  printArray(ArrayDouble, reals, 2, 0, nullptr, nullptr);
  // The fourth argument of 1 keeps the line open, so the newline has to be printed separately; the
  // two arrays before it end their own lines. The value 200 also shows that bytes print as
  // unsigned numbers.
  printArray(ArrayUInt8, bytes, 2, 1, "[%u]", nullptr);
  printHookNewline();
  const int32_t row0[] = {1, 2}, row1[] = {30, 40};
  const void *rows[] = {row0, row1};
  printMatrix(ArrayInt32, rows, 2, 2, nullptr, "M");
  auto lines = screenLines();
  EXPECT_EQ(lines, (std::vector<std::string>{"v1: -3 7 12", " 0.5 2", "[200][1]", "M",
                                             "    1    2", "   30   40"}));
  char buffer[32];
  int length = -1;
  const float floats[] = {1.25f};
  EXPECT_STREQ(formatArrayElement(ArrayFloat, floats, 0, "%.2f", buffer, &length), "1.25");
  EXPECT_EQ(length, 4);
  std::strcpy(buffer, "keep");
  // An unknown element type leaves the buffer as it was and reports length 0.
  formatArrayElement(99, floats, 0, "%d", buffer, &length);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(length, 0);
}

TEST_F(ConsoleTest, BeepsFollowTheirOptionsAndNeedATerminal) {
  // With the third flag at 0 the bell can sound, and one \a arrives: the error beep is on and the
  // notify beep is off. With the flag at 1 even a direct beep() adds nothing.
  setTerminalFlags(1, 0, 0);
  errorBeepOption = 1;
  notifyBeepOption = 0;
  beepOnError();
  beepOnNotify();
  EXPECT_EQ(CapturedConsole::error, "\a");
  setTerminalFlags(1, 0, 1);
  beep();
  EXPECT_EQ(CapturedConsole::error, "\a");
}

TEST_F(ConsoleTest, OutwidthOptionSetsTheWidthWhenItChanges) {
  // The option also widens the terminal window; never do that to a developer's terminal.
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  outwidthOption = 120;
  outwidthChanged(0);
  EXPECT_EQ(getOutputWidth(), 120);
  outwidthOption = 400;
  outwidthChanged(120);
  EXPECT_EQ(getOutputWidth(), 254);
  setOutputWidth(130);
  // The argument is the option's previous value, not the current width. The option still holds
  // 400, so the two match and the width of 130 set by hand survives.
  outwidthChanged(400);  // unchanged value: nothing happens
  EXPECT_EQ(getOutputWidth(), 130);
  outwidthOption = 0;  // "auto": the terminal's columns
  outwidthChanged(400);
  int columns;
  readTerminalSize(&columns, nullptr);
  EXPECT_EQ(getOutputWidth(), std::clamp(columns, 100, 254));
}
