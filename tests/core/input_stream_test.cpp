/*
 * Checks the reader that delivers characters from a file, a memory buffer or the console with line
 * endings turned into a newline. Opening a stream makes it the current one, and the reading calls
 * take no stream but work on the current one; closing goes back to the stream that was current
 * before. A stream keeps its line and offset, which saving, restoring and putting back must carry
 * along with the bytes. The tests therefore read something, step back and read again, often once
 * from a file and once from memory.
 */
#include "core/input_stream.h"

#include "core/console_input.h"
#include "core/files.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "support/failing_stream.h"
#include "support/print_capture.h"
#include "support/temp_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The current stream is global while the streams are locals of the tests, so each test starts and
// ends with none set.
class InputStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    setCurrentInput(nullptr);
  }
  void TearDown() override {
    setCurrentInput(nullptr); // the streams of a test live on its stack and are closed there
  }
  // Returns the full path, ready to be handed to openInputStream.
  std::string writeFile(const char *name, const std::string &content) {
    std::string path = scratch.file(name);
    testing_support::writeFileText(path, content);
    return path;
  }
  // Runs check on a stream over text read from a file (name), then on one over the same text
  // in memory.
  template <typename Check> void onFileAndMemory(const char *name, const std::string &text, Check check) {
    {
      InputStream stream;
      ASSERT_EQ(openInputStream(writeFile(name, text).c_str(), 0, nullptr, &stream), 0);
      // The stream is current from the moment it was opened, so check may use the calls that take
      // no stream; the reference is there for looking at its fields.
      check(stream);
      closeInputStream(&stream);
    }
    TextBuffer *buffer = newTextBuffer(32);
    appendTextToTextBuffer(text.c_str(), buffer);
    InputStream stream;
    openMemoryInputStream(buffer, &stream);
    check(stream);
    // The stream reads from the buffer, so it is detached before the buffer is freed. The caller
    // made the buffer and frees it itself.
    setCurrentInput(nullptr);
    freeTextBuffer(buffer);
  }
  // Every character of the current stream with the line number after it.
  static std::string drain(std::vector<int64_t> *lines = nullptr) {
    std::string text;
    // c is an int because bytes arrive as 0 to 255 and the end as a negative number; in a char the
    // byte 0xFF could pass for the end.
    for (int c; (c = nextInputChar()) >= 0;) {
      text += static_cast<char>(c);
      if (lines && c == '\n') lines->push_back(getCurrentInput()->line);
    }
    return text;
  }
  testing_support::TempDirectory scratch{"vokr_input_"};
};

TEST_F(InputStreamTest, LineEndingKindsCountLines) {
  struct Case {
    const char *content;
    uint8_t kind;
    const char *delivered;
    int64_t lines;
  } cases[] = {
      {"a\r\nb\r\nc", LineEndingCRLF, "a\nb\nc", 2},
      {"a\rb\rc\r", LineEndingCR, "a\nb\nc\n", 3},
      {"a\nb\rc\n", LineEndingLF, "a\nb\nc\n", 3}, // a lone CR also ends a line here
      {"abc", LineEndingUnknown, "abc", 0},
  };
  // The line field counts the lines that have ended, so the c after the last CRLF adds none: two
  // endings give 2. Text without any ending has an unknown kind and stays at 0.
  for (const Case &c : cases) {
    InputStream stream;
    ASSERT_EQ(openInputStream(writeFile("f.nex", c.content).c_str(), 0, nullptr, &stream), 0);
    EXPECT_EQ(stream.lineEnding, c.kind) << c.content;
    EXPECT_EQ(drain(), c.delivered);
    EXPECT_EQ(stream.line, c.lines);
    EXPECT_EQ(closeInputStream(&stream), 0);
    // No stream was open before this one, so closing leaves none current.
    EXPECT_EQ(getCurrentInput(), nullptr);
  }
}

TEST_F(InputStreamTest, ControlCharactersAreSkippedTabsKept) {
  InputStream stream;
  // The lengths are given because the second piece begins with a NUL, at which a string built from
  // the bare literal would end. The form feed, the NUL and the byte 127 are dropped; the tab and
  // the newline stay.
  std::string content("a\fb", 3);
  content += std::string("\0c\x7f\td\n", 6);
  ASSERT_EQ(openInputStream(writeFile("c.nex", content).c_str(), 0, nullptr, &stream), 0);
  EXPECT_EQ(drain(), "abc\td\n");
  closeInputStream(&stream);
}

