// The interpreter's own commands: help and manual, set and pset, defaults, the resets,
// leave, fstatus, edit, time, log and quit, and the thin handlers that pass a command
// on to the component that carries it out.
#include "program/builtin_commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/input_stream.h"
#include "core/log_file.h"
#include "core/messages.h"
#include "core/print_hooks.h"
#include "core/timers.h"
#include "core/run_state.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/services.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "core/outside_process.h"
#include "program/program.h"
#include "program/shell_commands.h"
#include "trees/services.h"
#include "data/data_helpers.h"
#include "species/services.h"

namespace {


// Tree sources that are not results of an analysis (user-defined, read from a file,
// random, all possible).
bool isAnalysisTreeSource(int source) {
  return source != 0 && source != 6 && source != 7 && source != 8;
}

void resetAllOptions() { resetOptionSet(0, false); }

} // namespace

int helpCommand() {
  char token[16];
  if (readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0) return 0;
  const CommandTable &table = getCommandTable();
  if (std::strcmp(token, ";") == 0) {
    printCommandList(table, false, false);
    return 0;
  }
  if (strcasecmp(token, "commands") == 0 || strcasecmp(token, "cmds") == 0) {
    printCommandList(table, true, false);
    return expectSemicolon();
  }
  const CommandRecord *row = lookupCommand(table, token, true);
  if (row == nullptr) return 0;
  printCommandHelp(row, row->optionSet, nullptr, (row->flags & kCommandFullHelp) != 0, false);
  skipPastToken(";", nullptr, nullptr);
  return 0;
}

int manualCommand() {
  printCommandList(getCommandTable(), true, true);
  return 0;
}

int setCommand() { return parseOptionsToSemicolon(kSetOptions); }

int defaultsCommand() {
  char token[16];
  if (readNextToken(token, sizeof token) < 0) return 1;
  if (std::strcmp(token, ";") == 0)
    return printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully "
                                 "(e.g., verify that the number of items supplied for a list is "
                                 "correct).");
  const CommandRecord *row = lookupCommand(getCommandTable(), token, true);
  if (row == nullptr)
    return printHooks.error(151, "Unrecognized command name: \"%s\"\tYou can use \"help "
                                 "commands;\" to obtain a list of valid commands.",
                            token);
  if (row->optionSet < 0)
    return printHooks.error(150, "The command '%s' does not accept options.\n", row->name);
  std::string explanation =
      std::string("You can use \"") + row->name + " ?\" to get a list of valid keywords.\n";
  addErrorTextOverride(143, explanation.c_str());
  int result = parseOptionsToSemicolon(row->optionSet);
  removeErrorTextOverride(143);
  return result;
}

int resetCommand() {
  char token[16];
  if (readNextToken(token, sizeof token) < 0) return 1;
  bool factory = false;
  if (std::strcmp(token, ";") != 0) {
    int choice = matchValueName("startup\0factory\0", token);
    if (choice < 0)
      return printHooks.error(921, "The only valid options for the '%s' command are 'startup' "
                                   "and 'factory'.\tCheck for a missing semicolon or a spelling "
                                   "mistake.",
                              "reset");
    if (expectSemicolon() != 0) return 1;
    factory = choice == 1;
  }
  resetAllOptions();
  if (factory) printHooks.print("\nAll options have been set to factory defaults.\n");
  return 0;
}

int factoryCommand() {
  if (expectSemicolon() != 0) return 1;
  resetAllOptions();
  printHooks.print("\nAll options have been set to factory defaults.\n");
  return 0;
}

int leaveCommand() {
  if (isReadingFile()) {
    printHooks.print("\nProcessing of file \"%s\" terminated by '%s' command.\n",
                     fileDisplayName(getCurrentInputFile(), OptionFileNameSize).c_str(),
                     getCommandNameForHandler(leaveCommand));
    setInputHasSource(0);  // the command loop ends a file that is no longer being read
  }
  endOpenSimulationBlock();
  return 0;
}

