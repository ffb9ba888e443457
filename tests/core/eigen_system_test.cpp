#include "core/eigen_system.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/linear_algebra.h"
#include "core/memory.h"
#include "core/row_matrix.h"
#include "core/special_functions.h"

namespace {

struct Fixture {
  EigenSystem *es;
  double **q, **p;
  Fixture(uint32_t n, bool symmetric, bool reversible)
      : es(newEigenSystem(n, symmetric, reversible)),
        q(allocateMatrixOf<double>(n, n)),
        p(allocateMatrixOf<double>(n, n)) {}
  ~Fixture() {
    freeEigenSystem(es);
    freeMatrixOf(q);
    freeMatrixOf(p);
  }
};

void fillJukesCantor(double **q) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) q[i][j] = i == j ? -1.0 : 1.0 / 3.0;
}

// A general time-reversible rate matrix Q[i][j] = r_ij pi_j with rows summing to 0.
void fillGtr(double **q, const double *pi) {
  const double r[4][4] = {{0, 1.0, 4.0, 0.5}, {1.0, 0, 0.8, 3.5}, {4.0, 0.8, 0, 1.2},
                          {0.5, 3.5, 1.2, 0}};
  for (int i = 0; i < 4; i++) {
    double sum = 0;
    for (int j = 0; j < 4; j++)
      if (j != i) sum += q[i][j] = r[i][j] * pi[j];
    q[i][i] = -sum;
  }
}

TEST(EigenSystem, JukesCantorMatchesTheClosedForm) {
  const double pi[4] = {0.25, 0.25, 0.25, 0.25};
  for (bool symmetric : {false, true}) {
    Fixture f(4, symmetric, !symmetric);
    ASSERT_NE(f.es, nullptr);
    fillJukesCantor(f.q);
    ASSERT_EQ(diagonalizeMatrix(f.q, nullptr, pi, f.es), 0);
    for (double t : {0.0, 0.01, 0.1, 0.5, 1.0, 3.0}) {
      transitionMatrix(f.es, nullptr, nullptr, f.p, t);
      double same = 0.25 + 0.75 * std::exp(-4.0 * t / 3.0);
      double other = 0.25 - 0.25 * std::exp(-4.0 * t / 3.0);
      for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
          EXPECT_NEAR(f.p[i][j], i == j ? same : other, 1e-12)
              << "t " << t << " symmetric " << symmetric;
      double row[4];
      transitionRow(f.es, 2, nullptr, nullptr, row, t);
      for (int j = 0; j < 4; j++) EXPECT_EQ(row[j], f.p[2][j]);
    }
  }
}

TEST(EigenSystem, ReversibleModelReconstructsQAndKeepsRowsStochastic) {
  const double pi[4] = {0.1, 0.2, 0.3, 0.4};
  Fixture f(4, false, true);
  fillGtr(f.q, pi);
  double **original = allocateMatrixOf<double>(4, 4);
  double **copy = allocateMatrixOf<double>(4, 4);
  fillGtr(original, pi);
  ASSERT_EQ(diagonalizeMatrix(f.q, copy, pi, f.es), 0);
  // With a copy target the caller's Q is untouched.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(f.q[i][j], original[i][j]);
  // R diag(lambda) R^-1 gives Q back; inverseT holds R^-1 transposed.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += f.es->vectors[i][k] * f.es->eigenvalues[k] * f.es->inverseT[j][k];
      EXPECT_NEAR(s, original[i][j], 1e-13);
    }
  EXPECT_NEAR(f.es->eigenvalues[3], 0.0, 1e-13);  // ascending; the largest is 0
  transitionMatrix(f.es, nullptr, nullptr, f.p, 0.7);
  for (int i = 0; i < 4; i++) {
    double sum = 0;
    for (int j = 0; j < 4; j++) {
      EXPECT_GE(f.p[i][j], 0.0);
      sum += f.p[i][j];
    }
    EXPECT_NEAR(sum, 1.0, 1e-13);
  }
  // Detailed balance pi_i P_ij = pi_j P_ji.
  EXPECT_NEAR(pi[0] * f.p[0][3], pi[3] * f.p[3][0], 1e-14);
  // A long branch reaches the stationary frequencies.
  transitionMatrix(f.es, nullptr, nullptr, f.p, 200.0);
  for (int j = 0; j < 4; j++) EXPECT_NEAR(f.p[1][j], pi[j], 1e-12);
  // The row copy of R^-1 holds inverseT's entries transposed, its padding columns 0.
  ASSERT_EQ(f.es->inverseStride, 4u);
  for (int m = 0; m < 4; m++)
    for (int k = 0; k < 4; k++) EXPECT_EQ(f.es->inverseRows[m * 4 + k], f.es->inverseT[k][m]);
  freeMatrixOf(original);
  freeMatrixOf(copy);
}