TEST_F(InputStreamTest, MemoryStreamDeliversHighBytes) {
  TextBuffer *buffer = newTextBuffer(16);
  const char bytes[] = {'x', static_cast<char>(0xE9), static_cast<char>(0xFF), '\0', 'y'};
  appendBytesToTextBuffer(bytes, sizeof bytes, buffer);
  InputStream stream;
  openMemoryInputStream(buffer, &stream);
  EXPECT_EQ(nextInputChar(), 'x');
  EXPECT_EQ(nextInputChar(), 233);
  // As a signed char this byte is -1, the value that marks the end; it has to arrive as 255.
  EXPECT_EQ(nextInputChar(), 255);
  EXPECT_EQ(nextInputChar(), 'y'); // the NUL is skipped, not taken for the end
  EXPECT_EQ(nextInputChar(), -1);
  // The size counts the bytes stored, so the skipped NUL is included: five bytes, four characters
  // delivered.
  EXPECT_EQ(getStreamSize(&stream), 5);
  setCurrentInput(nullptr);
  freeTextBuffer(buffer);
}

TEST_F(InputStreamTest, ReadInputLine) {
  InputStream stream;
  std::string content = "abc   \n" + std::string(20, 'x') + "\nnext\nlast";
  ASSERT_EQ(openInputStream(writeFile("l.nex", content).c_str(), 0, nullptr, &stream), 0);
  // Room for nine characters and the NUL, so the line of 20 is cut to nine and reported with 1,
  // while lines that fit return 0.
  char line[10];
  EXPECT_EQ(readInputLine(sizeof line, line), 0);
  // Blanks at the end of a line are removed.
  EXPECT_STREQ(line, "abc");
  EXPECT_EQ(readInputLine(sizeof line, line), 1);
  EXPECT_STREQ(line, "xxxxxxxxx");
  EXPECT_EQ(readInputLine(sizeof line, line), 0);
  EXPECT_STREQ(line, "next"); // the rest of the long line was skipped
  // The last line has no newline and still counts as a whole line; only the next call finds the
  // end.
  EXPECT_EQ(readInputLine(sizeof line, line), 0);
  EXPECT_STREQ(line, "last");
  // The word and its NUL fill the ten bytes exactly. At the end of the input the call returns -1
  // and must leave the caller's buffer alone.
  std::strcpy(line, "untouched");
  EXPECT_EQ(readInputLine(sizeof line, line), -1);
  EXPECT_STREQ(line, "untouched");
  closeInputStream(&stream);
}

TEST_F(InputStreamTest, SavedStreamAndPositionsReadTheSameLinesAgain) {
  InputStream stream;
  ASSERT_EQ(openInputStream(writeFile("s.nex", "zero\r\none\r\ntwo\r\nthree\r\nfour\r\n").c_str(), 0, nullptr,
                            &stream),
            0);
  char line[32];
  readInputLine(sizeof line, line);
  // Taken after the line "zero", so the three lines read next are "one", "two" and "three". After
  // the restore they must come again with the same line numbers.
  InputStream snapshot;
  saveInputStream(&snapshot);
  std::vector<std::string> first;
  std::vector<int64_t> firstLines;
  for (int i = 0; i < 3; i++) {
    readInputLine(sizeof line, line);
    first.push_back(line);
    firstLines.push_back(stream.line);
  }
  restoreInputStream(&stream, &snapshot);
  for (int i = 0; i < 3; i++) {
    readInputLine(sizeof line, line);
    EXPECT_EQ(first[i], line);
    EXPECT_EQ(firstLines[i], stream.line);
  }
  EXPECT_EQ(first[0], "one");
  // "one" is the second line, and by the time it has been read two lines have ended.
  EXPECT_EQ(firstLines[0], 2);

  rewindInputStream(&stream);
  // A position is the lighter way back: it is handed to the same stream later, in place of a copy
  // of the whole stream.
  InputPosition start = getInputPosition(&stream);
  readInputLine(sizeof line, line);
  readInputLine(sizeof line, line);
  EXPECT_STREQ(line, "one");
  restoreInputPosition(&stream, start);
  readInputLine(sizeof line, line);
  EXPECT_STREQ(line, "zero");
  // The line count goes back with the position: after "zero" is read again it is 1, not 3.
  EXPECT_EQ(stream.line, 1);
  closeInputStream(&stream);
}

