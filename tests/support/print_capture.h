// Test doubles for the print hooks, in two kinds:
// - the transcript: what the code under test prints, errors included (as "error N: text"),
//   collected in one string, `printed`, that tests compare against the expected text
//   (printIntoTranscript, errorIntoTranscript; PrintCapture installs them); or only the
//   numbers of the errors raised are kept (recordErrorNumber into errorNumbers);
// - the captured record: printed text, the numbers of the errors and of the warnings, and the
//   last error or warning message, each kept apart in captured() (printIntoCaptured,
//   errorIntoCaptured, warningIntoCaptured; CapturedOutput installs them).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/print_hooks.h"
#include "core/string_utils.h"

namespace testing_support {

// ---- The transcript ----

inline std::string printed;

// Appends to `printed`; returns the number of characters, as printf does.
inline int printIntoTranscript(const char *fmt, ...) {
  char small[256];
  std::string large;
  int n;
  va_list ap;
  va_start(ap, fmt);
  if (const char *text = formatVarArgs(small, sizeof small, large, &n, fmt, ap)) printed += text;
  va_end(ap);
  return n;
}

// Errors are recorded as "error N: text".
inline int errorIntoTranscript(int number, const char *fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  printed += "error " + std::to_string(number) + ": " + text;
  return 1;
}

// An error hook for tests that check which errors were raised: only the numbers are kept.
inline std::vector<int> errorNumbers;
inline int recordErrorNumber(int number, const char *, ...) {
  errorNumbers.push_back(number);
  return 1;
}

// Routes the print hooks into `printed` for the life of the object.
class PrintCapture {
public:
  PrintCapture() : saved_(printHooks) {
    printed.clear();
    printHooks.print = printIntoTranscript;
    printHooks.error = errorIntoTranscript;
  }
  ~PrintCapture() { printHooks = saved_; }
  PrintCapture(const PrintCapture &) = delete;
  PrintCapture &operator=(const PrintCapture &) = delete;

private:
  PrintHooks saved_;
};

// ---- The captured record ----

struct Captured {
  std::string printed;
  std::vector<int> errors;
  std::vector<int> warnings;
  std::string lastMessage;
};

inline Captured &captured() {
  static Captured c;
  return c;
}

inline std::string formatV(const char *fmt, va_list ap) {
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

// Appends to captured().printed; returns 0.
inline int printIntoCaptured(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  captured().printed += formatV(fmt, ap);
  va_end(ap);
  return 0;
}

// An error's or a warning's message as the last one, its number into numbers.
inline void keepNumberedMessage(std::vector<int> &numbers, int number, const char *fmt, va_list ap) {
  captured().lastMessage = formatV(fmt, ap);
  numbers.push_back(number);
}

// Keeps the error's number and message; returns 1, as the program's error hook does.
inline int errorIntoCaptured(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  keepNumberedMessage(captured().errors, number, fmt, ap);
  va_end(ap);
  return 1;
}

// Keeps the warning's number and message; returns 0.
inline int warningIntoCaptured(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  keepNumberedMessage(captured().warnings, number, fmt, ap);
  va_end(ap);
  return 0;
}

// Installs the capturing hooks for the life of a test and restores the previous ones.
class CapturedOutput {
 public:
  CapturedOutput() : saved_(printHooks) {
    captured() = Captured{};
    printHooks = PrintHooks{printIntoCaptured, errorIntoCaptured, warningIntoCaptured};
  }
  ~CapturedOutput() { printHooks = saved_; }

 private:
  PrintHooks saved_;
};

} // namespace testing_support
