// The current input stream: characters one at a time from a file, a memory buffer or the
// console, with line counting by the file's own line-ending kind, control characters
// removed, and saved positions for readers that look ahead.
#include "core/input_stream.h"

#include "core/console_input.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/run_state.h"
#include "core/string_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {
InputStream *&currentInput = consoleInputState().currentInput;
} // namespace

InputStream *getCurrentInput() { return currentInput; }

void setCurrentInput(InputStream *stream) { currentInput = stream; }

bool isReadingFile() { return currentInput && currentInput->hasSource; }

void setInputHasSource(int on) {
  if (currentInput) currentInput->hasSource = on ? 1 : 0;
}

FileRecord *getCurrentInputFile() { return currentInput ? currentInput->file : nullptr; }

char *getCurrentInputDirectory(char *buffer) {
  if (!currentInput || !currentInput->hasSource || !currentInput->file) return nullptr;
  return copyFileRecordPath(currentInput->file, 0, buffer);
}

bool getStopAtEnd() { return currentInput && currentInput->stopAtEnd; }

void setStopAtEnd(bool on) {
  if (currentInput) currentInput->stopAtEnd = on ? 1 : 0;
}

bool getCurrentInputLocation(long *line, const char **fileName) {
  if (!currentInput || !currentInput->hasSource || currentInput->memory || !currentInput->file) return false;
  if (line) *line = static_cast<long>(currentInput->line + 1);
  if (fileName) *fileName = currentInput->file->path.name;
  return true;
}

int openInputStream(const char *path, uint32_t flags, const char *defaultDirectory, InputStream *stream) {
  std::memset(stream, 0, sizeof *stream);
  int rc = openFile(path, flags | OpenRead | OpenBinary, defaultDirectory, &stream->file);
  if (rc != 0) return rc;
  stream->previous = currentInput;
  initInputStream(stream);
  return 0;
}

void openMemoryInputStream(TextBuffer *buffer, InputStream *stream) {
  std::memset(stream, 0, sizeof *stream);
  stream->buffer = buffer;
  stream->memory = 1;
  stream->previous = currentInput;
  initInputStream(stream);
}

void initInputStream(InputStream *stream) {
  stream->hasSource = 1;
  stream->atLineStart = 1;
  stream->offset = 0;
  stream->line = 0;
  stream->bufferPosition = 0;
  if (!stream->memory && stream->file && stream->file->stream) {
    FILE *f = stream->file->stream;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == '\n') {
        stream->lineEnding = LineEndingLF;
        break;
      }
      if (c == '\r') {
        stream->lineEnding = std::fgetc(f) == '\n' ? LineEndingCRLF : LineEndingCR;
        break;
      }
    }
    std::clearerr(f);
    std::rewind(f);
  }
  currentInput = stream;
}

int closeInputStream(InputStream *stream) {
  if (!stream->file) return 0;
  int rc = closeFile(&stream->file);
  currentInput = stream->previous;
  return rc;
}

// One raw byte of the stream's source, or -1 at its end.
static int takeRawChar(InputStream *s) {
  if (s->memory) {
    if (!s->buffer || static_cast<uint64_t>(s->bufferPosition) >= s->buffer->length) return -1;
    return static_cast<unsigned char>(s->buffer->data[s->bufferPosition++]);
  }
  if (!s->file || !s->file->stream) return -1;
  FILE *f = s->file->stream;
  // Input is read on the main thread only: the stream's lock on every byte is wasted.
  int c = getc_unlocked(f);
  if (c != EOF) return c;
  if (std::ferror(f)) {
    int code = errno;
    // Reported here, once; cleared so that closing the file does not report it again.
    std::clearerr(f);
    if (!s->readFailed) reportIoError(code, s->file->path.name);
    s->readFailed = 1;
  }
  return -1;
}

bool currentInputReadFailed() { return currentInput && currentInput->readFailed; }

static int takeConsoleChar() {
  // Under -n a command must never wait for someone at a terminal.
  if (isStopOnError() && isConsoleInputTerminal()) exitProgramViaHook(16);
  return nextConsoleCharViaHook();
}

int nextInputChar() {
  InputStream *s = currentInput;
  if (!s) return -1;
  s->charPosition.offset = s->offset;
  s->charPosition.line = s->line;
  while (true) {
    int c = s->hasSource ? takeRawChar(s) : takeConsoleChar();
    if (c < 0) return -1;
    if (!s->hasSource) {
      s->offset++;
    } else if (c == '\r') {
      if (s->lineEnding == LineEndingCR || s->lineEnding == LineEndingLF) {
        c = '\n';
        s->offset++;
      } else {
        if (s->lineEnding != LineEndingCRLF) s->offset++;
        continue;
      }
    } else {
      s->offset++;
    }
    if (c == '\n' && s->hasSource) {
      s->line++;
      s->atLineStart = 1;
      return '\n';
    }
    if ((c < 32 && c != '\t' && c != '\n') || c == 127) continue;
    return c;
  }
}

void unreadInputChar(int c) {
  InputStream *s = currentInput;
  if (!s || c < 0) return;
  s->offset = s->charPosition.offset;
  s->line = s->charPosition.line;
  if (!s->hasSource)
    stepBackConsoleBufferViaHook();
  else if (s->memory) {
    if (s->bufferPosition > 0) s->bufferPosition--; // the last byte taken is c itself
  } else if (s->file && s->file->stream) {
    std::ungetc(c, s->file->stream);
  }
}

