/*
 * Checks dense matrix routines and LAPACK wrappers against small problems whose answers can be
 * worked out by hand. Inputs to the matrix routines live in a row-pointer holder, while the
 * wrapper tests pass flat column-major arrays as LAPACK expects. Results are compared with known
 * values or multiplied back to recover the input. Where a routine may overwrite its matrix and the
 * original is needed later, the test builds a second copy first.
 */
#include "core/linear_algebra.h"
#include "core/row_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/lapack_wrappers.h"

namespace {

// A row-pointer matrix filled from rows of values, freed on scope exit.
struct Matrix {
  // Owned here and freed by the destructor. An implicit copy would share the pointer and free it
  // twice, so hand out rows or a reference instead.
  double **rows;
  uint32_t r, c;
  // The first row sets the column count, so the list needs at least one row and no row may be
  // longer than the first: the fill below does not check bounds.
  Matrix(std::initializer_list<std::initializer_list<double>> values)
      : rows(allocateMatrixOf<double>(uint32_t(values.size()), uint32_t(values.begin()->size()))),
        r(uint32_t(values.size())),
        c(uint32_t(values.begin()->size())) {
    uint32_t i = 0;
    for (auto &row : values) {
      uint32_t j = 0;
      for (double v : row) rows[i][j++] = v;
      i++;
    }
  }
  Matrix(uint32_t rr, uint32_t cc) : rows(allocateMatrixOf<double>(rr, cc)), r(rr), c(cc) {}
  ~Matrix() { freeMatrixOf(rows); }
  double *operator[](uint32_t i) { return rows[i]; }
};

TEST(LinearAlgebra, CholeskySolvesPositiveDefiniteAndRejectsIndefinite) {
  Matrix a{{4, 2}, {2, 3}};
  double diag[2], x[2], b[2] = {2, 1};
  // The factor of {{4, 2}, {2, 3}} has diagonal 2 and sqrt(3 - 1 * 1). It goes to diag rather than
  // into the matrix, which is why a[1][1] is still 3 afterwards.
  ASSERT_EQ(choleskySolve(a.rows, 2, diag, b, x), 0);
  EXPECT_NEAR(x[0], 0.5, 1e-15);
  EXPECT_NEAR(x[1], 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(diag[0], 2.0);
  EXPECT_DOUBLE_EQ(diag[1], std::sqrt(2.0));
  EXPECT_EQ(a[0][1], 2.0);  // the upper triangle is left as it was
  EXPECT_EQ(a[1][1], 3.0);

  // Eliminating the first column leaves 1 - 2 * 2 = -3 as the second pivot, which has no real
  // root, so the solve returns 1.
  Matrix indefinite{{1, 2}, {2, 1}};
  EXPECT_EQ(choleskySolve(indefinite.rows, 2, diag, b, x), 1);

  // A 3 x 3 system checked by substituting the solution back.
  Matrix s{{6, 2, 1}, {2, 5, 2}, {1, 2, 4}};
  Matrix original{{6, 2, 1}, {2, 5, 2}, {1, 2, 4}};
  double d3[3], x3[3], b3[3] = {1, -2, 3};
  ASSERT_EQ(choleskySolve(s.rows, 3, d3, b3, x3), 0);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(dotProduct(original[i], x3, 3), b3[i], 1e-14);
}

TEST(LinearAlgebra, DeterminantCountsRowExchangesAndLeavesInputAlone) {
  // The zero in the first pivot position forces a row exchange, and that exchange turns the
  // product 1 * 1 into -1.
  Matrix swap{{0, 1}, {1, 0}};
  EXPECT_DOUBLE_EQ(determinant(swap.rows, 2), -1.0);
  EXPECT_EQ(swap[0][0], 0.0);
  Matrix singular{{1, 2}, {2, 4}};
  EXPECT_EQ(determinant(singular.rows, 2), 0.0);
  // Expanding along the first row gives 2 * (4 - 1) - 1 * 2 = 4.
  Matrix m{{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}};
  EXPECT_NEAR(determinant(m.rows, 3), 4.0, 1e-14);

  Matrix lu{{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}};
  int ipiv[3];
  double det = 0;
  EXPECT_EQ(luDeterminant(lu.rows, 3, ipiv, &det), 0);
  EXPECT_NEAR(det, 4.0, 1e-14);
  // The second row is twice the first, so a pivot becomes exactly 0. The status is 1 and det is
  // still set, to 0.
  Matrix lu2{{1, 2}, {2, 4}};
  EXPECT_EQ(luDeterminant(lu2.rows, 2, ipiv, &det), 1);
  EXPECT_EQ(det, 0.0);
}

TEST(LinearAlgebra, InvertMatrix) {
  Matrix a{{2, 0}, {0, 4}}, inv(2, 2);
  int ipiv[2];
  double query = 0;
  // A work length of -1 only asks for the workspace size, returned in query. The real call below
  // then gets an array of that size.
  EXPECT_EQ(invertMatrix(a.rows, 2, ipiv, &query, -1, inv.rows), 0);
  ASSERT_GE(query, 2.0);
  std::vector<double> work(static_cast<size_t>(query));
  ASSERT_EQ(invertMatrix(a.rows, 2, ipiv, work.data(), int(work.size()), inv.rows), 0);
  EXPECT_DOUBLE_EQ(inv[0][0], 0.5);
  EXPECT_DOUBLE_EQ(inv[1][1], 0.25);
  EXPECT_EQ(inv[0][1], 0.0);

  // A non-symmetric matrix: the transposed view LAPACK works on still gives A^-1 by rows.
  Matrix b{{1, 2}, {3, 4}}, binv(2, 2), product(2, 2);
  // The inversion is given b itself, so the product check uses this separate copy of the values.
  Matrix bcopy{{1, 2}, {3, 4}};
  ASSERT_EQ(invertMatrix(b.rows, 2, ipiv, work.data(), int(work.size()), binv.rows), 0);
  multiplyMatrices(bcopy.rows, binv.rows, 2, 2, 2, product.rows);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) EXPECT_NEAR(product[i][j], i == j ? 1.0 : 0.0, 1e-14);

  Matrix singular{{1, 2}, {2, 4}}, sinv(2, 2);
  EXPECT_EQ(invertMatrix(singular.rows, 2, ipiv, work.data(), int(work.size()), sinv.rows), 1);
}

TEST(LinearAlgebra, NormsAreNeverNegative) {
  // The squares of 1e200 would be 1e400, beyond the range of a double, so only the scaled norm is
  // tried on big. Its tolerance of 1e186 is about 1e-14 relative to the result.
  double one = -3, pair[2] = {3, 4}, zeros[2] = {0, 0}, big[3] = {1e200, 1e200, 0};
  EXPECT_EQ(euclideanNorm(&one, 1), 3.0);
  EXPECT_EQ(scaledEuclideanNorm(&one, 1), 3.0);
  EXPECT_EQ(euclideanNorm(pair, 2), 5.0);
  EXPECT_EQ(scaledEuclideanNorm(zeros, 2), 0.0);
  EXPECT_NEAR(scaledEuclideanNorm(big, 3), std::sqrt(2.0) * 1e200, 1e186);  // no overflow
  EXPECT_DOUBLE_EQ(vectorNorm(pair, 2), 5.0);
  EXPECT_EQ(sumOfSquares(pair, 2), 25.0);
  EXPECT_EQ(maxAbsValue(pair, 0), 0.0);
  double mixed[3] = {1, -7, 2};
  EXPECT_EQ(maxAbsValue(mixed, 3), 7.0);
}

TEST(LinearAlgebra, ProductsTransposesAndScaling) {
  // 2 x 5 times 5 x 3: the inner sums run past one group of four.
  Matrix a{{1, 2, 3, 4, 5}, {-1, 0, 1, 0, -1}};
  Matrix b{{1, 0, 2}, {0, 1, 0}, {1, 1, 1}, {2, 0, 0}, {0, 3, 1}};
  Matrix r(2, 3), bt(3, 5), r2(2, 3);
  multiplyMatrices(a.rows, b.rows, 2, 3, 5, r.rows);
  // The first entry is 1*1 + 2*0 + 3*1 + 4*2 + 5*0 = 12. These small integers are exact in a
  // double, so the comparisons need no tolerance.
  double expected[2][3] = {{12, 20, 10}, {0, -2, -2}};
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(r[i][j], expected[i][j]);
  transposeMatrix(b.rows, bt.rows, 5, 3);
  EXPECT_EQ(bt[2][0], 2.0);
  // This routine takes its second factor already transposed, so passing bt must give the same
  // product as a times b.
  multiplyMatrixByTranspose(a.rows, bt.rows, 2, 3, 5, r2.rows);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(r2[i][j], expected[i][j]);

  Matrix sq{{1, 2}, {3, 4}}, scaled(2, 2);
  transposeSquareMatrix(sq.rows, 2);
  EXPECT_EQ(sq[0][1], 3.0);
  EXPECT_EQ(sq[1][0], 2.0);
  double v[2] = {10, -1};
  // After the transpose sq is {{1, 3}, {2, 4}}, so the first row becomes 1 * 10 and 3 * -1. The
  // result goes to scaled, and sq keeps its values for the doubling below.
  scaleColumns(sq.rows, v, 2, scaled.rows);
  EXPECT_EQ(scaled[0][0], 10.0);
  EXPECT_EQ(scaled[0][1], -3.0);
  scaleMatrix(sq.rows, 2, 2, 2.0);
  EXPECT_EQ(sq[1][1], 8.0);
  EXPECT_EQ(matrixInfinityNorm(sq.rows, 2, 2), 12.0);  // rows (2, 6) and (4, 8)
  EXPECT_EQ(scaleVector(v, 2, 0.5), 0.5);
  EXPECT_EQ(v[0], 5.0);
  setIdentityMatrix(sq.rows, 2);
  EXPECT_EQ(sq[0][0], 1.0);
  EXPECT_EQ(sq[0][1], 0.0);
}

TEST(LapackWrappers, BadArgumentGivesNegativeInfoWithoutPrinting) {
  // LAPACK's usual error handler prints a message for a bad argument. Both streams are captured to
  // show that nothing is printed, and released before the checks so that test failures remain
  // visible.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  double a[4] = {1, 0, 0, 1};
  int ipiv[2];
  int info = callDgetrf(-1, 2, a, 2, ipiv);  // M < 0
  // A negative info gives the position of the bad argument: LDA is the fourth one of dgetrf, hence
  // -4.
  int info2 = callDgetrf(2, 2, a, 1, ipiv);  // LDA < max(1, M)
  double w[2], work[10];
  int iwork[10];
  int info3 = callDsyevd('X', 'L', 2, a, 2, w, work, 10, iwork, 10);  // bad JOBZ
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(info, -1);
  EXPECT_EQ(info2, -4);
  EXPECT_EQ(info3, -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(LapackWrappers, SingularValuesAndSolve) {
  // Column-major 2 x 2 [[3, 0], [4, 5]] has singular values sqrt(45) and sqrt(5).
  double a[4] = {3, 4, 0, 5}, s[2], u[4], vt[4], work[64];
  int iwork[16];
  ASSERT_EQ(callDgesdd('A', 2, 2, a, 2, s, u, 2, vt, 2, work, 64, iwork), 0);
  EXPECT_NEAR(s[0], std::sqrt(45.0), 1e-13);
  EXPECT_NEAR(s[1], std::sqrt(5.0), 1e-13);

  // The same matrix is written out again because dgesdd destroys the contents of a.
  double b[4] = {3, 4, 0, 5}, sva[2], uu[4], vv[4], jwork[64];
  int jiwork[8];
  ASSERT_EQ(callDgejsv('C', 'N', 'N', 'N', 'N', 'N', 2, 2, b, 2, sva, uu, 2, vv, 2, jwork, 64,
                       jiwork),
            0);
  // dgejsv returns sva scaled by work[0]/work[1] (1 unless the values would overflow).
  EXPECT_NEAR(sva[0] * jwork[0] / jwork[1], std::sqrt(45.0), 1e-12);

  double m[4] = {2, 1, 1, 3};  // column-major [[2, 1], [1, 3]]
  int ipiv[2];
  ASSERT_EQ(callDgetrf(2, 2, m, 2, ipiv), 0);
  double rhs[2] = {3, 5};  // solution (0.8, 1.4)
  // Needs the factors and pivots that callDgetrf left in m and ipiv, and overwrites rhs with the
  // solution: 2 * 0.8 + 1.4 = 3 and 0.8 + 3 * 1.4 = 5.
  ASSERT_EQ(callDgetrs('N', 2, 1, m, 2, ipiv, rhs, 2), 0);
  EXPECT_NEAR(rhs[0], 0.8, 1e-15);
  EXPECT_NEAR(rhs[1], 1.4, 1e-15);
  double one = -2.5;
  EXPECT_EQ(callDnrm2(1, &one, 1), 2.5);
}

}  // namespace
