// Tests of the log file: opening with replace and append, the banner, the copy of every
// console line, the announcements that stay out of the log, the log command's status
// reports and restarts, flush pacing by the clock, and a write error that stops logging.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console_test_support.h"
#include "core/files.h"
#include "core/log_file.h"
#include "core/messages.h"
#include "core/run_state.h"
#include "support/temp_files.h"

namespace {

using testing_support::readFileText;
using testing_support::writeFileText;

void writeBanner(FILE *file) { std::fputs("BANNER\n", file); }

// What the option parser of the log command would have stored, and its result.
struct ParsedLogOptions {
  std::string name;
  int8_t replace = 0, append = 0, start = 0, stop = 0;
  int8_t flushLog = -1;  // unchanged
  int result = ';';
};
ParsedLogOptions parsed;

int fakeParser(int) {
  if (!parsed.name.empty()) std::snprintf(getLogFileName(), 4096, "%s", parsed.name.c_str());
  logReplaceOption = parsed.replace;
  logAppendOption = parsed.append;
  logStartOption = parsed.start;
  logStopOption = parsed.stop;
  if (parsed.flushLog >= 0) flushLogOption = parsed.flushLog;
  return parsed.result;
}

int64_t fakeNow = 1000;
int64_t fakeClock() { return fakeNow; }

class LogFileTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    printHooks.error = reportError;
    printHooks.warning = reportWarning;
    ASSERT_FALSE(scratch.path().empty());
    setLogBannerWriter(writeBanner);
    setLogOptionParser(fakeParser);
    parsed = ParsedLogOptions();
    flushLogOption = 0;
    setNoninteractive(true);
  }
  void TearDown() override {
    stopLogging(1);
    setLogClock(nullptr);
    setLogOptionParser(nullptr);
    setLogBannerWriter(nullptr);
    setNoninteractive(false);
    flushLogOption = 0;
    ConsoleTest::TearDown();
  }

  std::string path(const char *name) const { return scratch.file(name); }

  int logCommand(const ParsedLogOptions &options) {
    parsed = options;
    return runLogCommand(32);
  }

  // Logs to /dev/full, flushed after every line so that the first line fails; `print` writes
  // to the console meanwhile.
  template <class Print> void logToFullDevice(Print print) {
    bool locking = setFileLocking(false);
    ParsedLogOptions options;
    options.name = "/dev/full";
    options.append = 1;
    flushLogOption = 1;
    ASSERT_EQ(logCommand(options), 0);
    print();
    setFileLocking(locking);
  }

  testing_support::TempDirectory scratch{"vokr-log-test-"};
};

} // namespace

// Until a log command names a file the log is named after the data file; once one has, the
// default is never used again. (Each test starts from a fresh log state: no name yet.)
TEST_F(LogFileTest, DefaultNameFollowsTheDataFileUntilOneIsGiven) {
  ASSERT_STREQ(getLogFileName(), "");
  setDefaultLogFileName("primates.nex");
  EXPECT_STREQ(getLogFileName(), "primates.log");
  ParsedLogOptions options;
  options.name = path("given.log");
  options.replace = 1;
  ASSERT_EQ(logCommand(options), 0);
  stopLogging(1);
  setDefaultLogFileName("other.nex");
  EXPECT_STREQ(getLogFileName(), path("given.log").c_str());
  // A name from the command line (-L) counts as given too.
  setGivenLogFileName(path("cmdline.log").c_str());
  setDefaultLogFileName("third.nex");
  EXPECT_STREQ(getLogFileName(), path("cmdline.log").c_str());
}

TEST_F(LogFileTest, EveryLineIsCopiedBetweenBannerAndStop) {
  std::string name = path("run.log");
  writeFileText(name, "old contents\n");
  ParsedLogOptions options;
  options.name = name;
  options.replace = 1;
  ASSERT_EQ(logCommand(options), 0);
  EXPECT_TRUE(isLogging());
  myprintf("first line\n");
  reportError(12, "Bad thing.");
  myprintf("last line\n");
  ASSERT_EQ(stopLogging(0), 0);
  myprintf("after stop\n");
  EXPECT_FALSE(isLogging());
  EXPECT_EQ(readFileText(name), "BANNER\n\nfirst line\n\nError(#12): Bad thing.\n\nlast line\n");
  EXPECT_NE(screen().find("\nLogging output to file \""), std::string::npos);
  EXPECT_NE(screen().find("run.log\".\n"), std::string::npos);
  EXPECT_NE(screen().find("\nLogging of output to file \""), std::string::npos);
  EXPECT_NE(screen().find("run.log\" discontinued.\n"), std::string::npos);
}

TEST_F(LogFileTest, AppendKeepsOldContentsAndSaysSo) {
  std::string name = path("append.log");
  writeFileText(name, "old\n");
  ParsedLogOptions options;
  options.name = name;
  options.append = 1;
  ASSERT_EQ(logCommand(options), 0);
  myprintf("new\n");
  stopLogging(1);
  EXPECT_EQ(readFileText(name), "old\nBANNER\n\nnew\n");
  EXPECT_NE(screen().find("append.log\" (appending).\n"), std::string::npos);
}

