// Entry points of the distance subsystem that the program calls. A thin stand-in until the
// distance methods are built: the only matrix kept is the user's, which the data-set code
// reads from a DISTANCES block.
#pragma once

#include "data/distance_matrix.h"

// Frees the scoring state and the computed matrices and, when asked, the user's matrix.
void freeDistanceMatrices(bool includeUserMatrix);

// Marks the cached pairwise distance matrix out of date.
void invalidateDistanceMatrix();

// Whether a distance code measures character differences (total or mean).
bool isCharacterDifferenceDistance(int code);

// Registers the tree list dscores remembers between commands.
void registerDscoresTreeList();

// Registers the distance listeners to the data-set code's events and the tree list dscores
// remembers. Once only: later calls do nothing.
void registerDistanceListeners();
