// The species-tree commands whose bodies are not built yet: each is found in the command
// table and shows its help, but running it is an error that says so. Replace a line here
// with the real handler when it is written.
#include "species/species_commands.h"

#include "lang/pending_features.h"

int qAgeCommand() { return commandNotAvailable(); }
int qRootCommand() { return commandNotAvailable(); }