TEST_F(LogFileTest, ExistingFileIsReplacedWithoutQuestionWhenNoninteractive) {
  std::string name = path("exists.log");
  writeFileText(name, "old\n");
  ParsedLogOptions options;
  options.name = name;
  ASSERT_EQ(logCommand(options), 0);
  myprintf("fresh\n");
  stopLogging(1);
  EXPECT_EQ(readFileText(name), "BANNER\n\nfresh\n");
}

// A log that replaces an existing file is that file from its banner on: the file under the
// name is the one being written (so `tail -f` on it follows the run), with the old file's
// permissions and nothing else left in the folder.
TEST_F(LogFileTest, ReplacedLogIsWrittenUnderItsNameFromTheBanner) {
  std::string name = path("followed.log");
  writeFileText(name, "old contents\n");
  chmod(name.c_str(), 0640);
  ParsedLogOptions options;
  options.name = name;
  options.replace = 1;
  ASSERT_EQ(logCommand(options), 0);
  EXPECT_EQ(readFileText(name), "BANNER\n");
  struct stat named, written;
  ASSERT_EQ(stat(name.c_str(), &named), 0);
  ASSERT_EQ(fstat(fileno(getLogFile()->stream), &written), 0);
  EXPECT_EQ(named.st_ino, written.st_ino);
  EXPECT_EQ(named.st_mode & 0777, 0640u);
  myprintf("line\n");
  ASSERT_EQ(stopLogging(1), 0);
  EXPECT_EQ(readFileText(name), "BANNER\n\nline\n");
  EXPECT_EQ(testing_support::folderNames(scratch.path()), std::vector<std::string>{"followed.log"});
}

void stopInTheBanner(FILE *) { std::_Exit(0); }

// A log that replaces an existing file leaves it as it was until the new log has begun: when
// the banner cannot be written (a file size limit below it) the log is not opened, and when
// the run is stopped while it begins the old log is still there (it was emptied as the new
// log was opened, before anything replaced it).
TEST_F(LogFileTest, ReplacedLogKeepsItsOldTextUntilTheNewLogHasBegun) {
  std::string name = path("kept.log");
  auto cutShort = [&](bool stopped) {
    if (stopped) {
      setLogBannerWriter(stopInTheBanner);
    } else {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {4, 4};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    }
    ParsedLogOptions options;
    options.name = name;
    options.replace = 1;
    if (logCommand(options) == 0 || isLogging()) return 3;
    if (screen().find("I/O error 27 on file \"kept.log\"") == std::string::npos) return 4;
    if (screen().find("\nLog file not opened.\n") == std::string::npos) return 5;
    if (testing_support::folderNames(scratch.path()).size() != 1) return 6;  // nothing left beside it
    return readFileText(name) == "old log text\n" ? 0 : 7;
  };
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "banner not written");
    writeFileText(name, "old log text\n");
    EXPECT_EXIT(std::_Exit(cutShort(stopped)), testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFileText(name), "old log text\n");
  }
}

int bannerEndingSignal = 0;
void endInTheBanner(FILE *file) {
  std::fputs("BAN", file);
  raise(bannerEndingSignal);
}

// A run ended by a termination signal while a replacing log begins leaves the old log as it
// was and nothing beside it (the new log's temporary file goes with the run).
TEST_F(LogFileTest, RunEndedAsTheReplacingLogBeginsLeavesNoTemporaryFile) {
  std::string name = path("ended.log");
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    writeFileText(name, "old log text\n");
    bannerEndingSignal = signalNumber;
    auto begin = [&] {
      setLogBannerWriter(endInTheBanner);
      ParsedLogOptions options;
      options.name = name;
      options.replace = 1;
      logCommand(options);
    };
    EXPECT_EXIT({ begin(); std::_Exit(0); }, testing::KilledBySignal(signalNumber), "");
    EXPECT_EQ(readFileText(name), "old log text\n");
    EXPECT_EQ(testing_support::folderNames(scratch.path()), std::vector<std::string>{"ended.log"});
  }
}

TEST_F(LogFileTest, StatusReports) {
  struct Case {
    const char *name;
    ParsedLogOptions options;
    const char *expected;
  };
  ParsedLogOptions stop, flushOn, nothing;
  stop.stop = 1;
  flushOn.flushLog = 1;
  const Case cases[] = {
      {"stop while not logging", stop, "\nLog file status not changed (no log file open).\n"},
      {"flushLog changed without a log", flushOn,
       "\nFlushing of log file after each line enabled (but no log file is currently open)\n"},
      {"nothing changed", nothing, "\nLog file status not changed (no log file open).\n"},
  };
  for (const Case &c : cases) {
    resetConsole();
    flushLogOption = 0;
    EXPECT_EQ(logCommand(c.options), 0) << c.name;
    EXPECT_EQ(screen(), c.expected) << c.name;
    EXPECT_FALSE(isLogging()) << c.name;
  }
}

