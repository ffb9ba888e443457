// Thin wrappers over the LAPACK and BLAS routines the program uses, with the
// Fortran prototypes (hidden string lengths last, as size_t) declared here, and the
// program's silent xerbla.
#include "core/lapack_wrappers.h"

#include <cstddef>

extern "C" {
// Each call forwards its arguments unchanged to the Fortran routine and hands back INFO, which
// starts at 0 here. Fortran takes scalars by address, so the wrappers pass the addresses of their
// own by-value parameters, and a routine cannot alter the caller's scalars through them.
double dnrm2_(const int *n, const double *x, const int *incx);
void dgejsv_(const char *joba, const char *jobu, const char *jobv, const char *jobr,
             const char *jobt, const char *jobp, const int *m, const int *n, double *a,
             const int *lda, double *sva, double *u, const int *ldu, double *v, const int *ldv,
             double *work, const int *lwork, int *iwork, int *info, size_t, size_t, size_t, size_t,
             size_t, size_t);
void dgesdd_(const char *jobz, const int *m, const int *n, double *a, const int *lda, double *s,
             double *u, const int *ldu, double *vt, const int *ldvt, double *work,
             const int *lwork, int *iwork, int *info, size_t);
void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda,
             const int *ipiv, double *b, const int *ldb, int *info, size_t);
void dgetri_(const int *n, double *a, const int *lda, const int *ipiv, double *work,
             const int *lwork, int *info);
void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
void dgeevx_(const char *balanc, const char *jobvl, const char *jobvr, const char *sense,
             const int *n, double *a, const int *lda, double *wr, double *wi, double *vl,
             const int *ldvl, double *vr, const int *ldvr, int *ilo, int *ihi, double *scale,
             double *abnrm, double *rconde, double *rcondv, double *work, const int *lwork,
             int *iwork, int *info, size_t, size_t, size_t, size_t);
void dsyevd_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda,
             double *w, double *work, const int *lwork, int *iwork, const int *liwork, int *info,
             size_t, size_t);
}

// LAPACK calls its error handler by this symbol name, so this definition stands in for the
// library's, whose reference form stops the program.
extern "C" void xerbla_(const char *, const int *, size_t) {}

double callDnrm2(int n, const double *x, int incx) { return dnrm2_(&n, x, &incx); }

int callDgejsv(char joba, char jobu, char jobv, char jobr, char jobt, char jobp, int m, int n,
               double *a, int lda, double *sva, double *u, int ldu, double *v, int ldv,
               double *work, int lwork, int *iwork) {
  int info = 0;
  // One trailing 1 for each of the six character arguments; the number and order must match the
  // prototype, or the routine reads a wrong argument list.
  dgejsv_(&joba, &jobu, &jobv, &jobr, &jobt, &jobp, &m, &n, a, &lda, sva, u, &ldu, v, &ldv, work,
          &lwork, iwork, &info, 1, 1, 1, 1, 1, 1);
  return info;
}

int callDgesdd(char jobz, int m, int n, double *a, int lda, double *s, double *u, int ldu,
               double *vt, int ldvt, double *work, int lwork, int *iwork) {
  int info = 0;
  // For a matrix stored by rows, m is its column count and n its row count, and u and vt trade
  // roles: A = USV' gives A' = VSU'.
  dgesdd_(&jobz, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, iwork, &info, 1);
  return info;
}

int callDgetrs(char trans, int n, int nrhs, const double *a, int lda, const int *ipiv, double *b,
               int ldb) {
  int info = 0;
  // Needs the factors and pivots left by callDgetrf. With row storage, trans 'T' solves for the
  // matrix as the caller sees it and 'N' for its transpose. The solution overwrites b.
  dgetrs_(&trans, &n, &nrhs, a, &lda, ipiv, b, &ldb, &info, 1);
  return info;
}

int callDgetri(int n, double *a, int lda, const int *ipiv, double *work, const int *lwork) {
  int info = 0;
  // Takes the factors and pivots of callDgetrf and overwrites them with the inverse. On a query
  // the optimal size comes back in work[0].
  dgetri_(&n, a, &lda, ipiv, work, lwork, &info);
  return info;
}

int callDgetrf(int m, int n, double *a, int lda, int *ipiv) {
  int info = 0;
  // A positive INFO i means pivot i is exactly zero: the factors are complete but cannot be used
  // to solve or invert.
  dgetrf_(&m, &n, a, &lda, ipiv, &info);
  return info;
}

int callDgeevx(char balanc, char jobvl, char jobvr, char sense, int n, double *a, int lda,
               double *wr, double *wi, double *vl, int ldvl, double *vr, int ldvr, int *ilo,
               int *ihi, double *scale, double *abnrm, double *rconde, double *rcondv,
               double *work, int lwork, int *iwork) {
  int info = 0;
  // Under row storage the right eigenvectors LAPACK finds are the left ones of the caller's
  // matrix, and the reverse.
  dgeevx_(&balanc, &jobvl, &jobvr, &sense, &n, a, &lda, wr, wi, vl, &ldvl, vr, &ldvr, ilo, ihi,
          scale, abnrm, rconde, rcondv, work, &lwork, iwork, &info, 1, 1, 1, 1);
  return info;
}

int callDsyevd(char jobz, char uplo, int n, double *a, int lda, double *w, double *work, int lwork,
               int *iwork, int liwork) {
  int info = 0;
  // A symmetric matrix equals its transpose, but uplo still flips: 'U' reads what is the lower
  // triangle by rows. With jobz 'V' the eigenvectors replace a, one per row.
  dsyevd_(&jobz, &uplo, &n, a, &lda, w, work, &lwork, iwork, &liwork, &info, 1, 1);
  return info;
}
