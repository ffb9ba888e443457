// Tests of outside commands: the echo of their output through the print hook, exit
// statuses, where standard output goes, the interrupt that kills the process group, quoting
// of paths for the shell, and the removal of directories.
#include "core/outside_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "core/run_state.h"
#include "support/print_capture.h"
#include "support/process_watch.h"
#include "support/temp_files.h"

using testing_support::PrintCapture;
using testing_support::printed;
using testing_support::processEndsWithin;
using testing_support::processIdInFile;
using testing_support::readFileText;
using testing_support::TempDirectory;
using testing_support::waitFor;
using testing_support::writeFileText;

namespace {

int runCommand(const std::string &line, OutsideCommand *command) {
  command->commandLine = line.c_str();
  return my_popen(command);
}

TEST(OutsideProcess, OutputIsEchoedWholeWithItsExitStatus) {
  PrintCapture capture;
  OutsideCommand command;
  // Standard error is echoed with standard output; the last line has no newline.
  EXPECT_EQ(runCommand("printf 'one\\ntwo\\n'; printf 'err\\n' >&2; printf tail; exit 3", &command), 0);
  EXPECT_EQ(command.exitStatus, 3);
  EXPECT_EQ(printed, "one\ntwo\nerr\ntail");

  printed.clear();
  EXPECT_EQ(runCommand("kill -9 $$", &command), 0);
  EXPECT_EQ(command.exitStatus, 128 + 9);  // a killed command is no success

  // Much more than a pipe holds, in lines longer than the echo's 255 characters.
  printed.clear();
  EXPECT_EQ(runCommand("i=0; while [ $i -lt 300 ]; do printf '%0600d\\n' $i; i=$((i+1)); done", &command), 0);
  EXPECT_EQ(command.exitStatus, 0);
  EXPECT_EQ(printed.size(), 300u * 601u);
  EXPECT_EQ(printed.substr(601 * 299, 601), std::string(597, '0') + "299\n");
}

TEST(OutsideProcess, StandardInputIsNotTheProgramsAndOutputCanBeDiscardedOrWritten) {
  TempDirectory scratch("vokr-popen-");
  PrintCapture capture;
  OutsideCommand command;
  // cat reads nothing: it ends at once instead of eating the program's input.
  EXPECT_EQ(runCommand("cat; echo done", &command), 0);
  EXPECT_EQ(printed, "done\n");

  printed.clear();
  command.output = OutsideOutput::Discard;
  EXPECT_EQ(runCommand("echo hidden; echo shown >&2", &command), 0);
  EXPECT_EQ(printed, "shown\n");

  // The output file is relative to the directory the command runs in.
  printed.clear();
  command.output = OutsideOutput::File;
  command.outputFile = "out file.txt";
  command.directory = scratch.path().c_str();
  EXPECT_EQ(runCommand("pwd; echo err >&2", &command), 0);
  EXPECT_EQ(printed, "err\n");
  EXPECT_EQ(readFileText(scratch.file("out file.txt")), scratch.path() + "\n");
}

// The bounds of the tests below stand far from both ends: the commands' children would run a
// minute, while a working run is done in a fraction of a second; what a child does is waited
// for with a deadline rather than a fixed pause.
constexpr std::chrono::seconds kReturnBound{30};
constexpr std::chrono::seconds kWaitLimit{20};

// A shell line that leaves a background child which would write marker a minute later; the
// child's process id goes to pidFile.
std::string lineLeavingAChild(const std::string &marker, const std::string &pidFile, const std::string &redirect,
                              const std::string &rest) {
  return "(sleep 60; touch '" + marker + "') " + redirect + "& echo $! > '" + pidFile + "'; " + rest;
}

// Checks that the child whose process id is in pidFile has ended (waiting for a kill still on
// its way) and never wrote marker.
void expectChildGone(const std::string &pidFile, const std::string &marker, const std::string &what) {
  const pid_t child = processIdInFile(pidFile);
  ASSERT_GT(child, 0) << what << ": the command left no process id";
  EXPECT_TRUE(processEndsWithin(child, kWaitLimit)) << what << ": the command's child runs on";
  EXPECT_FALSE(std::filesystem::exists(marker)) << what;
}

TEST(OutsideProcess, ConfirmedInterruptKillsTheCommandAndItsChildren) {
  PrintCapture capture;
  TempDirectory scratch("vokr-popen-");
  const std::string marker = scratch.file("survivor");
  const std::string pidFile = scratch.file("child pid");
  const std::string line = lineLeavingAChild(marker, pidFile, "", "sleep 60");
  // The interrupt comes once the command runs, as a SIGINT would raise it.
  std::thread interrupter([&pidFile] {
    waitFor([&pidFile] { return processIdInFile(pidFile) > 0; }, kReturnBound);
    setInterruptPending(1);
  });
  auto start = std::chrono::steady_clock::now();
  int status = -1;
  EXPECT_EQ(runShellCommand(line.c_str(), nullptr, false, true, nullptr, nullptr, &status), 2);
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kReturnBound);
  EXPECT_EQ(printed, "\n\nExternal command starting with '(sleep' aborted by user.\n");
  setInterruptPending(0);
  // The background child was in the killed group.
  expectChildGone(pidFile, marker, "interrupted");
}

