// A stdio stream whose reads fail with EIO after its first bytes, as a file on a failing disk
// or a lost network share: for the tests of what a read error does to the file being read.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace testing_support {

class FailingStream {
public:
  explicit FailingStream(std::string head) : head_(std::move(head)) {
    stream_ = fopencookie(this, "r", cookie_io_functions_t{read, nullptr, seek, nullptr});
  }
  FailingStream(const FailingStream &) = delete;
  FailingStream &operator=(const FailingStream &) = delete;
  // The stream, for the caller to close.
  FILE *stream() const { return stream_; }

private:
  static ssize_t read(void *cookie, char *buffer, size_t size) {
    auto *self = static_cast<FailingStream *>(cookie);
    if (self->given_ < self->head_.size()) {
      size_t n = std::min(size, self->head_.size() - self->given_);
      std::memcpy(buffer, self->head_.data() + self->given_, n);
      self->given_ += n;
      return static_cast<ssize_t>(n);
    }
    errno = EIO;
    return -1;
  }
  // Rewinding starts again: the failure comes back at the same place.
  static int seek(void *cookie, off64_t *offset, int whence) {
    if (whence != SEEK_SET || *offset != 0) return -1;
    static_cast<FailingStream *>(cookie)->given_ = 0;
    return 0;
  }
  std::string head_;
  size_t given_ = 0;
  FILE *stream_ = nullptr;
};

} // namespace testing_support
