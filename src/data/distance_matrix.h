// The distance matrix of a DISTANCES block: the user's matrix, which the block reader fills
// and the distance methods use.
#pragma once

#include <cstdint>
#include <vector>

// A matrix of pairwise distances between taxa: the lower triangle with its diagonal, the
// distance of taxa i and j at row max(i, j), column min(i, j).
struct DistanceMatrix {
  uint32_t taxonCount = 0;
  std::vector<double> values;   // row i starts at i (i + 1) / 2
  std::vector<double> weights;  // the same layout; empty until DistanceWts
  bool computed = false;        // computed from characters rather than read
  double largest = 0.0;         // after undefined distances are resolved, the value they took
  int decimals = 0;             // the most decimals written in the input
  // What a calculation met: the measure (a distance code; 0 for the user's), the pairs without
  // a shared site (stored as negative zero) and the saturated ones (stored as largest), and
  // whether the values are transition/transversion ratios rather than distances.
  int32_t kind = 0;
  uint32_t noSharedCount = 0;
  uint32_t undefinedCount = 0;
  uint32_t firstNoShared[2] = {0, 0};  // the first pair without a shared site (row, column)
  bool ratios = false;

  double &at(uint32_t i, uint32_t j) {
    return i >= j ? values[i * (i + 1) / 2 + j] : values[j * (j + 1) / 2 + i];
  }
  double at(uint32_t i, uint32_t j) const {
    return i >= j ? values[i * (i + 1) / 2 + j] : values[j * (j + 1) / 2 + i];
  }
  double &weightAt(uint32_t i, uint32_t j) {
    return i >= j ? weights[i * (i + 1) / 2 + j] : weights[j * (j + 1) / 2 + i];
  }
  bool hasWeights() const { return !weights.empty(); }
};

// The user distance matrix for ntax taxa: the existing one when its size fits, else a new
// one (zeroed); null when memory runs out.
DistanceMatrix *ensureDistanceMatrix(DistanceMatrix **userMatrix, uint32_t ntax);
DistanceMatrix *freeDistanceMatrix(DistanceMatrix *matrix);  // returns null
// The matrix read from the last DISTANCES block; null when none.
DistanceMatrix *&userDistanceMatrix();
