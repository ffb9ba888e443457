// The Matrix and DistanceWts commands of DISTANCES blocks: a matrix of pairwise distances
// (and optionally of weights for the pairs) in lower, upper or both triangles, with or
// without the diagonal, with row labels left, right or none.
#pragma once

#include <cstddef>

struct DataSet;
struct DistanceMatrix;

// The Matrix handler: fills the user distance matrix and makes distance the criterion.
// 0 ok, else the error's result.
int readDistanceMatrix(DataSet *dataSet);
// The DistanceWts handler; 0 ok, 1 error.
int readDistanceWeights(DataSet *dataSet);
// Reads the rows into the distances or the weights of the matrix; 0 ok, 1 error. Rows are
// matched to taxa by their labels, in whatever order they come.
int readDistanceRows(DataSet *dataSet, DistanceMatrix *matrix, bool readingWeights);
// One value with the number punctuation; on the diagonal the token is not interpreted (0).
// The largest double marks an error, already reported. decimals gets the count of digits
// after the point.
// The longest text of a value that a matrix reads (a longer token is cut to it).
constexpr int kDistanceValueLength = 63;

// Error 341 for a token that is not a distance value; returns 1.
int reportInvalidDistanceValue(const char *text);
double readDistanceValue(const char *punctuation, bool isDiagonal, char *buffer, size_t bufferSize,
                         int *decimals);
