// Tests of the exit path: the early exits (exhausted input, fatal allocation failure) skip the
// clean-up but still leave everything written in the log.
#include "program/program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/console_writer.h"
#include "core/log_file.h"
#include "core/paths.h"

namespace {

// A file that cannot be opened gives an empty string, so a log that was never created fails the
// find() checks.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opens the log as -L does and routes printing through the console writer.
void startLog(const std::string &path) {
  printHooks.print = myprintf;
  setPageLength(24);
  // The name and the replace option go in first because startLogging() takes no arguments;
  // snprintf cuts a path that does not fit in kPathSize.
  std::snprintf(getLogFileName(), kPathSize, "%s", path.c_str());
  logReplaceOption = 1;
  startLogging();
}

std::string temporaryLogPath(const char *name) {
  // The process id keeps test runs going on at the same time from sharing a log.
  return std::string(::testing::TempDir()) + name + std::to_string(getpid()) + ".log";
}

TEST(ExitPathDeathTest, FatalAllocationFailureStillFlushesTheLog) {
  std::string path = temporaryLogPath("fatal");
  std::remove(path.c_str());
  // The block runs in a child process, so its redirected stdout, print hook and exit handler never
  // reach the later tests. A request for 2^62 bytes cannot be met; should it return all the same,
  // exit(0) misses the expected status 8.
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "w", stdout);
        startLog(path);
        printHooks.print("written before the failure\n");
        setFatalExitHandler(exitProgram);
        setAllocationFailureFatal(true);
        allocateMemory(uint64_t(1) << 62);
        std::exit(0);
      },
      ::testing::ExitedWithCode(8), "");
  EXPECT_NE(readFile(path).find("written before the failure"), std::string::npos);
  std::remove(path.c_str());
}

TEST(ExitPathDeathTest, ExhaustedInputEndsWithStatusOneAndKeepsTheLog) {
  std::string path = temporaryLogPath("input");
  std::remove(path.c_str());
  // Calls exitProgram directly, with no input read; a return from it would also fail the test.
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "w", stdout);
        startLog(path);
        printHooks.print("the last line\n");
        exitProgram(1);
      },
      ::testing::ExitedWithCode(1), "");
  // Read by the parent once the child has ended, so text left in the child's buffers would be
  // missing.
  EXPECT_NE(readFile(path).find("the last line"), std::string::npos);
  std::remove(path.c_str());
}

TEST(ProgramTexts, ProductNamesAndVersion) {
  EXPECT_STREQ(getProductName(), "VOKR*");
  EXPECT_STREQ(getDefaultBaseName(), "vokr");
  EXPECT_STREQ(getMainPrompt(), "vokr> ");
  std::string version = getVersionText();
  // Built from getBuildNumber(), so a new build needs no edit here: build 12 must show " (build
  // 12)".
  EXPECT_NE(version.find(" (build " + std::to_string(getBuildNumber()) + ")"), std::string::npos);
}

} // namespace
