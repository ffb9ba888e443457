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
bool confirmQuit();
bool confirmUnsavedTrees(bool warn, const char *question);

// Commands that reach outside the program (shell_commands.cpp, version_check.cpp,
// python_bridge.cpp).
int shellEscapeCommand();
int cdCommand();
int checkVersionCommand();
int pwdCommand();
int pythonCommand();
int rmCommand();
// The colour commands of the graphical version, ignored here (shell_commands.cpp).
int subtreeColorCommand();
int taxColorCommand();
int tipColorCommand();

struct OptionDescriptor;
// The log command's file option.
int logFileOptionHandler(int operation, OptionDescriptor *option, void *place);
