// Patristic distances of a reconstructed tree against the character distances of its
// terminals: the path lengths between taxa over the binary and ordered characters, the
// adjusted character distances, and the f value and f-ratio that compare them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct DataSet;
struct Tree;
struct TreeReconstruction;

struct PatristicDistances {
  uint32_t taxonCount = 0;
  // Row-major taxonCount x taxonCount: below the diagonal (i > j) the adjusted character
  // distance d_ij, above it (i < j) the patristic distance p_ij.
  std::vector<double> matrix;
  double fValue = 0;
  double fRatio = -1;     // -1 when the character distances sum to 0
  double largest = 0;     // the largest patristic distance
  double characterDistance(uint32_t i, uint32_t j) const { return matrix[size_t(std::max(i, j)) * taxonCount + std::min(i, j)]; }
  double patristicDistance(uint32_t i, uint32_t j) const { return matrix[size_t(std::min(i, j)) * taxonCount + std::max(i, j)]; }
};

// Fills the distances from the tree's reconstruction (as reconstructTreeStates leaves it on
// the same tree, from the data set's cells). Returns true when the f-ratio is defined.
bool computePatristicDistances(const DataSet *dataSet, Tree *tree, const TreeReconstruction &reconstruction,
                               PatristicDistances &out);
// Replaces every patristic distance above the diagonal by its excess over the character
// distance: the homoplasy between the two taxa.
void makeHomoplasyMatrix(PatristicDistances &distances);

// The tables of tree descriptions, the taxa being the active ones in order: the adjusted
// character distances below and the patristic distances above the diagonal; and (after
// makeHomoplasyMatrix) the pairwise homoplasy. 0, or 2 when interrupted.
int printPatristicMatrix(const DataSet *dataSet, const PatristicDistances &distances);
int printHomoplasyMatrix(const DataSet *dataSet, const PatristicDistances &distances);
