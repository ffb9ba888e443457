// Eigen decompositions Q = R diag(lambda) R^-1 of substitution rate matrices, from which
// transition probabilities P(t) = R diag(exp(lambda t)) R^-1 are formed for any branch
// length by inner products rather than a matrix exponential (on short branches as
// I + R diag(exp(lambda t) - 1) R^-1, below).
#pragma once

#include <cmath>
#include <cstdint>

#include "core/special_functions.h"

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
  // Names the contents: a number no system had before, given when the system is made and at
  // every decomposition (its only writers), so that what is made from it can be kept by it.
  uint64_t stamp;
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

// Transition probabilities of a branch whose largest exponent |lambda t| is below this bound are
// formed from the identity, P(t) = I + R diag(exp(lambda t) - 1) R^-1, and the closed forms of
// the likelihood models likewise in exp - 1. Summed as R diag(exp(lambda t)) R^-1, the entries off
// the diagonal, of the order of |lambda t|, are differences of terms of order 1 and keep only an
// absolute error of the rounding of 1: a relative error of some 1e-16 / |lambda t| (a few times
// more where the frequencies are uneven), which a pattern that needs a change on the branch
// carries into its log-likelihood. At the bound that is 1e-13 or so, below the digits a score
// shows even summed over many such patterns; above it the plain sums are kept as they are.
inline constexpr double kShortBranchExponent = 1e-3;
inline bool formsFromIdentity(double largestExponent) { return largestExponent < kShortBranchExponent; }
// f(x) - 1 for the exponential f of the sums (expClamped when null), f(x) - 1.0 for any other
// f. For expClamped, within the bound (where the short branches' exponents are) the series of
// exp(x) - 1 to x^6 / 720, whose next term (below 2e-22 |x|) is below the rounding, elsewhere
// expm1Clamped.
inline double exponentialMinusOne(EigenFunction f, double x) {
  if (f && f != expClamped) return f(x) - 1.0;
  if (!(std::fabs(x) <= kShortBranchExponent)) return expm1Clamped(x);
  return x * (1.0 + x * (1.0 / 2 + x * (1.0 / 6 + x * (1.0 / 24 + x * (1.0 / 120 + x * (1.0 / 720))))));
}
// The largest |lambda| of the decomposition (eigenvalues ascending: one of the two ends). The
// larger of the two as fmax takes it (a NaN gives way to the other), in line: fmax is a call
// to the library, and every transition matrix asks for this.
inline double largestEigenvalueMagnitude(const EigenSystem *es) {
  if (!es->n) return 0.0;
  const double a = std::fabs(es->eigenvalues[0]), b = std::fabs(es->eigenvalues[es->n - 1]);
  return b > a || a != a ? b : a;
}

// P(t) into p (n x n), from the identity when formsFromIdentity(largest |lambda| t); f defaults
// to expClamped, scratch (n doubles) to the record's work.
void transitionMatrix(const EigenSystem *es, EigenFunction f, double *scratch, double **p,
                      double t);
// Row i of P(t) into row (n doubles).
void transitionRow(const EigenSystem *es, uint32_t i, EigenFunction f, double *scratch,
                   double *row, double t);
