// Input streams: the one current source of command text (a file being executed, a memory
// buffer, or the console), with line counting, CR/LF handling, removal of control
// characters, saved positions and nesting (each stream remembers the one it interrupted).
#pragma once

#include <cstddef>
#include <cstdint>

struct FileRecord;
struct TextBuffer;

enum LineEndingKind : uint8_t {
  LineEndingUnknown = 0,
  LineEndingCR = 1,
  LineEndingCRLF = 2,
  LineEndingLF = 3
};

// Offset: the buffer position of a memory stream, the file position of a file stream.
struct InputPosition {
  int64_t offset;
  int64_t line;
};

struct InputStream {
  FileRecord *file;       // the open file, or null for a memory buffer or the console
  TextBuffer *buffer;     // the command text of a memory stream
  InputStream *previous;  // the stream that was current when this one was opened
  int64_t bufferPosition; // bytes consumed from the buffer
  int64_t offset;         // characters consumed
  int64_t line;           // lines completed, from 0
  InputPosition lineStart;     // where the last readInputLine began
  InputPosition lineEnd;       // after the last character taken by readInputLine
  InputPosition charPosition;  // before the last character taken by nextInputChar
  uint8_t hasSource;      // 1 while reading the file or buffer; 0: the console
  uint8_t memory;         // a memory-buffer stream
  uint8_t atLineStart;    // a newline was delivered (the tokenizer clears it)
  uint8_t lineEnding;     // LineEndingKind
  uint8_t stopAtEnd;      // the end of this stream ends the command loop
  uint8_t nestingDepth;   // level of nested file execution
  uint8_t readFailed;     // the file's end came from a read error (already reported)
};

InputStream *getCurrentInput();
void setCurrentInput(InputStream *stream);
bool isReadingFile();
void setInputHasSource(int on);
FileRecord *getCurrentInputFile();
// The directory of the current stream's file copied into buffer (4096 bytes); null
// unless the current stream has a source and a file.
char *getCurrentInputDirectory(char *buffer);
bool getStopAtEnd();
void setStopAtEnd(bool on);
// The current stream's line (from 1) and file name without directory when it reads a file
// (not a memory buffer); false otherwise. For the location line of error reports.
bool getCurrentInputLocation(long *line, const char **fileName);

// Opens path (with flags plus read and binary) as a new current stream that remembers the
// current one. 0 success, 1 error, 2 cancelled or locked (as openFile).
int openInputStream(const char *path, uint32_t flags, const char *defaultDirectory, InputStream *stream);
// Makes a stream over the command text in buffer current (the buffer stays the caller's).
void openMemoryInputStream(TextBuffer *buffer, InputStream *stream);
void initInputStream(InputStream *stream);
int closeInputStream(InputStream *stream);

// The next character (0..255) of the current stream, or -1 at its end. A read error ends the
// stream as well: it is reported (error 107) and the stream marked readFailed, so that a file
// cut short is never taken for a file read whole.
int nextInputChar();
// Whether reading the current stream ended with a read error.
bool currentInputReadFailed();
// Puts back the character c that nextInputChar just returned (the stream side of the
// tokenizer's ungetChar): offset and line return to their values before it.
void unreadInputChar(int c);
// Bulk reading for scanners of long texts (tree descriptions): takes from the current stream,
// a file or memory buffer (not the console), the bytes up to the first that stop marks,
// which stays unread, or the end, at most room of them, into out; returns their number.
// stop must mark '\n', '\r' and every other control byte but the tab (below 32, and 127):
// the line, line-ending and control-byte handling of nextInputChar is left to it. A run holding a byte other than a
// blank or tab clears atLineStart, as the tokenizer does on its first non-blank character.
size_t readInputRun(const bool (&stop)[256], char *out, size_t room);
// Puts back the last count bytes of runs just read (none read by other means since).
void unreadInputRun(size_t count);
// The next byte of the current stream's file or memory buffer, left unread (no line or
// control-byte handling); -1 at its end or at the console. For a scanner that reads runs and
// must know what stopped them before it commits to what it read.
int peekInputByte();
// Gives back the count bytes of runs read since before was copied from the current stream
// (none read by other means since): the stream is where and as it was then.
void giveBackInputRuns(size_t count, const InputStream &before);
// One line of the current stream: 0 read, 1 too long (the rest skipped), -1 end of input.
int readInputLine(size_t size, char *buffer);

InputPosition getInputPosition(InputStream *stream);
void restoreInputPosition(InputStream *stream, InputPosition position);
void saveInputStream(InputStream *snapshot);
void restoreInputStream(InputStream *destination, const InputStream *snapshot);
void rewindInputStream(InputStream *stream);
void rewindCurrentInput();
int64_t getStreamOffset(InputStream *stream);
int64_t getStreamSize(InputStream *stream);
// Bytes left to read in the current stream's file or buffer; -1 when that cannot be known
// (the console, a pipe, a device). Readers use it to refuse sizes the input cannot hold
// before they allocate for them.
int64_t getRemainingInputBytes();
