// The interpreter's own command handlers (help, set, defaults, the resets, leave,
// fstatus, edit, time, log, quit) and the thin handlers that hand a command to the
// body another component defines. Each returns a command result code.
#pragma once

int helpCommand();
int manualCommand();
int setCommand();
int psetCommand();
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

// Thin handlers.
int weightsCommand();
int ctypeCommand();
int includeCommand();
int excludeCommand();
int deleteCommand();
int undeleteCommand();
int outgroupCommand();
int ingroupCommand();
int showMatrixCommand();
int showUserTypesCommand();
int showAncCommand();
int upgmaCommand();
int reconstructCommand();
int mprSetsCommand();
