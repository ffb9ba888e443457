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
#include "support/temp_files.h"

using testsupport::PrintCapture;
using testsupport::printed;
using testsupport::readFileText;
using testsupport::TempDirectory;
using testsupport::writeFileText;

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

TEST(OutsideProcess, ConfirmedInterruptKillsTheCommandAndItsChildren) {
  PrintCapture capture;
  TempDirectory scratch("vokr-popen-");
  std::string marker = scratch.file("survivor");
  std::string line = "(sleep 0.5; touch '" + marker + "') & sleep 5";
  // The interrupt comes while the command runs, as a SIGINT would raise it.
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    setInterruptPending(1);
  });
  auto start = std::chrono::steady_clock::now();
  int status = -1;
  EXPECT_EQ(runShellCommand(line.c_str(), nullptr, false, true, nullptr, nullptr, &status), 2);
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(printed, "\n\nExternal command starting with '(sleep' aborted by user.\n");
  setInterruptPending(0);
  // The background child was in the killed group: it never gets to write its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OutsideProcess, CommandThatEndsTakesWhatItLeftRunningWhenAsked) {
  TempDirectory scratch("vokr-popen-");
  const std::string marker = scratch.file("survivor");
  struct Case {
    const char *name;
    std::string line;
  };
  // A background child that keeps the output open, and one that lets it go.
  const Case cases[] = {
      {"holding the output", "(sleep 1; touch '" + marker + "') & echo started"},
      {"output let go", "(sleep 1; touch '" + marker + "') >/dev/null 2>&1 & echo started"},
  };
  for (const Case &c : cases) {
    std::filesystem::remove(marker);
    PrintCapture capture;
    OutsideCommand command;
    command.endGroupWithCommand = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runCommand(c.line, &command), 0) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800)) << c.name;
    EXPECT_EQ(command.exitStatus, 0) << c.name;
    EXPECT_EQ(printed, "started\n") << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.name;
  }
  // Without it (the shell command), a job put in the background goes on.
  std::filesystem::remove(marker);
  PrintCapture capture;
  OutsideCommand command;
  EXPECT_EQ(runCommand("(sleep 0.3; touch '" + marker + "') >/dev/null 2>&1 &", &command), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// Runs a command that would go on for seconds and sends the program the signal while it
// runs; ends the death-test child with the command's exit status if the program survives.
void runCommandAndSignal(const std::string &line, int signalNumber) {
  std::thread sender([signalNumber] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), signalNumber);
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
  const std::string held = scratch.file("held dir");
  const std::string dropped = scratch.file("dropped dir");
  const std::string line = "(sleep 0.5; touch '" + marker + "') & sleep 5";
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    std::filesystem::remove(marker);
    std::filesystem::create_directories(held + "/inner");
    std::filesystem::create_directories(dropped);
    EXPECT_EXIT(
        {
          holdScratchDirectory(dropped);
          holdScratchDirectory(held);
          dropScratchDirectory(dropped);
          runCommandAndSignal(line, signalNumber);
        },
        testing::KilledBySignal(signalNumber), "")
        << signalNumber;
    // The command's background child went with its group: it never writes its file.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(std::filesystem::exists(marker)) << signalNumber;
    EXPECT_FALSE(std::filesystem::exists(held)) << signalNumber;
    EXPECT_TRUE(std::filesystem::exists(dropped)) << signalNumber;
  }
  // A hang-up the program was told to ignore (nohup) ends nothing.
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        runCommandAndSignal("sleep 0.5; exit 7", SIGHUP);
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
