// Opening and closing files: every file goes through openFile, which resolves the path,
// asks before replacing, takes a non-blocking advisory lock so that two running
// instances never write the same file, and empties a file for writing only once locked.
#pragma once

#include "core/core_options.h"
#include "core/paths.h"

#include <cstdint>
#include <cstdio>
#include <csignal>
#include <string>
#include <sys/stat.h>

enum FileOpenFlags : uint32_t {
  OpenRead = 0x1,
  OpenWrite = 0x2,  // emptied after opening (and locking)
  OpenAppend = 0x4,
  OpenBinary = 0x8,
  OpenQuiet = 0x10, // report nothing when the file cannot be opened
  OpenReplaceUnasked = 0x20,
  OpenLock = 0x40,
  LockHeld = 0x80   // set by openFile when the lock was taken
};

struct FileRecord {
  PathRecord path;
  FILE *stream;
  uint32_t flags;
};

// 0 opened (*record set), 1 error (reported unless OpenQuiet; a file locked by another
// process or by another use in this one is an error), 2 cancelled by the user.
int openFile(const char *path, uint32_t flags, const char *defaultDirectory, FileRecord **record);
int openOutputFile(const char *path, int replace, int append, FileRecord **record);
// True when an existing file is replaced without the question: `replace` given, the
// command's options supplied by other means, or noninteractive mode.
bool isReplaceUnasked(int replace);
// False when the user answers no to replacing the existing file `resolved` (a resolved
// path); true without the question when `unasked` or when there is no such file.
bool isReplaceAgreed(const char *resolved, bool unasked);
// A new file to take the place of `target` (resolved; a regular file or none) by a rename: a
// private name in the same folder, with the target's permissions (`existing`, its status, or
// null for those of a new file). Messages about it name the target. Null when the folder takes
// no new file, so that the caller writes the target itself.
FileRecord *openTemporaryBeside(const char *target, const struct stat *existing, std::string *temporaryPath);
// While one lives, a termination signal (SIGTERM, or SIGHUP when not ignored) removes the
// temporary file it holds before the program ends by it, so that a run stopped in the middle
// of a write leaves no stray file beside the target, and gives a file being overwritten in
// place the text it held. Several may live at once (in any order).
class TemporaryFileWatch {
 public:
  TemporaryFileWatch();
  ~TemporaryFileWatch();
  // The file to remove (null: none, once it has its name or is gone).
  void hold(const char *temporaryPath);
  // A file overwritten in place (open as fd) that the signal gives back its old text, which
  // must live while it is held; a negative fd holds none. The two holds are independent.
  void holdText(int fd, const char *text, size_t length);
  TemporaryFileWatch(const TemporaryFileWatch &) = delete;
  TemporaryFileWatch &operator=(const TemporaryFileWatch &) = delete;

 private:
  int slot_ = -1;      // where the held path is, or -1
  int textSlot_ = -1;  // where the held text is, or -1
};
// Reports read or write errors, releases the lock and the record, sets *record to null;
// 1 when an error was reported.
int closeFile(FileRecord **record);
// Closes after a failed write whose system error code is known: reports it once
// (I/O error 107, or 105 for code 0) and releases the record; returns 1.
int closeFileAfterError(FileRecord **record, int systemErrorCode);
FileRecord *newFileRecord(FILE *stream, const char *path, uint32_t flags);
void flushFileRecord(FileRecord *record);

// Non-blocking whole-file lock on the open file description (not the process), so that
// closing another descriptor of the same file keeps it. 0 success, 1 failure.
int lockFileRecord(FileRecord *record, int set, int exclusive);
int takeFileLock(FileRecord *record, int exclusive);
int unlockFileRecord(FileRecord *record);

// The `fLock` option's variable (on by default; -f turns it off), and its accessors.
inline int8_t &fLockOption = coreOptions.fLock;
bool isFileLockingOn();
bool setFileLocking(bool on); // returns the old value
// The -u switch: output files are line-buffered.
bool setLineBufferedFiles(bool on);

// True for an open regular file (not a device, pipe or terminal).
bool isRegularFileStream(FILE *stream);
bool fileExists(const char *path);
// True when both paths name one existing file, however they are spelled (links included).
bool isSameExistingFile(const char *a, const char *b);
int64_t fileSize(FILE *stream);
char *readLastLine(FILE *stream, char *buffer, size_t size);
char *copyFileRecordPath(const FileRecord *record, int ignored, char *destination);
char *getFileName(const FileRecord *record, char *out);
// The file's full path shortened to min(maximumLength, 256) - 1 characters; with null the
// file of the current input; "(unknown)" when there is none.
std::string fileDisplayName(const FileRecord *record, int maximumLength);
