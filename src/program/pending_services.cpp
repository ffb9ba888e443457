// Services and option hooks of the program that other code calls before their
// bodies are written: each does meanwhile what the rest of the program may rely on (hooks
// accept every value, handlers read and drop theirs, commands fail and say so).
#include "program/builtin_commands.h"

#include "lang/pending_features.h"

int runShellEscape(const char *) { return commandNotAvailable(); }
