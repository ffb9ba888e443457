// Handlers of the species-tree and simulation commands, as the command table names them. Each takes no
// arguments, reads the rest of its command from the current input and returns a command
// result code (0 done, 1 error, 2 aborted by the user, -1 canceled).
#pragma once

int mrcaLabelsCommand();
int vASTRALCommand();
int puzzleCommand();
int qAgeCommand();
int qRootCommand();
int qScoresCommand();
int qSearchCommand();
int svdQuartetsCommand();
int speciesTreeCommand();
int siteModelsCommand();
int beginSimCommand();
int endSimCommand();
int trueTreeCommand();
int localModelCommand();
int localRateCommand();
int localPopsizeCommand();
int migProbCommand();
int migRateCommand();
int simDataCommand();
int tallyCommand();
int yuleCommand();
int yangRannalaCommand();
int setTimerCommand();
int simTitleCommand();
