// Outside commands run through "/bin/sh -c" in a process group of their own. The parent
// reads the child's output through a pipe with poll, so the interrupt flag is seen while the
// child runs and nothing it writes is lost; a confirmed interrupt kills the whole group.
#include "core/outside_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/console_writer.h"
#include "core/files.h"
#include "core/integer_set.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"

namespace {

constexpr int kPollMilliseconds = 20;
constexpr size_t kEchoLineLength = 255;
constexpr int kNotRunStatus = 127;  // what a shell gives when it cannot run a command

// Only async-signal-safe calls here: the child of a program that may have threads.
void writeChildMessage(int fd, const char *text) {
  ssize_t ignored = write(fd, text, std::strlen(text));
  (void)ignored;
}

[[noreturn]] void runChild(const OutsideCommand *command, int writeEnd) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &byDefault, nullptr);
  sigaction(SIGXFSZ, &byDefault, nullptr);
  // The program's standard input is its own (the console or a command file): the child reads
  // nothing from it, and a prompt of the child cannot stop it in a background group.
  int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd >= 0) dup2(nullFd, STDIN_FILENO);
  if (command->directory && chdir(command->directory) != 0) {
    writeChildMessage(writeEnd, "Cannot change to the directory of the outside command.\n");
    _exit(kNotRunStatus);
  }
  int outFd = writeEnd;
  if (command->output == OutsideOutput::Discard) outFd = nullFd;
  if (command->output == OutsideOutput::File) {
    outFd = open(command->outputFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (outFd < 0) {
      writeChildMessage(writeEnd, "Cannot open the output file of the outside command.\n");
      _exit(kNotRunStatus);
    }
  }
  if (outFd < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(writeEnd, STDERR_FILENO) < 0) {
    writeChildMessage(writeEnd, "my_popen: dup of write side of pipe failed\n");
    _exit(kNotRunStatus);
  }
  execl("/bin/sh", "sh", "-c", command->commandLine, static_cast<char *>(nullptr));
  writeChildMessage(STDERR_FILENO, "my_popen: execlp(\"/bin/sh\") failed!\n");
  _exit(kNotRunStatus);
}

int reportPipeFailure() {
  return printHooks.error(0, "\nAttempt to create pipe failed.\tThis error was not expected; please report it to the vokr developers.");
}

// Prints the finished lines of pending (all of it when final), in pieces of at most 255
// characters, and keeps the unfinished rest.
void echoLines(std::string &pending, bool final, std::string *transcript) {
  size_t start = 0;
  for (;;) {
    size_t newline = pending.find('\n', start);
    size_t end = newline == std::string::npos ? pending.size() : newline + 1;
    size_t length = end - start;
    if (length > kEchoLineLength) length = kEchoLineLength;
    else if (newline == std::string::npos && !final) break;
    if (length == 0) break;
    printHooks.print("%s", pending.substr(start, length).c_str());
    if (transcript) transcript->append(pending, start, length);
    start += length;
  }
  pending.erase(0, start);
}

void sleepOnePollInterval() {
  struct timespec pause = {0, kPollMilliseconds * 1000000L};
  nanosleep(&pause, nullptr);
}

int waitForChild(pid_t pid, int options, int *status) {
  for (;;) {
    pid_t done = waitpid(pid, status, options);
    if (done >= 0 || errno != EINTR) return static_cast<int>(done);
  }
}

bool stopRequested() { return isInterruptPending() && confirmStopSearch(); }

int killGroup(pid_t pid) {
  killpg(pid, SIGKILL);
  int status;
  waitForChild(pid, 0, &status);  // reaped, so no zombie is left behind
  return 2;
}

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNotRunStatus;
}

int runPopen(void *data) { return my_popen(static_cast<OutsideCommand *>(data)); }

// ---- Termination while a command runs ----

std::vector<std::string> scratchDirectories;
volatile sig_atomic_t endingSignal = 0;
volatile sig_atomic_t runningGroup = 0;  // the command's process group, once it exists

