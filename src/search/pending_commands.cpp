// The search and analysis commands whose bodies are not built yet: each is found in the command
// table and shows its help, but running it is an error that says so. Replace a line here
// with the real handler when it is written.
#include "search/search_commands.h"

#include "lang/pending_features.h"

int runAstralCommand() { return commandNotAvailable(); }
int runBppCommand() { return commandNotAvailable(); }
int runFastTreeCommand() { return commandNotAvailable(); }
int runGarliCommand() { return commandNotAvailable(); }
int runRAxMLCommand() { return commandNotAvailable(); }
