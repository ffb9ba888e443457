// The branch sum rows on AVX2 with FMA (or without, where the file is built for AVX2 alone): four
// states fill one 256-bit register of doubles, so a category's coefficients are two matrix-vector
// products of four broadcasts each, and a pattern's sums three dot products over its categories
// (four patterns' totals reduced together).
// Other state counts take the plain form.
#include <immintrin.h>

#include "likelihood/kernels/avx2_row_lanes.h"
#include "likelihood/kernels/branch_sum_rows.h"
#include "likelihood/kernels/branch_sum_rows_impl.h"

namespace {

// a x b + c, fused where the file is built for FMA.
inline __m256d multiplyAdd(__m256d a, __m256d b, __m256d c) {
#ifdef __FMA__
  return _mm256_fmadd_pd(a, b, c);
#else
  return _mm256_add_pd(_mm256_mul_pd(a, b), c);
#endif
}

// a x b - c, likewise.
inline __m256d multiplySubtract(__m256d a, __m256d b, __m256d c) {
#ifdef __FMA__
  return _mm256_fmsub_pd(a, b, c);
#else
  return _mm256_sub_pd(_mm256_mul_pd(a, b), c);
#endif
}

inline __m256d rowsTimes(const __m256d rows[4], const avx2_rows::RowLanes &x) {
  __m256d s = _mm256_mul_pd(rows[0], x.x0);
  s = multiplyAdd(rows[1], x.x1, s);
  s = multiplyAdd(rows[2], x.x2, s);
  return multiplyAdd(rows[3], x.x3, s);
}

// The rows of `count` patterns, with both ends' vectors (Near) or a fixed left factor per pattern.
// Categories: the count when it is fixed at compile time (the loop over them unrolled, so that
// the categories' independent products overlap), 0 when `categories` gives it.
template <typename Real, bool Near, uint32_t Categories>
void coefficientRows(uint32_t categories, const __m256d pvRows[4], const __m256d wRows[4], const double *probs,
                     size_t count, const uint64_t *offsets, const Real *near, const uint8_t *codes,
                     const double *codeLefts, const Real *far, size_t rowStride, double *out) {
  const uint32_t rates = Categories ? Categories : categories;
  for (size_t e = 0; e < count; e++) {
    const __m256d fixed = Near ? _mm256_setzero_pd() : _mm256_loadu_pd(codeLefts + 4 * static_cast<size_t>(codes[e]));
    double *a = out + branchSumRowAt(4, rates, count, e, 0);
    const size_t step = branchSumCategoryStep(4, count, e);
#pragma GCC unroll 4
    for (uint32_t c = 0; c < rates; c++) {
      const Real *y = far + offsets[e] + c * rowStride;
      const __m256d right = rowsTimes(wRows, avx2_rows::rowLanes(y));
      const __m256d left = Near ? rowsTimes(pvRows, avx2_rows::rowLanes(near + offsets[e] + c * rowStride)) : fixed;
      _mm256_storeu_pd(a + step * c, _mm256_mul_pd(_mm256_mul_pd(left, _mm256_set1_pd(probs[c])), right));
    }
  }
}

template <typename Real>
void coefficients(uint32_t n, uint32_t categories, const double *pv, const double *w, const double *probs, size_t count,
                  const uint64_t *offsets, const Real *near, const uint8_t *codes, const double *codeLefts,
                  const Real *far, size_t rowStride, double *out) {
  if (n != 4) {
    branch_sum_rows::coefficientsAny<Real>(n, categories, pv, w, probs, count, offsets, near, codes, codeLefts, far,
                                           rowStride, out);
    return;
  }
  const __m256d pvRows[4] = {_mm256_loadu_pd(pv), _mm256_loadu_pd(pv + 4), _mm256_loadu_pd(pv + 8),
                             _mm256_loadu_pd(pv + 12)};
  const __m256d wRows[4] = {_mm256_loadu_pd(w), _mm256_loadu_pd(w + 4), _mm256_loadu_pd(w + 8),
                            _mm256_loadu_pd(w + 12)};
  if (near && categories == 4)
    coefficientRows<Real, true, 4>(categories, pvRows, wRows, probs, count, offsets, near, codes, codeLefts, far,
                                   rowStride, out);
  else if (near)
    coefficientRows<Real, true, 0>(categories, pvRows, wRows, probs, count, offsets, near, codes, codeLefts, far,
                                   rowStride, out);
  else if (categories == 4)
    coefficientRows<Real, false, 4>(categories, pvRows, wRows, probs, count, offsets, near, codes, codeLefts, far,
                                    rowStride, out);
  else
    coefficientRows<Real, false, 0>(categories, pvRows, wRows, probs, count, offsets, near, codes, codeLefts, far,
                                    rowStride, out);
}

// One pattern's three per-state sums over the categories.
struct StateSums {
  __m256d s0, s1, s2;
};

// Derivatives: s1 and s2 as well (else they stay 0).
template <bool Derivatives>
inline StateSums stateSums(uint32_t categories, const double *row, size_t step, const double *x, const double *x1,
                           const double *x2) {
  StateSums s{_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  for (uint32_t c = 0; c < categories; c++) {
    const __m256d v = _mm256_loadu_pd(row + step * c);
    s.s0 = multiplyAdd(v, _mm256_loadu_pd(x + 4 * c), s.s0);
    if (!Derivatives) continue;
    s.s1 = multiplyAdd(v, _mm256_loadu_pd(x1 + 4 * c), s.s1);
    s.s2 = multiplyAdd(v, _mm256_loadu_pd(x2 + 4 * c), s.s2);
  }
  return s;
}

// The totals of four patterns' per-state sums, (s[0] + s[1]) + (s[2] + s[3]) each, in one register:
// the pairs of two patterns side by side, then the low pairs added to the high ones.
inline __m256d fourTotals(__m256d a, __m256d b, __m256d c, __m256d d) {
  const __m256d ab = _mm256_hadd_pd(a, b), cd = _mm256_hadd_pd(c, d);
  return _mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31));
}

