// What every run of an outside program shares: the working directory in which the runner and
// the program exchange files, the paths written into shell command lines, the check that the
// program can be started, the run itself with its reports, and the reading of the trees the
// program writes back into memory.
#pragma once

#include <string>

struct DataSet;
struct NamedSet;
struct Set;

// A directory for the files of one run: a new temporary one (removed at the end unless kept)
// or the user's own (never removed).
class OutsideWorkingDirectory {
 public:
  OutsideWorkingDirectory() = default;
  OutsideWorkingDirectory(const OutsideWorkingDirectory &) = delete;
  OutsideWorkingDirectory &operator=(const OutsideWorkingDirectory &) = delete;
  ~OutsideWorkingDirectory();

  // A new directory "/tmp/vokr.XXXXXXXX"; 0, or 1 after a reported error.
  int makeTemporary();
  // The user's directory (an absolute path), which the run never removes.
  void adopt(const std::string &path);
  void keep(bool on);
  // Removes a temporary directory now unless it is kept (also done on destruction).
  void release();
  bool temporary() const { return temporary_; }
  const std::string &path() const { return path_; }
  // The full path of a file in the directory.
  std::string file(const char *name) const;

 private:
  std::string path_;
  bool temporary_ = false;
  bool keep_ = false;
};

// The character partition that one command's option names. The option parser fills one
// selection that every command with such an option shares; each runner keeps its own choice
// (by name, so a partition redefined under that name is found, one released is not) and
// puts it in place only while its options are read.
class CommandPartitionChoice {
 public:
  // Before the options are read (so that "?" shows this command's choice).
  void enter();
  // After: keeps the choice when the options were read (parsed), puts the shared selection
  // back, and returns the command's partition (null for none).
  NamedSet *leave(bool parsed);
  // The choice as it was before enter.
  void revert();

 private:
  std::string name_, previous_;
  NamedSet *shared_ = nullptr;
};

// A runner's settings while its command reads them: the options of the set are read (with
// the command's partition choice, when it has one), and unless the run is committed to, the
// settings go back to what they were, so a command that refuses to run changes nothing.
class RunnerSettings {
 public:
  explicit RunnerSettings(int optionSet, CommandPartitionChoice *partition = nullptr);
  RunnerSettings(const RunnerSettings &) = delete;
  RunnerSettings &operator=(const RunnerSettings &) = delete;
  ~RunnerSettings();
  // The option parser's result: 0 failed, below 0 help shown, above 0 read.
  int parse();
  NamedSet *partition() const { return partition_; }
  // The program is about to run: the settings stay.
  void commit() { committed_ = true; }

 private:
  int optionSet_;
  CommandPartitionChoice *choice_;
  NamedSet *partition_ = nullptr;
  struct OptionList *snapshot_ = nullptr;
  bool committed_ = false;
};

// A path as a word of a shell command line: as it is when every character is one the shell
// takes literally, else in single quotes, so that blanks, quotes or ';' in it run nothing.
std::string shellPathWord(const std::string &path);

// Writes a whole input file for a program (replacing one of that name): 0, or 1 after a
// reported error.
int writeProgramFile(const std::string &path, const std::string &text);

// The command that starts a program, as the command lines use it. Its first word must name a
// program that exists (found through PATH, or a path to an executable file); a relative path
// is made absolute, since the program runs in the working directory of the run. A command
// that begins otherwise (shell syntax, an assignment, a shell builtin) goes to the shell as
// written. 0, or 1 after an error that names the option that gives the command.
int resolveProgramCommand(const char *command, const char *programName, const char *optionName,
                          const char *commandName, std::string *resolved);

// What a runner prints around its program's run (printf texts: the starting line takes the
// command line, the failure line the exit status; the start line and status may be null).
struct ProgramMessages {
  const char *startingLine;
  const char *startLine;
  const char *failureLine;
  const char *statusText;
};

// What a runner asks before it writes its program's files.
struct ProgramRunStart {
  const char *programName = nullptr;  // "RAxML"
  const char *commandName = nullptr;  // "runRAxML"
  const char *execute = nullptr;      // the command that starts the program (the `execute` option)
  bool safeNames = true;              // the files name the taxa by their safe names
  bool temporaryDirectory = true;     // make a new working directory
  bool keepDirectory = false;         // and keep it after the run
};

// The steps every runner takes before its files: the taxa's names usable in them, the
// command that starts the program found (*command, as the command line uses it), the
// question before unsaved trees are replaced, and the working directory. 0 go on; else the
// command's result: 1 after a reported error, -1 when the question was answered no.
int beginProgramRun(const DataSet *dataSet, const ProgramRunStart &start, std::string *command,
                    OutsideWorkingDirectory &directory);

// One run of a program through the shell.
struct OutsideProgramRun {
  std::string commandLine;
  const char *displayName = nullptr;  // the `execute` value
  bool echo = true;                   // the program's output is echoed, else only its errors
  const char *outputFile = nullptr;   // its standard output goes here (full path), when not echoed
  const ProgramMessages *messages = nullptr;
  std::string *transcript = nullptr;  // receives what was echoed
};

// 0 the program ended with status 0; 1 it failed (a non-zero status, or killed by a
// signal), reported; 2 interrupted by the user (the program killed).
int runOutsideProgram(const OutsideProgramRun &run);

enum ProgramTreePlot : int { kPlotCladogram = 1, kPlotPhylogram = 2 };

// Where a program's trees are and how to take them.
struct ProgramTreesRequest {
  DataSet *dataSet = nullptr;
  std::string directory;
  const char *programName = nullptr;  // "RAxML"
  const char *fileName = nullptr;     // relative to the directory
  bool bootstrap = false;             // replicate trees: their consensus is shown and kept
  bool showTree = true;
  bool nexusFile = false;             // a NEXUS tree file, else raw descriptions
  bool exportNames = true;            // the taxa carry the names the runner's files gave them
  bool rooted = false, unrooted = false;
  int plotStyle = kPlotPhylogram;
  const Set *taxaHanded = nullptr;    // the taxa the program was given; null: all active taxa
};

// Reads the trees into memory, replacing those there, and draws the first; or, for
// replicates, shows and keeps their majority-rule consensus. The whole file is checked
// before the trees in memory are touched, so a result that cannot be read leaves them as
// they were. 0, 1 after a reported error, 2 when interrupted.
int readProgramTrees(const ProgramTreesRequest &request);

// The last number that follows marker in text (as the program wrote it), or "" when none.
std::string findLastNumberAfter(const std::string &text, const char *marker);
// Prints the log-likelihood that the program reported for its tree, when it did.
void printProgramLogLikelihood(const char *programName, const std::string &value);
// The text of a file (empty when it cannot be read).
std::string readWholeFile(const std::string &path);
