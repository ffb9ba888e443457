// Eigen decompositions Q = R diag(lambda) R^-1 of substitution rate matrices, from which
// transition probabilities P(t) = R diag(exp(lambda t)) R^-1 are formed for any branch
// length by inner products rather than a matrix exponential.
#pragma once

#include <cstdint>

struct EigenSystem {
  double *eigenvalues;        // ascending, as dsyevd returns them
  double **vectors;           // R: column k is the right eigenvector of eigenvalue k
  double **separateInverse;   // storage of R^-1 when it is not the vectors matrix
  double **inverseT;          // R^-1 transposed: row k holds column k of R^-1
  // R^-1 itself by rows, row m at m x inverseStride: the entries of consecutive columns k of one
  // m adjacent, as the eigen sums read them four columns at a time. inverseStride is n rounded
  // up to four, the columns past n zero; 32-byte aligned.
  double *inverseRows;
  uint32_t inverseStride;
  double *sqrtFreq;           // sqrt(pi_i) of the last decomposition (reversible only)
  double *invSqrtFreq;        // 1/sqrt(pi_i), in the same block
  double *work;               // LAPACK work space; default scratch of the P(t) operations
  int *iwork;
  double *scratch1;
  double *scratch2;
  uint32_t n;
  uint32_t lwork;
  uint32_t liwork;
  uint32_t inverseWork;
  uint8_t symmetric;
  uint8_t scaled;
  uint8_t useSymmetricSolver;
};

// Smallest stationary frequency used in the reversible scaling; a state of frequency 0
// would otherwise make 1/sqrt(0).
inline constexpr double kMinStationaryFrequency = 1e-10;

EigenSystem *newEigenSystem(uint32_t n, bool symmetric, bool reversible);
int freeEigenSystem(EigenSystem *es);
// Decomposes Q (in place, or in copyTarget when given). 0, or 1 after printing
// "\nUnexpected matrix diagonalization failure.\n".
int diagonalizeMatrix(double **q, double **copyTarget, const double *pi, EigenSystem *es);

using EigenFunction = double (*)(double);
// P(t) into p (n x n); f defaults to expClamped, scratch (n doubles) to the record's work.
void transitionMatrix(const EigenSystem *es, EigenFunction f, double *scratch, double **p,
                      double t);
// Row i of P(t) into row (n doubles).
void transitionRow(const EigenSystem *es, uint32_t i, EigenFunction f, double *scratch,
                   double *row, double t);
