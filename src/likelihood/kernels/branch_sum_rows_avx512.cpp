// The branch sum rows on AVX-512 (with FMA): two patterns a 512-bit register, each half doing
// for its pattern what the AVX2 record's 256-bit register does, in the same order of operations,
// so the values are the same to the bit. The coefficients and sums of four states; the derivative
// terms, other state counts and an odd last pattern are the AVX2 record's.
#include <immintrin.h>

#include "likelihood/kernels/branch_sum_rows.h"

// GCC 12's own AVX-512 intrinsics start their results from an undefined register, which its
// uninitialised-use checks report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

extern const BranchSumRowKernels kBranchSumRowsAvx2;

namespace {

// Two rows of four states, one pattern's in the low half and another's in the high half.
inline __m512d twoRows(const double *a, const double *b) {
  return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(a)), _mm256_loadu_pd(b), 1);
}
inline __m512d twoRows(const float *a, const float *b) {
  const __m128 lo = _mm_loadu_ps(a), hi = _mm_loadu_ps(b);
  return _mm512_cvtps_pd(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
}
inline __m512d bothHalves(const double *row) { return _mm512_broadcast_f64x4(_mm256_loadu_pd(row)); }
// The rows at base + a and base + b, in one read where they follow one another (adjacent): the
// same values, without joining halves.
inline __m512d pairRows(const double *base, uint64_t a, uint64_t b, bool adjacent) {
  return adjacent ? _mm512_loadu_pd(base + a) : twoRows(base + a, base + b);
}
inline __m512d pairRows(const float *base, uint64_t a, uint64_t b, bool adjacent) {
  return adjacent ? _mm512_cvtps_pd(_mm256_loadu_ps(base + a)) : twoRows(base + a, base + b);
}

// A 4 x 4 block's rows, each in both halves.
struct Block {
  __m512d r[4];
  explicit Block(const double *rows) {
    for (int i = 0; i < 4; i++) r[i] = bothHalves(rows + 4 * i);
  }
  // sum_i rows[i] x_i for each half's own row x: the first product, then three fused steps.
  inline __m512d times(__m512d x) const {
    __m512d s = _mm512_mul_pd(r[0], _mm512_permutex_pd(x, 0x00));
    s = _mm512_fmadd_pd(r[1], _mm512_permutex_pd(x, 0x55), s);
    s = _mm512_fmadd_pd(r[2], _mm512_permutex_pd(x, 0xaa), s);
    return _mm512_fmadd_pd(r[3], _mm512_permutex_pd(x, 0xff), s);
  }
};

inline __m256d low(__m512d v) { return _mm512_castpd512_pd256(v); }
inline __m256d high(__m512d v) { return _mm512_extractf64x4_pd(v, 1); }

// Categories: the count when it is fixed at compile time (the loop over them unrolled), 0 when
// `categories` gives it.
template <typename Real, bool Near, uint32_t Categories>
size_t coefficientPairs(uint32_t categories, const Block &pv, const Block &w, const double *probs, size_t count,
                        const uint64_t *offsets, const Real *near, const uint8_t *codes, const double *codeLefts,
                        const Real *far, size_t rowStride, double *out) {
  size_t e = 0;
  const uint32_t rates = Categories ? Categories : categories;
  for (; e + 2 <= count; e += 2) {
    const __m512d fixed = Near ? _mm512_setzero_pd()
                               : twoRows(codeLefts + 4 * static_cast<size_t>(codes[e]),
                                         codeLefts + 4 * static_cast<size_t>(codes[e + 1]));
    // The pair's rows of a category side by side.
    double *a = out + e * rates * 4;
    // The two patterns' rows in the vectors one after the other (as in most layouts).
    const uint64_t first = offsets[e], second = offsets[e + 1];
    const bool adjacent = second == first + 4;
#pragma GCC unroll 4
    for (uint32_t c = 0; c < rates; c++) {
      const size_t at = c * rowStride;
      const __m512d right = w.times(pairRows(far, first + at, second + at, adjacent));
      const __m512d left = Near ? pv.times(pairRows(near, first + at, second + at, adjacent)) : fixed;
      const __m512d v = _mm512_mul_pd(_mm512_mul_pd(left, _mm512_set1_pd(probs[c])), right);
      _mm512_storeu_pd(a + 8 * c, v);
    }
  }
  return e;
}

template <typename Real>
void coefficients(uint32_t n, uint32_t categories, const double *pv, const double *w, const double *probs, size_t count,
                  const uint64_t *offsets, const Real *near, const uint8_t *codes, const double *codeLefts,
                  const Real *far, size_t rowStride, double *out) {
  size_t done = 0;
  if (n == 4) {
    const Block pvRows(pv), wRows(w);
    if (categories == 4)
      done = near ? coefficientPairs<Real, true, 4>(categories, pvRows, wRows, probs, count, offsets, near, codes,
                                                    codeLefts, far, rowStride, out)
                  : coefficientPairs<Real, false, 4>(categories, pvRows, wRows, probs, count, offsets, near, codes,
                                                     codeLefts, far, rowStride, out);
    else
      done = near ? coefficientPairs<Real, true, 0>(categories, pvRows, wRows, probs, count, offsets, near, codes,
                                                    codeLefts, far, rowStride, out)
                  : coefficientPairs<Real, false, 0>(categories, pvRows, wRows, probs, count, offsets, near, codes,
                                                     codeLefts, far, rowStride, out);
  }
  if (done == count) return;
  // An odd last pattern (its rows one after another), or other state counts.
  const uint8_t *restCodes = codes ? codes + done : nullptr;
  double *rest = out + done * categories * n;
  if constexpr (sizeof(Real) == sizeof(double))
    kBranchSumRowsAvx2.coefficientsDouble(n, categories, pv, w, probs, count - done, offsets + done, near, restCodes,
                                          codeLefts, far, rowStride, rest);
  else
    kBranchSumRowsAvx2.coefficientsFloat(n, categories, pv, w, probs, count - done, offsets + done, near, restCodes,
                                         codeLefts, far, rowStride, rest);
}

// Two patterns' three per-state sums over the categories, a pattern a half.
struct PairSums {
  __m512d s0, s1, s2;
};

// The totals of four patterns' per-state sums, (s[0] + s[1]) + (s[2] + s[3]) each, as the AVX2
// record reduces them.
inline __m256d fourTotals(__m512d p01, __m512d p23) {
  const __m256d ab = _mm256_hadd_pd(low(p01), high(p01)), cd = _mm256_hadd_pd(low(p23), high(p23));
  return _mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31));
}