// Short branches: the entries off the diagonal (and 1 less those on it) against exp(Q t), which
// mpmath gave at 50 digits (expm(Q * t) of the same Q). Summed as R diag(exp(lambda t)) R^-1 they
// had an absolute error of the rounding of 1, a relative error of some 1e-7 at t = 1e-8 and 1e-3
// at 1e-12; formed from the identity they keep 1e-12. At t = 1e-3, just above the bound of the
// identity's form, the plain sums keep 1e-11 (P[1][0] = 5e-5 with an error of the rounding of 1).
TEST(EigenSystem, ShortBranchesKeepTheirDigits) {
  const double pi[4] = {0.05, 0.2, 0.3, 0.45};
  Fixture f(4, false, true);
  fillGtr(f.q, pi);
  ASSERT_EQ(diagonalizeMatrix(f.q, nullptr, pi, f.es), 0);
  struct Case {
    double t, p01, p10, p32, p20, changed00, changed33, tolerance;
  };
  const Case cases[] = {
      {1e-8, 1.9999999825750002e-9, 4.9999999564375004e-10, 3.5999999741700002e-9, 1.9999999758250002e-9,
       1.6249999855187501e-8, 1.0849999876012501e-8, 1e-12},
      {1e-12, 1.9999999999982575e-13, 4.9999999999956438e-14, 3.599999999997417e-13, 1.9999999999975825e-13,
       1.6249999999985519e-12, 1.0849999999987601e-12, 1e-12},
      {1e-3, 1.998259185838691e-4, 4.9956479645967276e-5, 3.5974185394635993e-4, 1.997584201904977e-4,
       1.6235527571236902e-3, 1.0837611434245457e-3, 1e-11},
  };
  ASSERT_FALSE(formsFromIdentity(largestEigenvalueMagnitude(f.es) * 1e-3));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "t " << c.t);
    transitionMatrix(f.es, nullptr, nullptr, f.p, c.t);
    const double got[6] = {f.p[0][1], f.p[1][0], f.p[3][2], f.p[2][0], 1.0 - f.p[0][0], 1.0 - f.p[3][3]};
    const double want[6] = {c.p01, c.p10, c.p32, c.p20, c.changed00, c.changed33};
    // 1 - P_ii is known to the rounding of 1 at best.
    for (int k = 0; k < 6; k++) EXPECT_NEAR(got[k], want[k], c.tolerance * want[k] + (k >= 4 ? 1.2e-16 : 0.0)) << k;
    double row[4];
    transitionRow(f.es, 3, nullptr, nullptr, row, c.t);
    for (int j = 0; j < 4; j++) EXPECT_EQ(row[j], f.p[3][j]);
  }
  // Length 0 is the identity exactly.
  transitionMatrix(f.es, nullptr, nullptr, f.p, 0.0);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(f.p[i][j], i == j ? 1.0 : 0.0);
}

// exp(x) - 1 of the exponents of short branches (a series within the bound, expm1 beyond it)
// to the rounding, against std::expm1; a caller's own exponential less 1.
TEST(EigenSystem, ExponentialLessOneKeepsItsDigits) {
  for (double x : {-1e-3, -7.3e-4, -2e-6, -1e-8, -1e-14, 0.0, 3e-9, 5e-4, 1e-3, -0.02, 0.3, -2.0}) {
    const double want = std::expm1(x);
    EXPECT_NEAR(exponentialMinusOne(nullptr, x), want, 3e-16 * std::fabs(want)) << x;
    EXPECT_NEAR(exponentialMinusOne(expClamped, x), want, 3e-16 * std::fabs(want)) << x;
  }
  EXPECT_EQ(exponentialMinusOne(expClamped, -300.0), -1.0);
  EXPECT_EQ(exponentialMinusOne([](double x) { return 2.0 * x; }, 0.25), -0.5);
}