// The command goes at once, wherever the program is (a question may be waiting for its
// answer); the rest is done where the command is waited for.
void onEndingSignal(int signalNumber) {
  endingSignal = signalNumber;
  if (runningGroup > 0) killpg(runningGroup, SIGKILL);
}

// SIGTERM and SIGHUP are caught while a command runs, unless the program was told to ignore
// them (nohup); the dispositions before are put back at the end.
class EndingSignalWatch {
 public:
  EndingSignalWatch() {
    endingSignal = 0;
    struct sigaction watch {};
    watch.sa_handler = onEndingSignal;
    sigemptyset(&watch.sa_mask);
    // Other calls go on; the wait for the command (poll, sleeps) returns at once to see it.
    watch.sa_flags = SA_RESTART;
    for (int i = 0; i < kCount; i++) {
      installed_[i] = sigaction(kSignals[i], nullptr, &previous_[i]) == 0 && previous_[i].sa_handler == SIG_DFL &&
                      sigaction(kSignals[i], &watch, nullptr) == 0;
    }
  }
  ~EndingSignalWatch() {
    runningGroup = 0;
    for (int i = 0; i < kCount; i++)
      if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  EndingSignalWatch(const EndingSignalWatch &) = delete;
  EndingSignalWatch &operator=(const EndingSignalWatch &) = delete;

 private:
  static constexpr int kCount = 2;
  static constexpr int kSignals[kCount] = {SIGTERM, SIGHUP};
  struct sigaction previous_[kCount];
  bool installed_[kCount] = {};
};

// The program was told to end: the command's group goes first, then the scratch
// directories, then the program, by the signal it received.
[[noreturn]] void endWithCommand(pid_t pid) {
  const int signalNumber = endingSignal;
  killpg(pid, SIGKILL);
  int status;
  waitForChild(pid, 0, &status);
  for (const std::string &directory : scratchDirectories) removeDirectory(directory.c_str());
  flushLogAndOutputFile();
  std::fflush(nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(signalNumber, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);
  _exit(128 + signalNumber);
}

std::string firstWord(const char *commandLine) {
  size_t n = std::strcspn(commandLine, " \t");
  return std::string(commandLine, n < kEchoLineLength ? n : kEchoLineLength);
}

void reportNotRemoved(const std::string &path, int code) {
  printHooks.print("\nCould not remove \"%s\" (%s).\n", path.c_str(), std::strerror(code));
}

// Removes what the open directory holds; the first system error code, or 0.
int removeDirectoryContents(int directoryFd, const std::string &path) {
  DIR *directory = fdopendir(directoryFd);
  if (!directory) {
    int code = errno;
    close(directoryFd);
    return code;
  }
  int failure = 0;
  while (struct dirent *entry = readdir(directory)) {
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::string entryPath = path + "/" + name;
    if (unlinkat(dirfd(directory), name, 0) == 0) continue;
    int code = errno;
    if (code == EISDIR || code == EPERM) {
      int sub = openat(dirfd(directory), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        code = removeDirectoryContents(sub, entryPath);  // what failed inside is reported there
        if (code == 0 && unlinkat(dirfd(directory), name, AT_REMOVEDIR) != 0) reportNotRemoved(entryPath, code = errno);
        if (!failure) failure = code;
        continue;
      }
    }
    reportNotRemoved(entryPath, code);
    if (!failure) failure = code;
  }
  closedir(directory);
  return failure;
}

} // namespace

int my_popen(OutsideCommand *command) {
  command->exitStatus = 0;
  // Whatever is buffered must not be written twice, by the child as well.
  flushLogAndOutputFile();
  std::fflush(nullptr);
  // Watched from before the fork, so that no signal finds the child unwatched.
  EndingSignalWatch ending;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return reportPipeFailure();
  pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return reportPipeFailure();
  }
  if (pid == 0) runChild(command, ends[1]);
  setpgid(pid, pid);  // in the parent as well, so that the group exists before any kill
  runningGroup = pid;
  close(ends[1]);

