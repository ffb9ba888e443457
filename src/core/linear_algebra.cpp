// Small dense linear algebra on row-pointer matrices of doubles: products, transposes,
// norms, a Cholesky solver and LU-based determinant and inverse through LAPACK.
#include "core/linear_algebra.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/lapack_wrappers.h"
#include "core/memory.h"
#include "core/row_matrix.h"

// Works on matrices given as arrays of row pointers. The plain loops follow the pointers, while
// luDeterminant and invertMatrix hand the first row to LAPACK with leading dimension n, so there
// the rows must lie consecutively in one block. LAPACK then factors the transpose, which leaves
// the determinant unchanged and yields the inverse in row order. invertMatrix and determinant both
// factor through luDeterminant, which overwrites its input; determinant therefore works on a copy.
void setIdentityMatrix(double **a, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) a[i][j] = i == j ? 1.0 : 0.0;
}

void transposeSquareMatrix(double **a, uint32_t n) {
  for (uint32_t i = 1; i < n; i++)
    for (uint32_t j = 0; j < i; j++) {
      double t = a[i][j];
      a[i][j] = a[j][i];
      a[j][i] = t;
    }
}

// destination has cols rows of length rows and must not share storage with source, since entries
// are written before all are read.
void transposeMatrix(double *const *source, double **destination, uint32_t rows, uint32_t cols) {
  for (uint32_t i = 0; i < cols; i++)
    for (uint32_t j = 0; j < rows; j++) destination[i][j] = source[j][i];
}

// Sum of a[l] b[l], four terms at a time.
static double unrolledInner(const double *a, const double *b, uint32_t q) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  uint32_t l = 0;
  for (; l + 4 <= q; l += 4) {
    s0 += a[l] * b[l];
    s1 += a[l + 1] * b[l + 1];
    s2 += a[l + 2] * b[l + 2];
    s3 += a[l + 3] * b[l + 3];
  }
  // The remaining terms go to the first sum: with q = 6, terms 4 and 5. Changing the grouping
  // changes the rounding of the result.
  for (; l < q; l++) s0 += a[l] * b[l];
  return (s0 + s1) + (s2 + s3);
}

// a is p by q, b is q by s and r is p by s. r must not overlap a or b, whose entries are read
// again after r is partly written.
void multiplyMatrices(double *const *a, double *const *b, uint32_t p, uint32_t s, uint32_t q,
                      double **r) {
  for (uint32_t i = 0; i < p; i++)
    for (uint32_t k = 0; k < s; k++) {
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      uint32_t l = 0;
      for (; l + 4 <= q; l += 4) {
        s0 += a[i][l] * b[l][k];
        s1 += a[i][l + 1] * b[l + 1][k];
        s2 += a[i][l + 2] * b[l + 2][k];
        s3 += a[i][l + 3] * b[l + 3][k];
      }
      for (; l < q; l++) s0 += a[i][l] * b[l][k];
      r[i][k] = (s0 + s1) + (s2 + s3);
    }
}

// b is given as s rows of length q, so both operands are read along their rows.
void multiplyMatrixByTranspose(double *const *a, double *const *b, uint32_t p, uint32_t s,
                               uint32_t q, double **r) {
  for (uint32_t i = 0; i < p; i++)
    for (uint32_t k = 0; k < s; k++) r[i][k] = unrolledInner(a[i], b[k], q);
}

// Product of a with the diagonal matrix of v; r may be a itself, since each entry depends only on
// its own.
void scaleColumns(double *const *a, const double *v, uint32_t n, double **r) {
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t k = 0; k < n; k++) r[i][k] = a[i][k] * v[k];
}

