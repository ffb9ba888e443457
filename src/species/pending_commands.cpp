// The species-tree and simulation commands whose bodies are not built yet: each is found in the command
// table and shows its help, but running it is an error that says so. Replace a line here
// with the real handler when it is written.
#include "species/species_commands.h"

#include "lang/pending_features.h"

int mrcaLabelsCommand() { return commandNotAvailable(); }
int siteModelsCommand() { return commandNotAvailable(); }
int beginSimCommand() { return commandNotAvailable(); }
int endSimCommand() { return commandNotAvailable(); }
int trueTreeCommand() { return commandNotAvailable(); }
int localModelCommand() { return commandNotAvailable(); }
int localRateCommand() { return commandNotAvailable(); }
int localPopsizeCommand() { return commandNotAvailable(); }
int migProbCommand() { return commandNotAvailable(); }
int migRateCommand() { return commandNotAvailable(); }
int simDataCommand() { return commandNotAvailable(); }
int tallyCommand() { return commandNotAvailable(); }
int yuleCommand() { return commandNotAvailable(); }
int yangRannalaCommand() { return commandNotAvailable(); }
int setTimerCommand() { return commandNotAvailable(); }
int simTitleCommand() { return commandNotAvailable(); }
