// Transition probabilities P(t) of every model kind (closed forms and eigen sums, double and
// single precision) with their derivatives, the per-branch matrix sets of the kernels, and the
// clock parameterisation of node heights.
#pragma once

#include <cstdint>

struct BranchMatrixSet {
  double **p;
  double **d1;
  double **d2;
  float **pSingle;
  float **d1Single;
  float **d2Single;
  uint32_t rows;
  uint32_t cols;
};
