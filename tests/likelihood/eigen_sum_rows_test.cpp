// The eigen sums of transition matrices with many states: the plain and AVX2 row records, and
// transitionEigen / transitionEigenDerivs built on them, give to the bit the matrices of the
// scalar sums they replaced (kept below as the reference: per element, four partial sums of
// (u_j[m] e[m]) w_k[m] by m mod 4, the states past the last four into the first, then
// max(0, (s0 + s1) + (s2 + s3)), or on short branches the same sums of the exponentials less 1
// and max(0, 1 + ((s0 + s1) + (s2 + s3))) on the diagonal; the derivatives one running sum each).
// Decomposed reversible models of 5, 6, 7, 20, 22 and 61 states (every remainder mod 4), short
// and long branches and several rates; and plain arrays with negative sums and a not-a-number.
// Four-state blocks (P whole, either orientation, rounded to floats) against
// transitionEigenFourStates.
#include "likelihood/kernels/eigen_sum_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/eigen_system.h"
#include "core/special_functions.h"
#include "likelihood/model.h"
#include "likelihood/transition_probabilities.h"

namespace {

// ---- The reference: the scalar sums as they were ----

double referenceSum(const double *u, const double *e, const double *w, uint32_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  uint32_t m = 0;
  for (; m + 4 <= n; m += 4) {
    s0 += u[m] * e[m] * w[m];
    s1 += u[m + 1] * e[m + 1] * w[m + 1];
    s2 += u[m + 2] * e[m + 2] * w[m + 2];
    s3 += u[m + 3] * e[m + 3] * w[m + 3];
  }
  for (; m < n; m++) s0 += u[m] * e[m] * w[m];
  return (s0 + s1) + (s2 + s3);
}

struct Matrices {
  std::vector<double> p, d1, d2;
  explicit Matrices(uint32_t n) : p(size_t(n) * n), d1(size_t(n) * n), d2(size_t(n) * n) {}
};

// P (and its derivatives when lambda is given) from rows u, columns w (w[k] is column k of R^-1):
// P from the exponentials pe (less 1 and with the identity's 1 added on the diagonal when
// fromIdentity), the derivatives from the exponentials e.
Matrices referenceMatrices(const double *const *u, const double *const *w, const double *pe, bool fromIdentity,
                           const double *e, const double *lambda, uint32_t n) {
  Matrices out(n);
  for (uint32_t j = 0; j < n; j++)
    for (uint32_t k = 0; k < n; k++) {
      const double sum = referenceSum(u[j], pe, w[k], n);
      out.p[j * n + k] = std::max(0.0, fromIdentity && j == k ? 1.0 + sum : sum);
      if (!lambda) continue;
      double s1 = 0, s2 = 0;
      for (uint32_t m = 0; m < n; m++) {
        double d = u[j][m] * e[m] * w[k][m];
        s1 += d * lambda[m];
        s2 += d * lambda[m] * lambda[m];
      }
      out.d1[j * n + k] = s1;
      out.d2[j * n + k] = s2;
    }
  return out;
}

// Bit for bit (0 and -0 apart, a NaN equal to itself).
void expectSameBits(const std::vector<double> &want, const std::vector<double> &got, const char *what) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); i++)
    ASSERT_EQ(std::memcmp(&want[i], &got[i], sizeof(double)), 0)
        << what << " element " << i << ": " << want[i] << " against " << got[i];
}

// The kernels of a record, row by row, into row-major matrices: the derivative rows when lambda
// is given, else the rows of P (from the identity when fromIdentity).
Matrices kernelMatrices(const EigenSumRowKernels &k, const double *const *u, const double *w, size_t stride,
                        const double *e, const double *lambda, uint32_t n, bool fromIdentity = false) {
  Matrices out(n);
  std::vector<double> ue(n);
  for (uint32_t j = 0; j < n; j++) {
    for (uint32_t m = 0; m < n; m++) ue[m] = u[j][m] * e[m];
    if (lambda)
      k.derivativeRow(n, ue.data(), lambda, w, stride, &out.p[j * n], &out.d1[j * n], &out.d2[j * n]);
    else
      k.row(n, ue.data(), w, stride, &out.p[j * n], fromIdentity ? j : kNoDiagonal);
  }
  return out;
}

std::vector<const EigenSumRowKernels *> records() {
  // Without AVX2 on this processor the AVX2 choice is the plain record again, without AVX-512 the
  // wide choice the AVX2 record.
  return {&eigenSumRowKernels(LikelihoodIsa::Scalar), &eigenSumRowKernels(LikelihoodIsa::Avx2, false),
          &eigenSumRowKernels(LikelihoodIsa::Avx2)};
}

