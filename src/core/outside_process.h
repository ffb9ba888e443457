// Running outside programs: a command line run by "/bin/sh -c" in a process group of its
// own, its output read through a pipe and echoed through the console writer (so it reaches
// the log and an interrupt can stop it), and the helpers built on it.
#pragma once

#include <string>

// Where the command's standard output goes; its standard error is always echoed.
enum class OutsideOutput : int {
  Echo,     // echoed together with standard error
  Discard,  // thrown away
  File,     // written to the record's output file (created or emptied)
};

// One outside command: what to run and how, and its exit status (filled in).
struct OutsideCommand {
  const char *commandLine = nullptr;
  const char *directory = nullptr;   // the child changes to it first; null: inherited
  OutsideOutput output = OutsideOutput::Echo;
  const char *outputFile = nullptr;  // with OutsideOutput::File
  int exitStatus = 0;                // the exit code, or 128 + the signal that ended it
  std::string *transcript = nullptr; // when given, every echoed line is appended to it too
  // The run is over when the command ends: whatever it left running in its process group goes
  // with it (an outside program's helpers), and so does the output they hold open.
  bool endGroupWithCommand = false;
};

// Runs the command and echoes its output; 0 ran (see exitStatus), 1 error, 2 killed after
// a confirmed interrupt. The child reads nothing from the program's standard input.
// A termination signal (SIGTERM, or SIGHUP when it is not ignored) that arrives while the
// command runs kills the command's process group and removes the scratch directories held
// below, and then ends the program by that signal: no outside program runs on after the
// program that started it, and no scratch directory is left behind.
int my_popen(OutsideCommand *command);

// A directory that only the outside commands of one run need (a runner's temporary working
// directory): held from its making until the run removes it, or keeps it on request.
void holdScratchDirectory(const std::string &path);
void dropScratchDirectory(const std::string &path);

// my_popen with the program's reports: "aborted by user" and "terminated with error code".
// displayName null: the command line's first word. outputFile null and not merging
// standard error: normal output discarded, errors echoed. linePrefix is put before every
// echoed line. 0 ran (the exit status in *exitStatus when given), 1 error, 2 aborted.
// transcript, when given, receives the echoed text (without the prefix) for the caller to read.
// endGroupWithCommand: see OutsideCommand.
int runShellCommand(const char *commandLine, const char *displayName, bool inWorkingDirectory,
                    bool mergeStandardError, const char *outputFile, const char *linePrefix,
                    int *exitStatus, std::string *transcript = nullptr, bool endGroupWithCommand = false);

// Removes a directory and everything in it, without following symbolic links; 0 success,
// 1 when something could not be removed (reported).
int removeDirectory(const char *path);

// The text in single quotes for the shell, so that a path with blanks, quotes, ';' or '$'
// reaches the command as one word and runs nothing.
std::string quoteShellWord(const char *text);