TEST_F(InputStreamTest, UnreadCharacterComesBackWithItsLine) {
  InputStream stream;
  ASSERT_EQ(openInputStream(writeFile("u.nex", "a\r\nb").c_str(), 0, nullptr, &stream), 0);
  EXPECT_EQ(nextInputChar(), 'a');
  EXPECT_EQ(nextInputChar(), '\n');
  EXPECT_EQ(stream.line, 1);
  // The newline delivered here stood for the two bytes CR and LF. Putting it back must take the
  // line count down again, and the next reads must give one newline and then b, with no CR and no
  // second newline.
  unreadInputChar('\n');
  EXPECT_EQ(stream.line, 0);
  EXPECT_EQ(nextInputChar(), '\n');
  EXPECT_EQ(nextInputChar(), 'b');
  closeInputStream(&stream);

  TextBuffer *buffer = newTextBuffer(8);
  appendTextToTextBuffer("x\ty", buffer);
  openMemoryInputStream(buffer, &stream);
  EXPECT_EQ(nextInputChar(), 'x');
  EXPECT_EQ(nextInputChar(), '\t');
  // The same from memory with a tab, a control character that is delivered and so must also come
  // back.
  unreadInputChar('\t');
  EXPECT_EQ(nextInputChar(), '\t');
  EXPECT_EQ(nextInputChar(), 'y');
  setCurrentInput(nullptr);
  freeTextBuffer(buffer);
}

TEST_F(InputStreamTest, ReadErrorEndsTheStreamAsAReportedFailure) {
  PrintHooks saved = printHooks;
  // The fixture does not touch the print hooks, so the test keeps the old ones and puts them back
  // at its end.
  printHooks.error = testing_support::recordErrorNumber;
  testing_support::errorNumbers.clear();
  testing_support::FailingStream failing("begin data;");
  ASSERT_NE(failing.stream(), nullptr);
  // Built by hand around a stream that fails after its text: the fields start out zeroed, the file
  // record is filled in, and initInputStream then makes it ready as the current input.
  InputStream stream{};
  stream.file = newFileRecord(failing.stream(), "/data/cut.nex", OpenRead);
  ASSERT_NE(stream.file, nullptr);
  initInputStream(&stream);
  EXPECT_FALSE(currentInputReadFailed());
  // To the reader a failure looks like the end of the text. What tells a cut file from a complete
  // one is currentInputReadFailed.
  EXPECT_EQ(drain(), "begin data;");
  EXPECT_TRUE(currentInputReadFailed());
  EXPECT_EQ(nextInputChar(), -1); // reported once
  EXPECT_EQ(testing_support::errorNumbers, (std::vector<int>{107}));
  // Reported when it happened: closing does not report it again.
  EXPECT_EQ(closeInputStream(&stream), 0);
  EXPECT_EQ(testing_support::errorNumbers, (std::vector<int>{107}));
  printHooks = saved;
}

TEST_F(InputStreamTest, NestingAndLocation) {
  InputStream outer, inner;
  ASSERT_EQ(openInputStream(writeFile("outer.nex", "a\nb\n").c_str(), 0, nullptr, &outer), 0);
  nextInputChar();
  nextInputChar();
  ASSERT_EQ(openInputStream(writeFile("inner.nex", "x").c_str(), 0, nullptr, &inner), 0);
  // The link to the outer stream is what closing the inner one follows back, so the outer one has
  // to stay alive as long as the inner one is open.
  EXPECT_EQ(inner.previous, &outer);
  long line = 0;
  const char *name = nullptr;
  EXPECT_TRUE(getCurrentInputLocation(&line, &name));
  EXPECT_EQ(line, 1);
  EXPECT_STREQ(name, "inner.nex");
  char dir[kPathSize];
  ASSERT_NE(getCurrentInputDirectory(dir), nullptr);
  EXPECT_EQ(scratch.path(), dir);
  closeInputStream(&inner);
  EXPECT_EQ(getCurrentInput(), &outer);
  EXPECT_TRUE(getCurrentInputLocation(&line, &name));
  EXPECT_EQ(line, 2); // one line done in the outer file
  EXPECT_EQ(openInputStream(scratch.file("missing.nex").c_str(), OpenQuiet, nullptr, &inner), 1);
  // A failed open must not disturb the current stream, or the caller would lose its place in the
  // outer file.
  EXPECT_EQ(getCurrentInput(), &outer);
  closeInputStream(&outer);
}

const char *consoleText = "";
// Stands in for the keyboard: it hands out consoleText byte by byte and returns -1 at its end,
// without moving past the NUL, so further calls return -1 too. The cast keeps high bytes from
// turning negative.
int nextTypedChar() { return *consoleText ? static_cast<unsigned char>(*consoleText++) : -1; }