  const int readEnd = ends[0];
  std::string pending;
  char chunk[4096];
  int status = 0;
  bool ended = false;  // the command's exit status is in status
  for (;;) {
    if (endingSignal) endWithCommand(pid);
    if (stopRequested()) {
      close(readEnd);
      return killGroup(pid);
    }
    struct pollfd ready = {readEnd, POLLIN, 0};
    int polled = poll(&ready, 1, kPollMilliseconds);
    if (polled == 0 && command->endGroupWithCommand && !ended && waitForChild(pid, WNOHANG, &status) == pid) {
      // The command is over; what it left holding the output must not keep the run waiting.
      ended = true;
      killpg(pid, SIGKILL);
      continue;
    }
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    ssize_t n = polled < 0 ? -1 : read(readEnd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    echoLines(pending, false, command->transcript);
  }
  echoLines(pending, true, command->transcript);
  close(readEnd);

  // The output may end before the command does: keep watching the interrupt flag.
  while (!ended) {
    if (endingSignal) endWithCommand(pid);
    int done = waitForChild(pid, WNOHANG, &status);
    if (done == pid) break;
    if (done < 0) {
      status = kNotRunStatus << 8;
      break;
    }
    if (stopRequested()) return killGroup(pid);
    sleepOnePollInterval();
  }
  // What the command started in the background goes with it.
  if (endingSignal) endWithCommand(pid);
  if (command->endGroupWithCommand) killpg(pid, SIGKILL);
  command->exitStatus = exitCode(status);
  return 0;
}

void holdScratchDirectory(const std::string &path) { scratchDirectories.push_back(path); }

void dropScratchDirectory(const std::string &path) {
  for (auto it = scratchDirectories.begin(); it != scratchDirectories.end(); ++it)
    if (*it == path) {
      scratchDirectories.erase(it);
      return;
    }
}

int runShellCommand(const char *commandLine, const char *displayName, bool inWorkingDirectory,
                    bool mergeStandardError, const char *outputFile, const char *linePrefix,
                    int *exitStatus, std::string *transcript, bool endGroupWithCommand) {
  std::string name = displayName ? displayName : firstWord(commandLine);
  char directory[kPathSize];
  OutsideCommand command;
  command.commandLine = commandLine;
  if (inWorkingDirectory) {
    if (!copyWorkingDirectory(directory)) return printHooks.error(0, "The working directory cannot be read (%s).", std::strerror(errno));
    command.directory = directory;
  }
  command.output = mergeStandardError ? OutsideOutput::Echo
                   : outputFile       ? OutsideOutput::File
                                      : OutsideOutput::Discard;
  command.outputFile = outputFile;
  command.transcript = transcript;
  command.endGroupWithCommand = endGroupWithCommand;

  enterOrLeaveInterruptScope(1);
  const char *previousPrefix = setLinePrefix(linePrefix);
  int result = runInterruptibleCallback(runPopen, &command);
  setLinePrefix(previousPrefix);
  if (result == 2)
    printHooks.print("\n\nExternal command starting with '%s' aborted by user.\n", name.c_str());
  else if (result == 0 && command.exitStatus != 0)
    printHooks.print("\nExternal command starting with '%s' terminated with error code %d\n", name.c_str(),
                     command.exitStatus);
  enterOrLeaveInterruptScope(0);
  if (exitStatus) *exitStatus = command.exitStatus;
  return result;
}

int removeDirectory(const char *path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || (removeDirectoryContents(fd, path) == 0 && rmdir(path) != 0)) {
    reportNotRemoved(path, errno);
    return 1;
  }
  return fileExists(path) ? 1 : 0;
}

std::string quoteShellWord(const char *text) {
  std::string quoted = "'";
  for (const char *p = text; *p; p++) {
    if (*p == '\'')
      quoted += "'\\''";
    else
      quoted += *p;
  }
  return quoted + "'";
}
