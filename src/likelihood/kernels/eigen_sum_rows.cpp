// The plain eigen-sum rows (the reference the AVX2 record equals to the bit) and the choice of
// record by instruction set.
#include "likelihood/kernels/eigen_sum_rows.h"

#include <algorithm>

// Sums rows of P and of its derivatives one column at a time in scalar code, and picks the table
// of functions that callers use. The four-state block forms its own products and passes them to
// the row function, so both share one summation order. Regrouping that order would break the
// bitwise match with the vector records.
extern const EigenSumRowKernels kEigenSumRowsAvx2;
extern const EigenSumRowKernels kEigenSumRowsAvx512;

namespace {

void rowPlain(uint32_t n, const double *ue, const double *w, size_t stride, double *p, uint32_t diagonal) {
  // Clearing the two low bits gives 4 for n = 6, which leaves m = 4 and 5 to the tail loop.
  const uint32_t whole = n & ~3u;
  for (uint32_t k = 0; k < n; k++) {
    const double *c = w + k;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    uint32_t m = 0;
    for (; m < whole; m += 4) {
      s0 += ue[m] * c[m * stride];
      s1 += ue[m + 1] * c[(m + 1) * stride];
      s2 += ue[m + 2] * c[(m + 2) * stride];
      s3 += ue[m + 3] * c[(m + 3) * stride];
    }
    for (; m < n; m++) s0 += ue[m] * c[m * stride];
    const double sum = (s0 + s1) + (s2 + s3);
    // The argument order matters: a NaN sum fails 0.0 < sum and yields 0.0, whereas swapped
    // arguments would return the NaN.
    p[k] = std::max(0.0, k == diagonal ? 1.0 + sum : sum);
  }
}

void derivativeRowPlain(uint32_t n, const double *ue, const double *lambda, const double *w, size_t stride,
                        double *p, double *d1, double *d2) {
  const uint32_t whole = n & ~3u;
  for (uint32_t k = 0; k < n; k++) {
    const double *c = w + k;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, a1 = 0, a2 = 0;
    const auto term = [&](uint32_t m, double &partial) {
      const double d = ue[m] * c[m * stride];
      partial += d;
      // Unlike P's four partial sums, each derivative keeps one running sum in order of m, and
      // squaring lambda[m] first would round differently.
      a1 += d * lambda[m];
      a2 += d * lambda[m] * lambda[m];
    };
    uint32_t m = 0;
    for (; m < whole; m += 4) {
      term(m, s0);
      term(m + 1, s1);
      term(m + 2, s2);
      term(m + 3, s3);
    }
    for (; m < n; m++) term(m, s0);
    if (p) p[k] = std::max(0.0, (s0 + s1) + (s2 + s3));
    d1[k] = a1;
    if (d2) d2[k] = a2;
  }
}

void fourStateBlockPlain(const double *const *r, const double *e, const double *w, size_t stride, bool fromIdentity,
                         bool transposed, double *rows, float *block) {
  double own[16];
  // The floats are read back from rows, so a caller that wants only block still needs storage
  // here.
  if (!rows) rows = own;
  for (uint32_t j = 0; j < 4; j++) {
    double ue[4], p[4];
    for (uint32_t m = 0; m < 4; m++) ue[m] = r[j][m] * e[m];
    rowPlain(4, ue, w, stride, p, fromIdentity ? j : kNoDiagonal);
    // For j = 1, k = 2 the value lands at index 6, or at 9 when transposed.
    for (uint32_t k = 0; k < 4; k++) rows[transposed ? k * 4 + j : j * 4 + k] = p[k];
  }
  if (block)
    for (uint32_t i = 0; i < 16; i++) block[i] = static_cast<float>(rows[i]);
}

const EigenSumRowKernels kEigenSumRowsPlain{rowPlain, derivativeRowPlain, fourStateBlockPlain};

} // namespace

const EigenSumRowKernels &eigenSumRowKernels(LikelihoodIsa isa, bool wide) {
  // The instruction set is tested before wide, so a request for anything but Avx2 stays plain even
  // on a processor with AVX-512.
  if (!(isa == LikelihoodIsa::Avx2 && isLikelihoodIsaSupported(isa))) return kEigenSumRowsPlain;
  return wide && processorHasAvx512() ? kEigenSumRowsAvx512 : kEigenSumRowsAvx2;
}
