// The tip-branch outer products on AVX2: a category's row of four states is one register of
// doubles; the products of four categories are transposed so that their sums over the states
// run in the plain record's order, four categories a step, and the products' rows take
// w / L x v_c in one multiply and one add. The same operations as the plain record, in its
// order, so the same numbers.
#include <immintrin.h>

#include <cmath>

#include "likelihood/kernels/avx2_row_lanes.h"
#include "likelihood/kernels/tip_outer_rows.h"
#include "likelihood/kernels/tip_outer_rows_impl.h"

namespace {

using avx2_rows::rowOf;

template <typename Real>
uint32_t products(uint32_t categories, const double *m, const double *probs, const uint8_t *codes,
                  const double *weights, const uint32_t *offsets, const Real *vector, size_t stride, uint32_t first,
                  uint32_t last, double *o, bool *failed) {
  const uint32_t blocked = categories & ~3u;
  const auto add = [&](double w, uint32_t code, const Real *v) {
    const double *rows = m + size_t(code) * 4;
    double L = 0.0;
    uint32_t c = 0;
    for (; c < blocked; c += 4) {
      // The four categories' products row x v, then per category ((x0 + x1) + x2) + x3: the
      // plain record's l from 0 (adding a first non-negative product to 0 leaves it as it is).
      const __m256d x0 = _mm256_mul_pd(rowOf(rows + size_t(c) * 16), rowOf(v + c * stride));
      const __m256d x1 = _mm256_mul_pd(rowOf(rows + size_t(c + 1) * 16), rowOf(v + (c + 1) * stride));
      const __m256d x2 = _mm256_mul_pd(rowOf(rows + size_t(c + 2) * 16), rowOf(v + (c + 2) * stride));
      const __m256d x3 = _mm256_mul_pd(rowOf(rows + size_t(c + 3) * 16), rowOf(v + (c + 3) * stride));
      const __m256d lo01 = _mm256_unpacklo_pd(x0, x1), hi01 = _mm256_unpackhi_pd(x0, x1);
      const __m256d lo23 = _mm256_unpacklo_pd(x2, x3), hi23 = _mm256_unpackhi_pd(x2, x3);
      const __m256d s0 = _mm256_permute2f128_pd(lo01, lo23, 0x20), s1 = _mm256_permute2f128_pd(hi01, hi23, 0x20);
      const __m256d s2 = _mm256_permute2f128_pd(lo01, lo23, 0x31), s3 = _mm256_permute2f128_pd(hi01, hi23, 0x31);
      const __m256d l = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(s0, s1), s2), s3);
      alignas(32) double q[4];
      _mm256_store_pd(q, _mm256_mul_pd(_mm256_loadu_pd(probs + c), l));
      L += q[0];
      L += q[1];
      L += q[2];
      L += q[3];
    }
    for (; c < categories; c++) {
      alignas(32) double x[4];
      _mm256_store_pd(x, _mm256_mul_pd(rowOf(rows + size_t(c) * 16), rowOf(v + c * stride)));
      double l = 0.0;
      for (uint32_t k = 0; k < 4; k++) l += x[k];
      L += probs[c] * l;
    }
    if (!std::isnormal(L)) return false;
    const __m256d scale = _mm256_set1_pd(w / L);
    for (c = 0; c < categories; c++) {
      double *oc = o + size_t(c) * 16 + size_t(code) * 4;
      _mm256_storeu_pd(oc, _mm256_add_pd(_mm256_loadu_pd(oc), _mm256_mul_pd(scale, rowOf(v + c * stride))));
    }
    return true;
  };
  return tip_outer_rows::walkSingleStatePatterns(codes, weights, offsets, vector, first, last, failed, add);
}

} // namespace

extern const TipOuterRowKernels kTipOuterRowsAvx2{products<double>, products<float>};
