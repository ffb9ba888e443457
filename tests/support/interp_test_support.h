// Shared helpers of the interpreter tests: the captured print hooks (print_capture.h) and a
// memory input that the tokenizer reads.
#pragma once

#include <string>

#include "core/input_stream.h"
#include "lang/nexus_tokenizer.h"
#include "support/print_capture.h"

namespace testing_support {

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
