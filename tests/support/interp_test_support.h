// Shared helpers of the interpreter tests: captured print hooks and a memory input that the
// tokenizer reads.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/print_hooks.h"
#include "core/input_stream.h"
#include "core/string_utils.h"
#include "lang/nexus_tokenizer.h"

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

} // namespace testing_support
