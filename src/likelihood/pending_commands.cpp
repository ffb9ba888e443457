// The likelihood commands whose bodies are not built yet: each is found in the command
// table and shows its help, but running it is an error that says so. Replace a line here
// with the real handler when it is written.
#include "likelihood/likelihood_commands.h"

#include "lang/pending_features.h"

int autoModelCommand() { return commandNotAvailable(); }
int autoPartitionCommand() { return commandNotAvailable(); }
int clockCheckerCommand() { return commandNotAvailable(); }
int gammaPlotCommand() { return commandNotAvailable(); }
int surfCheckCommand() { return commandNotAvailable(); }
