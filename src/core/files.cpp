// Opening, locking and closing files. A file opened for writing is opened for appending,
// locked, and only then emptied, so that a file held by another running instance is never
// destroyed; read and write errors are reported when the file is closed.
#include "core/files.h"

#include "core/input_stream.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kProductName[] = "VOKR*";

// The files this process holds locks on, so that a lock refused because of one of them is
// not blamed on another process. The process id tells a forked child's copy apart.
struct HeldLock {
  const FileRecord *record;
  dev_t device;
  ino_t inode;
  pid_t owner;
};
// The files record: line buffering of newly opened files, and the locks this process holds.
struct FilesState {
  bool lineBufferedFiles = false;
  std::vector<HeldLock> heldLocks;
};
FilesState files;

void forgetHeldLock(const FileRecord *record) {
  std::erase_if(files.heldLocks, [record](const HeldLock &h) { return h.record == record; });
}

bool isLockedByThisProcess(const FileRecord *record) {
  struct stat st;
  if (!record->stream || fstat(fileno(record->stream), &st) != 0) return false;
  pid_t self = getpid();
  for (const HeldLock &h : files.heldLocks)
    if (h.owner == self && h.device == st.st_dev && h.inode == st.st_ino) return true;
  return false;
}
} // namespace


bool isFileLockingOn() { return fLockOption != 0; }

bool setFileLocking(bool on) {
  bool old = fLockOption != 0;
  fLockOption = on ? 1 : 0;
  return old;
}

bool setLineBufferedFiles(bool on) {
  bool old = files.lineBufferedFiles;
  files.lineBufferedFiles = on;
  return old;
}

FileRecord *newFileRecord(FILE *stream, const char *path, uint32_t flags) {
  FileRecord *record = static_cast<FileRecord *>(allocateMemory(sizeof(FileRecord)));
  if (!record || !parsePathRecord(path, nullptr, &record->path)) {
    freeMemory(record);
    if (stream) std::fclose(stream);
    return nullptr;
  }
  record->stream = stream;
  record->flags = flags;
  return record;
}

void flushFileRecord(FileRecord *record) {
  if (record && record->stream) std::fflush(record->stream);
}

int lockFileRecord(FileRecord *record, int set, int exclusive) {
  if (!record || !record->stream) return 1;
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = static_cast<short>(!set ? F_UNLCK : exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0; // required for open-file-description locks
  if (fcntl(fileno(record->stream), F_OFD_SETLK, &lock) != 0) return 1;
  forgetHeldLock(record);
  struct stat st;
  if (set && fstat(fileno(record->stream), &st) == 0) files.heldLocks.push_back({record, st.st_dev, st.st_ino, getpid()});
  return 0;
}

int takeFileLock(FileRecord *record, int exclusive) { return lockFileRecord(record, 1, exclusive); }

int unlockFileRecord(FileRecord *record) { return lockFileRecord(record, 0, 0); }

static void releaseRecord(FileRecord **record) {
  forgetHeldLock(*record);
  *record = static_cast<FileRecord *>(freeMemory(*record));
}

int closeFile(FileRecord **record) {
  if (!record || !*record) return 0;
  FileRecord *file = *record;
  int reported = 0;
  if (file->stream) {
    // Flushing first gives the system's error code of a write that has not happened yet.
    if ((file->flags & (OpenWrite | OpenAppend)) && std::fflush(file->stream) != 0)
      reported = reportIoError(errno, file->path.name);
    else if (std::ferror(file->stream))
      reported = reportIoError(0, file->path.name);
    if (file->flags & LockHeld) unlockFileRecord(file);
    if (std::fclose(file->stream) != 0 && !reported) reported = reportIoError(errno, file->path.name);
    file->stream = nullptr;
  }
  releaseRecord(record);
  return reported ? 1 : 0;
}

int closeFileAfterError(FileRecord **record, int systemErrorCode) {
  if (!record || !*record) return 1;
  FileRecord *file = *record;
  reportIoError(systemErrorCode, file->path.name);
  if (file->stream) {
    if (file->flags & LockHeld) unlockFileRecord(file);
    std::fclose(file->stream); // any further failure is the same error, already reported
    file->stream = nullptr;
  }
  releaseRecord(record);
  return 1;
}

// True (and reported unless quiet) when path names something other than a regular file.
static bool refuseIrregularFile(const char *resolved, const char *path, bool quiet) {
  struct stat st;
  if (stat(resolved, &st) != 0 || S_ISREG(st.st_mode)) return false; // a missing file is fopen's to report
  if (!quiet)
    printHooks.error(130, "File \"%s\" could not be opened.\tIt is %s, and only a regular file can be read.", path,
                     S_ISDIR(st.st_mode)                          ? "a directory"
                     : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? "a pipe or socket"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)   ? "a device"
                                                                    : "not a regular file");
  return true;
}