// The exponentials of up to four categories, each in both halves, kept in registers (x1 and x2
// only with the derivatives).
struct Exponentials {
  __m512d x[4], x1[4], x2[4];
  Exponentials(uint32_t categories, const double *e, const double *e1, const double *e2) {
    for (uint32_t c = 0; c < categories; c++) {
      x[c] = bothHalves(e + 4 * c);
      x1[c] = e1 ? bothHalves(e1 + 4 * c) : _mm512_setzero_pd();
      x2[c] = e2 ? bothHalves(e2 + 4 * c) : _mm512_setzero_pd();
    }
  }
};

// Derivatives: s1 and s2 as well (else they stay 0).
// pair: a pair's rows, a category's two side by side.
template <uint32_t Categories, bool Derivatives>
inline PairSums pairSums(const double *pair, const Exponentials &x) {
  PairSums s{_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd()};
#pragma GCC unroll 4
  for (uint32_t c = 0; c < Categories; c++) {
    const __m512d v = _mm512_loadu_pd(pair + 8 * c);
    s.s0 = _mm512_fmadd_pd(v, x.x[c], s.s0);
    if (!Derivatives) continue;
    s.s1 = _mm512_fmadd_pd(v, x.x1[c], s.s1);
    s.s2 = _mm512_fmadd_pd(v, x.x2[c], s.s2);
  }
  return s;
}

