// Test doubles for the print hooks: what the code under test prints, errors and warnings
// included, is collected in one string that tests compare against the expected text; or only
// the numbers of the errors raised are kept.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/print_hooks.h"
#include "core/string_utils.h"

namespace testsupport {

inline std::string printed;

inline int capturePrint(const char *fmt, ...) {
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
inline int captureError(int number, const char *fmt, ...) {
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
    printHooks.print = capturePrint;
    printHooks.error = captureError;
  }
  ~PrintCapture() { printHooks = saved_; }
  PrintCapture(const PrintCapture &) = delete;
  PrintCapture &operator=(const PrintCapture &) = delete;

private:
  PrintHooks saved_;
};

} // namespace testsupport
