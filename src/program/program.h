// Program start-up and the single exit path: the command line, the program-wide records,
// the banner, the start-up file, and the release of the active data set.
#pragma once

#include "lang/product_names.h"

#include "lang/option_catalogue.h"

#include <cstdio>

struct DataSet;

// Exit statuses.
enum : int {
  kExitOk = 0,
  kExitInputExhausted = 1,
  kExitStartupFailed = 8,
  kExitTerminated = 16,
  kExitErrors = 32,
  kExitBadCommandLine = 64,
};

int runProgram(int argc, char **argv);
[[noreturn]] void exitProgram(int status);

const char *getVersionText();
int getBuildNumber();
constexpr bool isCommandLineVersion() { return true; }
constexpr bool isGuiVersion() { return false; }

void printUsage(const char *programPath);
void printToStderr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void printBanner(FILE *file, bool shortForm, bool withProcessorInfo);
void printBannerLine(FILE *file, const char *text);

// Command-line state read by other parts of the program.
bool isOutputUnbuffered();
bool isLogRequested();
bool isFileLockingDisabled();
const char *getHistoryFilePath();  // empty when the home directory is unknown

// The option tables of this subsystem, for the catalogue.
std::span<const OptionSetBlock> interpOptionBlocks();

// The one reset of the program state between tests: the records of every layer (console
// and input, log, run state, the active data set's record, trees) and the command loop's
// processing lines; the data set itself stays with the test that installed it, and options
// keep their values (resetOptionSet resets them).
void resetProgramState();