// The totals of eight patterns' per-state sums (patterns 0 and 1 in p01, and so on), in pattern
// order, each (s[0] + s[1]) + (s[2] + s[3]) with the same operands in the same order as
// fourTotals: the pairs' sums of two patterns' registers at once, then the two pair sums of
// every pattern gathered into two registers.
inline __m512d eightTotals(__m512d p01, __m512d p23, __m512d p45, __m512d p67) {
  // Lanes: s01 of patterns 0, 2, s23 of 0, 2, s01 of 1, 3, s23 of 1, 3 (and 4 to 7 alike).
  const __m512d x = _mm512_add_pd(_mm512_unpacklo_pd(p01, p23), _mm512_unpackhi_pd(p01, p23));
  const __m512d y = _mm512_add_pd(_mm512_unpacklo_pd(p45, p67), _mm512_unpackhi_pd(p45, p67));
  const __m512i firstPairs = _mm512_setr_epi64(0, 4, 1, 5, 8, 12, 9, 13);
  const __m512i secondPairs = _mm512_setr_epi64(2, 6, 3, 7, 10, 14, 11, 15);
  return _mm512_add_pd(_mm512_permutex2var_pd(x, firstPairs, y), _mm512_permutex2var_pd(x, secondPairs, y));
}

template <uint32_t Categories, bool Derivatives>
size_t sumQuads(size_t entries, const double *a, const Exponentials &x, double *l0, double *l1, double *l2) {
  constexpr size_t k = Categories * 4;
  size_t e = 0;
  // Eight patterns a step: their totals gathered without the 256-bit halves' shuffles.
  for (; e + 8 <= entries; e += 8) {
    const double *row = a + e * k;
    const PairSums p01 = pairSums<Categories, Derivatives>(row, x),
                   p23 = pairSums<Categories, Derivatives>(row + 2 * k, x);
    const PairSums p45 = pairSums<Categories, Derivatives>(row + 4 * k, x),
                   p67 = pairSums<Categories, Derivatives>(row + 6 * k, x);
    _mm512_storeu_pd(l0 + e, eightTotals(p01.s0, p23.s0, p45.s0, p67.s0));
    if (!Derivatives) continue;
    _mm512_storeu_pd(l1 + e, eightTotals(p01.s1, p23.s1, p45.s1, p67.s1));
    _mm512_storeu_pd(l2 + e, eightTotals(p01.s2, p23.s2, p45.s2, p67.s2));
  }
  for (; e + 4 <= entries; e += 4) {
    const double *row = a + e * k;
    const PairSums p01 = pairSums<Categories, Derivatives>(row, x),
                   p23 = pairSums<Categories, Derivatives>(row + 2 * k, x);
    _mm256_storeu_pd(l0 + e, fourTotals(p01.s0, p23.s0));
    if (!Derivatives) continue;
    _mm256_storeu_pd(l1 + e, fourTotals(p01.s1, p23.s1));
    _mm256_storeu_pd(l2 + e, fourTotals(p01.s2, p23.s2));
  }
  return e;
}

void sums(uint32_t n, uint32_t categories, size_t entries, const double *a, const double *x, const double *x1,
          const double *x2, double *l0, double *l1, double *l2) {
  size_t done = 0;
  if (n == 4 && (categories == 4 || categories == 1)) {
    const bool derivatives = l1 != nullptr;
    const Exponentials ex(categories, x, derivatives ? x1 : nullptr, derivatives ? x2 : nullptr);
    if (categories == 4)
      done = derivatives ? sumQuads<4, true>(entries, a, ex, l0, l1, l2) : sumQuads<4, false>(entries, a, ex, l0, l1, l2);
    else
      done = derivatives ? sumQuads<1, true>(entries, a, ex, l0, l1, l2) : sumQuads<1, false>(entries, a, ex, l0, l1, l2);
  }
  if (done < entries)
    kBranchSumRowsAvx2.sums(n, categories, entries - done, a + done * static_cast<size_t>(categories) * n, x, x1, x2,
                            l0 + done, l1 ? l1 + done : nullptr, l2 ? l2 + done : nullptr);
}

bool derivativeTerms(size_t entries, const double *l0, const double *l1, const double *l2, const double *w,
                     double sums[2]) {
  return kBranchSumRowsAvx2.derivativeTerms(entries, l0, l1, l2, w, sums);
}

