// Handlers of the likelihood commands, as the command table names them. Each takes no
// arguments, reads the rest of its command from the current input and returns a command
// result code (0 done, 1 error, 2 aborted by the user, -1 canceled).
#pragma once

int autoModelCommand();
int autoPartitionCommand();
int clockCheckerCommand();
int decompTreeCommand();
int gammaPlotCommand();
int lscoresCommand();
int lsetCommand();
int patternFreqCommand();
int showModelsCommand();
int showMPartitionCommand();
int stateFreqCommand();
int surfCheckCommand();
