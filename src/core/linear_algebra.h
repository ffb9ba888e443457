// Small dense linear algebra on row-pointer matrices of doubles (an array of row
// pointers into one contiguous block): products, transposes, norms, a Cholesky
// solver and LU-based determinant and inverse through LAPACK.
#pragma once

#include <cstdint>

void setIdentityMatrix(double **a, uint32_t n);
void transposeSquareMatrix(double **a, uint32_t n);
void transposeMatrix(double *const *source, double **destination, uint32_t rows, uint32_t cols);
// R = A B with A p x q and B q x s.
void multiplyMatrices(double *const *a, double *const *b, uint32_t p, uint32_t s, uint32_t q,
                      double **r);
// R = A B^T with A p x q and B s x q.
void multiplyMatrixByTranspose(double *const *a, double *const *b, uint32_t p, uint32_t s,
                               uint32_t q, double **r);
// R[i][k] = A[i][k] v[k].
void scaleColumns(double *const *a, const double *v, uint32_t n, double **r);

double dotProduct(const double *a, const double *b, uint32_t n);
double scaleVector(double *v, uint32_t n, double factor);
void scaleMatrix(double **a, uint32_t rows, uint32_t cols, double factor);
double maxAbsValue(const double *v, uint32_t n);
double matrixInfinityNorm(double *const *a, uint32_t rows, uint32_t cols);
double sumOfSquares(const double *v, uint32_t n);
// Norms are never negative: a single element gives its absolute value.
double euclideanNorm(const double *v, uint32_t n);
double scaledEuclideanNorm(const double *v, uint32_t n);
double vectorNorm(const double *v, uint32_t n);  // dnrm2

// Solves A x = b for symmetric positive definite A (diagonal and upper triangle read);
// writes L's strict lower part into A and its diagonal into diag. 1 when A is not
// positive definite.
int choleskySolve(double **a, uint32_t n, double *diag, const double *b, double *x);
// Factors A in place; 0 on success, 1 on a LAPACK error or a singular factor.
int luDeterminant(double **a, uint32_t n, int *ipiv, double *determinantOut);
// Inverse of A into inverse (may be A itself); lwork <= 0 only queries dgetri's work size
// into work[0]. 0 on success, 1 on failure.
int invertMatrix(double **a, uint32_t n, int *ipiv, double *work, int lwork, double **inverse);
// Determinant with A unchanged; 0 for a singular matrix; the largest double when memory
// runs out.
double determinant(double *const *a, uint32_t n);