// Eight patterns a step, two a register: each pair's per-state sums s_i of L(0) (see atZero),
// the four pairs side by side category by category; on a root edge each s_i then times the
// pattern's f_i. The sums gathered state by state with the patterns in the lanes, then each
// total from 0 over the states in order. Categories: the count when it is fixed at compile time
// (the loop over them unrolled), 0 when `categories` gives it.
template <typename Real, bool Near, uint32_t Categories>
size_t atZeroEights(uint32_t categories, const double *w, size_t count, const uint64_t *offsets, const Real *near,
                    const uint8_t *codes, const double *codeWeights, const Real *far, size_t rowStride, double *out) {
  const uint32_t rates = Categories ? Categories : categories;
  size_t e = 0;
  for (; e + 8 <= count; e += 8) {
    const uint64_t *o = offsets + e;
    bool adjacent[4];
    for (int k = 0; k < 4; k++) adjacent[k] = o[2 * k + 1] == o[2 * k] + 4;
    __m512d s[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd()};
#pragma GCC unroll 4
    for (uint32_t c = 0; c < rates; c++) {
      const size_t at = c * rowStride;
      const __m512d wc = bothHalves(w + 4 * c);
#pragma GCC unroll 4
      for (int k = 0; k < 4; k++) {
        const __m512d y = pairRows(far, o[2 * k] + at, o[2 * k + 1] + at, adjacent[k]);
        const __m512d term =
            Near ? _mm512_mul_pd(_mm512_mul_pd(wc, pairRows(near, o[2 * k] + at, o[2 * k + 1] + at, adjacent[k])), y)
                 : _mm512_mul_pd(wc, y);
        s[k] = _mm512_add_pd(s[k], term);
      }
    }
    if (!Near)
      for (int k = 0; k < 4; k++)
        s[k] = _mm512_mul_pd(twoRows(codeWeights + 4 * static_cast<size_t>(codes[e + 2 * k]),
                                     codeWeights + 4 * static_cast<size_t>(codes[e + 2 * k + 1])),
                             s[k]);
    __m512d total = _mm512_setzero_pd();
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      // State i of patterns 0 to 3 (the halves of s[0] and s[1]), and of 4 to 7 (s[2] and s[3]).
      const __m512i lanes = _mm512_setr_epi64(i, 4 + i, 8 + i, 12 + i, i, 4 + i, 8 + i, 12 + i);
      const __m512d low = _mm512_permutex2var_pd(s[0], lanes, s[1]), high = _mm512_permutex2var_pd(s[2], lanes, s[3]);
      total = _mm512_add_pd(total, _mm512_shuffle_f64x2(low, high, 0x44));
    }
    _mm512_storeu_pd(out + e, total);
  }
  return e;
}

template <typename Real>
void atZero(uint32_t n, uint32_t categories, const double *w, size_t count, const uint64_t *offsets, const Real *near,
            const uint8_t *codes, const double *codeWeights, const Real *far, size_t rowStride, double *out) {
  size_t done = 0;
  if (n == 4 && categories == 4)
    done = near ? atZeroEights<Real, true, 4>(categories, w, count, offsets, near, codes, codeWeights, far, rowStride, out)
                : atZeroEights<Real, false, 4>(categories, w, count, offsets, near, codes, codeWeights, far, rowStride,
                                               out);
  else if (n == 4)
    done = near ? atZeroEights<Real, true, 0>(categories, w, count, offsets, near, codes, codeWeights, far, rowStride, out)
                : atZeroEights<Real, false, 0>(categories, w, count, offsets, near, codes, codeWeights, far, rowStride,
                                               out);
  if (done == count) return;
  const uint8_t *restCodes = codes ? codes + done : nullptr;
  if constexpr (sizeof(Real) == sizeof(double))
    kBranchSumRowsAvx2.atZeroDouble(n, categories, w, count - done, offsets + done, near, restCodes, codeWeights, far,
                                    rowStride, out + done);
  else
    kBranchSumRowsAvx2.atZeroFloat(n, categories, w, count - done, offsets + done, near, restCodes, codeWeights, far,
                                   rowStride, out + done);
}

} // namespace

extern const BranchSumRowKernels kBranchSumRowsAvx512;
const BranchSumRowKernels kBranchSumRowsAvx512{coefficients<double>, coefficients<float>, sums,
                                                derivativeTerms,     atZero<double>,      atZero<float>};