int fstatusCommand() {
  if (expectSemicolon() != 0) return 1;
  bool hasData = getActiveDataSetBlocks() != 0;
  printHooks.print("\nCurrent file status:\n\n");
  printHooks.print(" Active data file: %s\n", hasData ? getActiveDataFileName() : "(none)");
  const char *logName = getLogFileName();
  printHooks.print("         Log file: %s\n",
                   isLogging() && logName != nullptr && logName[0] != '\0' ? logName : "(none)");
  if (hasData)
    printHooks.print("Default tree file: %s\n", getDefaultTreeFileName());
  else
    printHooks.print("Default tree file: (none)\n");
  return 0;
}

int editCommand() {
  const char *name = getCommandNameForHandler(editCommand);
  if (isReadingFile())
    return printHooks.error(209, "The '%s' command may only be issued from the command-line.",
                            name);
  const char *editor = std::getenv("EDITOR");
  if (editor == nullptr) editor = "vi";
  if (editor[0] == '\0') return printHooks.error(162, "No default editor has been assigned.");
  std::string file(OptionFileNameSize, '\0');
  if (readFileNameToken(file.data(), file.size()) != 0) return 1;
  // The editor setting may hold arguments; the file name is one quoted word.
  std::string command = std::string(editor) + " " + quoteShellWord(file.c_str());
  return runShellEscape(command.c_str());
}

int timeCommand() {
  if (expectSemicolon() != 0) return 1;
  printHooks.print("\nCurrent date and time:  %s\n", currentTimeText().c_str());
  return 0;
}

// The log parses its options through the option parser.
static int parseLogOptions(int optionSet) { return parseCommandOptions(optionSet, nullptr, nullptr); }

int logCommand() {
  setLogOptionParser(parseLogOptions);
  return runLogCommand(kLogOptions);
}

// The log command's `file`: the name of the log to open (underscores kept); it shows the
// name, the previous name, or "(none)". The whole name is kept, so that a name too long for
// the system is refused when the log is opened instead of being cut to another name.
int logFileOptionHandler(int operation, OptionDescriptor *option, void *place) {
  char *name = getLogFileName();
  if (operation == OptionParse) {
    char token[OptionFileNameSize];
    if (readFileNameValue(option->name, token, sizeof token, nullptr) != 0) return 1;
    std::snprintf(name, OptionFileNameSize, "%s", token);
    return 0;
  }
  if (operation == OptionValueText) {
    const char *previous = getPreviousLogFileName();
    const char *text = name[0] != '\0' ? name
                       : (previous != nullptr && previous[0] != '\0') ? previous
                                                                     : "(none)";
    *static_cast<std::string *>(place) = text;
  }
  // The name is kept with the list's own copy, so that a refused command puts it back.
  if (operation == OptionSave) option->savedText = name;
  if (operation == OptionRestore)
    std::snprintf(name, OptionFileNameSize, "%s", option->savedText.c_str());
  return 0;
}

bool confirmUnsavedTrees(bool warn, const char *question) {
  if (getTreeCount(nullptr) == 0 || areTreesSaved() || !warn) return true;
  if (!isAnalysisTreeSource(getTreeSource())) return true;
  return askYesNo(1, "%s", question) != 0;
}

bool confirmQuit() {
  if (isatty(STDIN_FILENO))
    return confirmUnsavedTrees(interpOptions.warnTSave != 0,
                               "Warning: there are unsaved trees.  Do you want to quit anyway?");
  return true;
}

int quitProgram(bool parseOptions) {
  if (parseOptions) {
    // A refused option fails the command (the parser has reported it); help keeps the program
    // running as a declined quit does.
    const int end = parseCommandOptions(kQuitOptions, ";", nullptr);
    if (end == -1) return 0;
    if (end != ';') return 1;
  }
  if (confirmQuit()) exitProgram(0);
  return 0;
}

int quitCommand() { return quitProgram(true); }