// A decomposed reversible model of n states with random exchangeabilities and frequencies.
struct RandomModel {
  uint32_t n;
  std::vector<double> pi, q;
  std::vector<double *> rows;
  EigenSystem *es;
  Model model{};
  RandomModel(uint32_t states, unsigned seed) : n(states), pi(states), q(size_t(states) * states), rows(states) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.05, 1.0), r(0.01, 5.0);
    double sum = 0;
    for (double &x : pi) sum += (x = u(rng));
    for (double &x : pi) x /= sum;
    for (uint32_t i = 0; i < n; i++) rows[i] = q.data() + size_t(i) * n;
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = i + 1; j < n; j++) {
        const double rate = r(rng);
        rows[i][j] = rate * pi[j];
        rows[j][i] = rate * pi[i];
      }
    for (uint32_t i = 0; i < n; i++) {
      double out = 0;
      for (uint32_t j = 0; j < n; j++)
        if (j != i) out += rows[i][j];
      rows[i][i] = -out;
    }
    es = newEigenSystem(n, false, true);
    model.stateCount = n;
    model.stateFreqs = pi.data();
    model.expFunction = expClamped;
    model.eigen = es;
  }
  ~RandomModel() { freeEigenSystem(es); }
};

TEST(EigenSumRows, DecomposedModelsGiveTheScalarSumsToTheBit) {
  unsigned seed = 11;
  for (uint32_t n : {5u, 6u, 7u, 20u, 22u, 61u}) {
    RandomModel rm(n, seed++);
    ASSERT_NE(rm.es, nullptr);
    ASSERT_EQ(diagonalizeMatrix(rm.rows.data(), nullptr, rm.pi.data(), rm.es), 0);
    const EigenSystem *es = rm.es;
    // The row copy: R^-1 by rows, the padding columns 0.
    ASSERT_EQ(es->inverseStride, eigenSumStride(n));
    for (uint32_t m = 0; m < n; m++)
      for (uint32_t k = 0; k < es->inverseStride; k++)
        ASSERT_EQ(es->inverseRows[m * es->inverseStride + k], k < n ? es->inverseT[k][m] : 0.0);
    std::vector<double> e(n), em(n), lambda(n), p(size_t(n) * n), d1(size_t(n) * n), d2(size_t(n) * n);
    std::vector<double *> pr(n), d1r(n), d2r(n);
    for (uint32_t j = 0; j < n; j++) {
      pr[j] = &p[j * n];
      d1r[j] = &d1[j * n];
      d2r[j] = &d2[j * n];
    }
    int shortOnes = 0, longOnes = 0;
    for (double t : {1e-9, 1e-5, 0.002, 0.05, 0.4, 2.5, 60.0})
      for (double r : {0.03, 1.0, 3.7}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " t " << t << " r " << r);
        for (uint32_t m = 0; m < n; m++) {
          lambda[m] = es->eigenvalues[m] * r;
          e[m] = expClamped(lambda[m] * t);
          em[m] = exponentialMinusOne(expClamped, lambda[m] * t);
        }
        const Matrices want =
            referenceMatrices(es->vectors, es->inverseT, e.data(), false, e.data(), lambda.data(), n);
        const Matrices fromIdentityWant =
            referenceMatrices(es->vectors, es->inverseT, em.data(), true, nullptr, nullptr, n);
        for (const EigenSumRowKernels *k : records()) {
          const Matrices got = kernelMatrices(*k, es->vectors, es->inverseRows, es->inverseStride, e.data(),
                                              lambda.data(), n);
          expectSameBits(want.p, got.p, "derivative rows' P");
          expectSameBits(want.d1, got.d1, "first derivative");
          expectSameBits(want.d2, got.d2, "second derivative");
          expectSameBits(want.p, kernelMatrices(*k, es->vectors, es->inverseRows, es->inverseStride, e.data(),
                                                nullptr, n).p,
                         "P");
          expectSameBits(fromIdentityWant.p, kernelMatrices(*k, es->vectors, es->inverseRows, es->inverseStride,
                                                            em.data(), nullptr, n, true).p,
                         "P from the identity");
        }
        // Through the model's functions (the record of this processor): P(rt), from the identity on
        // a short branch, and the derivative form with and without P and the second derivative.
        const bool fromIdentity = formsFromIdentity(largestEigenvalueMagnitude(es) * (r * t));
        (fromIdentity ? shortOnes : longOnes)++;
        transitionEigen(&rm.model, n, pr.data(), r * t);
        const Matrices plainWant = referenceMatrices(es->vectors, es->inverseT, [&] {
          std::vector<double> x(n);
          for (uint32_t m = 0; m < n; m++)
            x[m] = fromIdentity ? exponentialMinusOne(expClamped, es->eigenvalues[m] * (r * t))
                                 : expClamped(es->eigenvalues[m] * (r * t));
          return x;
        }().data(), fromIdentity, nullptr, nullptr, n);
        expectSameBits(plainWant.p, p, "transitionEigen");
        transitionEigenDerivs(&rm.model, n, pr.data(), d1r.data(), d2r.data(), t, r);
        expectSameBits(fromIdentity ? plainWant.p : want.p, p, "transitionEigenDerivs P");
        expectSameBits(want.d1, d1, "transitionEigenDerivs d1");
        expectSameBits(want.d2, d2, "transitionEigenDerivs d2");
        std::fill(p.begin(), p.end(), -7.0);
        std::fill(d2.begin(), d2.end(), -7.0);
        transitionEigenDerivs(&rm.model, n, nullptr, d1r.data(), nullptr, t, r);
        expectSameBits(want.d1, d1, "d1 alone");
        EXPECT_EQ(p[n + 1], -7.0);
        EXPECT_EQ(d2[n * n - 1], -7.0);
        transitionEigenDerivs(&rm.model, n, pr.data(), nullptr, nullptr, t, r);
        expectSameBits(fromIdentity ? plainWant.p : want.p, p, "P alone");
      }
    EXPECT_GT(shortOnes, 0);
    EXPECT_GT(longOnes, 0);
  }
}

