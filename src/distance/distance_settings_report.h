// The report of the distance settings that distance commands and searches under the distance
// criterion print: the objective, the handling of negative branch lengths, the measure and
// its corrections, and the status of the characters.
#pragma once

#include "core/print_hooks.h"

struct DataSet;

// The objective of the current settings in words ("unweighted least squares (power=0)", ...).
char *describeDistanceObjectiveSetting(char *buffer, int size);

// Prints the parts asked for through print (null: the console), then the corrections of the
// measure that apply to the data and, unless the matrix is the user's, the character status.
void printDistanceSettings(bool withObjective, bool withNegativeBranchLengths, bool withMeasure,
                           DataSet *dataSet, PrintFunction print);
