// Buffered writing of output files (tree files, exports, tables) through the current
// writer. The first failed write sticks: later writes are refused and the code comes back
// when the writer is closed or abandoned.
#include "core/output_file.h"

#include "core/console_writer.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint32_t kBlock = 2048;
constexpr int32_t kNoMemory = -999;
// The output-file record: the writer in use and the one kept for standard output.
struct OutputFileState {
  OutputFileWriter *currentWriter = nullptr;
  OutputFileWriter staticWriter;
};
OutputFileState output;

// A direct file that the writer made goes again when its text is given up, so that the disk
// is left as it was; a file put in its place since is not touched. `fd` is open on the file.
void removeFileMadeByWriter(const OutputFileWriter *w, const char *fullPath, int fd) {
  struct stat opened, named;
  if (w->madeFile && fstat(fd, &opened) == 0 && lstat(fullPath, &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino)
    unlink(fullPath);
}

// Gives a file overwritten in place (`fd`, at the end of what was written) back what it held:
// its old length, and the old bytes over those the new text covered. Only bytes that were
// written are written again, so neither a full disk nor a file size limit below the old size
// stops it; only a file already cut to its new length at the close gets all of them again.
// 0, or the system's error code.
int putBackHeldText(const OutputFileWriter *w, int fd) {
  struct stat now;
  const off_t written = lseek(fd, 0, SEEK_CUR);
  if (written < 0 || fstat(fd, &now) != 0) return errno;
  uint64_t left = std::min<uint64_t>(static_cast<uint64_t>(written), w->heldLength);
  if (now.st_size > w->startLength && ftruncate(fd, static_cast<off_t>(w->startLength)) != 0) return errno;
  if (now.st_size < w->startLength) left = w->heldLength;
  const char *text = w->heldText;
  off_t at = 0;
  while (left > 0) {
    ssize_t n = pwrite(fd, text, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    text += n;
    at += n;
    left -= static_cast<uint64_t>(n);
  }
  return 0;
}

// A file written to directly goes back to the length it had when opened, so that a failed
// append leaves no part of its text behind (nor the file, when the append made it); a file
// overwritten in place gets back what it held. 0, or the system's error code when a file
// overwritten in place could not be put back (a file that cannot be cut back otherwise stays
// as the failed write left it).
int cutBackDirectFile(const OutputFileWriter *w, const char *fullPath, int fd) {
  if (w->heldText) return putBackHeldText(w, fd);
  if (ftruncate(fd, static_cast<off_t>(w->startLength)) == 0) removeFileMadeByWriter(w, fullPath, fd);
  return 0;
}

// The old text of a file overwritten in place could not be put back: said, so that the loss
// is never silent.
void reportNotPutBack(const OutputFileWriter *w, const char *name, int code) {
  if (code)
    printHooks.error(0, "File \"%s\" could not be given back the text it held before the failed write (%s).", name,
                     std::strerror(code));
}

// The full path of the writer's open file when the writer made it, else "": only a file the
// writer made is ever removed.
std::string writerFullPath(const OutputFileWriter *w) {
  char full[kPathSize];
  return w->madeFile && w->file && pathRecordFullPath(&w->file->path, full) == 0 ? full : "";
}

bool isOpenDirectFile(const OutputFileWriter *w) {
  return w->direct && w->file && w->file->stream && isRegularFileStream(w->file->stream);
}

// The file is no longer being overwritten in place (its old text was given up or put back,
// or it is about to be closed): a termination signal leaves it as it is.
void releaseInPlaceWatch(OutputFileWriter *w) {
  if (w->temporaryPath || !w->temporaryWatch) return;
  delete w->temporaryWatch;
  w->temporaryWatch = nullptr;
}

// Cuts back a direct file after a failed write. What stdio still holds is dropped first, or
// the close would write it after the cut. 0, or the code of a failed put-back.
int cutBackOpenDirectFile(OutputFileWriter *w) {
  if (!isOpenDirectFile(w)) return 0;
  __fpurge(w->file->stream);
  return cutBackDirectFile(w, writerFullPath(w).c_str(), fileno(w->file->stream));
}

// Closes the writer's file (reporting any failure); 0 when it closed. A direct file whose
// close fails, as on a network share that reports a failed write only then, is cut back as
// after any failed write, through a second descriptor kept across the close.
int closeWriterFile(OutputFileWriter *w) {
  int kept = -1;
  std::string fullPath;
  if (!w->error && isOpenDirectFile(w)) {
    kept = dup(fileno(w->file->stream));
    fullPath = writerFullPath(w);
  }
  const std::string name = w->file ? w->file->path.name : "";
  releaseInPlaceWatch(w);
  int closed = closeFile(&w->file);
  if (kept >= 0) {
    if (closed != 0) reportNotPutBack(w, name.c_str(), cutBackDirectFile(w, fullPath.c_str(), kept));
    close(kept);
  }
  return closed;
}

// A write failed: the code sticks, the file is cut back and closed at once with the error
// reported, and the buffer goes.
void failWriter(OutputFileWriter *w, int code) {
  w->error = code ? code : -1;
  const std::string name = w->file ? w->file->path.name : "";
  const int notPutBack = cutBackOpenDirectFile(w);
  releaseInPlaceWatch(w);
  if (w->file) closeFileAfterError(&w->file, code);
  reportNotPutBack(w, name.c_str(), notPutBack);
  w->buffer = static_cast<char *>(freeMemory(w->buffer));
  w->capacity = 0;
  w->length = 0;
}

// The whole text of a file; false when it cannot be read.
bool readWholeFile(const char *path, std::string *text) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  char block[8192];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) text->append(block, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

OutputFileWriter *resolve(OutputFileWriter *writer) { return writer ? writer : output.currentWriter; }

char *copyText(const char *text) {
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(allocateMemory(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Writes out what stdio holds before the close, so that a failure there is a failed write
// (a direct file cut back). The text of a whole-file write is also made durable before it
// replaces the target, so that a crash just after the rename cannot leave an empty file in
// place of the old one.
void flushBeforeClose(OutputFileWriter *w) {
  if (w->error || !w->file || !w->file->stream) return;
  const int fd = fileno(w->file->stream);
  if (std::fflush(w->file->stream) != 0)
    failWriter(w, errno);
  else if (w->temporaryPath && fsync(fd) != 0 && errno != EINVAL)
    failWriter(w, errno);
  else if (w->heldText && ftruncate(fd, lseek(fd, 0, SEEK_CUR)) != 0)
    failWriter(w, errno);  // what is left of the old text after the new one goes
}

// Puts a whole-file write in place after its close, or removes it; returns the result.
int finishTemporaryFile(OutputFileWriter *w, int result) {
  if (w->temporaryPath) {
    // Another program may have made the file since the write began: it is replaced only
    // when the user says so; otherwise the new text stays in the temporary file.
    struct stat now;
    if (result == 0 && w->guardNewTarget && lstat(w->finalPath, &now) == 0 &&
        !askYesNo(0, "File \"%s\" was created by another program while this one was being written.  OK to "
                     "replace it?",
                  baseName(w->finalPath))) {
      result = printHooks.error(0, "File \"%s\" was not replaced.\tThe text written is in \"%s\".", w->finalPath,
                                w->temporaryPath);
      if (w->temporaryWatch) w->temporaryWatch->hold(nullptr);
      w->temporaryPath = static_cast<char *>(freeMemory(w->temporaryPath));  // kept, not removed
    }
    if (w->temporaryPath && result == 0 && std::rename(w->temporaryPath, w->finalPath) != 0)
      result = reportIoError(errno, w->finalPath);
    if (w->temporaryPath && result != 0) unlink(w->temporaryPath);
  }
  if (w->targetLock) closeFile(&w->targetLock);
  delete w->temporaryWatch;
  w->temporaryWatch = nullptr;
  w->temporaryPath = static_cast<char *>(freeMemory(w->temporaryPath));
  w->finalPath = static_cast<char *>(freeMemory(w->finalPath));
  return result;
}
} // namespace

OutputFileWriter *newOutputFileWriter(FileRecord *file) {
  OutputFileWriter *w = static_cast<OutputFileWriter *>(allocateMemory(sizeof(OutputFileWriter)));
  if (w) w->buffer = static_cast<char *>(allocateMemory(kBlock));
  if (!w || !w->buffer) {
    freeMemory(w);
    output.currentWriter = nullptr;
    return nullptr;
  }
  w->capacity = kBlock;
  w->file = file;
  output.currentWriter = w;
  return w;
}

namespace {
// A writer straight onto the named file (appending, a device, or no room for a temporary).
OutputFileWriter *openDirectWriter(const char *path, int replace, int append) {
  char resolved[kPathSize];
  struct stat before;
  const bool madeHere = path && resolvePath(path, nullptr, resolved) == 0 && lstat(resolved, &before) != 0 &&
                        errno == ENOENT;
  FileRecord *file = nullptr;
  if (openOutputFile(path, replace, append, &file) != 0) return nullptr;
  OutputFileWriter *w = newOutputFileWriter(file);
  if (!w) {
    closeFile(&file);
    return nullptr;
  }
  struct stat opened;
  if (file->stream && fstat(fileno(file->stream), &opened) == 0 && S_ISREG(opened.st_mode)) {
    w->startLength = opened.st_size;
    w->direct = 1;
    w->madeFile = madeHere ? 1 : 0;
  }
  return w;
}

// Makes a direct writer on an existing file write over it from its start instead of after
// its end, holding its old text (`held`) to put back after a failure; the file is cut to the
// new text's length when the write is complete. False when that cannot be set up.
bool overwriteFromStart(OutputFileWriter *w, const std::string &held) {
  if (!isOpenDirectFile(w)) return false;
  w->heldText = static_cast<char *>(allocateMemory(held.size()));
  if (!w->heldText) return false;
  std::memcpy(w->heldText, held.data(), held.size());
  w->heldLength = held.size();
  const int fd = fileno(w->file->stream);
  const int status = fcntl(fd, F_GETFL);
  return status >= 0 && fcntl(fd, F_SETFL, status & ~O_APPEND) == 0 && std::fseek(w->file->stream, 0, SEEK_SET) == 0;
}

// A termination signal while a file is overwritten in place gives it back what it held (an
// empty file its emptiness), or removes it when the write made it.
void watchInPlaceWrite(OutputFileWriter *w, std::unique_ptr<TemporaryFileWatch> watch, const char *resolved) {
  if (!w || !watch || !isOpenDirectFile(w)) return;
  if (w->madeFile) watch->hold(resolved);
  else watch->holdText(fileno(w->file->stream), w->heldText ? w->heldText : "", w->heldLength);
  w->temporaryWatch = watch.release();
}

// A prepared file that must be written directly is opened without being emptied, and is
// emptied (or written over, in place) only when its text is committed, so that a dropped one
// leaves the file as it was.
OutputFileWriter *openWriter(const char *path, int replace, int append, bool prepared) {
  char resolved[kPathSize];
  if (append || !path || resolvePath(path, nullptr, resolved) != 0) return openDirectWriter(path, replace, append);
  struct stat existing;
  bool exists = stat(resolved, &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    // Refused before any question: a folder is never replaced by a file.
    printHooks.error(130,
                     "File \"%s\" could not be opened.\tEither the filename is not valid, or you do not have "
                     "sufficient access permissions.",
                     path);
    return nullptr;
  }
  if (exists && !S_ISREG(existing.st_mode)) return openDirectWriter(path, replace, append);
  // A link is followed, so that the file it names is replaced and the link stays.
  char real[PATH_MAX];
  if (exists && realpath(resolved, real) && std::strlen(real) < sizeof resolved) std::strcpy(resolved, real);

  FileRecord *targetLock = nullptr;
  if (exists) {
    // The question and the lock of the file being replaced, which stays untouched until then.
    if (!isReplaceUnasked(replace) && !askYesNo(1, "OK to replace file \"%s\"?", baseName(resolved))) return nullptr;
    if (openFile(resolved, OpenAppend | OpenLock, nullptr, &targetLock) != 0) return nullptr;
  }
  // Watched from its making on, so that a termination signal does not leave it behind.
  std::unique_ptr<TemporaryFileWatch> watch(new (std::nothrow) TemporaryFileWatch());
  std::string temporaryPath;
  FileRecord *file = openTemporaryBeside(resolved, exists ? &existing : nullptr, &temporaryPath);
  if (file && watch) watch->hold(temporaryPath.c_str());
  if (!file) {
    // Written in place. The file is not emptied: the new text overwrites it from its start,
    // and what it held is kept, to be put back over what a failed write changed. A file
    // whose text cannot be read could not be given it back: it is not written.
    std::string held;
    if (exists && !readWholeFile(resolved, &held) && existing.st_size > 0) {
      closeFile(&targetLock);
      printHooks.error(0,
                       "File \"%s\" cannot be replaced: no temporary file can be made beside it, and its text "
                       "cannot be read to be kept should the write fail.",
                       path);
      return nullptr;
    }
    const bool keep = !held.empty();
    closeFile(&targetLock);
    // The question has been answered. An empty file is emptied as it is opened.
    OutputFileWriter *w = openDirectWriter(path, 1, keep || prepared ? 1 : 0);
    if (w && keep && !overwriteFromStart(w, held)) {
      discardOutputFileWriter(w);
      return nullptr;
    }
    watchInPlaceWrite(w, std::move(watch), resolved);
    return w;
  }
  OutputFileWriter *w = newOutputFileWriter(file);
  if (w) {
    w->temporaryPath = copyText(temporaryPath.c_str());
    w->finalPath = copyText(resolved);
    w->temporaryWatch = watch.release();
    w->targetLock = targetLock;
    w->guardNewTarget = !exists && !replace ? 1 : 0;
  }
  if (!w || !w->temporaryPath || !w->finalPath) {
    if (w) {
      finishTemporaryFile(w, 1);
      freeOutputFileWriterRecord(w);
    } else {
      closeFile(&targetLock);
    }
    closeFile(&file);
    unlink(temporaryPath.c_str());
    return nullptr;
  }
  return w;
}
} // namespace

OutputFileWriter *openOutputFileWriter(const char *path, int replace, int append) {
  return openWriter(path, replace, append, false);
}

int useStaticOutputFileWriter(FileRecord *file) {
  freeMemory(output.staticWriter.buffer);
  std::memset(&output.staticWriter, 0, sizeof output.staticWriter);
  output.staticWriter.buffer = static_cast<char *>(allocateMemory(kBlock));
  if (!output.staticWriter.buffer) {
    output.currentWriter = nullptr;
    return 1;
  }
  output.staticWriter.capacity = kBlock;
  output.staticWriter.file = file;
  output.currentWriter = &output.staticWriter;
  return 0;
}

OutputFileWriter *setCurrentOutputWriter(OutputFileWriter *writer) {
  OutputFileWriter *old = output.currentWriter;
  output.currentWriter = writer;
  return old;
}

OutputFileWriter *getCurrentOutputWriter() { return output.currentWriter; }

void setOutputWriterIndentMode(int on) {
  if (output.currentWriter) output.currentWriter->indentMode = on ? 1 : 0;
}

void flushOutputFileWriter(OutputFileWriter *writer, uint32_t needed, int flushFile) {
  OutputFileWriter *w = resolve(writer);
  if (!w) return;
  if (!w->buffer || w->error) {
    w->length = 0;
    return;
  }
  if (w->capacity < needed) {
    uint64_t capacity = (static_cast<uint64_t>(needed) + kBlock - 1) / kBlock * kBlock;
    void *data = w->buffer;
    if (capacity > UINT32_MAX || reallocateMemory(&data, capacity) != 0) {
      w->error = kNoMemory;
      return;
    }
    w->buffer = static_cast<char *>(data);
    w->capacity = static_cast<uint32_t>(capacity);
  }
  if (!w->file || !w->file->stream) {
    w->length = 0;
    return;
  }
  if (w->length > 0 && std::fwrite(w->buffer, 1, w->length, w->file->stream) != w->length) {
    failWriter(w, errno);
    return;
  }
  if (flushFile && std::fflush(w->file->stream) != 0) {
    failWriter(w, errno);
    return;
  }
  w->length = 0;
}

void flushCurrentOutputWriter() { flushOutputFileWriter(output.currentWriter, 0, 1); }

void writeOutputFileText(const char *text) {
  OutputFileWriter *w = output.currentWriter;
  if (!w || w->error || !w->buffer) return;
  size_t textLength = std::strlen(text);
  size_t room = textLength + 1;
  int indent = 0;
  if (w->indentMode) {
    indent = getIndent();
    if (indent < 0) indent = 0;
    size_t lines = 1;
    for (const char *p = text; *p; p++)
      if (*p == '\n') lines++;
    room += lines * static_cast<size_t>(indent);
  }
  if (room > UINT32_MAX - kBlock) {
    w->error = kNoMemory;
    return;
  }
  if (w->length + room > w->capacity) {
    flushOutputFileWriter(w, static_cast<uint32_t>(room), 0);
    if (w->error) return;
  }
  if (!w->indentMode) {
    std::memcpy(w->buffer + w->length, text, textLength);
    w->length += static_cast<uint32_t>(textLength);
  } else {
    for (const char *p = text; *p; p++) {
      if (*p == '\b') continue;
      if (w->atLineStart) {
        std::memset(w->buffer + w->length, ' ', indent);
        w->length += indent;
        w->atLineStart = 0;
      }
      w->buffer[w->length++] = *p;
      if (*p == '\n') w->atLineStart = 1;
    }
  }
  w->buffer[w->length] = '\0';
}

int writeOutputFileFormatted(const char *fmt, ...) {
  char small[1024];
  std::string large;
  int n;
  va_list ap;
  va_start(ap, fmt);
  const char *text = formatVarArgs(small, sizeof small, large, &n, fmt, ap);
  va_end(ap);
  if (text) writeOutputFileText(text);
  return n;
}

void writeOutputFileTexts(const char *text, ...) {
  va_list ap;
  va_start(ap, text);
  for (const char *t = text; t && !outputFileWriterFailed(); t = va_arg(ap, const char *))
    writeOutputFileText(t);
  va_end(ap);
}

void writeOutputFileNewline() { writeOutputFileText("\n"); }

void writeOutputFileInt(int64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
  writeOutputFileText(text);
}

void writeOutputFileChar(int c) {
  char text[2] = {static_cast<char>(c), '\0'};
  if (text[0]) writeOutputFileText(text);
}

void writeNexusHeaderIfEmpty() {
  OutputFileWriter *w = output.currentWriter;
  if (!w || w->error || w->length > 0 || !w->file || !w->file->stream) return;
  // A file overwritten in place is empty of new text while nothing has been written over it.
  const int64_t size = w->heldText ? std::ftell(w->file->stream) : fileSize(w->file->stream);
  if (size == 0) writeOutputFileText("#NEXUS \n");
}

bool outputFileWriterFailed() { return output.currentWriter && output.currentWriter->error != 0; }

std::string outputFileWriterName(const OutputFileWriter *writer, int maximumLength) {
  if (!writer) writer = output.currentWriter;
  if (!writer || !writer->file) return "(none)";
  return fileDisplayName(writer->file, maximumLength);
}

void truncateOutputFileWriter(OutputFileWriter *writer) {
  OutputFileWriter *w = resolve(writer);
  if (!w || w->error) return;
  w->length = 0;
  if (!w->file || !w->file->stream) return;
  std::fflush(w->file->stream);
  if (isRegularFileStream(w->file->stream) && ftruncate(fileno(w->file->stream), 0) != 0) {
    failWriter(w, errno);
    return;
  }
  // What it held is given up: a failure now leaves it empty, never padded nor half put back.
  w->startLength = 0;
  if (w->heldText) releaseInPlaceWatch(w);
  w->heldText = static_cast<char *>(freeMemory(w->heldText));
  w->heldLength = 0;
  std::rewind(w->file->stream);
}

int closeOutputFileWriter(OutputFileWriter *writer) {
  if (!writer) return 0;
  if (!writer->error) flushOutputFileWriter(writer, 0, 0);
  flushBeforeClose(writer);
  int closed = closeWriterFile(writer);
  int result = finishTemporaryFile(writer, writer->error | closed);
  if (output.currentWriter == writer) output.currentWriter = nullptr;
  freeOutputFileWriterRecord(writer);
  output.currentWriter = nullptr;
  return result;
}

int closeOrDiscardOutputFileWriter(OutputFileWriter *writer, int rc) {
  if (!writer) return rc;
  if (rc != 0) {
    discardOutputFileWriter(writer);
    return rc;
  }
  // Whatever the failure's code (a system error number may read as another result), 1.
  return closeOutputFileWriter(writer) != 0 ? 1 : 0;
}

int abandonOutputFileWriter(FileRecord **file) {
  OutputFileWriter *w = output.currentWriter;
  if (!w) return closeFile(file);
  bool ownFile = file && (file == &w->file || *file == w->file);
  if (!w->error) flushOutputFileWriter(w, 0, 0);
  if (ownFile) {
    flushBeforeClose(w);
    if (!w->file) *file = nullptr;  // already closed by a failed write
  }
  w->buffer = static_cast<char *>(freeMemory(w->buffer));
  w->capacity = 0;
  w->length = 0;
  int closed = ownFile ? closeWriterFile(w) : closeFile(file);
  if (ownFile) *file = w->file = nullptr;
  output.currentWriter = nullptr;
  return ownFile ? finishTemporaryFile(w, w->error | closed) : w->error | closed;
}

OutputFileWriter *freeOutputFileWriterRecord(OutputFileWriter *writer) {
  if (!writer) return nullptr;
  if (output.currentWriter == writer) output.currentWriter = nullptr;
  writer->buffer = static_cast<char *>(freeMemory(writer->buffer));
  releaseInPlaceWatch(writer);  // before the text it may give back goes
  writer->heldText = static_cast<char *>(freeMemory(writer->heldText));
  // A whole-file write dropped without a close leaves the old file as it was.
  if (writer->temporaryPath) finishTemporaryFile(writer, 1);
  if (writer != &output.staticWriter) freeMemory(writer);
  return nullptr;
}

int initOutputSettings() {
  setOutputWidth(100);
  setFileLocking(true);
  return 0;
}

PreparedOutputFile openPreparedOutputFile(const char *path, int replace) {
  OutputFileWriter *previous = output.currentWriter;
  PreparedOutputFile file(openWriter(path, replace, 0, true));
  output.currentWriter = previous;
  return file;
}

int commitPreparedOutputFile(PreparedOutputFile &file, const char *text, size_t length) {
  OutputFileWriter *w = file.release();
  if (!w) return 1;
  OutputFileWriter *previous = output.currentWriter == w ? nullptr : output.currentWriter;
  // Written directly: emptied only now, unless it is overwritten from its start.
  if (!w->temporaryPath && !w->heldText) truncateOutputFileWriter(w);
  flushOutputFileWriter(w, 0, 0);
  // Straight from the caller's text to the file: it may be larger than any buffer here.
  if (!w->error && w->file && w->file->stream && length > 0 &&
      std::fwrite(text, 1, length, w->file->stream) != length)
    failWriter(w, errno);
  int result = closeOutputFileWriter(w);
  output.currentWriter = previous;
  return result;
}

void discardOutputFileWriter(OutputFileWriter *writer) {
  if (!writer) return;
  if (output.currentWriter == writer) output.currentWriter = nullptr;
  writer->length = 0;
  // Nothing of it is wanted: the stream is closed without reports, then the temporary goes.
  if (writer->file && writer->file->stream) {
    FILE *stream = writer->file->stream;
    if (!writer->temporaryPath && isRegularFileStream(stream)) {
      if (std::fflush(stream) != 0) __fpurge(stream);  // what cannot be written is not wanted
      reportNotPutBack(writer, writer->file->path.name,
                       cutBackDirectFile(writer, writerFullPath(writer).c_str(), fileno(stream)));
    }
    releaseInPlaceWatch(writer);
    std::fclose(stream);
    writer->file->stream = nullptr;
  }
  closeFile(&writer->file);
  freeOutputFileWriterRecord(writer);
}

void PreparedOutputFileDrop::operator()(OutputFileWriter *writer) const { discardOutputFileWriter(writer); }
