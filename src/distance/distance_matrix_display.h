// Showing a distance matrix: its title, the width and decimals of its columns, the printed
// form of one value, and the table of the active taxa with its undefined values marked.
#pragma once

#include <cstddef>
#include <string>

struct DataSet;
struct DistanceMatrix;

// The decimals a matrix is shown with (the user's own, those of the character weights for
// character differences, else defaultDecimals) into *decimals; returns the column width.
int distanceColumnWidth(const DistanceMatrix &matrix, const DataSet *dataSet, int defaultDecimals, int *decimals);
// "%.5g" for values above 100 when decimals are shown, else "%.*f".
std::string formatDistanceValue(int decimals, double value);
// "Jukes-Cantor distance matrix", "Jukes-Cantor (20-state) distance matrix" (k-state data),
// "Ti/tv ratios for F84 distance".
std::string distanceMatrixTitle(const DistanceMatrix &matrix, const DataSet *dataSet);
// A value that stands for an undefined distance: a pair without a shared site (negative zero),
// or a saturated one (the value they were all given).
bool isUndefinedDistance(const DistanceMatrix &matrix, double value);
// The most decimals of the included characters' weights.
int characterWeightDecimals(const DataSet *dataSet);

// Prints the matrix of the active taxa with its title and settings: 0, or 2 when interrupted.
int printDistanceMatrix(const DistanceMatrix &matrix, DataSet *dataSet);