TEST_F(InputStreamTest, RemainingBytesOfFilesAndBuffersButNotTheConsole) {
  {
    InputStream stream;
    ASSERT_EQ(openInputStream(writeFile("r.nex", "abcdef").c_str(), 0, nullptr, &stream), 0);
    EXPECT_EQ(getRemainingInputBytes(), 6);
    nextInputChar();
    nextInputChar();
    EXPECT_EQ(getRemainingInputBytes(), 4);
    drain();
    EXPECT_EQ(getRemainingInputBytes(), 0);
    closeInputStream(&stream);
  }
  {
    TextBuffer *buffer = newTextBuffer(16);
    appendBytesToTextBuffer("xyz", 3, buffer);
    InputStream stream;
    openMemoryInputStream(buffer, &stream);
    nextInputChar();
    EXPECT_EQ(getRemainingInputBytes(), 2);
    setCurrentInput(nullptr);
    freeTextBuffer(buffer);
  }
  InputStream console;
  // A stream with all fields zero has neither a file nor a buffer and so stands for the console.
  std::memset(&console, 0, sizeof console);
  setCurrentInput(&console);
  // -1 means that the amount cannot be known, as opposed to 0 for a source that has been used up.
  // With no current stream the answer is the same.
  EXPECT_EQ(getRemainingInputBytes(), -1);
  setCurrentInput(nullptr);
  EXPECT_EQ(getRemainingInputBytes(), -1);
}

TEST_F(InputStreamTest, ConsoleCharactersAreNotLineCounted) {
  // The hooks are global, so they are cleared again at the end of the test.
  setConsoleInputHooks({nextTypedChar, nullptr, nullptr});
  consoleText = "ab\ncd;\n";
  InputStream console;
  std::memset(&console, 0, sizeof console);
  setCurrentInput(&console); // no source: the console
  EXPECT_FALSE(isReadingFile());
  EXPECT_EQ(drain(), "ab\ncd;\n");
  EXPECT_EQ(console.line, 0);
  // All seven characters count in the offset, the two newlines among them, although the line stays
  // at 0.
  EXPECT_EQ(console.offset, 7);
  setConsoleInputHooks({nullptr, nullptr, nullptr});
}

TEST_F(InputStreamTest, StopOnErrorNeverWaitsAtATerminal) {
  InputStream console;
  std::memset(&console, 0, sizeof console);
  setCurrentInput(&console);
  setConsoleInputSource(stdin, 1);
  setStopOnError(true);
  // The statement runs in a child process, so the exit with code 16 ends the child alone. The
  // settings made above still hold in this process and are taken back below.
  EXPECT_EXIT(nextInputChar(), testing::ExitedWithCode(16), "");
  setStopOnError(false);
  setConsoleInputSource(nullptr, -1);
}

} // namespace

// Runs of bytes stop before the first marked byte, count their bytes in the offset, keep the
// line, and can be put back; the same from a file and from a buffer, and nothing from the
// console.
TEST_F(InputStreamTest, RunsStopBeforeMarkedBytesAndComeBack) {
  bool stop[256] = {};
  // Marks the control bytes except the tab. The newline is among them, so a run never crosses the
  // end of a line.
  for (int c = 0; c < 32; c++) stop[c] = c != '\t';
  stop[127] = stop[static_cast<unsigned char>(';')] = true;
  const std::string text = "ab\tc(d,e);\nxy";
  auto check = [&](InputStream &stream) {
    char run[16];
    // The run gets no terminating NUL; the length returned is the only sign of where it ends.
    ASSERT_EQ(readInputRun(stop, run, 3), 3u);  // room for three
    EXPECT_EQ(std::string(run, 3), "ab\t");
    ASSERT_EQ(readInputRun(stop, run, sizeof run), 6u);
    EXPECT_EQ(std::string(run, 6), "c(d,e)");
    // Three bytes of the first run and six of the second. The semicolon at offset 9 has not been
    // consumed.
    EXPECT_EQ(stream.offset, 9);
    EXPECT_EQ(readInputRun(stop, run, sizeof run), 0u);  // the semicolon is next
    // Goes back from 9 to 5, where the d stands. The bytes put back can then be read singly as
    // well as in runs.
    unreadInputRun(4);
    EXPECT_EQ(stream.offset, 5);
    EXPECT_EQ(nextInputChar(), 'd');
    EXPECT_EQ(nextInputChar(), ',');
    EXPECT_EQ(nextInputChar(), 'e');
    EXPECT_EQ(nextInputChar(), ')');
    EXPECT_EQ(nextInputChar(), ';');
    EXPECT_EQ(nextInputChar(), '\n');
    EXPECT_EQ(stream.line, 1);
    ASSERT_EQ(readInputRun(stop, run, sizeof run), 2u);
    EXPECT_EQ(stream.line, 1);
    EXPECT_FALSE(stream.atLineStart);  // a run of words is no longer at the line's start
    // A length of 0 means either a marked byte or the end, so the next single read is needed to
    // tell which.
    EXPECT_EQ(readInputRun(stop, run, sizeof run), 0u);  // the end
    EXPECT_EQ(nextInputChar(), -1);
  };
  onFileAndMemory("runs.nex", text, check);
  InputStream console;
  std::memset(&console, 0, sizeof console);
  setCurrentInput(&console);
  char run[4];
  // The console gives no runs, so callers have to read it character by character.
  EXPECT_EQ(readInputRun(stop, run, sizeof run), 0u);
  setCurrentInput(nullptr);
}

