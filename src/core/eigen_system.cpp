// Eigen decompositions of rate matrices by dsyevd (after the reversible scaling with
// the square roots of the stationary frequencies) and transition probabilities from them.
#include "core/eigen_system.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/lapack_wrappers.h"
#include "core/linear_algebra.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/row_matrix.h"
#include "core/special_functions.h"

namespace {

// Sum over l of a[l] e[l] b[l], four terms at a time.
double weightedInner(const double *a, const double *e, const double *b, uint32_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  uint32_t l = 0;
  // Four separate sums let the additions run side by side. With n = 6 this loop takes terms 0 to 3
  // and the next one adds terms 4 and 5 to s0. Changing the grouping can change the last digits of
  // the result.
  for (; l + 4 <= n; l += 4) {
    s0 += a[l] * e[l] * b[l];
    s1 += a[l + 1] * e[l + 1] * b[l + 1];
    s2 += a[l + 2] * e[l + 2] * b[l + 2];
    s3 += a[l + 3] * e[l + 3] * b[l + 3];
  }
  for (; l < n; l++) s0 += a[l] * e[l] * b[l];
  return (s0 + s1) + (s2 + s3);
}

// f(lambda_l t) of every eigenvalue, or f(lambda_l t) - 1 when the matrix is formed from the
// identity (`fromIdentity` says which).
double *exponentiateEigenvalues(const EigenSystem *es, EigenFunction f, double *scratch, double t,
                                bool &fromIdentity) {
  // Without a scratch the system's own work array is overwritten, although es is const. Threads
  // that share one system must therefore each pass their own scratch of at least n doubles.
  double *e = scratch ? scratch : es->work;
  // One decision, based on the largest eigenvalue magnitude, covers all eigenvalues, because the
  // whole matrix is built in one form. Since R R^-1 = I, P equals I + R diag(e - 1) R^-1, and for
  // small arguments this keeps digits that would be lost in sums of values close to 1.
  fromIdentity = formsFromIdentity(largestEigenvalueMagnitude(es) * t);
  if (fromIdentity) {
    for (uint32_t l = 0; l < es->n; l++) e[l] = exponentialMinusOne(f, es->eigenvalues[l] * t);
    return e;
  }
  if (!f) f = expClamped;
  for (uint32_t l = 0; l < es->n; l++) e[l] = f(es->eigenvalues[l] * t);
  return e;
}

// Element (j, k) of P from the sum over l of R[j][l] e_l R^-1[l][k].
inline double probability(double sum, bool fromIdentity, uint32_t j, uint32_t k) {
  // The 1 left out of the exponentials returns on the diagonal only: a sum of -0.001 gives 0.999
  // there. Off the diagonal a tiny negative sum from rounding, say -1e-18, becomes 0.
  return std::max(0.0, fromIdentity && j == k ? 1.0 + sum : sum);
}

// The stamps given so far, over all systems and threads.
std::atomic<uint64_t> eigenStampsGiven{0};
// The counter's old value plus one makes the first stamp 1. Relaxed order is enough because the
// stamps only have to differ; they do not publish other data.
uint64_t newEigenStamp() { return eigenStampsGiven.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

EigenSystem *newEigenSystem(uint32_t n, bool symmetric, bool reversible) {
  EigenSystem *es = allocateArrayOf<EigenSystem>(1);
  if (!es) return nullptr;
  es->stamp = newEigenStamp();
  es->n = n;
  // There are three configurations: symmetric matrices go to the symmetric solver as they are,
  // reversible ones after scaling, and the rest use neither. For a symmetric system the reversible
  // argument is ignored.
  if (symmetric) {
    es->symmetric = 1;
    es->scaled = 0;
    es->useSymmetricSolver = 1;
  } else {
    es->scaled = es->useSymmetricSolver = reversible ? 1 : 0;
  }
  es->eigenvalues = allocateArrayOf<double>(n);
  es->vectors = allocateMatrixOf<double>(n, n);
  if (!es->eigenvalues || !es->vectors) return freeEigenSystem(es), nullptr;
  if (symmetric) {
    // For a symmetric matrix the inverse of R is its transpose, so one matrix serves as both.
    // separateInverse is then left unset, and freeEigenSystem releases that field rather than
    // inverseT, so the shared matrix is freed once.
    es->inverseT = es->vectors;
  } else {
    es->separateInverse = allocateMatrixOf<double>(n, n);
    if (!es->separateInverse) return freeEigenSystem(es), nullptr;
    es->inverseT = es->separateInverse;
  }
  // The row length is rounded up to a multiple of 4, for example 5 to 8 and 20 to 20. Four doubles
  // take 32 bytes, so with the aligned start every row begins on a 32-byte boundary.
  es->inverseStride = (n + 3) & ~3u;
  es->inverseRows = static_cast<double *>(allocateArrayAligned(sizeof(double), n * es->inverseStride, 32));
  if (!es->inverseRows) return freeEigenSystem(es), nullptr;

  // Workspace queries (lwork -1): nothing but the sizes is read or written.
  double size = 0, dummy = 0;
  int isize = 0, idummy = 0, ilo = 0, ihi = 0;
  int ni = int(n), ld = std::max(1, ni);
  if (es->useSymmetricSolver) {
    callDsyevd('V', 'L', ni, &dummy, ld, &dummy, &size, -1, &isize, -1);
    // The query reports the length as a double. It is raised to at least n because
    // exponentiateEigenvalues also uses this array for n values.
    es->lwork = std::max<uint32_t>(n, uint32_t(size));
    es->liwork = uint32_t(std::max(isize, 0));
  } else {
    callDgeevx('B', 'V', 'N', 'N', ni, &dummy, ld, &dummy, &dummy, &dummy, ld, &dummy, 1, &ilo,
               &ihi, &dummy, &dummy, &dummy, &dummy, &size, -1, &idummy);
    es->lwork = std::max<uint32_t>(n, uint32_t(size));
    es->liwork = n;
    double inverseSize = 0;
    double *rows[1] = {&dummy};
    invertMatrix(rows, n, &idummy, &inverseSize, -1, rows);
    es->inverseWork = uint32_t(inverseSize);
  }
  uint32_t workSize = std::max(es->lwork, es->inverseWork);
  if (workSize) {
    es->work = allocateArrayOf<double>(workSize);
    if (!es->work) return freeEigenSystem(es), nullptr;
  }
  if (es->liwork) {
    es->iwork = allocateArrayOf<int>(es->liwork);
    if (!es->iwork) return freeEigenSystem(es), nullptr;
  }
  if (es->scaled) {
    es->sqrtFreq = allocateArrayOf<double>(2 * n);
    if (!es->sqrtFreq) return freeEigenSystem(es), nullptr;
    // Both halves share one allocation, so only sqrtFreq may be freed.
    es->invSqrtFreq = es->sqrtFreq + n;
  }
  es->scratch1 = allocateArrayOf<double>(n);
  es->scratch2 = allocateArrayOf<double>(n);
  if (!es->scratch1 || !es->scratch2) return freeEigenSystem(es), nullptr;
  return es;
}

int freeEigenSystem(EigenSystem *es) {
  if (!es) return 0;
  freeMemory(es->eigenvalues);
  freeMatrixOf(es->vectors);
  freeMatrixOf(es->separateInverse);
  freeMemory(es->inverseRows);
  freeMemory(es->sqrtFreq);
  freeMemory(es->work);
  freeMemory(es->iwork);
  freeMemory(es->scratch1);
  freeMemory(es->scratch2);
  freeMemory(es);
  return 0;
}

int diagonalizeMatrix(double **q, double **copyTarget, const double *pi, EigenSystem *es) {
  es->stamp = newEigenStamp();  // before any part of the contents changes, failed or not
  uint32_t n = es->n;
  // Without a copy target the scaling below overwrites the caller's q; with one, q is left intact
  // and the target receives the scaled matrix.
  if (copyTarget) {
    copyMatrixData(reinterpret_cast<void **>(q), reinterpret_cast<void **>(copyTarget), n, n,
                   sizeof(double));
    q = copyTarget;
  }
  if (!es->useSymmetricSolver) return 0;  // the general configuration is not decomposed

  if (es->scaled) {
    for (uint32_t i = 0; i < n; i++) {
      // The floor keeps the reciprocal finite when a frequency is zero.
      es->sqrtFreq[i] = std::sqrt(std::max(pi[i], kMinStationaryFrequency));
      es->invSqrtFreq[i] = 1.0 / es->sqrtFreq[i];
    }
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = i + 1; j < n; j++) {
        // Reversibility means pi_i q_ij = pi_j q_ji, which makes the scaled matrix symmetric with
        // the same eigenvalues. For pi_i = 0.25, pi_j = 0.0625, q_ij = 1 and q_ji = 4, both
        // directions give 2, so only the upper triangle is read and then mirrored. On the diagonal
        // the two factors cancel.
        double s = es->sqrtFreq[i] * es->invSqrtFreq[j] * q[i][j];
        q[i][j] = q[j][i] = s;
      }
  }

  double **v = es->vectors;
  // The solver replaces its input by the eigenvectors, so it works on a copy. It is handed v[0] as
  // a single n x n block, which requires the rows to lie contiguously.
  for (uint32_t i = 0; i < n; i++) std::memcpy(v[i], q[i], sizeof(double) * n);
  int info = callDsyevd('V', 'L', int(n), v[0], int(n), es->eigenvalues, es->work, int(es->lwork),
                        es->iwork, int(es->liwork));
  if (info != 0) {
    printHooks.print("\nUnexpected matrix diagonalization failure.\n");
    return 1;
  }
  // Read by rows, row k of v is now eigenvector k.
  if (es->scaled) {
    // With V the orthonormal eigenvectors, R is D^-1/2 V and its inverse is V^T D^1/2, D holding
    // the frequencies. This has to run before v is transposed and rescaled, since it reads
    // component i of eigenvector k as v[k][i].
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t k = 0; k < n; k++) es->inverseT[i][k] = es->sqrtFreq[i] * v[k][i];
    transposeSquareMatrix(v, n);
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t k = 0; k < n; k++) v[i][k] *= es->invSqrtFreq[i];
  } else {
    transposeSquareMatrix(v, n);  // inverseT is this same matrix: R^-1 = R^T
  }
  // This holds the inverse in its normal orientation with padded rows, while inverseT holds it
  // transposed. The padding beyond column n is not written here.
  for (uint32_t m = 0; m < n; m++)
    for (uint32_t k = 0; k < n; k++) es->inverseRows[size_t(m) * es->inverseStride + k] = es->inverseT[k][m];
  return 0;
}

void transitionMatrix(const EigenSystem *es, EigenFunction f, double *scratch, double **p,
                      double t) {
  uint32_t n = es->n;
  bool fromIdentity;
  // The exponentials depend on t but not on j or k, so they are computed once for all n x n sums.
  // Row j of R and column k of the inverse both lie contiguously, the latter thanks to inverseT.
  const double *e = exponentiateEigenvalues(es, f, scratch, t, fromIdentity);
  for (uint32_t j = 0; j < n; j++)
    for (uint32_t k = 0; k < n; k++)
      p[j][k] = probability(weightedInner(es->vectors[j], e, es->inverseT[k], n), fromIdentity, j, k);
}

void transitionRow(const EigenSystem *es, uint32_t i, EigenFunction f, double *scratch,
                   double *row, double t) {
  uint32_t n = es->n;
  bool fromIdentity;
  // The same steps as in transitionMatrix, limited to start state i: n sums instead of n x n, with
  // values equal to row i of the full matrix.
  const double *e = exponentiateEigenvalues(es, f, scratch, t, fromIdentity);
  for (uint32_t k = 0; k < n; k++)
    row[k] = probability(weightedInner(es->vectors[i], e, es->inverseT[k], n), fromIdentity, i, k);
}
