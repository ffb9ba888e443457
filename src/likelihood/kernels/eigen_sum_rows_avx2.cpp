// The eigen-sum rows on AVX2: four columns k a register (P's rows eight at a time while they last,
// so that more independent sums are in flight). Each lane does the plain record's operations on its column
// in the plain record's order (a separate multiply and add, no fused form, the identity's 1 added
// to the total), so the same numbers.
#include <immintrin.h>

#include <cstring>

#include "likelihood/kernels/eigen_sum_rows.h"

namespace {

// The partial sums of four columns: s0..s3 by m mod 4 for P, a1 and a2 for the derivatives.
struct ColumnSums {
  __m256d s0, s1, s2, s3, a1, a2;
};

inline ColumnSums zeroSums() {
  const __m256d z = _mm256_setzero_pd();
  return {z, z, z, z, z, z};
}

// s += x w (P's term m into partial sum s).
inline __m256d addTerm(__m256d s, __m256d x, const double *w) {
  return _mm256_add_pd(s, _mm256_mul_pd(x, _mm256_loadu_pd(w)));
}

// max(v, 0) is v when v > 0 and +0 otherwise (a NaN included): the plain std::max(0.0, v). The
// identity's 1 goes to the lane of column `diagonal` when it is one of the four from `first` (the
// other lanes add +0, which changes no sum that max leaves).
inline __m256d total(const ColumnSums &c, uint32_t first, uint32_t diagonal) {
  __m256d v = _mm256_add_pd(_mm256_add_pd(c.s0, c.s1), _mm256_add_pd(c.s2, c.s3));
  if (diagonal - first < 4) {
    alignas(32) static constexpr double kOneAtLane3[7] = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
    v = _mm256_add_pd(_mm256_loadu_pd(kOneAtLane3 + 3 - (diagonal - first)), v);
  }
  return _mm256_max_pd(v, _mm256_setzero_pd());
}

// Columns k..k + 3 (and k + 4..k + 7 with Two) of one row, w already at column k; `count` of
// them reach p (fewer than the block when it passes n: those lanes go to a scratch row).
template <bool Two>
void rowBlock(uint32_t n, const double *ue, const double *w, size_t stride, double *p, uint32_t count, uint32_t first,
              uint32_t diagonal) {
  ColumnSums a = zeroSums(), b = zeroSums();
  const uint32_t whole = n & ~3u;
  uint32_t m = 0;
  for (; m < whole; m += 4) {
    const double *r = w + m * stride;
    const __m256d x0 = _mm256_set1_pd(ue[m]), x1 = _mm256_set1_pd(ue[m + 1]);
    const __m256d x2 = _mm256_set1_pd(ue[m + 2]), x3 = _mm256_set1_pd(ue[m + 3]);
    a.s0 = addTerm(a.s0, x0, r);
    a.s1 = addTerm(a.s1, x1, r + stride);
    a.s2 = addTerm(a.s2, x2, r + 2 * stride);
    a.s3 = addTerm(a.s3, x3, r + 3 * stride);
    if constexpr (Two) {
      b.s0 = addTerm(b.s0, x0, r + 4);
      b.s1 = addTerm(b.s1, x1, r + stride + 4);
      b.s2 = addTerm(b.s2, x2, r + 2 * stride + 4);
      b.s3 = addTerm(b.s3, x3, r + 3 * stride + 4);
    }
  }
  for (; m < n; m++) {
    const __m256d x = _mm256_set1_pd(ue[m]);
    a.s0 = addTerm(a.s0, x, w + m * stride);
    if constexpr (Two) b.s0 = addTerm(b.s0, x, w + m * stride + 4);
  }
  constexpr uint32_t width = Two ? 8 : 4;
  alignas(32) double tail[width];
  double *out = count == width ? p : tail;
  _mm256_storeu_pd(out, total(a, first, diagonal));
  if constexpr (Two) _mm256_storeu_pd(out + 4, total(b, first + 4, diagonal));
  if (out == tail) std::memcpy(p, tail, sizeof(double) * count);
}

// Term m of the derivative sums: d = ue[m] w[m][k] into the partial sum s, d lambda[m] into a1
// and (d lambda[m]) lambda[m] into a2.
inline void addDerivativeTerm(ColumnSums &c, __m256d &s, __m256d x, __m256d l, const double *w) {
  const __m256d d = _mm256_mul_pd(x, _mm256_loadu_pd(w));
  const __m256d dl = _mm256_mul_pd(d, l);
  s = _mm256_add_pd(s, d);
  c.a1 = _mm256_add_pd(c.a1, dl);
  c.a2 = _mm256_add_pd(c.a2, _mm256_mul_pd(dl, l));
}

// Columns k..k + 3 of one row of P and its derivatives, w already at column k. One block at a
// time: the twelve sums of two blocks, with their terms, would not stay in the sixteen registers.
void derivativeBlock(uint32_t n, const double *ue, const double *lambda, const double *w, size_t stride, double *p,
                     double *d1, double *d2, uint32_t count) {
  ColumnSums a = zeroSums();
  const uint32_t whole = n & ~3u;
  uint32_t m = 0;
  for (; m < whole; m += 4) {
    const double *r = w + m * stride;
    addDerivativeTerm(a, a.s0, _mm256_set1_pd(ue[m]), _mm256_set1_pd(lambda[m]), r);
    addDerivativeTerm(a, a.s1, _mm256_set1_pd(ue[m + 1]), _mm256_set1_pd(lambda[m + 1]), r + stride);
    addDerivativeTerm(a, a.s2, _mm256_set1_pd(ue[m + 2]), _mm256_set1_pd(lambda[m + 2]), r + 2 * stride);
    addDerivativeTerm(a, a.s3, _mm256_set1_pd(ue[m + 3]), _mm256_set1_pd(lambda[m + 3]), r + 3 * stride);
  }
  for (; m < n; m++) addDerivativeTerm(a, a.s0, _mm256_set1_pd(ue[m]), _mm256_set1_pd(lambda[m]), w + m * stride);
  const bool full = count == 4;
  alignas(32) double tail[3][4];
  if (p) _mm256_storeu_pd(full ? p : tail[0], total(a, 0, kNoDiagonal));
  _mm256_storeu_pd(full ? d1 : tail[1], a.a1);
  if (d2) _mm256_storeu_pd(full ? d2 : tail[2], a.a2);
  if (full) return;
  if (p) std::memcpy(p, tail[0], sizeof(double) * count);
  std::memcpy(d1, tail[1], sizeof(double) * count);
  if (d2) std::memcpy(d2, tail[2], sizeof(double) * count);
}

void row(uint32_t n, const double *ue, const double *w, size_t stride, double *p, uint32_t diagonal) {
  uint32_t k = 0;
  for (; k + 8 <= n; k += 8) rowBlock<true>(n, ue, w + k, stride, p + k, 8, k, diagonal);
  for (; k < n; k += 4) rowBlock<false>(n, ue, w + k, stride, p + k, n - k < 4 ? n - k : 4, k, diagonal);
}

void derivativeRow(uint32_t n, const double *ue, const double *lambda, const double *w, size_t stride, double *p,
                   double *d1, double *d2) {
  for (uint32_t k = 0; k < n; k += 4)
    derivativeBlock(n, ue, lambda, w + k, stride, p ? p + k : nullptr, d1 + k, d2 ? d2 + k : nullptr,
                    n - k < 4 ? n - k : 4);
}

// The four rows of a four-state P in registers, each lane the plain record's operations on its
// column; transposed by moves alone (no arithmetic), then stored and rounded as cvtsd2ss would.
void fourStateBlock(const double *const *r, const double *e, const double *w, size_t stride, bool fromIdentity,
                    bool transposed, double *rows, float *block) {
  const __m256d ev = _mm256_loadu_pd(e);
  const __m256d w0 = _mm256_loadu_pd(w), w1 = _mm256_loadu_pd(w + stride);
  const __m256d w2 = _mm256_loadu_pd(w + 2 * stride), w3 = _mm256_loadu_pd(w + 3 * stride);
  const __m256d zero = _mm256_setzero_pd();
  const auto row = [&](uint32_t j) {
    const __m256d ue = _mm256_mul_pd(_mm256_loadu_pd(r[j]), ev);
    ColumnSums c = zeroSums();
    c.s0 = _mm256_add_pd(zero, _mm256_mul_pd(_mm256_permute4x64_pd(ue, 0x00), w0));
    c.s1 = _mm256_add_pd(zero, _mm256_mul_pd(_mm256_permute4x64_pd(ue, 0x55), w1));
    c.s2 = _mm256_add_pd(zero, _mm256_mul_pd(_mm256_permute4x64_pd(ue, 0xaa), w2));
    c.s3 = _mm256_add_pd(zero, _mm256_mul_pd(_mm256_permute4x64_pd(ue, 0xff), w3));
    return total(c, 0, fromIdentity ? j : kNoDiagonal);
  };
  __m256d p0 = row(0), p1 = row(1), p2 = row(2), p3 = row(3);
  if (transposed) {
    const __m256d a = _mm256_unpacklo_pd(p0, p1), b = _mm256_unpackhi_pd(p0, p1);
    const __m256d c = _mm256_unpacklo_pd(p2, p3), d = _mm256_unpackhi_pd(p2, p3);
    p0 = _mm256_permute2f128_pd(a, c, 0x20);
    p1 = _mm256_permute2f128_pd(b, d, 0x20);
    p2 = _mm256_permute2f128_pd(a, c, 0x31);
    p3 = _mm256_permute2f128_pd(b, d, 0x31);
  }
  if (rows) {
    _mm256_storeu_pd(rows, p0);
    _mm256_storeu_pd(rows + 4, p1);
    _mm256_storeu_pd(rows + 8, p2);
    _mm256_storeu_pd(rows + 12, p3);
  }
  if (block) {
    _mm_storeu_ps(block, _mm256_cvtpd_ps(p0));
    _mm_storeu_ps(block + 4, _mm256_cvtpd_ps(p1));
    _mm_storeu_ps(block + 8, _mm256_cvtpd_ps(p2));
    _mm_storeu_ps(block + 12, _mm256_cvtpd_ps(p3));
  }
}

} // namespace

extern const EigenSumRowKernels kEigenSumRowsAvx2{row, derivativeRow, fourStateBlock};
