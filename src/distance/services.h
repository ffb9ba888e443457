// Entry points of the distance subsystem that the interpreter calls. A thin stand-in until
// the distance methods are built: no distance matrices exist.
#pragma once

void freeDistanceMatrices(bool includeUserMatrix);
