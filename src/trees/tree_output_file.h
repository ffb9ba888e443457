// The program's one tree output file, which every tree-writing command opens, writes through
// its output-file writer and closes. A file written whole goes to a temporary name in the
// same folder and takes its real name only when everything was written.
#pragma once

#include <string>

#include "lang/option_registry.h"

// One run of a command that writes the tree file (saveTrees, matrixRep), made before its
// per-call resets. parseOptions() reads the options: the file-name option (*fileName, a path
// buffer made here when null) starts as the remembered tree-file name, named after the data
// file when none was chosen (getDefaultTreeFileName), and becomes it; 0 to go on, 1 after an error (an empty name is
// error 129), -1 after a request for help. At the end of the scope a run that was refused or
// failed puts back the command's options and the remembered name as they were; keep() (the
// file was written) keeps them; keepGiven() (nothing to write, said in a note) keeps the
// options given but not the default name, which only a run that writes fills in.
class TreeFileCommandRun {
 public:
  TreeFileCommandRun(int optionSet, char **fileName);
  ~TreeFileCommandRun();
  TreeFileCommandRun(const TreeFileCommandRun &) = delete;
  TreeFileCommandRun &operator=(const TreeFileCommandRun &) = delete;
  int parseOptions();
  void keep();
  void keepGiven();
  // Every tree is hidden by the filter: a note, the options given kept (keepGiven), and 0; with
  // preset arguments error 705 (1). The option parse has read the ';': nothing more is skipped.
  int ignoreAllHidden(const char *command);

 private:
  int optionSet_;
  char **fileName_;
  bool bufferMade_;
  std::string rememberedBefore_, optionBefore_;
  OptionSettingsSnapshot options_;
  bool nameGiven_ = false;
  bool settled_ = false;
};
// The file-name options of contree and agree: "treeFile=name" names the file, and the bare
// keyword asks for the command's default name ("consensus.tre", "agreement.tre").
struct OptionDescriptor;
int consensusTreeFileOptionHandler(int operation, OptionDescriptor *option, void *place);
int agreementTreeFileOptionHandler(int operation, OptionDescriptor *option, void *place);
// Opens the tree file: path, or the remembered tree-file name when null; appends when asked,
// else asks before replacing an existing file unless the command's replace option is on.
// 0 opened, 1 error, 2 cancelled by the user.
int openTreeFile(const char *path, bool append);
// Makes the open tree file's writer the current one; 0, or 1 on failure.
int useTreeFileWriter();
// The open file's printable name (its real name), or "?" when none is open.
const char *getOpenTreeFileDisplayName();
// Flushes and frees the writer and closes the file, which takes its real name when nothing
// failed; 0 when no file was open or all went well, else non-zero (the error reported).
int closeTreeFileWriter();
// Closes without keeping anything: a file being written whole is removed, an appended one is
// cut back to what it held before. Used on failures and at exit.
int closeTreeFile();
