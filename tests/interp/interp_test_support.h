// Shared helpers of the interpreter tests: captured print hooks, a memory input that the
// tokenizer reads, and a fixture that runs command text through the command loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/input_stream.h"
#include "core/string_utils.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/interp_options.h"
#include "interp/nexus_tokenizer.h"

namespace testing_support {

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

inline int capturePrint(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  captured().printed += formatV(fmt, ap);
  va_end(ap);
  return 0;
}

inline int captureError(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  captured().lastMessage = formatV(fmt, ap);
  va_end(ap);
  captured().errors.push_back(number);
  return 1;
}

inline int captureWarning(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  captured().lastMessage = formatV(fmt, ap);
  va_end(ap);
  captured().warnings.push_back(number);
  return 0;
}

// Installs the capturing hooks for the life of a test and restores the previous ones.
class CapturedOutput {
 public:
  CapturedOutput() : saved_(printHooks) {
    captured() = Captured{};
    printHooks = PrintHooks{capturePrint, captureError, captureWarning};
  }
  ~CapturedOutput() { printHooks = saved_; }

 private:
  PrintHooks saved_;
};

// A command text made the current input for the life of the object.
class MemoryInput {
 public:
  explicit MemoryInput(std::string text) : text_(std::move(text)) {
    previous_ = getCurrentInput();
    buffer_ = TextBuffer{text_.data(), text_.size(), text_.size(), 0};
    openMemoryInputStream(&buffer_, &stream_);
    resetInputTokenState();
  }
  ~MemoryInput() { setCurrentInput(previous_); }

 private:
  std::string text_;
  TextBuffer buffer_{};
  InputStream stream_{};
  InputStream *previous_;
};

// Runs command text as the command loop's nested input, with the command table installed,
// an unknown command an error, and the output captured.
class CommandTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installCommandTable(getBuiltInCommandRows(), getBuiltInCommandCount(), getRenamedCommands());
    initTokenizer();
    interpOptions.errorStop = 1;
  }
  void TearDown() override {
    interpOptions.errorStop = 1;
    clearBlankLineRequest();  // executed text asks the console writer for a blank line
  }
  int run(const std::string &text) { return executeFile(nullptr, text.c_str(), text.size(), nullptr); }
  bool printed(const std::string &text) { return captured().printed.find(text) != std::string::npos; }
  CapturedOutput output;
};

} // namespace testing_support
