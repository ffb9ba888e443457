// Services of other components that the option code calls and that are still being
// written elsewhere. Each has a weak stand-in (pending_services.cpp) so the option code
// builds and runs now. Delete a stand-in when its owner defines the function: a weak
// definition already linked from a static library keeps the linker from fetching the
// owner's member for that symbol, so both must not coexist.
#pragma once

#include <cstdint>

struct OptionList;

// Analysis state that some option hooks invalidate.
void raiseDataChangedLevel(int level);
void clearLikelihoodEstimatesValid();
// Whether a distance code measures character differences for the active data set.
bool isCharacterDifferenceDistance(int code);

// Bodies of commands and services of the command loop, shell and data set.
const char *getDefaultTreeFileName();
int runShellEscape(const char *command);
void endOpenSimulationBlock();
int taxonStatusCommand(int add, int outgroup);
int showDataMatrix(int mode, bool fromCommand);
int listUserTypes();
int listAncestralStates();
int distanceTreeCommand(int method);
int runReconstructionCommand(int kind, const char *commandName);
