// The log file: opening with the replace/cancel/append question, the banner, the copy of
// console lines, flush pacing by the wall clock, and the body of the log command.
#include "core/log_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/console_writer.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"


namespace {

constexpr int64_t kFlushInterval = 10;  // seconds

struct LogState {
  FileRecord *file = nullptr;
  bool logging = false;
  char name[kPathSize] = {};
  char previousName[kPathSize] = {};
  int64_t nextFlush = 0;
  bool nameGiven = false;
  bool nameEverGiven = false;
  bool rememberedAppend = false;
  int8_t previousFlushLog = 0;
  int writeError = 0;  // the first failed write or flush: the system's code, -1 without one
  bool lost = false;   // output meant for a log never reached it
};

LogState state;
LogOptionParser optionParser = nullptr;
LogBannerWriter bannerWriter = nullptr;

int64_t systemClock() { return static_cast<int64_t>(std::time(nullptr)); }
LogClock logClock = systemClock;

FILE *logStream() { return state.file ? state.file->stream : nullptr; }

std::string logDisplayName() { return fileDisplayName(state.file, 256); }

// Keeps the first failure: later ones are its consequences.
void noteLogWriteError(int code) {
  if (!state.writeError) state.writeError = code ? code : -1;
}

} // namespace

FileRecord *getLogFile() { return state.file; }
bool isLogging() { return state.logging; }
char *getLogFileName() { return state.name; }
const char *getPreviousLogFileName() { return state.previousName; }

void setLogOptionParser(LogOptionParser parser) { optionParser = parser; }
void setLogBannerWriter(LogBannerWriter writer) { bannerWriter = writer; }
void setLogClock(LogClock clock) { logClock = clock ? clock : systemClock; }

namespace {

void writeBanner(FILE *stream) {
  if (bannerWriter) bannerWriter(stream);
}

// Opens a log that replaces an existing regular file (`existing`, its status; `target`, the
// file's own resolved name): the new log begins under a temporary name beside it and takes
// the name as soon as its banner is on disk. The old log thus stays whole until a new one
// exists: a log that cannot begin (a full disk) or a run stopped as it begins leaves it as it
// was. From its banner on, the new log is written under its own name, where `tail -f` and
// other readers follow it while the run goes on (a rename at the close would show them the old
// log until the end). 0 with the banner written; -1 when no temporary name fits beside it (the
// caller writes the file itself); otherwise the open result, every error reported.
int openReplacingLog(const char *target, const struct stat &existing) {
  // The question, and the lock of the old log, which stays untouched until it is replaced.
  if (!isReplaceAgreed(target, isReplaceUnasked(logReplaceOption))) return 2;
  FileRecord *old = nullptr;
  if (int rc = openFile(state.name, OpenAppend | OpenLock, nullptr, &old); rc != 0) return rc;
  // A run ended by a signal before the new log has its name leaves no file beside it.
  TemporaryFileWatch watch;
  std::string temporaryPath;
  FileRecord *log = openTemporaryBeside(target, &existing, &temporaryPath);
  if (!log) {
    closeFile(&old);
    return -1;
  }
  watch.hold(temporaryPath.c_str());
  // Locked before it has the name, so that another instance never writes it.
  if (isFileLockingOn() && takeFileLock(log, 1) == 0) log->flags |= LockHeld;
  writeBanner(log->stream);
  int failed = std::fflush(log->stream) != 0 || std::ferror(log->stream) ? (errno ? errno : -1) : 0;
  if (!failed && fsync(fileno(log->stream)) != 0 && errno != EINVAL) failed = errno;
  if (failed) {
    closeFileAfterError(&log, failed > 0 ? failed : 0);
  } else if (std::rename(temporaryPath.c_str(), target) != 0) {
    failed = 1;
    reportIoError(errno, log->path.name);
    closeFile(&log);
  }
  if (failed) unlink(temporaryPath.c_str());
  watch.hold(nullptr);
  closeFile(&old);
  if (failed) return 1;
  state.file = log;
  return 0;
}

// Opens the log file and writes the banner; 0, or the open result.
int openLogWithBanner() {
  char resolved[kPathSize], target[PATH_MAX];
  struct stat existing;
  int replace = logReplaceOption;
  if (!logAppendOption && resolvePath(state.name, nullptr, resolved) == 0 && stat(resolved, &existing) == 0 &&
      S_ISREG(existing.st_mode) && realpath(resolved, target)) {
    // Through a link, the file it names is replaced and the link stays.
    int rc = openReplacingLog(target, existing);
    if (rc >= 0) return rc;
    replace = 1;  // the question has been answered: the file is emptied and written itself
  }
  // A new file, an append, a device, or a folder that takes no new file.
  int rc = openOutputFile(state.name, replace, logAppendOption, &state.file);
  if (rc == 0) writeBanner(logStream());
  return rc;
}

} // namespace

