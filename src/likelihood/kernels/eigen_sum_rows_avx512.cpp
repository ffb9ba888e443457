// The eigen-sum rows on AVX-512: a four-state block two rows of P a 512-bit register, each half
// doing for its row what the AVX2 record's register does (a separate multiply and add, no fused
// form, the identity's 1 added to the total), so the same numbers. The rows of other state
// counts and the derivatives are the AVX2 record's.
#include <immintrin.h>

#include "likelihood/kernels/eigen_sum_rows.h"

// GCC 12's own AVX-512 intrinsics start their results from an undefined register, which its
// uninitialised-use checks report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

extern const EigenSumRowKernels kEigenSumRowsAvx2;

namespace {

void row(uint32_t n, const double *ue, const double *w, size_t stride, double *p, uint32_t diagonal) {
  kEigenSumRowsAvx2.row(n, ue, w, stride, p, diagonal);
}

void derivativeRow(uint32_t n, const double *ue, const double *lambda, const double *w, size_t stride, double *p,
                   double *d1, double *d2) {
  kEigenSumRowsAvx2.derivativeRow(n, ue, lambda, w, stride, p, d1, d2);
}

inline __m512d bothHalves(const double *v) { return _mm512_broadcast_f64x4(_mm256_loadu_pd(v)); }

// Rows j and j + 1 of P: per half, the partial sums s_m = 0 + ue_m w_m of its row, their total
// (s0 + s1) + (s2 + s3), the identity's 1 added on each row's own column (`ones`, with +0 in the
// other lanes) when from the identity, and max(total, 0) (+0 for a NaN, as the plain max).
inline __m512d twoRows(const double *a, const double *b, __m512d e, const __m512d w[4], const __m512d *ones) {
  const __m512d ue = _mm512_mul_pd(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(a)), _mm256_loadu_pd(b), 1), e);
  const __m512d zero = _mm512_setzero_pd();
  const __m512d s0 = _mm512_add_pd(zero, _mm512_mul_pd(_mm512_permutex_pd(ue, 0x00), w[0]));
  const __m512d s1 = _mm512_add_pd(zero, _mm512_mul_pd(_mm512_permutex_pd(ue, 0x55), w[1]));
  const __m512d s2 = _mm512_add_pd(zero, _mm512_mul_pd(_mm512_permutex_pd(ue, 0xaa), w[2]));
  const __m512d s3 = _mm512_add_pd(zero, _mm512_mul_pd(_mm512_permutex_pd(ue, 0xff), w[3]));
  __m512d v = _mm512_add_pd(_mm512_add_pd(s0, s1), _mm512_add_pd(s2, s3));
  if (ones) v = _mm512_add_pd(*ones, v);
  return _mm512_max_pd(v, zero);
}

void fourStateBlock(const double *const *r, const double *e, const double *w, size_t stride, bool fromIdentity,
                    bool transposed, double *rows, float *block) {
  const __m512d ev = bothHalves(e);
  const __m512d wm[4] = {bothHalves(w), bothHalves(w + stride), bothHalves(w + 2 * stride), bothHalves(w + 3 * stride)};
  const __m512d ones01 = _mm512_setr_pd(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0);
  const __m512d ones23 = _mm512_setr_pd(0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0);
  __m512d p01 = twoRows(r[0], r[1], ev, wm, fromIdentity ? &ones01 : nullptr);
  __m512d p23 = twoRows(r[2], r[3], ev, wm, fromIdentity ? &ones23 : nullptr);
  if (transposed) {
    // Columns 0 and 1 of P (lanes: row 0, 1, 2, 3 of each), then 2 and 3: moves alone.
    const __m512i first = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13);
    const __m512i second = _mm512_setr_epi64(2, 6, 10, 14, 3, 7, 11, 15);
    const __m512d c01 = _mm512_permutex2var_pd(p01, first, p23), c23 = _mm512_permutex2var_pd(p01, second, p23);
    p01 = c01;
    p23 = c23;
  }
  if (rows) {
    _mm512_storeu_pd(rows, p01);
    _mm512_storeu_pd(rows + 8, p23);
  }
  if (block) {
    _mm256_storeu_ps(block, _mm512_cvtpd_ps(p01));
    _mm256_storeu_ps(block + 8, _mm512_cvtpd_ps(p23));
  }
}

} // namespace

extern const EigenSumRowKernels kEigenSumRowsAvx512;
const EigenSumRowKernels kEigenSumRowsAvx512{row, derivativeRow, fourStateBlock};