// Long runs, read in blocks: every marked byte (control bytes, 127, the marked printable ones,
// a marked byte above 127) at every place of a block stops the run there, tabs and unmarked
// high bytes do not; the byte that stopped it is what peekInputByte sees, and the runs given
// back leave the stream as it was. From a file and from a buffer.
TEST_F(InputStreamTest, LongRunsStopAtEveryMarkedByteAndAreGivenBack) {
  bool plain[256] = {}, high[256] = {};
  for (int c = 0; c < 32; c++) plain[c] = high[c] = c != '\t';
  for (int c : {127, int('['), int(']'), int('\''), int('#'), int(';')}) plain[c] = high[c] = true;
  high[0xE9] = true;
  // Unmarked high bytes, with and without a tab (which the quick test of a block takes for
  // a control byte).
  const std::string fillers[] = {"(t01,t02:0.5,(x\xC3\xA9y,z))", "(t01,\tt02:0.5,(x\xC3\xA9y,z))"};
  // Four combinations: kinds 0 and 1 use the plain table, 2 and 3 the one that also marks 0xE9,
  // each with the filler without a tab and then the one with it. The high bytes in the fillers,
  // 0xC3 and 0xA9, are marked in neither table.
  for (size_t kind = 0; kind < 4; kind++) {
    const std::string &filler = fillers[kind % 2];
    const bool(*stop)[256] = kind < 2 ? &plain : &high;
    for (const char marked : {'\n', '\x01', '\x7F', '[', ']', '\'', '#', ';', '\xE9'}) {
      // 0xE9 is marked in the second table only. Under the first it would not stop a run, so it is
      // left out there.
      if (!(*stop)[static_cast<unsigned char>(marked)]) continue;
      // Places at the start, around 16 and around 1024, where reading in blocks is most likely to
      // go wrong, and some further on.
      for (size_t at : {0u, 1u, 15u, 16u, 17u, 31u, 40u, 1023u, 1024u, 1025u, 1500u, 3000u}) {
        std::string text;
        while (text.size() < at) text += filler;
        // The filler was repeated past the wanted length and is cut here, so the marked byte lands
        // at exactly this offset.
        text.resize(at);
        text += marked;
        text += "rest";
        auto check = [&](InputStream &stream) {
          // A copy of the state from before the first run; giveBackInputRuns needs it beside the
          // byte count.
          const InputStream before = stream;
          std::vector<char> run(8192);
          size_t total = 0;
          // One long run, then runs of a few hundred bytes: blocks fall anywhere.
          for (size_t n, room = 4096; (n = readInputRun(*stop, run.data() + total, room)) > 0; room = 700) total += n;
          ASSERT_EQ(total, at) << int(marked) << " at " << at;
          EXPECT_EQ(std::string(run.data(), total), text.substr(0, at));
          EXPECT_EQ(peekInputByte(), static_cast<unsigned char>(marked));
          EXPECT_EQ(stream.offset, static_cast<int64_t>(at));
          // Several runs are given back in one call, by their total. The flag for the start of a
          // line cannot be worked out from a count, so it has to match the saved copy again.
          giveBackInputRuns(total, before);
          EXPECT_EQ(stream.offset, before.offset);
          EXPECT_EQ(stream.atLineStart, before.atLineStart);
          std::string again;
          // Reading the same bytes singly shows that the data came back too, and not just the
          // offset.
          for (size_t k = 0; k < at; k++) again += static_cast<char>(nextInputChar());
          EXPECT_EQ(again, text.substr(0, at));
        };
        onFileAndMemory("long.nex", text, check);
        // A failed ASSERT leaves only the lambda, so the loops would go on and repeat the failure
        // over the remaining texts, 408 in all.
        if (HasFailure()) return;
      }
    }
  }
}