TEST(EigenSystem, WithoutCopyTargetQIsSymmetrized) {
  const double pi[4] = {0.1, 0.2, 0.3, 0.4};
  Fixture f(4, false, true);
  fillGtr(f.q, pi);
  ASSERT_EQ(diagonalizeMatrix(f.q, nullptr, pi, f.es), 0);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(f.q[i][j], f.q[j][i]);
  EXPECT_NEAR(f.q[0][1], std::sqrt(0.1) / std::sqrt(0.2) * 1.0 * 0.2, 1e-16);
}

TEST(EigenSystem, ZeroFrequencyGivesFiniteProbabilities) {
  const double pi[4] = {0.0, 0.3, 0.3, 0.4};
  Fixture f(4, false, true);
  fillGtr(f.q, pi);
  ASSERT_EQ(diagonalizeMatrix(f.q, nullptr, pi, f.es), 0);
  transitionMatrix(f.es, nullptr, nullptr, f.p, 0.5);
  for (int i = 1; i < 4; i++) {
    double sum = 0;
    for (int j = 0; j < 4; j++) {
      ASSERT_TRUE(std::isfinite(f.p[i][j]));
      sum += f.p[i][j];
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(f.p[i][0], 0.0, 1e-6);  // the absent state is not reached
  }
}

TEST(EigenSystem, ExponentsBelowTheFloorContributeNothing) {
  const double pi[4] = {0.25, 0.25, 0.25, 0.25};
  Fixture f(4, false, true);
  fillJukesCantor(f.q);
  ASSERT_EQ(diagonalizeMatrix(f.q, nullptr, pi, f.es), 0);
  // lambda = -4/3 for three eigenvalues: t = 300 gives exponents of -400, which are 0.
  transitionMatrix(f.es, nullptr, nullptr, f.p, 300.0);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_NEAR(f.p[i][j], 0.25, 1e-14);
  // The same as keeping only the zero eigenvalue's term, to the last bit.
  double **kept = allocateMatrixOf<double>(4, 4);
  transitionMatrix(f.es, [](double x) { return x > -1.0 ? std::exp(x) : 0.0; }, nullptr, kept, 300.0);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(f.p[i][j], kept[i][j]);
  freeMatrixOf(kept);
  // A caller's own function and scratch array.
  double scratch[4];
  transitionMatrix(f.es, [](double x) { return std::fabs(x) < 1e-9 ? 1.0 : 0.0; }, scratch, f.p, 1.0);
  EXPECT_NEAR(f.p[0][1], 0.25, 1e-14);
}

TEST(EigenSystem, GeneralConfigurationIsSizedOnly) {
  Fixture f(4, false, false);
  ASSERT_NE(f.es, nullptr);
  EXPECT_EQ(f.es->useSymmetricSolver, 0);
  EXPECT_EQ(f.es->liwork, 4u);
  EXPECT_GE(f.es->lwork, 4u);
  EXPECT_GE(f.es->inverseWork, 1u);
  EXPECT_NE(f.es->inverseT, f.es->vectors);
  Fixture s(4, true, false);
  EXPECT_EQ(s.es->inverseT, s.es->vectors);
  EXPECT_EQ(s.es->sqrtFreq, nullptr);
}

TEST(EigenSystem, LapackFailureIsReported) {
  const double pi[4] = {0.25, 0.25, 0.25, 0.25};
  Fixture f(4, true, false);
  fillJukesCantor(f.q);
  f.q[1][2] = f.q[2][1] = NAN;
  testing::internal::CaptureStdout();
  int rc = diagonalizeMatrix(f.q, nullptr, pi, f.es);
  std::string out = testing::internal::GetCapturedStdout();
  if (rc != 0) EXPECT_EQ(out, "\nUnexpected matrix diagonalization failure.\n");
  else GTEST_SKIP() << "this LAPACK build accepts NaN input";
}

}  // namespace
