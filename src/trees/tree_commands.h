// Handlers of the tree commands, as the command table names them. Each takes no
// arguments, reads the rest of its command from the current input and returns a command
// result code (0 done, 1 error, 2 aborted by the user, -1 canceled).
#pragma once

int agreeCommand();
int clearTreesCommand();
int condenseCommand();
int contreeCommand();
int derootTreesCommand();
int filterCommand();
int generateTreesCommand();
int getTreesCommand();
int matrixRepCommand();
int revFilterCommand();
int rootTreesCommand();
int saveTreesCommand();
int showTreesCommand();
int sortTreesCommand();
int sumTreesCommand();
int treeDistCommand();
int treeInfoCommand();
int treeWtsCommand();
int userTreeCommand();