double dotProduct(const double *a, const double *b, uint32_t n) {
  double s = 0;
  for (uint32_t i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}

double scaleVector(double *v, uint32_t n, double factor) {
  for (uint32_t i = 0; i < n; i++) v[i] *= factor;
  return factor;
}

void scaleMatrix(double **a, uint32_t rows, uint32_t cols, double factor) {
  for (uint32_t i = 0; i < rows; i++)
    for (uint32_t j = 0; j < cols; j++) a[i][j] *= factor;
}

double maxAbsValue(const double *v, uint32_t n) {
  double m = 0;
  // fmax returns the other operand when one is NaN, so NaN entries are passed over; an empty
  // vector gives 0.
  for (uint32_t i = 0; i < n; i++) m = std::fmax(m, std::fabs(v[i]));
  return m;
}

// The largest row sum of absolute values: rows (1, -2) and (-3, 1) give 3 and 4, hence 4.
double matrixInfinityNorm(double *const *a, uint32_t rows, uint32_t cols) {
  double m = 0;
  for (uint32_t i = 0; i < rows; i++) {
    double s = 0;
    for (uint32_t j = 0; j < cols; j++) s += std::fabs(a[i][j]);
    m = std::fmax(m, s);
  }
  return m;
}

double sumOfSquares(const double *v, uint32_t n) {
  double s = 0;
  for (uint32_t i = 0; i < n; i++) s += v[i] * v[i];
  return s;
}

double euclideanNorm(const double *v, uint32_t n) {
  if (n == 1) return std::fabs(v[0]);
  return std::sqrt(sumOfSquares(v, n));
}

// Dividing by the largest entry keeps the squares from overflowing: for (3e200, 4e200) the ratios
// are 0.75 and 1, the root is 1.25 and the norm 5e200.
double scaledEuclideanNorm(const double *v, uint32_t n) {
  if (n == 1) return std::fabs(v[0]);
  double b = maxAbsValue(v, n);
  if (b == 0) return 0;
  double s = 0;
  for (uint32_t i = 0; i < n; i++) {
    double r = v[i] / b;
    s += r * r;
  }
  return b * std::sqrt(s);
}

double vectorNorm(const double *v, uint32_t n) { return callDnrm2(int(n), v, 1); }

// Reads the diagonal and upper triangle of a, and writes the factor L below the diagonal with its
// own diagonal in diag, so the matrix itself survives above. Returns 1 at a pivot that is not
// positive, with x not yet written. For rows (4, 2), (2, 5) and b = (8, 12), diag is (2, 2), L's
// other entry 1, and x = (1, 2).
int choleskySolve(double **a, uint32_t n, double *diag, const double *b, double *x) {
  for (uint32_t j = 0; j < n; j++) {
    double s = a[j][j];
    for (uint32_t l = 0; l < j; l++) s -= a[j][l] * a[j][l];
    if (s <= 0) return 1;
    diag[j] = std::sqrt(s);
    for (uint32_t k = j + 1; k < n; k++) {
      double t = a[j][k];
      for (uint32_t l = 0; l < j; l++) t -= a[k][l] * a[j][l];
      a[k][j] = t / diag[j];
    }
  }
  // Forward substitution with L; x holds the intermediate vector.
  for (uint32_t k = 0; k < n; k++) {
    double t = b[k];
    for (uint32_t l = 0; l < k; l++) t -= a[k][l] * x[l];
    x[k] = t / diag[k];
  }
  // Back substitution with the transpose of L, hence a[m][k]. The test before the decrement lets
  // the unsigned index stop after 0.
  for (uint32_t k = n; k-- > 0;) {
    double t = x[k];
    for (uint32_t m = k + 1; m < n; m++) t -= a[m][k] * x[m];
    x[k] = t / diag[k];
  }
  return 0;
}

int luDeterminant(double **a, uint32_t n, int *ipiv, double *determinantOut) {
  int info = callDgetrf(int(n), int(n), a[0], int(n), ipiv);
  if (determinantOut) {
    if (info != 0) {
      *determinantOut = 0;
    } else {
      double det = 1;
      for (uint32_t i = 0; i < n; i++) {
        // Pivots count from 1, and each real row exchange flips the sign. Rows (0, 2), (3, 0) need
        // one exchange and have pivots 2 and 3, giving -6.
        if (ipiv[i] != int(i) + 1) det = -det;
        det *= a[i][i];
      }
      *determinantOut = det;
    }
  }
  return info != 0 ? 1 : 0;
}

int invertMatrix(double **a, uint32_t n, int *ipiv, double *work, int lwork, double **inverse) {
  // A query skips the copy and factoring, so it leaves the matrices alone and only work[0]
  // receives the size.
  if (lwork > 0) {
    if (inverse != a) std::memcpy(inverse[0], a[0], sizeof(double) * uint64_t(n) * n);
    if (luDeterminant(inverse, n, ipiv, nullptr)) return 1;
  }
  if (lwork <= 0) lwork = -1;  // a workspace query
  int info = callDgetri(int(n), inverse[0], int(n), ipiv, work, &lwork);
  return info != 0 ? 1 : 0;
}

double determinant(double *const *a, uint32_t n) {
  double **copy = allocateMatrixOf<double>(n, n);
  int *ipiv = allocateArrayOf<int>(n);
  if (!copy || !ipiv) {
    freeMatrixOf(copy);
    freeMemory(ipiv);
    // Marks failed allocation; a singular matrix gives 0 instead.
    return DBL_MAX;
  }
  // Copies row by row, so the rows of a may lie anywhere.
  for (uint32_t i = 0; i < n; i++) std::memcpy(copy[i], a[i], sizeof(double) * n);
  double det = 0;
  luDeterminant(copy, n, ipiv, &det);
  freeMatrixOf(copy);
  freeMemory(ipiv);
  return det;
}
