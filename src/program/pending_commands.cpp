// The program commands whose bodies are not built yet: each is found in the command
// table and shows its help, but running it is an error that says so. Replace a line here
// with the real handler when it is written.
#include "program/builtin_commands.h"

#include "lang/pending_features.h"

int shellEscapeCommand() { return commandNotAvailable(); }
int cdCommand() { return commandNotAvailable(); }
int checkVersionCommand() { return commandNotAvailable(); }
int pwdCommand() { return commandNotAvailable(); }
int pythonCommand() { return commandNotAvailable(); }
int rmCommand() { return commandNotAvailable(); }