size_t readInputRun(const bool (&stop)[256], char *out, size_t room) {
  InputStream *s = currentInput;
  if (!s || !s->hasSource || room == 0) return 0;
  size_t n = 0;
  if (s->memory) {
    if (!s->buffer) return 0;
    const char *data = s->buffer->data;
    uint64_t at = static_cast<uint64_t>(s->bufferPosition), end = s->buffer->length;
    while (n < room && at < end && !stop[static_cast<unsigned char>(data[at])]) out[n++] = data[at++];
    s->bufferPosition = static_cast<int64_t>(at);
  } else {
    if (!s->file || !s->file->stream) return 0;
    FILE *f = s->file->stream;
    while (n < room) {
      const int c = getc_unlocked(f);
      if (c == EOF) break;  // a read error is met again, and reported, by nextInputChar
      if (stop[c]) {
        ungetc(c, f);
        break;
      }
      out[n++] = static_cast<char>(c);
    }
  }
  if (n == 0) return 0;
  s->charPosition.offset = s->offset + static_cast<int64_t>(n) - 1;
  s->charPosition.line = s->line;
  s->offset += static_cast<int64_t>(n);
  for (size_t i = 0; i < n && s->atLineStart; i++)
    if (out[i] != ' ' && out[i] != '\t') s->atLineStart = 0;
  return n;
}

void unreadInputRun(size_t count) {
  InputStream *s = currentInput;
  if (!s || !s->hasSource || count == 0) return;
  if (s->memory) {
    s->bufferPosition -= static_cast<int64_t>(std::min<uint64_t>(count, static_cast<uint64_t>(s->bufferPosition)));
  } else if (s->file && s->file->stream) {
    std::fseek(s->file->stream, -static_cast<long>(count), SEEK_CUR);
  }
  s->offset -= static_cast<int64_t>(count);
}

int readInputLine(size_t size, char *buffer) {
  InputStream *s = currentInput;
  if (!s) return -1;
  s->lineStart.offset = s->offset;
  s->lineStart.line = s->line;
  if (size < 2) {
    if (size == 1) buffer[0] = '\0';
    int c;
    while ((c = nextInputChar()) >= 0 && c != '\n') {
    }
    return 1;
  }
  size_t n = 0;
  bool ended = false;
  while (n < size - 1) {
    int c = nextInputChar();
    s->lineEnd.offset = s->offset;
    s->lineEnd.line = s->line;
    if (c < 0) {
      if (n == 0) return -1;
      ended = true;
      break;
    }
    if (c == '\n') {
      ended = true;
      break;
    }
    buffer[n++] = static_cast<char>(c);
  }
  buffer[n] = '\0';
  trimBlanks(buffer, 1);
  if (ended) return 0;
  int c;
  while ((c = nextInputChar()) >= 0 && c != '\n') {
  }
  return 1;
}

InputPosition getInputPosition(InputStream *stream) {
  InputPosition position = {stream->offset, stream->line};
  if (stream->memory)
    position.offset = stream->bufferPosition;
  else if (stream->file && stream->file->stream)
    position.offset = std::ftell(stream->file->stream);
  return position;
}

void restoreInputPosition(InputStream *stream, InputPosition position) {
  stream->offset = position.offset;
  stream->line = position.line;
  if (stream->memory)
    stream->bufferPosition = position.offset;
  else if (stream->file && stream->file->stream)
    std::fseek(stream->file->stream, static_cast<long>(position.offset), SEEK_SET);
}

void saveInputStream(InputStream *snapshot) {
  if (!currentInput) return;
  *snapshot = *currentInput;
  if (!currentInput->memory && currentInput->file && currentInput->file->stream)
    snapshot->offset = std::ftell(currentInput->file->stream);
}

void restoreInputStream(InputStream *destination, const InputStream *snapshot) {
  *destination = *snapshot;
  if (!destination->memory && destination->file && destination->file->stream) {
    std::clearerr(destination->file->stream);
    std::fseek(destination->file->stream, static_cast<long>(destination->offset), SEEK_SET);
  }
}

void rewindInputStream(InputStream *stream) {
  if (!stream) return;
  if (stream->file && stream->file->stream) std::rewind(stream->file->stream);
  stream->bufferPosition = 0;
  stream->offset = 0;
  stream->line = 0;
  stream->atLineStart = 1;
}

void rewindCurrentInput() { rewindInputStream(currentInput); }

int64_t getStreamOffset(InputStream *stream) {
  if (stream->memory) return stream->bufferPosition;
  if (stream->file && stream->file->stream) return std::ftell(stream->file->stream);
  return stream->offset;
}

int64_t getRemainingInputBytes() {
  InputStream *s = currentInput;
  if (!s || !s->hasSource) return -1;
  if (s->memory) {
    if (!s->buffer) return 0;
    return std::max<int64_t>(0, static_cast<int64_t>(s->buffer->length) - s->bufferPosition);
  }
  if (!s->file || !s->file->stream) return -1;
  struct stat info;
  if (fstat(fileno(s->file->stream), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  long here = std::ftell(s->file->stream);
  if (here < 0) return -1;
  return std::max<int64_t>(0, static_cast<int64_t>(info.st_size) - here);
}

int64_t getStreamSize(InputStream *stream) {
  if (stream->memory) return stream->buffer ? static_cast<int64_t>(stream->buffer->length) : 0;
  if (stream->file && stream->file->stream) return fileSize(stream->file->stream);
  return 0;
}
