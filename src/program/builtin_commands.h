// The program's own command handlers (help, set, defaults, the resets, leave, fstatus,
// edit, time, log, quit, the shell and version commands). Each returns a command result
// code.
#pragma once

int helpCommand();
int manualCommand();
int setCommand();
int defaultsCommand();
int resetCommand();
int factoryCommand();
int leaveCommand();
int fstatusCommand();
int editCommand();
int timeCommand();
int logCommand();
int quitCommand();

int quitProgram(bool parseOptions);
bool confirmQuit(bool parseOptions);
bool confirmUnsavedTrees(bool warn, const char *question);

// Shell and version commands (not built yet: pending_commands.cpp).
int shellEscapeCommand();
int cdCommand();
int checkVersionCommand();
int pwdCommand();
int pythonCommand();
int rmCommand();

// Runs a shell command line for the shell escape (not built yet: pending_services.cpp).
int runShellEscape(const char *command);

struct OptionDescriptor;
// The log command's file option.
int logFileOptionHandler(int operation, OptionDescriptor *option, void *place);