TEST(OutsideProcess, CommandThatEndsTakesWhatItLeftRunningWhenAsked) {
  TempDirectory scratch("vokr-popen-");
  const std::string marker = scratch.file("survivor");
  const std::string pidFile = scratch.file("child pid");
  struct Case {
    const char *name;
    std::string line;
  };
  // A background child that keeps the output open, and one that lets it go.
  const Case cases[] = {
      {"holding the output", lineLeavingAChild(marker, pidFile, "", "echo started")},
      {"output let go", lineLeavingAChild(marker, pidFile, ">/dev/null 2>&1 ", "echo started")},
  };
  for (const Case &c : cases) {
    std::filesystem::remove(marker);
    std::filesystem::remove(pidFile);
    PrintCapture capture;
    OutsideCommand command;
    command.endGroupWithCommand = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runCommand(c.line, &command), 0) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, kReturnBound) << c.name;
    EXPECT_EQ(command.exitStatus, 0) << c.name;
    EXPECT_EQ(printed, "started\n") << c.name;
    expectChildGone(pidFile, marker, c.name);
  }
  // Without it (the shell command), a job put in the background goes on.
  std::filesystem::remove(marker);
  PrintCapture capture;
  OutsideCommand command;
  EXPECT_EQ(runCommand("(sleep 0.3; touch '" + marker + "') >/dev/null 2>&1 &", &command), 0);
  EXPECT_TRUE(waitFor([&marker] { return std::filesystem::exists(marker); }, kWaitLimit));
}

// Runs a command and sends the program the signal once the command has left its process id
// in pidFile, then writes goFile (a command the signal did not end may wait for it); ends the
// death-test child with the command's exit status if the program survives.
void runCommandAndSignal(const std::string &line, int signalNumber, const std::string &pidFile,
                         const std::string &goFile) {
  std::thread sender([signalNumber, pidFile, goFile] {
    waitFor([&pidFile] { return processIdInFile(pidFile) > 0; }, kReturnBound);
    kill(getpid(), signalNumber);
    writeFileText(goFile, "");
  });
  sender.detach();
  OutsideCommand command;
  command.commandLine = line.c_str();
  int rc = my_popen(&command);
  std::_Exit(rc == 0 ? command.exitStatus : 100 + rc);
}

TEST(OutsideProcess, TerminationSignalEndsTheCommandAndRemovesHeldScratchDirectories) {
  TempDirectory scratch("vokr-popen-");
  const std::string marker = scratch.file("survivor");
  const std::string pidFile = scratch.file("child pid");
  const std::string goFile = scratch.file("go");
  const std::string held = scratch.file("held dir");
  const std::string dropped = scratch.file("dropped dir");
  const std::string line = lineLeavingAChild(marker, pidFile, "", "sleep 60");
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    std::filesystem::remove(marker);
    std::filesystem::remove(pidFile);
    std::filesystem::create_directories(held + "/inner");
    std::filesystem::create_directories(dropped);
    EXPECT_EXIT(
        {
          holdScratchDirectory(dropped);
          holdScratchDirectory(held);
          dropScratchDirectory(dropped);
          runCommandAndSignal(line, signalNumber, pidFile, goFile);
        },
        testing::KilledBySignal(signalNumber), "")
        << signalNumber;
    // The command's background child went with its group.
    expectChildGone(pidFile, marker, "signal " + std::to_string(signalNumber));
    EXPECT_FALSE(std::filesystem::exists(held)) << signalNumber;
    EXPECT_TRUE(std::filesystem::exists(dropped)) << signalNumber;
  }
  // A hang-up the program was told to ignore (nohup) ends nothing: the command goes on to
  // the end it waits for (a minute at most).
  std::filesystem::remove(pidFile);
  std::filesystem::remove(goFile);
  const std::string waiting = "echo $$ > '" + pidFile + "'; i=0; while [ ! -e '" + goFile +
                              "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; exit 7";
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        runCommandAndSignal(waiting, SIGHUP, pidFile, goFile);
      },
      testing::ExitedWithCode(7), "");
}

TEST(OutsideProcess, RunShellCommandReportsAFailingCommand) {
  PrintCapture capture;
  int status = -1;
  EXPECT_EQ(runShellCommand("echo out; echo bad >&2; exit 4", nullptr, true, false, nullptr, nullptr, &status), 0);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(printed, "bad\n\nExternal command starting with 'echo' terminated with error code 4\n");

  printed.clear();
  EXPECT_EQ(runShellCommand("echo merged", "shown name", false, true, nullptr, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, "merged\n");
}

TEST(OutsideProcess, QuotedPathsReachTheCommandAsOneWordAndRunNothing) {
  TempDirectory scratch("vokr-popen-");
  std::string witness = scratch.file("ran");
  const std::string names[] = {
      "plain", "with blank", "it's", "a;b", "$(touch " + witness + ")", "`touch " + witness + "`",
      "'; touch " + witness + "; '", "back\\slash", "-n", "",
  };
  PrintCapture capture;
  for (const std::string &name : names) {
    printed.clear();
    std::string line = "printf '[%s]' " + quoteShellWord(name.c_str());
    OutsideCommand command;
    EXPECT_EQ(runCommand(line, &command), 0) << name;
    EXPECT_EQ(printed, "[" + name + "]") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(witness));
}

TEST(OutsideProcess, RemoveDirectoryRemovesTheTreeButNotWhatLinksPointTo) {
  TempDirectory scratch("vokr-popen-");
  std::string outside = scratch.file("outside.txt");
  writeFileText(outside, "keep");
  std::string root = scratch.file("tree; rm -rf x");
  std::filesystem::create_directories(root + "/a b/c");
  writeFileText(root + "/a b/c/file's", "x");
  writeFileText(root + "/top", "y");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(symlink(scratch.path().c_str(), (root + "/a b/dirlink").c_str()), 0);
  PrintCapture capture;
  EXPECT_EQ(removeDirectory(root.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(readFileText(outside), "keep");
  EXPECT_EQ(printed, "");

  EXPECT_EQ(removeDirectory(scratch.file("missing").c_str()), 1);
  EXPECT_NE(printed.find("Could not remove"), std::string::npos);
}

} // namespace
