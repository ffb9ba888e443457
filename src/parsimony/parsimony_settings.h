// The parsimony settings of pset: what a changed value sets off, the check that runs before
// every parsimony analysis, and the settings block of analysis headers.
#pragma once

#include "core/print_hooks.h"

struct DataSet;

// 0, or 1 after the first failing check was reported.
int checkParsimonySettings(DataSet *dataSet);
// 0, or 1 after error 701 when the trees are unrooted and some character is directed (its
// length depends on a root the trees do not have).
int refuseDirectedCharactersOnUnrootedTrees(DataSet *dataSet, bool treesRooted);
// The settings block of analyses under the given criterion, through print.
void printParsimonySettings(DataSet *dataSet, int criterion, bool withAncStates, PrintFunction print);