TEST_F(LogFileTest, CommandWhileLoggingReportsTheFile) {
  ParsedLogOptions options;
  options.name = path("status.log");
  options.replace = 1;
  ASSERT_EQ(logCommand(options), 0);
  resetConsole();
  EXPECT_EQ(logCommand(ParsedLogOptions()), 0);
  EXPECT_NE(screen().find("\nLog file status not changed (still logging to file \""), std::string::npos);
  EXPECT_NE(screen().find("status.log\").\n"), std::string::npos);
  EXPECT_TRUE(isLogging());
  ParsedLogOptions flushOff;
  flushLogOption = 1;
  flushOff.flushLog = 0;
  resetConsole();
  EXPECT_EQ(logCommand(flushOff), 0);
  EXPECT_EQ(screen(), "\nFlushing of log file after each line disabled\n");
}

TEST_F(LogFileTest, RestartReopensSameFileAndRemembersAppend) {
  std::string name = path("restart.log");
  writeFileText(name, "old\n");
  ParsedLogOptions open;
  open.name = name;
  open.append = 1;
  ASSERT_EQ(logCommand(open), 0);
  myprintf("one\n");
  ParsedLogOptions stop;
  stop.stop = 1;
  ASSERT_EQ(logCommand(stop), 0);
  EXPECT_FALSE(isLogging());
  myprintf("not logged\n");
  ParsedLogOptions start;
  start.start = 1;
  ASSERT_EQ(logCommand(start), 0);
  EXPECT_TRUE(isLogging());
  myprintf("two\n");
  stopLogging(1);
  EXPECT_EQ(readFileText(name), "old\nBANNER\n\none\nBANNER\n\ntwo\n");
}

TEST_F(LogFileTest, ParserFailureIsAnErrorAndHelpCancels) {
  ParsedLogOptions failed;
  failed.result = 0;
  EXPECT_EQ(logCommand(failed), 1);
  ParsedLogOptions help;
  help.result = -1;
  EXPECT_EQ(logCommand(help), -1);
  EXPECT_FALSE(isLogging());
}

TEST_F(LogFileTest, UnopenableLogSaysSo) {
  ParsedLogOptions options;
  options.name = path("missing-dir/x.log");
  options.replace = 1;
  EXPECT_NE(logCommand(options), 0);
  EXPECT_FALSE(isLogging());
  EXPECT_NE(screen().find("\nLog file not opened.\n\n"), std::string::npos);
}

TEST_F(LogFileTest, FlushedEveryTenSecondsUnlessAskedForEveryLine) {
  setLogClock(fakeClock);
  std::string name = path("flush.log");
  ParsedLogOptions options;
  options.name = name;
  options.replace = 1;
  fakeNow = 1000;
  ASSERT_EQ(logCommand(options), 0);
  // The empty line before "a" is the first line logged: it flushes and starts the wait.
  myprintf("a\n");
  EXPECT_EQ(readFileText(name), "BANNER\n\n");
  fakeNow = 1009;
  myprintf("b\n");
  EXPECT_EQ(readFileText(name), "BANNER\n\n");
  fakeNow = 1011;
  myprintf("c\n");
  EXPECT_EQ(readFileText(name), "BANNER\n\na\nb\nc\n");
  flushLogOption = 1;
  myprintf("d\n");
  EXPECT_EQ(readFileText(name), "BANNER\n\na\nb\nc\nd\n");
}

TEST_F(LogFileTest, WriteErrorIsReportedAfterTheLineBeingWritten) {
  logToFullDevice([] {
    myprintf("first line\nLengths");
    myprintf(" of trees\n");
  });
  EXPECT_FALSE(isLogging());
  EXPECT_NE(screen().find("Lengths of trees\n"), std::string::npos) << screen();
  EXPECT_LT(screen().find("Lengths of trees"), screen().find("I/O error 28")) << screen();
}

TEST_F(LogFileTest, WriteErrorStopsLoggingAndOutputGoesOn) {
  logToFullDevice([] {
    myprintf("line that cannot be written\n");
    myprintf("still shown\n");
  });
  EXPECT_FALSE(isLogging());
  EXPECT_EQ(getLogFile(), nullptr);
  EXPECT_NE(screen().find("\nLogging of output to file \"/dev/full\" discontinued.\n"), std::string::npos);
  EXPECT_NE(screen().find("still shown\n"), std::string::npos);
  // The system's own reason, before the note that logging stopped.
  size_t error = screen().find("I/O error 28 on file \"full\" (No space left on device).");
  EXPECT_NE(error, std::string::npos) << screen();
  EXPECT_LT(error, screen().find("discontinued"));
  EXPECT_TRUE(wasLogOutputLost());
}