int openFile(const char *path, uint32_t flags, const char *defaultDirectory, FileRecord **record) {
  const bool quiet = flags & OpenQuiet;
  char resolved[kPathSize];
  if (!path || resolvePath(path, defaultDirectory, resolved) != 0) {
    if (!quiet)
      printHooks.error(130,
                       "File \"%s\" could not be opened.\tEither the filename is not valid, or you do not "
                       "have sufficient access permissions.",
                       path ? path : "");
    return 1;
  }
  if (!fLockOption) flags &= ~static_cast<uint32_t>(OpenLock);
  flags &= ~static_cast<uint32_t>(LockHeld);

  char mode[4] = {0};
  if (flags & OpenRead)
    mode[0] = 'r';
  else if (flags & (OpenWrite | OpenAppend))
    mode[0] = 'a';
  if (flags & OpenBinary) std::strcat(mode, "b");

  if ((flags & OpenWrite) && !isReplaceAgreed(resolved, flags & OpenReplaceUnasked)) return 2;
  if (*record) closeFile(record);
  // Only a regular file has an end: a directory reads as an error, a device or a pipe may
  // never end, and opening a pipe without a writer does not even return.
  if ((flags & OpenRead) && refuseIrregularFile(resolved, path, quiet)) return 1;

  FILE *stream = std::fopen(resolved, mode);
  if (!stream) {
    int code = errno;
    if (quiet) return 1;
    if ((flags & OpenRead) && code == ENOENT)
      printHooks.error(102,
                       "Cannot find file \"%s\"\tMake sure the filename has been specified correctly "
                       "(including upper- vs. lower-case on operating systems where case is important in "
                       "filenames).",
                       path);
    else if (!(flags & OpenRead) && (code == ETXTBSY || code == EBUSY))
      printHooks.error(132,
                       "File \"%s\" is already open for writing by another process (which might be a "
                       "different instance of %s).\tYou cannot use the file in the current context until "
                       "it has been closed elsewhere.",
                       path, kProductName);
    else
      printHooks.error(130,
                       "File \"%s\" could not be opened.\tEither the filename is not valid, or you do not "
                       "have sufficient access permissions.",
                       path);
    return 1;
  }

  FileRecord *file = newFileRecord(stream, resolved, flags);
  if (!file) return 1;
  // Only a regular file is locked: a device (/dev/null, /dev/full, a terminal) or a pipe is
  // shared by any number of writers, and a lock there would refuse a second one.
  if ((flags & OpenLock) && isRegularFileStream(file->stream)) {
    if (takeFileLock(file, (flags & (OpenWrite | OpenAppend)) != 0) != 0) {
      if (isLockedByThisProcess(file)) {
        printHooks.error(137,
                         "File \"%s\" is in use by this run of %s.\tThe file is open for another purpose (for "
                         "instance, it is the file being executed, the log or an output file), so it cannot "
                         "be used here until it has been closed.",
                         fileDisplayName(file, 255).c_str(), kProductName);
      } else {
        printHooks.error(137,
                         "File \"%s\" has been locked by another process.\tMake sure no other currently "
                         "running instance of %s is writing to the same file.  It is possible that a "
                         "\"zombie\" process still has the file open, in which case you need to force-quit "
                         "it (e.g., Unix \"kill\" command).  Finally, you can suppress enforcement of locks "
                         "by starting the program with the -f flag or typing the command \"set flock=no;\" "
                         "at the prompt, but be sure you know what you're doing.",
                         fileDisplayName(file, 255).c_str(), kProductName);
      }
      std::fclose(file->stream);
      freeMemory(file);
      return 1;  // an error, not a cancel by the user
    }
    file->flags |= LockHeld;
  }
  if ((flags & OpenWrite) && isRegularFileStream(file->stream)) {
    // Old contents must never stay in front of new output: a failed truncation is an error.
    // A device or a pipe (/dev/null, a terminal) has no contents to cut.
    if (ftruncate(fileno(file->stream), 0) != 0) return closeFileAfterError(&file, errno);
    std::rewind(file->stream);
  }
  if (files.lineBufferedFiles) setvbuf(file->stream, nullptr, _IOLBF, BUFSIZ);
  *record = file;
  return 0;
}

