// The internal-branch outer products on AVX2: a category's row of four states is one register
// of doubles. A run's likelihoods take M b as the record's four columns times
// the broadcast states of b, added; its products then go category by category (two at a
// time), the sixteen sums of a category held in four registers of diagonals (lane j of
// diagonal r is the product's element j, j ^ r), so that a pattern adds (w / L a) x b as one
// multiply, then four products against b and its three lane swaps and four adds. The same
// operations as the plain record, in its order (no fused multiply-adds), so the same numbers.
#include <immintrin.h>

#include "likelihood/kernels/avx2_row_lanes.h"
#include "likelihood/kernels/internal_outer_rows.h"
#include "likelihood/kernels/internal_outer_rows_impl.h"

namespace {

using avx2_rows::rowOf;

constexpr uint32_t diagonalIndex(uint32_t r, uint32_t j) { return j * 4 + (j ^ r); }

[[gnu::always_inline]] inline void loadDiagonals(const double *oc, __m256d *d) {
  for (uint32_t r = 0; r < 4; r++)
    d[r] = _mm256_setr_pd(oc[diagonalIndex(r, 0)], oc[diagonalIndex(r, 1)], oc[diagonalIndex(r, 2)],
                          oc[diagonalIndex(r, 3)]);
}

[[gnu::always_inline]] inline void storeDiagonals(const __m256d *d, double *oc) {
  for (uint32_t r = 0; r < 4; r++) {
    alignas(32) double x[4];
    _mm256_store_pd(x, d[r]);
    for (uint32_t j = 0; j < 4; j++) oc[diagonalIndex(r, j)] = x[j];
  }
}

// o[j][k] += (scale a_j) b_k for every j, k: diagonal r takes b with lanes j ^ r.
[[gnu::always_inline]] inline void addPattern(__m256d scale, __m256d a, __m256d b, __m256d *d) {
  const __m256d sa = _mm256_mul_pd(scale, a);
  const __m256d b1 = _mm256_permute_pd(b, 0x5);
  const __m256d b2 = _mm256_permute2f128_pd(b, b, 0x01);
  const __m256d b3 = _mm256_permute_pd(b2, 0x5);
  d[0] = _mm256_add_pd(d[0], _mm256_mul_pd(sa, b));
  d[1] = _mm256_add_pd(d[1], _mm256_mul_pd(sa, b1));
  d[2] = _mm256_add_pd(d[2], _mm256_mul_pd(sa, b2));
  d[3] = _mm256_add_pd(d[3], _mm256_mul_pd(sa, b3));
}

template <typename Real>
bool products(uint32_t categories, const double *m, const double *probs, const double *weights,
              const uint32_t *offsets, const Real *down, const Real *up, size_t stride, uint32_t first,
              uint32_t last, double *o) {
  double columns[kInternalOuterMostCategories][16];
  internal_outer_rows::columnRecords(categories, m, probs, columns);
  __m256d mt[kInternalOuterMostCategories][4];
  for (uint32_t c = 0; c < categories; c++)
    for (uint32_t k = 0; k < 4; k++) mt[c][k] = _mm256_loadu_pd(columns[c] + k * 4);
  const auto likelihood = [&](uint32_t offset) {
    __m256d lanes = _mm256_setzero_pd();
    for (uint32_t c = 0; c < categories; c++) {
      const Real *a = down + offset + c * stride, *b = up + offset + c * stride;
      const avx2_rows::RowLanes bk = avx2_rows::rowLanes(b);
      __m256d mb = _mm256_mul_pd(mt[c][0], bk.x0);
      mb = _mm256_add_pd(mb, _mm256_mul_pd(mt[c][1], bk.x1));
      mb = _mm256_add_pd(mb, _mm256_mul_pd(mt[c][2], bk.x2));
      mb = _mm256_add_pd(mb, _mm256_mul_pd(mt[c][3], bk.x3));
      lanes = _mm256_add_pd(lanes, _mm256_mul_pd(rowOf(a), mb));
    }
    // (l0 + l1) + (l2 + l3), as the plain record adds them.
    const __m128d h = _mm_hadd_pd(_mm256_castpd256_pd128(lanes), _mm256_extractf128_pd(lanes, 1));
    return _mm_cvtsd_f64(h) + _mm_cvtsd_f64(_mm_unpackhi_pd(h, h));
  };
  const auto add = [&](uint32_t count, const uint32_t *rows, const double *scales) {
    uint32_t c = 0;
    for (; c + 2 <= categories; c += 2) {
      __m256d d0[4], d1[4];
      loadDiagonals(o + size_t(c) * 16, d0);
      loadDiagonals(o + size_t(c + 1) * 16, d1);
      const Real *a0 = down + c * stride, *b0 = up + c * stride;
      const Real *a1 = a0 + stride, *b1 = b0 + stride;
      for (uint32_t i = 0; i < count; i++) {
        const __m256d scale = _mm256_set1_pd(scales[i]);
        addPattern(scale, rowOf(a0 + rows[i]), rowOf(b0 + rows[i]), d0);
        addPattern(scale, rowOf(a1 + rows[i]), rowOf(b1 + rows[i]), d1);
      }
      storeDiagonals(d0, o + size_t(c) * 16);
      storeDiagonals(d1, o + size_t(c + 1) * 16);
    }
    if (c < categories) {
      __m256d d0[4];
      loadDiagonals(o + size_t(c) * 16, d0);
      const Real *a0 = down + c * stride, *b0 = up + c * stride;
      for (uint32_t i = 0; i < count; i++)
        addPattern(_mm256_set1_pd(scales[i]), rowOf(a0 + rows[i]), rowOf(b0 + rows[i]), d0);
      storeDiagonals(d0, o + size_t(c) * 16);
    }
  };
  return internal_outer_rows::walkRuns(weights, offsets, first, last, likelihood, add);
}

} // namespace

extern const InternalOuterRowKernels kInternalOuterRowsAvx2{products<double>, products<float>};