// One pattern's totals: (s0 pairs, s1 pairs) side by side, then the halves added, the two totals
// in one register; s2 likewise.
inline void storeTotals(const StateSums &p, double *l0, double *l1, double *l2) {
  const __m256d h01 = _mm256_hadd_pd(p.s0, p.s1);
  const __m128d t01 = _mm_add_pd(_mm256_castpd256_pd128(h01), _mm256_extractf128_pd(h01, 1));
  const __m256d h2 = _mm256_hadd_pd(p.s2, p.s2);
  const __m128d t2 = _mm_add_pd(_mm256_castpd256_pd128(h2), _mm256_extractf128_pd(h2, 1));
  _mm_storel_pd(l0, t01);
  _mm_storeh_pd(l1, t01);
  _mm_storel_pd(l2, t2);
}

// One pattern's l0 alone: the same lane as storeTotals' first total.
inline void storeTotal(const StateSums &p, double *l0) {
  const __m256d h = _mm256_hadd_pd(p.s0, p.s0);
  _mm_storel_pd(l0, _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1)));
}

// Four patterns' totals, one register a record.
template <bool Derivatives>
inline void storeFourTotals(const StateSums p[4], double *l0, double *l1, double *l2) {
  _mm256_storeu_pd(l0, fourTotals(p[0].s0, p[1].s0, p[2].s0, p[3].s0));
  if (!Derivatives) return;
  _mm256_storeu_pd(l1, fourTotals(p[0].s1, p[1].s1, p[2].s1, p[3].s1));
  _mm256_storeu_pd(l2, fourTotals(p[0].s2, p[1].s2, p[2].s2, p[3].s2));
}

