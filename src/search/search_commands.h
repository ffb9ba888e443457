// Handlers of the search and analysis commands, as the command table names them. Each takes no
// arguments, reads the rest of its command from the current input and returns a command
// result code (0 done, 1 error, 2 aborted by the user, -1 canceled).
#pragma once

int allTreesCommand();
int bandbCommand();
int bootstrapCommand();
int constraintsCommand();
int countSwapsCommand();
int homPartCommand();
int hsearchCommand();
int jackknifeCommand();
int njCommand();
int nsFilterCommand();
int orthoFilterCommand();
int loadConstrCommand();
int patFitTestCommand();
int runAstralCommand();
int runBppCommand();
int runFastTreeCommand();
int runGarliCommand();
int runRAxMLCommand();
int showConstrCommand();
int starDecompCommand();
int permuteCommand();
int randTreesCommand();
int upgmaCommand();
