// The commands that reach outside the program: the shell escape !, cd and pwd, rm, and the
// colour commands of the graphical version. Paths given by the user reach the shell quoted,
// so a name with blanks, quotes or ';' names one file and runs nothing.
#include "program/shell_commands.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <string>
#include <sys/wait.h>

#include "core/console_input.h"
#include "core/console_writer.h"
#include "core/files.h"
#include "core/input_stream.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "program/builtin_commands.h"
#include "lang/console_buffer.h"
#include "lang/nexus_tokenizer.h"
#include "core/outside_process.h"
#include "program/program.h"

namespace {

constexpr int kShellLineSize = 4096;
constexpr int kShellNotFound = 127;

std::string trimmed(const std::string &text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The command result of a status that system() returned for command.
int shellResult(int status, const std::string &command) {
  std::string name = command.substr(0, command.find_first_of(" \t"));
  if (status == -1) return printHooks.error(0, "The shell could not be started (%s).", std::strerror(errno));
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) {
    printHooks.print("\n\nExternal command starting with '%s' aborted by user.\n", name.c_str());
    return 2;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
  if (code == 0) return 0;
  printHooks.print("\nExternal command starting with '%s' terminated with error code %d\n", name.c_str(), code);
  return 1;
}

int runWithSystemShell(const std::string &command) {
  flushLogAndOutputFile();
  std::fflush(nullptr);
  return shellResult(std::system(command.c_str()), command);
}

// The rest of the ! command: up to the end of the line, blanks and ';' included; a command
// in single quotes may hold ';' and ends at its closing quote. 0, or 1 at the end of input.
int readShellLine(std::string *line) {
  int c = nextNonBlankChar("\n");
  if (c < 0) return 1;
  if (c == '\'') {
    ungetChar(c);
    char quoted[kShellLineSize];
    if (readToken(quoted, sizeof quoted, "\n", "", nullptr, 1) < 0) return 1;
    *line = quoted;
    return 0;
  }
  // Quotes inside the line belong to the shell command, so the line is read as it is.
  line->clear();
  while (c >= 0 && c != '\n') {
    line->push_back(static_cast<char>(c));
    c = nextCharSkippingComments();
  }
  if (c == '\n') ungetChar(c);
  *line = trimmed(*line);
  return 0;
}

int runInteractiveShell() {
  if (isNoninteractive())
    return printHooks.error(0, "An interactive shell cannot be started in noninteractive mode.\tGive the shell command after the '!'.");
  const char *shell = std::getenv("SHELL");
  if (!shell || !*shell) shell = "/bin/sh";
  if (!isReadingFile()) {
    std::printf("\nType \"exit\" (or hit ctrl-D) to return to %s\n", getProductName());
    std::fflush(stdout);
  }
  flushLogAndOutputFile();
  std::fflush(nullptr);
  int status = std::system(shell);
  // The shell's own exit status is that of the last command typed in it, not a failure.
  if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == kShellNotFound))
    return shellResult(status, shell);
  return 0;
}

// At the console, after a shell command: further lines at the prompt "!" until an empty
// one, or one that begins with '!' (run, then the shell mode ends).
int runShellMode(int result) {
  for (;;) {
    char line[kShellLineSize];
    if (readUserLine("!", line, sizeof line, 0) != 0) return result;
    std::string command = trimmed(line);
    if (command.empty()) return result;
    if (command[0] == '!') return runWithSystemShell(command.substr(1));
    result = runWithSystemShell(command);
  }
}

// The shell commands' record: which colour notes have been printed.
struct ShellCommandsState {
  bool colourNotePrinted[3] = {false, false, false};
};
ShellCommandsState shellState;

int ignoreColourCommand(int which, const char *name) {
  if (!shellState.colourNotePrinted[which]) {
    printHooks.print("\nNote: '%s' command is ignored in non-GUI versions.\n\n", name);
    shellState.colourNotePrinted[which] = true;
  }
  // Ignored, unless the end of the input came before its ';' (reported as an error).
  return skipToSemicolon();
}

} // namespace

int runShellEscape(const char *command) {
  flushLogAndOutputFile();
  if (command) return runWithSystemShell(command);

  const bool inFile = isReadingFile();
  int keep = setKeepUnderscores(1);
  bool echo = setEchoBangComments(false);
  std::string line;
  int rc = readShellLine(&line);
  setEchoBangComments(echo);
  setKeepUnderscores(keep);
  resetConsoleBuffer();
  if (rc) return 1;

  if (line == ";" || line.empty()) return runInteractiveShell();
  if (inFile) return runWithSystemShell(line);
  if (line[0] == '!') return runWithSystemShell(line.substr(1));
  int result = runWithSystemShell(line);
  // Further shell lines would be read from the program's own input in noninteractive mode.
  return isNoninteractive() ? result : runShellMode(result);
}

int shellEscapeCommand() { return runShellEscape(nullptr); }

int rmCommand() {
  char name[kPathSize];
  if (readFileNameToken(name, sizeof name)) return 1;
  requestBlankLine();
  // "~" and wildcards are expanded here, as the shell would, and every name that results is
  // quoted: a name with blanks names one file, and nothing in it runs.
  std::string command = "rm --";
  glob_t names{};
  if (glob(name, GLOB_TILDE | GLOB_NOCHECK, nullptr, &names) == 0) {
    for (size_t i = 0; i < names.gl_pathc; i++) command += " " + quoteShellWord(names.gl_pathv[i]);
  } else {
    command += " " + quoteShellWord(name);
  }
  globfree(&names);
  int status = 0;
  int result = runShellCommand(command.c_str(), nullptr, true, false, nullptr, nullptr, &status);
  // A file that could not be removed fails the command (rm has said why).
  return result == 0 && status != 0 ? 1 : result;
}

int cdCommand() {
  char name[kPathSize];
  int keep = setKeepUnderscores(1);
  int rc = readToken(name, sizeof name, nullptr, ";", nullptr, 1);
  setKeepUnderscores(keep);
  if (rc < 0) return 1;
  if (rc == kTokenPlain && isSemicolonToken(name)) return changeAndShowDirectory(nullptr);
  std::string path = name;
  char directory[kPathSize];
  if (path[0] == '*' && getCurrentInputFile() && getCurrentInputDirectory(directory))
    path = directory + path.substr(1);
  if (expectSemicolon()) return 1;
  return changeAndShowDirectory(path.c_str());
}

int pwdCommand() { return changeAndShowDirectory(nullptr); }

int changeAndShowDirectory(const char *path) {
  if (path && path[0] == '*')
    return printHooks.error(0, "Use of asterisk (*) in the 'cd' command is only allowed within a file.\tFrom the command prompt, you must supply an absolute or relative pathname.");
  if (path && changeDirectory(path) != 0)
    return printHooks.error(138, "Attempt to change current directory to '%s' failed.", path);
  char directory[kPathSize];
  if (!copyWorkingDirectory(directory)) return 0;
  // Names later in the file being read are then found in the new directory.
  if (FileRecord *file = getCurrentInputFile(); file && isReadingFile())
    std::snprintf(file->path.directory, sizeof file->path.directory, "%s", directory);
  printHooks.print("\nCurrent directory %s %s\n", path ? "set to" : "is", directory);
  return 0;
}

int subtreeColorCommand() { return ignoreColourCommand(0, "subtreeColor"); }
int taxColorCommand() { return ignoreColourCommand(1, "taxColor"); }
int tipColorCommand() { return ignoreColourCommand(2, "tipColor"); }