template <bool Derivatives>
void fourStateSums(uint32_t categories, size_t entries, const double *a, const double *x, const double *x1,
                   const double *x2, double *l0, double *l1, double *l2) {
  const size_t k = static_cast<size_t>(categories) * 4;
  size_t e = 0;
  // Four patterns a step (two pairs): their totals reduced together and stored in one register each.
  for (; e + 4 <= entries; e += 4) {
    const double *row = a + e * k;
    const StateSums p[4] = {stateSums<Derivatives>(categories, row, 8, x, x1, x2),
                            stateSums<Derivatives>(categories, row + 4, 8, x, x1, x2),
                            stateSums<Derivatives>(categories, row + 2 * k, 8, x, x1, x2),
                            stateSums<Derivatives>(categories, row + 2 * k + 4, 8, x, x1, x2)};
    storeFourTotals<Derivatives>(p, l0 + e, Derivatives ? l1 + e : nullptr, Derivatives ? l2 + e : nullptr);
  }
  for (; e < entries; e++) {
    const StateSums p = stateSums<Derivatives>(categories, a + branchSumRowAt(4, categories, entries, e, 0),
                                               branchSumCategoryStep(4, entries, e), x, x1, x2);
    if (Derivatives)
      storeTotals(p, l0 + e, l1 + e, l2 + e);
    else
      storeTotal(p, l0 + e);
  }
}

void sums(uint32_t n, uint32_t categories, size_t entries, const double *a, const double *x, const double *x1,
          const double *x2, double *l0, double *l1, double *l2) {
  if (n != 4)
    branch_sum_rows::sumsAny(n, categories, entries, a, x, x1, x2, l0, l1, l2);
  else if (l1)
    fourStateSums<true>(categories, entries, a, x, x1, x2, l0, l1, l2);
  else
    fourStateSums<false>(categories, entries, a, x, x1, x2, l0, l1, l2);
}

// Four patterns a register; the ratios l1 / l0 above 1e100 or not a number masked out.
bool derivativeTerms(size_t entries, const double *l0, const double *l1, const double *l2, const double *w,
                     double sums[2]) {
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d smallest = _mm256_set1_pd(2.2250738585072014e-308), largest = _mm256_set1_pd(1.7976931348623157e308);
  const __m256d cap = _mm256_set1_pd(1e100);
  __m256d first = _mm256_setzero_pd(), second = _mm256_setzero_pd();
  __m256d normal = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  size_t i = 0;
  for (; i + 4 <= entries; i += 4) {
    const __m256d l = _mm256_loadu_pd(l0 + i), a = _mm256_and_pd(l, absMask);
    normal = _mm256_and_pd(normal, _mm256_and_pd(_mm256_cmp_pd(a, smallest, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(a, largest, _CMP_LE_OQ)));
    const __m256d e = _mm256_div_pd(_mm256_loadu_pd(l1 + i), l);
    const __m256d keep = _mm256_andnot_pd(_mm256_cmp_pd(e, cap, _CMP_GT_OQ), _mm256_cmp_pd(e, e, _CMP_ORD_Q));
    const __m256d weight = _mm256_and_pd(_mm256_loadu_pd(w + i), keep);
    const __m256d e2 = multiplySubtract(e, e, _mm256_div_pd(_mm256_loadu_pd(l2 + i), l));
    // Masked lanes may hold infinities or NaN: blend them out rather than multiply by zero.
    first = _mm256_add_pd(first, _mm256_blendv_pd(_mm256_setzero_pd(), _mm256_mul_pd(e, weight), keep));
    second = _mm256_add_pd(second, _mm256_blendv_pd(_mm256_setzero_pd(), _mm256_mul_pd(e2, weight), keep));
  }
  if (_mm256_movemask_pd(normal) != 0xf) return false;
  double rest[2];
  if (!branch_sum_rows::derivativeTermsAny(entries - i, l0 + i, l1 + i, l2 + i, w + i, rest)) return false;
  const __m128d f = _mm_add_pd(_mm256_castpd256_pd128(first), _mm256_extractf128_pd(first, 1));
  const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(second), _mm256_extractf128_pd(second, 1));
  // -(sum w e) and sum w (e^2 - l2 / l0) = -(sum w (l2 / l0 - e^2)).
  sums[0] = rest[0] - (_mm_cvtsd_f64(f) + _mm_cvtsd_f64(_mm_unpackhi_pd(f, f)));
  sums[1] = rest[1] + (_mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s)));
  return true;
}

} // namespace

extern const BranchSumRowKernels kBranchSumRowsAvx2;
const BranchSumRowKernels kBranchSumRowsAvx2{coefficients<double>, coefficients<float>, sums, derivativeTerms,
                                              branchSumAtZeroPlainDouble, branchSumAtZeroPlainFloat};