bool isReplaceUnasked(int replace) { return replace || areCommandArgumentsPreset() || isNoninteractive(); }

bool isReplaceAgreed(const char *resolved, bool unasked) {
  return unasked || !fileExists(resolved) || askYesNo(1, "OK to replace file \"%s\"?", baseName(resolved));
}

int openOutputFile(const char *path, int replace, int append, FileRecord **record) {
  uint32_t flags = OpenLock;
  if (append)
    flags |= OpenAppend;
  else {
    flags |= OpenWrite;
    if (isReplaceUnasked(replace)) flags |= OpenReplaceUnasked;
  }
  return openFile(path, flags, nullptr, record);
}

namespace {

constexpr int kEndingSignals[2] = {SIGTERM, SIGHUP};
// The temporary files held by the watches alive (an output file and a log may be written at
// once). A slot's path is written before it is marked, so the handler reads whole paths.
constexpr int kWatchSlots = 8;
char watchedPaths[kWatchSlots][PATH_MAX];
volatile sig_atomic_t watchedSlotSet[kWatchSlots];
// The files overwritten in place, with the text each is given back. A slot's fields are
// written before it is marked.
struct HeldText {
  int fd;
  const char *text;
  size_t length;
};
HeldText heldTexts[kWatchSlots];
volatile sig_atomic_t heldTextSet[kWatchSlots];
int liveWatches = 0;
struct sigaction previousActions[2];
bool installedActions[2];

// Runs once (SA_RESETHAND gives the signal its default action back): raised again, the signal
// waits until this returns and then ends the program.
void removeWatchedFilesAndEnd(int signalNumber) {
  for (int i = 0; i < kWatchSlots; i++)
    if (watchedSlotSet[i]) unlink(watchedPaths[i]);
  for (int i = 0; i < kWatchSlots; i++) {
    if (!heldTextSet[i]) continue;
    const HeldText &held = heldTexts[i];
    size_t done = 0;
    while (done < held.length) {
      ssize_t n = pwrite(held.fd, held.text + done, held.length - done, static_cast<off_t>(done));
      if (n <= 0 && !(n < 0 && errno == EINTR)) break;
      if (n > 0) done += static_cast<size_t>(n);
    }
    // Cut to the old length only once all of the old text is back (a failure has no report).
    if (done == held.length && ftruncate(held.fd, static_cast<off_t>(held.length)) != 0) continue;
  }
  raise(signalNumber);
}

} // namespace

TemporaryFileWatch::TemporaryFileWatch() {
  if (liveWatches++ > 0) return;
  struct sigaction watch {};
  watch.sa_handler = removeWatchedFilesAndEnd;
  sigemptyset(&watch.sa_mask);
  watch.sa_flags = SA_RESTART | SA_RESETHAND;
  // A signal the program ignores (nohup) or handles itself is left alone.
  for (int i = 0; i < 2; i++)
    installedActions[i] = sigaction(kEndingSignals[i], nullptr, &previousActions[i]) == 0 &&
                          previousActions[i].sa_handler == SIG_DFL &&
                          sigaction(kEndingSignals[i], &watch, nullptr) == 0;
}

TemporaryFileWatch::~TemporaryFileWatch() {
  hold(nullptr);
  holdText(-1, nullptr, 0);
  if (--liveWatches > 0) return;
  for (int i = 0; i < 2; i++)
    if (installedActions[i]) sigaction(kEndingSignals[i], &previousActions[i], nullptr);
}

