// Thin wrappers over the LAPACK and BLAS routines the program uses. Every scalar is
// passed by address and every wrapper returns the routine's INFO (the norm for dnrm2).
// Row-pointer matrices whose rows lie in one block are passed as their first row, so
// LAPACK sees the transpose of the matrix.
#pragma once

#include <cstddef>

double callDnrm2(int n, const double *x, int incx);

int callDgejsv(char joba, char jobu, char jobv, char jobr, char jobt, char jobp, int m, int n,
               double *a, int lda, double *sva, double *u, int ldu, double *v, int ldv,
               double *work, int lwork, int *iwork);

int callDgesdd(char jobz, int m, int n, double *a, int lda, double *s, double *u, int ldu,
               double *vt, int ldvt, double *work, int lwork, int *iwork);

int callDgetrs(char trans, int n, int nrhs, const double *a, int lda, const int *ipiv, double *b,
               int ldb);

// lwork is passed by address, as LAPACK reads it; lwork -1 is a workspace query.
int callDgetri(int n, double *a, int lda, const int *ipiv, double *work, const int *lwork);

int callDgetrf(int m, int n, double *a, int lda, int *ipiv);

int callDgeevx(char balanc, char jobvl, char jobvr, char sense, int n, double *a, int lda,
               double *wr, double *wi, double *vl, int ldvl, double *vr, int ldvr, int *ilo,
               int *ihi, double *scale, double *abnrm, double *rconde, double *rcondv,
               double *work, int lwork, int *iwork);

int callDsyevd(char jobz, char uplo, int n, double *a, int lda, double *w, double *work, int lwork,
               int *iwork, int liwork);

// The program's own LAPACK error handler: it prints nothing and returns, so that an
// argument error reaches the caller only as a negative INFO.
extern "C" void xerbla_(const char *srname, const int *info, size_t srnameLength);
