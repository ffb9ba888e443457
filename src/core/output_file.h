// The output-file writer: a growable buffer in front of an open output file with a sticky
// error code. The writing functions write to the one current writer, so a file writer can
// hand "the current file" to lower-level formatting code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct FileRecord;
class TemporaryFileWatch;

struct OutputFileWriter {
  int32_t error;      // 0; the system error of a failed write, -1 without one, -999 no memory
  char *buffer;       // text not yet written
  uint32_t capacity;  // a multiple of 2048
  uint32_t length;
  FileRecord *file;
  uint8_t indentMode; // lines get the console indent
  uint8_t atLineStart;
  // A whole-file write goes to temporaryPath beside finalPath and replaces it on a
  // successful close; targetLock holds the lock of an existing final file meanwhile.
  char *temporaryPath;
  char *finalPath;
  FileRecord *targetLock;
  // Removes the temporary file if a termination signal ends the program meanwhile.
  TemporaryFileWatch *temporaryWatch;
  // The named file did not exist when the write began and `replace` was not given: a file
  // that appears there meanwhile is not replaced without a question.
  uint8_t guardNewTarget;
  // The length of a file written to directly when it was opened (what it held before an
  // append), to which a failed write and discardOutputFileWriter cut it back.
  int64_t startLength;
  uint8_t direct; // opened straight onto the named file, with startLength known
  // The direct file was made by this writer (nothing was at its name): a failed write and
  // discardOutputFileWriter remove it.
  uint8_t madeFile;
  // What an existing file held when it has to be replaced in place (no temporary name fits
  // beside it). Set, the file is overwritten from its start instead of being emptied, cut to
  // the new length at a successful close, and given its old text back after a failed or
  // dropped write.
  char *heldText;
  uint64_t heldLength;
};

// Without append the file is written whole: to a temporary file in the same folder that
// replaces the named one only when everything was written, so that a failure leaves the old
// file as it was (devices and files in folders that take no new files are written directly).
// An existing file is kept locked and untouched until it is replaced, keeps its permissions,
// and is asked about first unless `replace`; through a link the file it names is replaced.
// A folder is refused. Null after an error (reported) or a "no" to the question.
OutputFileWriter *openOutputFileWriter(const char *path, int replace, int append);
OutputFileWriter *newOutputFileWriter(FileRecord *file);
// 0, or 1 (no current writer) when the buffer cannot be had.
int useStaticOutputFileWriter(FileRecord *file);
OutputFileWriter *setCurrentOutputWriter(OutputFileWriter *writer);
OutputFileWriter *getCurrentOutputWriter();
void setOutputWriterIndentMode(int on);

void writeOutputFileText(const char *text);
// Formats the whole text (however long) and appends it; returns the formatted length.
int writeOutputFileFormatted(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends each text up to the terminating null, stopping at the first error.
void writeOutputFileTexts(const char *text, ...);
void writeOutputFileNewline();
void writeOutputFileInt(int64_t n);
void writeOutputFileChar(int c);
void writeNexusHeaderIfEmpty();
bool outputFileWriterFailed();
std::string outputFileWriterName(const OutputFileWriter *writer, int maximumLength);

void flushOutputFileWriter(OutputFileWriter *writer, uint32_t needed, int flushFile);
void flushCurrentOutputWriter();
void truncateOutputFileWriter(OutputFileWriter *writer);
// 0 when the whole file was written and closed (and, for a whole-file write, put in
// place); otherwise the error code or'ed with the close result, every error reported and
// the temporary file removed. The writer is released and no writer is current.
int closeOutputFileWriter(OutputFileWriter *writer);
// Ends a write by the result of the run that made it: with `rc` 0 the file is closed as
// closeOutputFileWriter does (put in place; a failed write, close or rename reported) and 0
// comes back, or 1 when that failed; any other result drops the file as
// discardOutputFileWriter does (the named file as it was, nothing reported) and comes back
// unchanged. A null writer gives back rc. The writer is released either way.
int closeOrDiscardOutputFileWriter(OutputFileWriter *writer, int rc);
// For the current writer: writes out, releases the buffer, closes the file and leaves no
// current writer (the record stays). Returns the earlier write error or'ed with the close
// result, so a failed write is never reported as success.
int abandonOutputFileWriter(FileRecord **file);
// Drops a writer whose text is not wanted (a failed or interrupted run), without reports: a
// whole-file write leaves the named file as it was, and a file written to directly is cut
// back to the length it had when opened, so that an append loses nothing it held before (a
// file overwritten in place gets its old text back; only a failure to do so is reported).
void discardOutputFileWriter(OutputFileWriter *writer);
OutputFileWriter *freeOutputFileWriterRecord(OutputFileWriter *writer);
int initOutputSettings();

// A file whose whole text is built in memory before it is written (exports, conversions).
// It is opened first, so that the replace question and the lock of an existing file come
// before the work, and it is dropped unless committed: the temporary file goes and an
// existing file stays as it was. The current writer is left as it was throughout.
struct PreparedOutputFileDrop {
  void operator()(OutputFileWriter *writer) const;
};
using PreparedOutputFile = std::unique_ptr<OutputFileWriter, PreparedOutputFileDrop>;
// Empty after an error (reported) or a "no" to the replace question.
PreparedOutputFile openPreparedOutputFile(const char *path, int replace);
// Writes the text (any length, nulls included) and closes as closeOutputFileWriter does:
// 0 when the file is in place; otherwise every error is reported with the system's text and
// an existing file is as it was. The file is released either way.
int commitPreparedOutputFile(PreparedOutputFile &file, const char *text, size_t length);
