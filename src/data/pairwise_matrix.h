// The printer of taxon-by-taxon tables (distances, patristic distances, homoplasy): column
// blocks that fit the output width, each row led by the taxon's number and label.
#pragma once

#include <cstdint>

struct DataSet;

enum PairwiseLayout : int { kLowerTriangle = 0, kUpperTriangle = 1, kBothTriangles = 2 };

struct PairwiseMatrixLayout {
  int layout = kLowerTriangle;
  const char *title = "";
  const char *belowLabel = nullptr;  // both triangles: what each holds
  const char *aboveLabel = nullptr;
  int columnWidth = 8;
  int decimals = 0;       // values above the diagonal
  int belowDecimals = 0;  // values below it
};

// Prints the n x n row-major table square (row i, column j at i * n + j) of the active taxa
// taxa[0..n-1]. The upper triangle is printed turned down, as [column][row]. Negative zero
// prints "0*" (an undefined value set to 0) and is explained below the table. 0, or 2 when
// interrupted.
int printPairwiseMatrix(const DataSet *dataSet, const double *square, uint32_t n, const uint32_t *taxa,
                        const PairwiseMatrixLayout &how);
