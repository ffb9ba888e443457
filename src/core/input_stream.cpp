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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The bytes a run stops at, for a scan sixteen bytes at a time: the control bytes and 127
// (always marked) and up to eight printable ones. With more, the table alone decides; in a
// block where the quick test finds one (a tab, say) the table decides byte by byte.
struct RunMarks {
  explicit RunMarks(const bool (&stop)[256]) : table(stop) {
    for (int c = 32; c < 256; c++)
      if (stop[c] && c != 127) {
        if (count < 8 && c < 128) bytes[count] = static_cast<unsigned char>(c);
        count += c < 128 ? 1 : 9;  // a marked byte above 127 leaves it to the table
      }
  }
  // The number of leading bytes of data (n of them) that the table does not mark.
  size_t unmarkedPrefix(const char *data, size_t n) const {
    size_t i = 0;
#if defined(__SSE2__)
    if (count <= 8) {
      // Eight marks always (the unused ones repeat 127), held in registers.
      auto mark = [&](int k) { return _mm_set1_epi8(static_cast<char>(k < count ? bytes[k] : 127)); };
      const __m128i m0 = mark(0), m1 = mark(1), m2 = mark(2), m3 = mark(3), m4 = mark(4), m5 = mark(5),
                    m6 = mark(6), m7 = mark(7);
      const __m128i below = _mm_set1_epi8(31), del = _mm_set1_epi8(127);
      for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        // A control byte is its own unsigned minimum with 31.
        const __m128i control = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v), _mm_cmpeq_epi8(v, del));
        const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, m0), _mm_cmpeq_epi8(v, m1));
        const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, m2), _mm_cmpeq_epi8(v, m3));
        const __m128i c = _mm_or_si128(_mm_cmpeq_epi8(v, m4), _mm_cmpeq_epi8(v, m5));
        const __m128i d = _mm_or_si128(_mm_cmpeq_epi8(v, m6), _mm_cmpeq_epi8(v, m7));
        const __m128i hit = _mm_or_si128(_mm_or_si128(control, a), _mm_or_si128(_mm_or_si128(b, c), d));
        if (!_mm_movemask_epi8(hit)) continue;
        for (size_t k = i; k < i + 16; k++)  // a tab, or a marked byte
          if (table[static_cast<unsigned char>(data[k])]) return k;
      }
    }
#endif
    while (i < n && !table[static_cast<unsigned char>(data[i])]) i++;
    return i;
  }
  const bool (&table)[256];
  unsigned char bytes[8] = {};
  int count = 0;
};

} // namespace

size_t readInputRun(const bool (&stop)[256], char *out, size_t room) {
  InputStream *s = currentInput;
  if (!s || !s->hasSource || room == 0) return 0;
  const RunMarks marks(stop);
  size_t n = 0;
  if (s->memory) {
    if (!s->buffer) return 0;
    const char *data = s->buffer->data;
    uint64_t at = static_cast<uint64_t>(s->bufferPosition), end = s->buffer->length;
    n = marks.unmarkedPrefix(data + at, std::min<uint64_t>(room, end > at ? end - at : 0));
    std::memcpy(out, data + at, n);
    s->bufferPosition = static_cast<int64_t>(at + n);
  } else {
    if (!s->file || !s->file->stream) return 0;
    FILE *f = s->file->stream;
#if defined(__GLIBC__)
    // The stream's own buffer is scanned where it lies and its read pointer moved past the
    // bytes taken: nothing is read ahead, so nothing is given back by a seek (which costs a
    // system call here even inside the buffer, once a run, and rereads a block when the run
    // ended in the buffer before).
    while (n < room) {
      if (f->_IO_read_ptr >= f->_IO_read_end) {
        const int c = getc_unlocked(f);  // refills the buffer
        if (c == EOF) break;  // the end, or a read error, which nextInputChar meets again and reports
        ungetc(c, f);  // the byte just taken, still in the buffer: its pointer steps back
      }
      const size_t ready = std::min<size_t>(room - n, static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr));
      const size_t i = marks.unmarkedPrefix(f->_IO_read_ptr, ready);
      std::memcpy(out + n, f->_IO_read_ptr, i);
      f->_IO_read_ptr += i;
      n += i;
      if (i < ready) break;
    }
#else
    // Blocks are copied out of the stream's buffer and scanned here; the bytes after the
    // first stop byte are given back by a seek, which stays inside that buffer.
    while (n < room) {
      const size_t want = std::min<size_t>(room - n, 1024);
      const size_t got = fread_unlocked(out + n, 1, want, f);
      const size_t i = marks.unmarkedPrefix(out + n, got);
      n += i;
      if (i < got) {
        std::fseek(f, -static_cast<long>(got - i), SEEK_CUR);
        break;
      }
      if (got < want) break;  // the end, or a read error, which nextInputChar meets again and reports
    }
#endif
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

int peekInputByte() {
  InputStream *s = currentInput;
  if (!s || !s->hasSource) return -1;
  if (s->memory) {
    if (!s->buffer || static_cast<uint64_t>(s->bufferPosition) >= s->buffer->length) return -1;
    return static_cast<unsigned char>(s->buffer->data[s->bufferPosition]);
  }
  if (!s->file || !s->file->stream) return -1;
  FILE *f = s->file->stream;
  const int c = getc_unlocked(f);
  if (c == EOF) return -1;  // a read error is met again, and reported, by nextInputChar
  ungetc(c, f);
  return c;
}

void giveBackInputRuns(size_t count, const InputStream &before) {
  InputStream *s = currentInput;
  if (!s) return;
  unreadInputRun(count);
  s->offset = before.offset;
  s->line = before.line;
  s->charPosition = before.charPosition;
  s->atLineStart = before.atLineStart;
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
