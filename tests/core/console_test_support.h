// A console fixture for tests: captures what the writer sends to the screen and to standard
// error, answers paging reads, and puts the writer into a known state (width 100).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"

struct CapturedConsole {
  static inline std::string screen;
  static inline std::string error;
  static inline int reads = 0;
  static inline bool inputAvailable = true;

  static void writeScreen(const char *text) { screen += text; }
  static void writeError(const char *text) { error += text; }
  static int readLine(char *buffer, int) {
    reads++;
    buffer[0] = '\0';
    return inputAvailable ? 1 : 0;
  }
  static void flushScreen() {}
};

class ConsoleTest : public ::testing::Test {
protected:
  void SetUp() override {
    static const ConsoleDevice device = {CapturedConsole::writeScreen, CapturedConsole::writeError,
                                         CapturedConsole::readLine, CapturedConsole::flushScreen};
    setConsoleDevice(&device);
    savedHooks = printHooks;
    printHooks.print = myprintf;
    resetConsole();
  }
  void TearDown() override {
    resetOutputColumn();
    setLinePrefix(nullptr);
    setIndent(0);
    printHooks = savedHooks;
    setConsoleDevice(nullptr);
  }

  // A fresh line at width 100 with no prefix, indent, paging or captured text.
  static void resetConsole() {
    setTerminalFlags(1, 0, 1);
    setOutputWidthFixed(0);
    setOutputWidth(100);
    setPageLength(1 << 30);
    setPagingLineCount(0);
    pauseOption = PauseNo;
    monitorOption = 1;
    setIndent(0);
    setLinePrefix(nullptr);
    setSuppressBlankLines(0);
    resetOutputColumn();
    clearBlankLineRequest();
    clearLastLineBlankFlag();
    CapturedConsole::screen.clear();
    CapturedConsole::error.clear();
    CapturedConsole::reads = 0;
    CapturedConsole::inputAvailable = true;
  }

  static std::string &screen() { return CapturedConsole::screen; }

  // The screen output cut into lines (without their newlines).
  static std::vector<std::string> screenLines() {
    std::vector<std::string> lines;
    std::string current;
    for (char ch : CapturedConsole::screen) {
      if (ch == '\n') {
        lines.push_back(current);
        current.clear();
      } else {
        current += ch;
      }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
  }

  PrintHooks savedHooks{};
};