int startLogging() {
  if (state.logging) stopLogging(0);
  int rc = openLogWithBanner();
  if (rc != 0) {
    printHooks.print("\nLog file not opened.\n\n");
    return rc;
  }
  requestBlankLine();
  printHooks.print("\nLogging output to file \"%.255s\"%s.\n", logDisplayName().c_str(),
                   logAppendOption ? " (appending)" : "");
  requestBlankLine();
  state.logging = true;
  state.nextFlush = 0;  // the first line of a new log is flushed with the banner
  return 0;
}

int stopLogging(int quiet) {
  state.logging = false;
  if (!state.file) return 0;
  std::string name = logDisplayName();
  // A failed write is reported with the system's code it had when it happened.
  int rc = state.writeError ? closeFileAfterError(&state.file, state.writeError > 0 ? state.writeError : 0)
                            : closeFile(&state.file);
  state.writeError = 0;
  if (rc) state.lost = true;
  if (!quiet) printHooks.print("\nLogging of output to file \"%s\" discontinued.\n", name.c_str());
  return rc;
}

bool wasLogOutputLost() { return state.lost; }

void flushLogNow() {
  if (state.file && state.file->stream && std::fflush(state.file->stream) != 0) noteLogWriteError(errno);
  state.nextFlush = logClock() + kFlushInterval;
}

void flushLogIfDue() {
  if (flushLogOption || logClock() >= state.nextFlush) flushLogNow();
}

int onFlushLogOptionSet(int previousValue) {
  if (flushLogOption && !previousValue && state.logging) flushLogNow();
  return 0;
}

void setDefaultLogFileName(const char *defaultBaseName) {
  if (state.logging || state.nameEverGiven) return;
  makeFileNameWithExtension(defaultBaseName ? defaultBaseName : "", ".log", state.name);
}

void setGivenLogFileName(const char *name) {
  std::snprintf(state.name, sizeof state.name, "%s", name ? name : "");
  state.nameEverGiven = true;
}

int writeLogLine(const char *text) {
  FILE *stream = logStream();
  if (!stream) return 0;
  errno = 0;
  if (std::fputs(text, stream) < 0) noteLogWriteError(errno);
  if (!state.writeError) flushLogIfDue();
  // A buffered write fails only when the buffer goes out, so the flush is checked too.
  if (!state.writeError && std::ferror(stream)) noteLogWriteError(errno);
  return state.writeError;
}

namespace {

// Step 6 of the log command: nothing to open, only the state is reported.
void reportLogStatus() {
  if (flushLogOption == state.previousFlushLog) {
    if (!state.logging)
      printHooks.print("\nLog file status not changed (no log file open).\n");
    else
      printHooks.print("\nLog file status not changed (still logging to file \"%s\").\n",
                       logDisplayName().c_str());
    return;
  }
  printHooks.print("\nFlushing of log file after each line %s%s\n",
                   flushLogOption ? "enabled" : "disabled",
                   state.logging ? "" : " (but no log file is currently open)");
}

} // namespace

int runLogCommand(int optionSet) {
  state.previousFlushLog = flushLogOption;
  logStartOption = logStopOption = logReplaceOption = logAppendOption = 0;
  state.nameGiven = false;

  state.previousName[0] = '\0';
  if (state.name[0] != '\0' && resolvePath(state.name, nullptr, state.previousName) != 0)
    state.previousName[0] = '\0';
  state.name[0] = '\0';
  int parsed = optionParser ? optionParser(optionSet) : ';';
  if (state.name[0] != '\0')
    state.nameGiven = state.nameEverGiven = true;
  else
    std::memcpy(state.name, state.previousName, sizeof state.name);
  // A failed parse is an error of the command; help is a cancel.
  if (parsed == 0) return 1;
  if (parsed < 0) return -1;

  if (logReplaceOption) logAppendOption = 0;
  if (state.logging && logStopOption) return stopLogging(0);
  if (!state.nameGiven && (state.logging || !logStartOption)) {
    reportLogStatus();
    return 0;
  }

  if (state.nameGiven)
    state.rememberedAppend = false;
  else if (!logReplaceOption && !logAppendOption)
    logAppendOption = state.rememberedAppend;

  char resolved[kPathSize];
  if (resolvePath(state.name, nullptr, resolved) == 0) std::memcpy(state.name, resolved, sizeof resolved);
  if (!logAppendOption && !logReplaceOption && fileExists(state.name)) {
    if (isNoninteractive()) {
      logReplaceOption = 1;
    } else {
      char shortName[128];
      shortenPathForDisplay(state.name, shortName, sizeof shortName);
      char question[256];
      std::snprintf(question, sizeof question, "The file \"%s\" already exists.", shortName);
      int answer = askChoice(question, "  Do you want to replace, cancel, or append (R/c/a)? ", 'R', "rca");
      if (answer == 1 || answer < 0) return 2;
      if (answer == 2)
        logAppendOption = 1;
      else
        logReplaceOption = 1;
    }
  }
  int rc = startLogging();
  if (rc == 0) state.rememberedAppend = logAppendOption != 0;
  return rc;
}

void resetLogFileState() {
  if (state.file != nullptr) stopLogging(1);
  state = LogState{};
}