void TemporaryFileWatch::hold(const char *temporaryPath) {
  if (slot_ >= 0) watchedSlotSet[slot_] = 0;
  slot_ = -1;
  if (!temporaryPath || std::strlen(temporaryPath) >= sizeof watchedPaths[0]) return;
  for (int i = 0; i < kWatchSlots && slot_ < 0; i++)
    if (!watchedSlotSet[i]) slot_ = i;
  if (slot_ < 0) return;  // more files than slots: this one is not removed
  std::memcpy(watchedPaths[slot_], temporaryPath, std::strlen(temporaryPath) + 1);
  watchedSlotSet[slot_] = 1;
}

void TemporaryFileWatch::holdText(int fd, const char *text, size_t length) {
  if (textSlot_ >= 0) heldTextSet[textSlot_] = 0;
  textSlot_ = -1;
  if (fd < 0) return;
  for (int i = 0; i < kWatchSlots && textSlot_ < 0; i++)
    if (!heldTextSet[i]) textSlot_ = i;
  if (textSlot_ < 0) return;  // more files than slots: this one is not given back
  heldTexts[textSlot_] = HeldText{fd, text, length};
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the fields before the mark
  heldTextSet[textSlot_] = 1;
}

FileRecord *openTemporaryBeside(const char *target, const struct stat *existing, std::string *temporaryPath) {
  std::string directory(target, static_cast<size_t>(baseName(target) - target));
  *temporaryPath = directory + "." + baseName(target) + ".XXXXXX";
  int fd = mkstemp(temporaryPath->data());
  if (fd < 0) return nullptr;
  mode_t mode;
  if (existing) {
    mode = existing->st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  FILE *stream = fdopen(fd, "wb");
  if (!stream) {
    close(fd);
    unlink(temporaryPath->c_str());
    return nullptr;
  }
  // Messages name the file the user asked for.
  FileRecord *file = newFileRecord(stream, target, OpenWrite);
  if (!file) {
    unlink(temporaryPath->c_str());
    return nullptr;
  }
  if (files.lineBufferedFiles) setvbuf(file->stream, nullptr, _IOLBF, BUFSIZ);
  return file;
}

bool isRegularFileStream(FILE *stream) {
  struct stat st;
  return stream && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

bool fileExists(const char *path) {
  if (!path) return false;
  struct stat st;
  return stat(path, &st) == 0;
}

bool isSameExistingFile(const char *a, const char *b) {
  struct stat sa, sb;
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int64_t fileSize(FILE *stream) {
  long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(stream);
  std::fseek(stream, here, SEEK_SET);
  return size;
}

char *readLastLine(FILE *stream, char *buffer, size_t size) {
  if (size == 0) return buffer;
  buffer[0] = '\0';
  long here = std::ftell(stream);
  int64_t total = fileSize(stream);
  if (total < 0) return buffer;
  int64_t want = static_cast<int64_t>(size - 1) < total ? static_cast<int64_t>(size - 1) : total;
  std::fseek(stream, static_cast<long>(total - want), SEEK_SET);
  size_t got = std::fread(buffer, 1, static_cast<size_t>(want), stream);
  buffer[got] = '\0';
  if (here >= 0) std::fseek(stream, here, SEEK_SET);
  while (got > 0 && (buffer[got - 1] == '\n' || buffer[got - 1] == '\r')) buffer[--got] = '\0';
  char *last = std::strrchr(buffer, '\n');
  return last ? last + 1 : buffer;
}

char *copyFileRecordPath(const FileRecord *record, int, char *destination) {
  copyStringBounded(destination, record->path.directory, kPathSize);
  return destination;
}

char *getFileName(const FileRecord *record, char *out) { return getPathRecordName(&record->path, out); }

std::string fileDisplayName(const FileRecord *record, int maximumLength) {
  char text[kFileNameSize];
  if (!record) record = getCurrentInputFile();
  if (!record) return "(unknown)";
  size_t size = maximumLength > 0 && maximumLength < kFileNameSize ? static_cast<size_t>(maximumLength)
                                                                   : sizeof text;
  return pathRecordDisplayName(&record->path, text, size, 0);
}
