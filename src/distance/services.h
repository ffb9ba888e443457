// Entry points of the distance subsystem that the interpreter calls. A thin stand-in until
// the distance methods are built: no distance matrices exist.
#pragma once

void freeDistanceMatrices(bool includeUserMatrix);

struct DataSet;
// True when the data set holds characters and the distance setting counts character
// differences (total or mean), so that a type change outdates the distance matrix.
bool isCharacterDifferenceDistance(const DataSet *dataSet);
void invalidateDistanceMatrix();
