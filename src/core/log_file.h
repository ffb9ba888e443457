// The log file: a copy of every line the console writer emits and of every line the user
// types, opened by -L or the log command, flushed every 10 seconds or after every line.
#pragma once

#include "core/core_options.h"
#include <cstdint>
#include <cstdio>

struct FileRecord;

// Option variables of the log command (and `flushLog` of set); -r and -a set the replace and
// append variables too.
inline int8_t &flushLogOption = coreOptions.flushLog;
inline int8_t &logReplaceOption = coreOptions.logReplace;
inline int8_t &logAppendOption = coreOptions.logAppend;
inline int8_t &logStartOption = coreOptions.logStart;
inline int8_t &logStopOption = coreOptions.logStop;

// The open log file, or null.
FileRecord *getLogFile();
bool isLogging();
// The 4096-byte buffer of the name to open (the `file` option and -L write into it).
char *getLogFileName();
// The resolved name from before the last log command (shown by the `file` option).
const char *getPreviousLogFileName();

int startLogging();
// Closes the log; a write that failed while logging is reported here with the system's
// error (even when quiet). 0, or 1 when output was lost.
int stopLogging(int quiet);
// True once some output meant for a log failed to reach it: the run must not end as a
// success.
bool wasLogOutputLost();
void flushLogNow();
void flushLogIfDue();
int onFlushLogOptionSet(int previousValue);
void setDefaultLogFileName(const char *defaultBaseName);
// The name given by the user outside the log command (-L): the default never replaces it.
void setGivenLogFileName(const char *name);
int runLogCommand(int optionSet);

// Writes one line (or any text) to the log and flushes when due; 0, or non-zero after a
// write error, on which the caller stops logging.
int writeLogLine(const char *text);

// What the log needs from the interpreter: the option parser of the log command (the
// parser's result: the terminator, 0 on error, -1 after help) and the banner writer.
using LogOptionParser = int (*)(int optionSet);
using LogBannerWriter = void (*)(FILE *file);
void setLogOptionParser(LogOptionParser parser);
void setLogBannerWriter(LogBannerWriter writer);

// Clock of the flush pacing, in seconds; replaceable for tests (null restores time()).
using LogClock = int64_t (*)();
void setLogClock(LogClock clock);

// Stops logging and forgets the log's names; part of the reset of the program state.
void resetLogFileState();