TEST(EigenSumRows, NegativeSumsAndNotANumberAreZeroInEveryRecord) {
  // Arbitrary rows and columns of both signs: many sums are negative and must give +0 as
  // std::max(0.0, s) gives it; a not-a-number product makes its elements 0 too.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> x(-1.0, 1.0);
  for (uint32_t n : {1u, 2u, 3u, 4u, 9u, 13u, 20u}) {
    SCOPED_TRACE(testing::Message() << "n " << n);
    const size_t stride = eigenSumStride(n);
    std::vector<double> uStore(size_t(n) * n), wtStore(size_t(n) * n), rowsStore(n * stride, 0.0), e(n), em(n),
        lambda(n);
    for (double &v : uStore) v = x(rng);
    for (double &v : wtStore) v = std::ldexp(x(rng), -int(rng() % 40));
    for (uint32_t m = 0; m < n; m++) {
      e[m] = std::fabs(x(rng));
      em[m] = 2.0 * x(rng);
      lambda[m] = -std::fabs(x(rng)) * 3.0;
    }
    if (n > 3) uStore[2 * n + 1] = std::nan("");  // row 2 meets a not-a-number
    std::vector<const double *> u(n), wt(n);
    for (uint32_t i = 0; i < n; i++) {
      u[i] = &uStore[i * n];
      wt[i] = &wtStore[i * n];
      for (uint32_t k = 0; k < n; k++) rowsStore[i * stride + k] = wtStore[k * n + i];
    }
    const Matrices want = referenceMatrices(u.data(), wt.data(), e.data(), false, e.data(), lambda.data(), n);
    // From the identity: its 1 added to the diagonal sums.
    const Matrices fromIdentityWant = referenceMatrices(u.data(), wt.data(), em.data(), true, nullptr, nullptr, n);
    if (n > 3) {  // the not-a-number row at least, and negative sums
      size_t zeros = 0;
      for (double v : want.p) zeros += v == 0.0;
      EXPECT_GT(zeros, size_t(n));
    }
    for (const EigenSumRowKernels *k : records()) {
      const Matrices got = kernelMatrices(*k, u.data(), rowsStore.data(), stride, e.data(), lambda.data(), n);
      expectSameBits(want.p, got.p, "P");
      expectSameBits(want.d1, got.d1, "first derivative");
      expectSameBits(want.d2, got.d2, "second derivative");
      expectSameBits(want.p, kernelMatrices(*k, u.data(), rowsStore.data(), stride, e.data(), nullptr, n).p, "P rows");
      expectSameBits(fromIdentityWant.p,
                     kernelMatrices(*k, u.data(), rowsStore.data(), stride, em.data(), nullptr, n, true).p,
                     "P rows from the identity");
    }
  }
}

