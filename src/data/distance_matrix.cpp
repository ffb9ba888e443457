// The user's distance matrix: made to the size of the taxa, freed, and held for the
// distance methods.
#include "data/distance_matrix.h"

#include <algorithm>
#include <new>

// Hands out one static pointer by reference, so a caller can replace the user's matrix as well as
// read it. Creation works on whichever pointer the caller passes, which lets a new matrix be
// prepared beside the one in force. Both the reuse and the creation path end in the same reset of
// the summary fields.
DistanceMatrix *&userDistanceMatrix() {
  static DistanceMatrix *matrix = nullptr;
  return matrix;
}

DistanceMatrix *ensureDistanceMatrix(DistanceMatrix **userMatrix, uint32_t ntax) {
  DistanceMatrix *matrix = *userMatrix;
  if (matrix != nullptr && matrix->taxonCount == ntax) {
    std::fill(matrix->values.begin(), matrix->values.end(), 0.0);
    matrix->weights.clear();
  } else {
    // The old matrix goes first, so both failure paths below must null the caller's pointer, or it
    // would dangle.
    freeDistanceMatrix(matrix);
    matrix = new (std::nothrow) DistanceMatrix;
    if (matrix == nullptr) return *userMatrix = nullptr;
    matrix->taxonCount = ntax;
    try {
      // Lower triangle with diagonal: 4 taxa take 4 * 5 / 2 = 10 values.
      matrix->values.assign(static_cast<size_t>(ntax) * (ntax + 1) / 2, 0.0);
    } catch (const std::bad_alloc &) {
      delete matrix;
      return *userMatrix = nullptr;
    }
  }
  matrix->computed = false;
  matrix->largest = 0.0;
  matrix->decimals = 0;
  matrix->kind = 0;
  matrix->noSharedCount = matrix->undefinedCount = 0;
  matrix->firstNoShared[0] = matrix->firstNoShared[1] = 0;
  matrix->ratios = false;
  return *userMatrix = matrix;
}

DistanceMatrix *freeDistanceMatrix(DistanceMatrix *matrix) {
  delete matrix;
  return nullptr;
}