// A four-state block (P whole, as the pruning kernels' transition blocks hold it): each record
// gives transitionEigenFourStates' matrix to the bit in either orientation, and its floats are
// that matrix's values rounded one by one.
void expectBlock(const EigenSumRowKernels &k, const double *const *u, const double *w, size_t stride, const double *e,
                 bool fromIdentity, const std::vector<double> &want, const char *what) {
  for (bool transposed : {false, true}) {
    SCOPED_TRACE(testing::Message() << what << (transposed ? ", transposed" : ""));
    std::vector<double> rows(16, -7.0), oriented(16);
    std::vector<float> block(16, -7.0f), narrowed(16);
    k.fourStateBlock(u, e, w, stride, fromIdentity, transposed, rows.data(), block.data());
    for (uint32_t j = 0; j < 4; j++)
      for (uint32_t c = 0; c < 4; c++) oriented[transposed ? c * 4 + j : j * 4 + c] = want[j * 4 + c];
    expectSameBits(oriented, rows, "rows");
    for (uint32_t i = 0; i < 16; i++) narrowed[i] = static_cast<float>(oriented[i]);
    ASSERT_EQ(std::memcmp(narrowed.data(), block.data(), sizeof(float) * 16), 0);
    std::fill(rows.begin(), rows.end(), -7.0);
    k.fourStateBlock(u, e, w, stride, fromIdentity, transposed, rows.data(), nullptr);  // no floats asked for
    expectSameBits(oriented, rows, "rows alone");
    std::fill(block.begin(), block.end(), -7.0f);
    k.fourStateBlock(u, e, w, stride, fromIdentity, transposed, nullptr, block.data());  // no doubles asked for
    ASSERT_EQ(std::memcmp(narrowed.data(), block.data(), sizeof(float) * 16), 0) << "floats alone";
  }
}

TEST(EigenSumRows, FourStateBlocksAreTheFourStateMatrices) {
  int shortOnes = 0, longOnes = 0;
  for (unsigned seed : {3u, 17u, 29u}) {
    RandomModel rm(4, seed);
    ASSERT_NE(rm.es, nullptr);
    ASSERT_EQ(diagonalizeMatrix(rm.rows.data(), nullptr, rm.pi.data(), rm.es), 0);
    rm.model.transition = transitionEigen;
    const EigenSystem *es = rm.es;
    std::vector<double> want(16);
    std::vector<double *> wantRows = {&want[0], &want[4], &want[8], &want[12]};
    for (double t : {1e-9, 1e-5, 2e-4, 0.002, 0.05, 0.4, 2.5, 60.0}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " t " << t);
      double e[4];
      bool fromIdentity = true;
      ASSERT_EQ(fourStateEigenExponentials(&rm.model, t, e, &fromIdentity), es);
      (fromIdentity ? shortOnes : longOnes)++;
      ASSERT_TRUE(transitionEigenFourStates(&rm.model, wantRows.data(), t, false));
      for (const EigenSumRowKernels *k : records())
        expectBlock(*k, es->vectors, es->inverseRows, es->inverseStride, e, fromIdentity, want, "model");
    }
    // No exponentials for the identity, nor for a model whose P is not its eigen sums.
    double e[4] = {-1, -1, -1, -1};
    bool fromIdentity = false;
    EXPECT_EQ(fourStateEigenExponentials(&rm.model, 0.0, e, &fromIdentity), nullptr);
    EXPECT_EQ(fourStateEigenExponentials(&rm.model, -1e-9, e, &fromIdentity), nullptr);
    rm.model.transition = transitionPoisson;
    EXPECT_EQ(fourStateEigenExponentials(&rm.model, 0.1, e, &fromIdentity), nullptr);
    EXPECT_EQ(e[0], -1.0);
  }
  EXPECT_GT(shortOnes, 0);
  EXPECT_GT(longOnes, 0);

  // Rows and columns of both signs: negative sums and a not-a-number give +0, from the
  // identity or not.
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> x(-1.0, 1.0);
  std::vector<double> uStore(16), wtStore(16), rowsStore(16);
  for (double &v : uStore) v = x(rng);
  for (double &v : wtStore) v = std::ldexp(x(rng), -int(rng() % 40));
  uStore[9] = std::nan("");
  std::vector<const double *> u(4), wt(4);
  for (uint32_t i = 0; i < 4; i++) {
    u[i] = &uStore[i * 4];
    wt[i] = &wtStore[i * 4];
    for (uint32_t k = 0; k < 4; k++) rowsStore[i * 4 + k] = wtStore[k * 4 + i];
  }
  const double e[4] = {0.9, 0.3, 0.05, 0.7}, em[4] = {-0.4, 1.3, 0.02, -0.9};
  const Matrices want = referenceMatrices(u.data(), wt.data(), e, false, nullptr, nullptr, 4);
  const Matrices fromIdentityWant = referenceMatrices(u.data(), wt.data(), em, true, nullptr, nullptr, 4);
  size_t zeros = 0;
  for (double v : want.p) zeros += v == 0.0;
  EXPECT_GT(zeros, size_t(4));
  for (const EigenSumRowKernels *k : records()) {
    expectBlock(*k, u.data(), rowsStore.data(), 4, e, false, want.p, "arrays");
    expectBlock(*k, u.data(), rowsStore.data(), 4, em, true, fromIdentityWant.p, "arrays from the identity");
  }
}

}  // namespace
