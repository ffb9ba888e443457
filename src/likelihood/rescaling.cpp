// Rescaling of conditional-likelihood vectors by exact powers of two, the scaler operations
// of the vector builders, and the accumulation of one pattern into -lnL and its derivatives
// (invariant sites, scalers, weights, conditioning on variability).
#include "likelihood/rescaling.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"

namespace {

// The floors of a pattern's largest value: an all-zero pattern is treated as this small.
constexpr double kRescaleFloorDouble = 1e-200;
constexpr float kRescaleFloorSingle = 1e-37f;

uint32_t patternSubsetOf(const PatternData *data, uint32_t p) {
  return data->patternSubset ? data->patternSubset[p] : 0;
}

// Walks the patterns with their subset's category count and stride, fetching the category
// count only when the subset changes.
template <typename Visit>
void forEachPatternRows(const PatternData *data, uint32_t first, uint32_t end, Visit visit) {
  const ClvStorage &s = data->clv;
  uint32_t lastSubset = UINT32_MAX, categories = 1;
  for (uint32_t p = first; p < end; p++) {
    uint32_t subset = patternSubsetOf(data, p);
    if (subset != lastSubset) {
      lastSubset = subset;
      categories = getSubsetRateCategoryCount(data, subset);
    }
    visit(p, s.clvPatternOffset[p], categories, s.patternCategoryStride[p], getPatternStateCount(data, p));
  }
}

template <typename T>
T floorOf();
template <>
double floorOf<double>() { return kRescaleFloorDouble; }
template <>
float floorOf<float>() { return kRescaleFloorSingle; }

template <typename T>
T ln2Of();
template <>
double ln2Of<double>() { return kLn2; }
template <>
float ln2Of<float>() { return kLn2Single; }

// The exponent e of m = f x 2^e, 0.5 <= f < 1.
int binaryExponent(double m) {
  int e;
  std::frexp(m, &e);
  return e;
}

// The running maximum of a pattern's values that keeps a NaN wherever it stands: a pattern
// holding one has NaN as its largest value and is left alone, on every path.
template <typename T>
T maxKeepingNaN(T m, T x) {
  return x > m || x != x ? x : m;
}

template <typename T>
void scaleRowsScalar(T *values, uint32_t categories, uint32_t stride, uint32_t count, T factor) {
  for (uint32_t k = 0; k < categories; k++) {
    T *row = values + static_cast<uint64_t>(k) * stride;
    for (uint32_t i = 0; i < count; i++) row[i] *= factor;
  }
}

// Scales one pattern's rows by 2^-e when its largest value m is below 0.5.
template <typename T>
void scalePatternIfSmall(T *values, T *scaler, T m, uint32_t categories, uint32_t stride, uint32_t count) {
  if (!(m < static_cast<T>(0.5))) return;
  int e = binaryExponent(static_cast<double>(m));
  scaleRowsScalar(values, categories, stride, count, static_cast<T>(std::ldexp(1.0, -e)));
  *scaler += static_cast<T>(e) * ln2Of<T>();
}

template <typename T>
void rescaleScalar(ConditionalLikelihoodVector *vector, const PatternData *data, uint32_t first, uint32_t end) {
  T *elements = static_cast<T *>(vector->elements);
  T *scalers = reinterpret_cast<T *>(static_cast<uint8_t *>(vector->elements) + data->clv.scalerOffset);
  forEachPatternRows(data, first, end, [&](uint32_t p, uint32_t offset, uint32_t categories, uint32_t stride, uint32_t count) {
    T *values = elements + offset;
    T m = 0;
    for (uint32_t k = 0; k < categories; k++) {
      const T *row = values + static_cast<uint64_t>(k) * stride;
      for (uint32_t i = 0; i < count; i++) m = maxKeepingNaN(m, row[i]);
    }
    m = std::max(m, floorOf<T>());
    scalePatternIfSmall(values, &scalers[p], m, categories, stride, count);
  });
}

// ---- Vector forms: the maximum in registers, the scaling by an exact power of two. --------

// The maximum instructions return their second operand when either is NaN, so a NaN in the
// running maximum would be lost at the next value: the forms below mark NaNs apart and return
// NaN for a pattern that holds one.
double maxRowsSse2(const double *values, uint32_t categories, uint32_t stride, uint32_t count) {
  __m128d m = _mm_setzero_pd(), nan = _mm_setzero_pd();
  for (uint32_t k = 0; k < categories; k++) {
    const double *row = values + static_cast<uint64_t>(k) * stride;
    for (uint32_t i = 0; i < count; i += 2) {
      const __m128d x = _mm_loadu_pd(row + i);
      m = _mm_max_pd(m, x);
      nan = _mm_or_pd(nan, _mm_cmpunord_pd(x, x));
    }
  }
  if (_mm_movemask_pd(nan) != 0) return std::numeric_limits<double>::quiet_NaN();
  m = _mm_max_sd(m, _mm_unpackhi_pd(m, m));
  return _mm_cvtsd_f64(m);
}

float maxRowsSse2(const float *values, uint32_t categories, uint32_t stride, uint32_t count) {
  __m128 m = _mm_setzero_ps(), nan = _mm_setzero_ps();
  for (uint32_t k = 0; k < categories; k++) {
    const float *row = values + static_cast<uint64_t>(k) * stride;
    for (uint32_t i = 0; i < count; i += 4) {
      const __m128 x = _mm_loadu_ps(row + i);
      m = _mm_max_ps(m, x);
      nan = _mm_or_ps(nan, _mm_cmpunord_ps(x, x));
    }
  }
  if (_mm_movemask_ps(nan) != 0) return std::numeric_limits<float>::quiet_NaN();
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

void scaleRowsSse2(double *values, uint32_t categories, uint32_t stride, uint32_t count, double factor) {
  __m128d f = _mm_set1_pd(factor);
  for (uint32_t k = 0; k < categories; k++) {
    double *row = values + static_cast<uint64_t>(k) * stride;
    for (uint32_t i = 0; i < count; i += 2) _mm_storeu_pd(row + i, _mm_mul_pd(_mm_loadu_pd(row + i), f));
  }
}

void scaleRowsSse2(float *values, uint32_t categories, uint32_t stride, uint32_t count, float factor) {
  __m128 f = _mm_set1_ps(factor);
  for (uint32_t k = 0; k < categories; k++) {
    float *row = values + static_cast<uint64_t>(k) * stride;
    for (uint32_t i = 0; i < count; i += 4) _mm_storeu_ps(row + i, _mm_mul_ps(_mm_loadu_ps(row + i), f));
  }
}

__attribute__((target("avx2"))) double maxRowsAvx2(const double *values, uint32_t categories, uint32_t stride,
                                                    uint32_t count) {
  __m256d m = _mm256_setzero_pd(), nan = _mm256_setzero_pd();
  for (uint32_t k = 0; k < categories; k++) {
    const double *row = values + static_cast<uint64_t>(k) * stride;
    for (uint32_t i = 0; i < count; i += 4) {
      const __m256d x = _mm256_loadu_pd(row + i);
      m = _mm256_max_pd(m, x);
      nan = _mm256_or_pd(nan, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
    }
  }
  if (_mm256_movemask_pd(nan) != 0) return std::numeric_limits<double>::quiet_NaN();
  __m128d h = _mm_max_pd(_mm256_castpd256_pd128(m), _mm256_extractf128_pd(m, 1));
  h = _mm_max_sd(h, _mm_unpackhi_pd(h, h));
  return _mm_cvtsd_f64(h);
}

__attribute__((target("avx2"))) float maxRowsAvx2(const float *values, uint32_t categories, uint32_t stride,
                                                   uint32_t count) {
  __m256 m = _mm256_setzero_ps(), nan = _mm256_setzero_ps();
  for (uint32_t k = 0; k < categories; k++) {
    const float *row = values + static_cast<uint64_t>(k) * stride;
    for (uint32_t i = 0; i < count; i += 8) {
      const __m256 x = _mm256_loadu_ps(row + i);
      m = _mm256_max_ps(m, x);
      nan = _mm256_or_ps(nan, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
    }
  }
  if (_mm256_movemask_ps(nan) != 0) return std::numeric_limits<float>::quiet_NaN();
  __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
  h = _mm_max_ps(h, _mm_movehl_ps(h, h));
  h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
  return _mm_cvtss_f32(h);
}

__attribute__((target("avx2"))) void scaleRowsAvx2(double *values, uint32_t categories, uint32_t stride,
                                                   uint32_t count, double factor) {
  __m256d f = _mm256_set1_pd(factor);
  for (uint32_t k = 0; k < categories; k++) {
    double *row = values + static_cast<uint64_t>(k) * stride;
    for (uint32_t i = 0; i < count; i += 4) _mm256_storeu_pd(row + i, _mm256_mul_pd(_mm256_loadu_pd(row + i), f));
  }
}

__attribute__((target("avx2"))) void scaleRowsAvx2(float *values, uint32_t categories, uint32_t stride,
                                                   uint32_t count, float factor) {
  __m256 f = _mm256_set1_ps(factor);
  for (uint32_t k = 0; k < categories; k++) {
    float *row = values + static_cast<uint64_t>(k) * stride;
    for (uint32_t i = 0; i < count; i += 8) _mm256_storeu_ps(row + i, _mm256_mul_ps(_mm256_loadu_ps(row + i), f));
  }
}

// The binary exponent e of a normal m (m = f x 2^e, 0.5 <= f < 1) and 2^-e, read from and
// written to the exponent field (m is at least the floor, so never subnormal).
inline int normalExponent(double m) {
  uint64_t bits;
  std::memcpy(&bits, &m, sizeof bits);
  return static_cast<int>((bits >> 52) & 0x7ff) - 1022;
}
inline int normalExponent(float m) {
  uint32_t bits;
  std::memcpy(&bits, &m, sizeof bits);
  return static_cast<int>((bits >> 23) & 0xff) - 126;
}
template <typename T>
T powerOfTwo(int k);
template <>
double powerOfTwo<double>(int k) {
  const uint64_t bits = static_cast<uint64_t>(1023 + k) << 52;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}
template <>
float powerOfTwo<float>(int k) {
  const uint32_t bits = static_cast<uint32_t>(127 + k) << 23;
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Four states in single precision: two neighbouring patterns at once, pattern p in the low
// half of each 256-bit row load and p + 1 in the high half; each half takes its maximum as
// the 128-bit form does.
__attribute__((target("avx2"))) void maxTwoPatternsAvx2(const float *values, uint32_t categories, uint32_t stride,
                                                        float *low, float *high) {
  __m256 m = _mm256_setzero_ps(), nan = _mm256_setzero_ps();
  for (uint32_t k = 0; k < categories; k++) {
    const __m256 x = _mm256_loadu_ps(values + static_cast<uint64_t>(k) * stride);
    m = _mm256_max_ps(m, x);
    nan = _mm256_or_ps(nan, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
  }
  const int nanLanes = _mm256_movemask_ps(nan);
  __m128 a = _mm256_castps256_ps128(m), b = _mm256_extractf128_ps(m, 1);
  a = _mm_max_ps(a, _mm_movehl_ps(a, a));
  a = _mm_max_ss(a, _mm_shuffle_ps(a, a, 1));
  b = _mm_max_ps(b, _mm_movehl_ps(b, b));
  b = _mm_max_ss(b, _mm_shuffle_ps(b, b, 1));
  *low = (nanLanes & 0x0f) != 0 ? std::numeric_limits<float>::quiet_NaN() : _mm_cvtss_f32(a);
  *high = (nanLanes & 0xf0) != 0 ? std::numeric_limits<float>::quiet_NaN() : _mm_cvtss_f32(b);
}

__attribute__((target("avx2"))) void scaleTwoPatternsAvx2(float *values, uint32_t categories, uint32_t stride,
                                                          float low, float high) {
  const __m256 f = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(low)), _mm_set1_ps(high), 1);
  for (uint32_t k = 0; k < categories; k++) {
    float *row = values + static_cast<uint64_t>(k) * stride;
    _mm256_storeu_ps(row, _mm256_mul_ps(_mm256_loadu_ps(row), f));
  }
}

// The category walk of the multi-pattern forms on AVX2, over a register record R (floats or
// doubles): four registers of rows a category (the patterns' rows one after another), their
// running maxima (from zero) and sums, and with Test the least of the values into `lowest` (a NaN
// passed over: a minimum returns its second operand when either is NaN).
#pragma GCC push_options
#pragma GCC target("avx2")
struct Avx2Floats {
  using Real = float;
  using V = __m256;
  static constexpr uint32_t W = 8;
  static inline V zero() { return _mm256_setzero_ps(); }
  static inline V load(const float *p) { return _mm256_loadu_ps(p); }
  static inline V max(V a, V b) { return _mm256_max_ps(a, b); }
  static inline V add(V a, V b) { return _mm256_add_ps(a, b); }
  static inline V min(V a, V b) { return _mm256_min_ps(a, b); }
};
struct Avx2Doubles {
  using Real = double;
  using V = __m256d;
  static constexpr uint32_t W = 4;
  static inline V zero() { return _mm256_setzero_pd(); }
  static inline V load(const double *p) { return _mm256_loadu_pd(p); }
  static inline V max(V a, V b) { return _mm256_max_pd(a, b); }
  static inline V add(V a, V b) { return _mm256_add_pd(a, b); }
  static inline V min(V a, V b) { return _mm256_min_pd(a, b); }
};
template <class R, uint32_t Categories, bool Test>
__attribute__((always_inline)) inline void walkFourRegisters(const typename R::Real *values, uint32_t categories,
                                                            uint32_t stride, typename R::V m[4], typename R::V s[4],
                                                            typename R::V &lowest) {
  if (Categories) categories = Categories;
  for (int i = 0; i < 4; i++) m[i] = s[i] = R::zero();
#pragma GCC unroll 4
  for (uint32_t k = 0; k < categories; k++) {
    const typename R::Real *row = values + static_cast<uint64_t>(k) * stride;
    const typename R::V x0 = R::load(row), x1 = R::load(row + R::W);
    const typename R::V x2 = R::load(row + 2 * R::W), x3 = R::load(row + 3 * R::W);
    m[0] = R::max(m[0], x0);
    m[1] = R::max(m[1], x1);
    m[2] = R::max(m[2], x2);
    m[3] = R::max(m[3], x3);
    s[0] = R::add(s[0], x0);
    s[1] = R::add(s[1], x1);
    s[2] = R::add(s[2], x2);
    s[3] = R::add(s[3], x3);
    if constexpr (Test) lowest = R::min(R::min(x0, R::min(x1, lowest)), R::min(x2, R::min(x3, lowest)));
  }
}
#pragma GCC pop_options

// Four states in single precision, eight neighbouring patterns at once (four 256-bit rows a
// category, two patterns a row), their rows from `values`: each pattern's largest value over
// its category rows, raised to the floor, NaN for a pattern holding one, in pattern order.
// With Test, `lowest` also takes the least of the values (a NaN passed over: a minimum returns
// its second operand when either is NaN), in the same read. Categories: the count when fixed
// at compile time (the loops over them unrolled), 0 when `categories` gives it.
template <uint32_t Categories, bool Test>
__attribute__((target("avx2"), always_inline)) inline __m256 largestOfEightAvx2(const float *values,
                                                                                uint32_t categories, uint32_t stride,
                                                                                __m256 &lowest) {
  // The maxima come out in the order p, p+2, p+4, p+6, p+1, p+3, p+5, p+7; this puts them back.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // The sums of each lane's values, NaN where one of them is: a sum of NaN-free values is NaN
  // only as +inf - inf, and a pattern holding +inf has it as its largest value, left alone as
  // a pattern holding a NaN is.
  __m256 m[4], sum[4];
  walkFourRegisters<Avx2Floats, Categories, Test>(values, categories, stride, m, sum, lowest);
  const __m256 m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], s0 = sum[0], s1 = sum[1], s2 = sum[2], s3 = sum[3];
  const __m256 n0 = _mm256_cmp_ps(s0, s0, _CMP_UNORD_Q), n1 = _mm256_cmp_ps(s1, s1, _CMP_UNORD_Q);
  const __m256 n2 = _mm256_cmp_ps(s2, s2, _CMP_UNORD_Q), n3 = _mm256_cmp_ps(s3, s3, _CMP_UNORD_Q);
  const __m256 a = _mm256_max_ps(_mm256_shuffle_ps(m0, m1, 0x88), _mm256_shuffle_ps(m0, m1, 0xdd));
  const __m256 b = _mm256_max_ps(_mm256_shuffle_ps(m2, m3, 0x88), _mm256_shuffle_ps(m2, m3, 0xdd));
  __m256 largest = _mm256_max_ps(_mm256_shuffle_ps(a, b, 0x88), _mm256_shuffle_ps(a, b, 0xdd));
  largest = _mm256_max_ps(_mm256_set1_ps(kRescaleFloorSingle), _mm256_permutevar8x32_ps(largest, order));
  const __m256 na = _mm256_or_ps(_mm256_shuffle_ps(n0, n1, 0x88), _mm256_shuffle_ps(n0, n1, 0xdd));
  const __m256 nb = _mm256_or_ps(_mm256_shuffle_ps(n2, n3, 0x88), _mm256_shuffle_ps(n2, n3, 0xdd));
  const __m256 nan = _mm256_permutevar8x32_ps(
      _mm256_or_ps(_mm256_shuffle_ps(na, nb, 0x88), _mm256_shuffle_ps(na, nb, 0xdd)), order);
  // A pattern holding a NaN has NaN as its largest value: never below 1/2, left alone.
  return _mm256_blendv_ps(largest, _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN()), nan);
}

// Scales the eight patterns whose largest values (in pattern order) are below 1/2 by 2^-e and
// adds e x ln 2 to their scalers; the others are multiplied by 1 and their scalers kept.
template <uint32_t Categories>
__attribute__((target("avx2"), always_inline)) inline void scaleEightAvx2(float *values, float *scalers,
                                                                          __m256 largest, uint32_t categories,
                                                                          uint32_t stride) {
  if (Categories) categories = Categories;
  const __m256 small = _mm256_cmp_ps(largest, _mm256_set1_ps(0.5f), _CMP_LT_OQ);
  if (_mm256_movemask_ps(small) == 0) return;
  const __m256i bits = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(largest), 23), _mm256_set1_epi32(0xff));
  const __m256 factor = _mm256_blendv_ps(
      _mm256_set1_ps(1.0f),
      _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(253), bits), 23)), small);
  const __m256 f0 = _mm256_permutevar8x32_ps(factor, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
  const __m256 f1 = _mm256_permutevar8x32_ps(factor, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
  const __m256 f2 = _mm256_permutevar8x32_ps(factor, _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5));
  const __m256 f3 = _mm256_permutevar8x32_ps(factor, _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7));
#pragma GCC unroll 4
  for (uint32_t k = 0; k < categories; k++) {
    float *row = values + static_cast<uint64_t>(k) * stride;
    _mm256_storeu_ps(row, _mm256_mul_ps(_mm256_loadu_ps(row), f0));
    _mm256_storeu_ps(row + 8, _mm256_mul_ps(_mm256_loadu_ps(row + 8), f1));
    _mm256_storeu_ps(row + 16, _mm256_mul_ps(_mm256_loadu_ps(row + 16), f2));
    _mm256_storeu_ps(row + 24, _mm256_mul_ps(_mm256_loadu_ps(row + 24), f3));
  }
  const __m256 exponent = _mm256_cvtepi32_ps(_mm256_sub_epi32(bits, _mm256_set1_epi32(126)));
  const __m256 before = _mm256_loadu_ps(scalers);
  _mm256_storeu_ps(scalers, _mm256_blendv_ps(before, _mm256_add_ps(before, _mm256_mul_ps(exponent, _mm256_set1_ps(kLn2Single))), small));
}

// Four states in single precision, eight neighbouring patterns at once from pattern p while
// they share p's subset and follow each other in the rows; returns the first pattern not done.
// The maxima, exponents, factors and scaler terms are those of the forms above, lane by lane.
template <uint32_t Categories>
__attribute__((target("avx2"))) uint32_t rescaleEightPatternsAvx2(float *elements, float *scalers,
                                                                 const PatternData *data, uint32_t p, uint32_t end,
                                                                 uint32_t categories, uint32_t stride) {
  const uint32_t *offsets = data->clv.clvPatternOffset;
  const uint32_t subset = patternSubsetOf(data, p);
  const __m256i steps = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  const uint32_t *subsets = data->patternSubset;
  __m256 unused = _mm256_setzero_ps();
  for (; p + 8 <= end; p += 8) {
    // The eight patterns' rows must follow each other within p's subset.
    const uint32_t base = offsets[p];
    const __m256i expected = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(base)), steps);
    __m256i same = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(offsets + p)), expected);
    if (subsets)
      same = _mm256_and_si256(same, _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(subsets + p)),
                                                        _mm256_set1_epi32(static_cast<int>(subset))));
    if (_mm256_movemask_epi8(same) != -1) break;
    float *values = elements + base;
    const __m256 largest = largestOfEightAvx2<Categories, false>(values, categories, stride, unused);
    scaleEightAvx2<Categories>(values, scalers + p, largest, categories, stride);
  }
  return p;
}

// Whether the offsets of `count` four-state patterns (a multiple of 8) are start, start + 4, ...
__attribute__((target("avx2"))) bool rowsFollowAvx2(const uint32_t *offsets, uint32_t count, uint32_t start) {
  __m256i expected = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(start)), _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
  __m256i same = _mm256_set1_epi32(-1);
  for (uint32_t i = 0; i < count; i += 8) {
    same = _mm256_and_si256(same, _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(offsets + i)), expected));
    expected = _mm256_add_epi32(expected, _mm256_set1_epi32(32));
  }
  return _mm256_movemask_epi8(same) == -1;
}

// Four states in single precision, a block of patterns (a multiple of 8, at most
// kSumBlockPatterns) of one subset whose rows follow each other from `values`, scalers from
// `scalers`: the block's test (a value below the threshold in any category) is taken in the
// same read as its patterns' maxima; when it holds, the patterns are scaled as
// rescaleEightPatternsAvx2 scales them. Whether a value lies below the threshold.
template <uint32_t Categories>
__attribute__((target("avx2"))) bool rescaleFourStateBlockAvx2(float *values, float *scalers, uint32_t patterns,
                                                              uint32_t categories, uint32_t stride, float threshold) {
  __m256 largest[kSumBlockPatterns / 8];
  __m256 lowest = _mm256_set1_ps(std::numeric_limits<float>::max());
  const uint32_t groups = patterns / 8;
  for (uint32_t g = 0; g < groups; g++)
    largest[g] = largestOfEightAvx2<Categories, true>(values + 32 * g, categories, stride, lowest);
  if (_mm256_movemask_ps(_mm256_cmp_ps(lowest, _mm256_set1_ps(threshold), _CMP_LT_OQ)) == 0) return false;
  for (uint32_t g = 0; g < groups; g++) scaleEightAvx2<Categories>(values + 32 * g, scalers + 8 * g, largest[g], categories, stride);
  return true;
}

// GCC 12's own AVX-512 intrinsics start their results from an undefined register, which its
// uninitialised-use checks report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The patterns of a row of four whose lane sums hold a NaN: one bit a pattern, from the nibbles
// of the row's NaN lanes.
__attribute__((target("avx512f"), always_inline)) inline uint32_t nanPatterns(__m512 sums) {
  uint32_t k = _mm512_cmp_ps_mask(sums, sums, _CMP_UNORD_Q);
  k |= k >> 1;
  k |= k >> 2;
  return (k & 1u) | ((k >> 3) & 2u) | ((k >> 6) & 4u) | ((k >> 9) & 8u);
}

// Four states in single precision on AVX-512: sixteen neighbouring patterns at once (four
// 512-bit rows a category, four patterns a row), their rows from `values`: each pattern's largest
// value as largestOfEightAvx2 gives it (the same maxima of the same values, NaN for a pattern
// whose lane sums hold one), in pattern order, and the least of the values into `lowest`.
template <uint32_t Categories>
__attribute__((target("avx512f"), always_inline)) inline __m512 largestOfSixteenAvx512(const float *values,
                                                                                     uint32_t categories,
                                                                                     uint32_t stride, __m512 &lowest) {
  if (Categories) categories = Categories;
  __m512 m0 = _mm512_setzero_ps(), m1 = m0, m2 = m0, m3 = m0;
  __m512 s0 = m0, s1 = m0, s2 = m0, s3 = m0;
#pragma GCC unroll 4
  for (uint32_t k = 0; k < categories; k++) {
    const float *row = values + static_cast<uint64_t>(k) * stride;
    const __m512 x0 = _mm512_loadu_ps(row), x1 = _mm512_loadu_ps(row + 16);
    const __m512 x2 = _mm512_loadu_ps(row + 32), x3 = _mm512_loadu_ps(row + 48);
    m0 = _mm512_max_ps(m0, x0);
    m1 = _mm512_max_ps(m1, x1);
    m2 = _mm512_max_ps(m2, x2);
    m3 = _mm512_max_ps(m3, x3);
    s0 = _mm512_add_ps(s0, x0);
    s1 = _mm512_add_ps(s1, x1);
    s2 = _mm512_add_ps(s2, x2);
    s3 = _mm512_add_ps(s3, x3);
    lowest = _mm512_min_ps(_mm512_min_ps(x0, _mm512_min_ps(x1, lowest)), _mm512_min_ps(x2, _mm512_min_ps(x3, lowest)));
  }
  // Within each 128-bit lane L: the maxima of patterns L, 4 + L, 8 + L and 12 + L (row i holds
  // patterns 4i to 4i + 3, one a lane); the permute puts them in pattern order.
  const __m512 a = _mm512_max_ps(_mm512_shuffle_ps(m0, m1, 0x88), _mm512_shuffle_ps(m0, m1, 0xdd));
  const __m512 b = _mm512_max_ps(_mm512_shuffle_ps(m2, m3, 0x88), _mm512_shuffle_ps(m2, m3, 0xdd));
  const __m512 lanes = _mm512_max_ps(_mm512_shuffle_ps(a, b, 0x88), _mm512_shuffle_ps(a, b, 0xdd));
  const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m512 largest = _mm512_max_ps(_mm512_set1_ps(kRescaleFloorSingle), _mm512_permutexvar_ps(order, lanes));
  const auto nan = static_cast<__mmask16>(nanPatterns(s0) | nanPatterns(s1) << 4 | nanPatterns(s2) << 8 |
                                          nanPatterns(s3) << 12);
  return _mm512_mask_blend_ps(nan, largest, _mm512_set1_ps(std::numeric_limits<float>::quiet_NaN()));
}

// Scales the sixteen patterns whose largest values (in pattern order) are below 1/2 as
// scaleEightAvx2 scales eight: by 2^-e, e x ln 2 added to their scalers.
template <uint32_t Categories>
__attribute__((target("avx512f"), always_inline)) inline void scaleSixteenAvx512(float *values, float *scalers,
                                                                               __m512 largest, uint32_t categories,
                                                                               uint32_t stride) {
  if (Categories) categories = Categories;
  const __mmask16 small = _mm512_cmp_ps_mask(largest, _mm512_set1_ps(0.5f), _CMP_LT_OQ);
  if (small == 0) return;
  const __m512i bits = _mm512_and_si512(_mm512_srli_epi32(_mm512_castps_si512(largest), 23), _mm512_set1_epi32(0xff));
  const __m512 factor = _mm512_mask_blend_ps(
      small, _mm512_set1_ps(1.0f), _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_sub_epi32(_mm512_set1_epi32(253), bits), 23)));
  const __m512 f0 = _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3), factor);
  const __m512 f1 = _mm512_permutexvar_ps(_mm512_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7), factor);
  const __m512 f2 =
      _mm512_permutexvar_ps(_mm512_setr_epi32(8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11), factor);
  const __m512 f3 =
      _mm512_permutexvar_ps(_mm512_setr_epi32(12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15), factor);
#pragma GCC unroll 4
  for (uint32_t k = 0; k < categories; k++) {
    float *row = values + static_cast<uint64_t>(k) * stride;
    _mm512_storeu_ps(row, _mm512_mul_ps(_mm512_loadu_ps(row), f0));
    _mm512_storeu_ps(row + 16, _mm512_mul_ps(_mm512_loadu_ps(row + 16), f1));
    _mm512_storeu_ps(row + 32, _mm512_mul_ps(_mm512_loadu_ps(row + 32), f2));
    _mm512_storeu_ps(row + 48, _mm512_mul_ps(_mm512_loadu_ps(row + 48), f3));
  }
  const __m512 exponent = _mm512_cvtepi32_ps(_mm512_sub_epi32(bits, _mm512_set1_epi32(126)));
  __m512 term = _mm512_mul_ps(exponent, _mm512_set1_ps(kLn2Single));
  // The product rounded on its own, as every other form adds it: AVX-512 brings fused
  // multiply-adds, which the compiler would otherwise form here.
  asm("" : "+v"(term));
  const __m512 before = _mm512_loadu_ps(scalers);
  _mm512_storeu_ps(scalers, _mm512_mask_blend_ps(small, before, _mm512_add_ps(before, term)));
}

// rescaleFourStateBlockAvx2 on AVX-512: sixteen patterns a step, a last eight by the AVX2 steps.
template <uint32_t Categories>
__attribute__((target("avx512f"))) bool rescaleFourStateBlockAvx512(float *values, float *scalers, uint32_t patterns,
                                                                   uint32_t categories, uint32_t stride,
                                                                   float threshold) {
  __m512 largest[kSumBlockPatterns / 16];
  __m512 lowest = _mm512_set1_ps(std::numeric_limits<float>::max());
  __m256 lowestOfEight = _mm256_set1_ps(std::numeric_limits<float>::max());
  const uint32_t groups = patterns / 16;
  const bool eight = patterns % 16 != 0;
  for (uint32_t g = 0; g < groups; g++)
    largest[g] = largestOfSixteenAvx512<Categories>(values + 64 * g, categories, stride, lowest);
  __m256 lastEight = _mm256_setzero_ps();
  if (eight) lastEight = largestOfEightAvx2<Categories, true>(values + 64 * groups, categories, stride, lowestOfEight);
  if (_mm512_cmp_ps_mask(lowest, _mm512_set1_ps(threshold), _CMP_LT_OQ) == 0 &&
      _mm256_movemask_ps(_mm256_cmp_ps(lowestOfEight, _mm256_set1_ps(threshold), _CMP_LT_OQ)) == 0)
    return false;
  for (uint32_t g = 0; g < groups; g++)
    scaleSixteenAvx512<Categories>(values + 64 * g, scalers + 16 * g, largest[g], categories, stride);
  if (eight) scaleEightAvx2<Categories>(values + 64 * groups, scalers + 16 * groups, lastEight, categories, stride);
  return true;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Four states in double precision, a pattern's category row one 256-bit register: the
// pattern's largest value over its rows as maxRowsAvx2 takes it (from zero, NaN for a pattern
// holding one), and the least of the values into `lowest` in the same read (a NaN passed over,
// as in largestOfEightAvx2).
template <uint32_t Categories>
__attribute__((target("avx2"), always_inline)) inline double largestOfPatternAvx2(const double *values,
                                                                                uint32_t categories, uint32_t stride,
                                                                                __m256d &lowest) {
  if (Categories) categories = Categories;
  __m256d m = _mm256_setzero_pd(), nan = _mm256_setzero_pd();
#pragma GCC unroll 4
  for (uint32_t k = 0; k < categories; k++) {
    const __m256d x = _mm256_loadu_pd(values + static_cast<uint64_t>(k) * stride);
    m = _mm256_max_pd(m, x);
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
    lowest = _mm256_min_pd(x, lowest);
  }
  if (_mm256_movemask_pd(nan) != 0) return std::numeric_limits<double>::quiet_NaN();
  __m128d h = _mm_max_pd(_mm256_castpd256_pd128(m), _mm256_extractf128_pd(m, 1));
  h = _mm_max_sd(h, _mm_unpackhi_pd(h, h));
  return _mm_cvtsd_f64(h);
}

// Four states in double precision, four neighbouring patterns at once (a 256-bit row each a
// category), their rows from `values`: each pattern's largest value over its rows, raised to the
// floor, NaN for a pattern whose lane sums hold one (as in largestOfEightAvx2), in pattern order;
// the least of the values into `lowest`. The same largest values as largestOfPatternAvx2 and
// the floor give the patterns: the maxima of the same values, and a pattern holding a NaN or
// +inf (the sums' other NaN) left alone either way.
template <uint32_t Categories>
__attribute__((target("avx2"), always_inline)) inline __m256d largestOfFourDoubleAvx2(const double *values,
                                                                                    uint32_t categories,
                                                                                    uint32_t stride, __m256d &lowest) {
  __m256d m[4], sum[4];
  walkFourRegisters<Avx2Doubles, Categories, true>(values, categories, stride, m, sum, lowest);
  const __m256d m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], s0 = sum[0], s1 = sum[1], s2 = sum[2], s3 = sum[3];
  // Pairs of lanes, then the halves: [p0 p1 p2 p3].
  const __m256d a = _mm256_max_pd(_mm256_unpacklo_pd(m0, m1), _mm256_unpackhi_pd(m0, m1));
  const __m256d b = _mm256_max_pd(_mm256_unpacklo_pd(m2, m3), _mm256_unpackhi_pd(m2, m3));
  const __m256d largest = _mm256_max_pd(
      _mm256_set1_pd(kRescaleFloorDouble),
      _mm256_max_pd(_mm256_permute2f128_pd(a, b, 0x20), _mm256_permute2f128_pd(a, b, 0x31)));
  const __m256d n0 = _mm256_cmp_pd(s0, s0, _CMP_UNORD_Q), n1 = _mm256_cmp_pd(s1, s1, _CMP_UNORD_Q);
  const __m256d n2 = _mm256_cmp_pd(s2, s2, _CMP_UNORD_Q), n3 = _mm256_cmp_pd(s3, s3, _CMP_UNORD_Q);
  const __m256d na = _mm256_or_pd(_mm256_unpacklo_pd(n0, n1), _mm256_unpackhi_pd(n0, n1));
  const __m256d nb = _mm256_or_pd(_mm256_unpacklo_pd(n2, n3), _mm256_unpackhi_pd(n2, n3));
  const __m256d nan = _mm256_or_pd(_mm256_permute2f128_pd(na, nb, 0x20), _mm256_permute2f128_pd(na, nb, 0x31));
  return _mm256_blendv_pd(largest, _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), nan);
}

// Scales the four patterns whose largest values (in pattern order) are below 1/2 by 2^-e and
// adds e x ln 2 to their scalers, as rescaleVector<double> does one pattern; the others are
// multiplied by 1 and their scalers kept.
template <uint32_t Categories>
__attribute__((target("avx2"), always_inline)) inline void scaleFourDoubleAvx2(double *values, double *scalers,
                                                                             __m256d largest, uint32_t categories,
                                                                             uint32_t stride) {
  if (Categories) categories = Categories;
  const __m256d small = _mm256_cmp_pd(largest, _mm256_set1_pd(0.5), _CMP_LT_OQ);
  if (_mm256_movemask_pd(small) == 0) return;
  const __m256i bits = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(largest), 52), _mm256_set1_epi64x(0x7ff));
  const __m256d factor = _mm256_blendv_pd(
      _mm256_set1_pd(1.0), _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(2045), bits), 52)),
      small);
  const __m256d f0 = _mm256_permute4x64_pd(factor, 0x00), f1 = _mm256_permute4x64_pd(factor, 0x55);
  const __m256d f2 = _mm256_permute4x64_pd(factor, 0xaa), f3 = _mm256_permute4x64_pd(factor, 0xff);
#pragma GCC unroll 4
  for (uint32_t k = 0; k < categories; k++) {
    double *row = values + static_cast<uint64_t>(k) * stride;
    _mm256_storeu_pd(row, _mm256_mul_pd(_mm256_loadu_pd(row), f0));
    _mm256_storeu_pd(row + 4, _mm256_mul_pd(_mm256_loadu_pd(row + 4), f1));
    _mm256_storeu_pd(row + 8, _mm256_mul_pd(_mm256_loadu_pd(row + 8), f2));
    _mm256_storeu_pd(row + 12, _mm256_mul_pd(_mm256_loadu_pd(row + 12), f3));
  }
  // The exponent e = biased - 1022 as a double, exactly: e + 1.5 x 2^52 in the integer bits of
  // that number, less it.
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);
  const __m256d exponent = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_add_epi64(_mm256_sub_epi64(bits, _mm256_set1_epi64x(1022)), _mm256_castpd_si256(magic))),
      magic);
  const __m256d before = _mm256_loadu_pd(scalers);
  _mm256_storeu_pd(scalers, _mm256_blendv_pd(before, _mm256_add_pd(before, _mm256_mul_pd(exponent, _mm256_set1_pd(kLn2))), small));
}

// Four states in double precision, a block of patterns (at most kSumBlockPatterns) of one subset
// whose rows follow each other from `values`: the block's test taken in the same read as its
// patterns' maxima, four patterns a step (the last one to three one by one), then each pattern
// rescaled as rescaleVector<double> rescales it. Whether a value lies below the threshold.
template <uint32_t Categories>
__attribute__((target("avx2"))) bool rescaleFourStateBlockDoubleAvx2(double *values, double *scalers,
                                                                    uint32_t patterns, uint32_t categories,
                                                                    uint32_t stride, double threshold) {
  __m256d largest[kSumBlockPatterns / 4];
  double last[3];
  __m256d lowest = _mm256_set1_pd(std::numeric_limits<double>::max());
  const uint32_t groups = patterns / 4;
  for (uint32_t g = 0; g < groups; g++)
    largest[g] = largestOfFourDoubleAvx2<Categories>(values + 16 * g, categories, stride, lowest);
  for (uint32_t p = 4 * groups; p < patterns; p++)
    last[p - 4 * groups] = largestOfPatternAvx2<Categories>(values + 4 * p, categories, stride, lowest);
  if (_mm256_movemask_pd(_mm256_cmp_pd(lowest, _mm256_set1_pd(threshold), _CMP_LT_OQ)) == 0) return false;
  for (uint32_t g = 0; g < groups; g++)
    scaleFourDoubleAvx2<Categories>(values + 16 * g, scalers + 4 * g, largest[g], categories, stride);
  if (Categories) categories = Categories;
  for (uint32_t p = 4 * groups; p < patterns; p++) {
    const double m = std::max(last[p - 4 * groups], floorOf<double>());
    if (!(m < 0.5)) continue;
    const int e = normalExponent(m);
    const __m256d factor = _mm256_set1_pd(powerOfTwo<double>(-e));
    double *rows = values + 4 * p;
#pragma GCC unroll 4
    for (uint32_t k = 0; k < categories; k++) {
      double *row = rows + static_cast<uint64_t>(k) * stride;
      _mm256_storeu_pd(row, _mm256_mul_pd(_mm256_loadu_pd(row), factor));
    }
    scalers[p] += static_cast<double>(e) * kLn2;
  }
  return true;
}

// Multiplying by an exact power of two changes only the exponent, as an exponent-field add
// would, and also keeps zeros and subnormal values right.
template <typename T>
void rescaleVector(ConditionalLikelihoodVector *vector, const PatternData *data, LikelihoodIsa isa, uint32_t first,
                   uint32_t end) {
  constexpr uint32_t sseWidth = 16 / sizeof(T), avxWidth = 32 / sizeof(T);
  const bool avx2 = isa == LikelihoodIsa::Avx2 && isLikelihoodIsaSupported(isa);
  T *elements = static_cast<T *>(vector->elements);
  T *scalers = reinterpret_cast<T *>(static_cast<uint8_t *>(vector->elements) + data->clv.scalerOffset);
  const ClvStorage &s = data->clv;
  // Without per-pattern state spaces every pattern has the record's count: no call per pattern.
  const bool fixedCounts = !data->variableStateSpaces;
  const uint32_t fixedCount = fixedCounts && data->patternCount ? getPatternStateCount(data, 0) : 0;
  uint32_t lastSubset = UINT32_MAX, categories = 1;
  for (uint32_t p = first; p < end; p++) {
    const uint32_t subset = patternSubsetOf(data, p);
    if (subset != lastSubset) {
      lastSubset = subset;
      categories = getSubsetRateCategoryCount(data, subset);
    }
    // Patterns whose rows follow each other (as the multi-pattern forms below require) share
    // their stride.
    const uint32_t stride = s.patternCategoryStride[p];
    const uint32_t count = fixedCounts ? fixedCount : getPatternStateCount(data, p);
    T *values = elements + s.clvPatternOffset[p];
    if constexpr (sizeof(T) == sizeof(float)) {
      if (avx2 && fixedCounts && count == 4 && p + 8 <= end) {
        const uint32_t next = categories == 4
                                  ? rescaleEightPatternsAvx2<4>(elements, scalers, data, p, end, categories, stride)
                                  : rescaleEightPatternsAvx2<0>(elements, scalers, data, p, end, categories, stride);
        if (next != p) {
          p = next - 1;
          continue;
        }
      }
      if (avx2 && fixedCounts && count == 4 && p + 1 < end && patternSubsetOf(data, p + 1) == subset &&
          s.clvPatternOffset[p + 1] == s.clvPatternOffset[p] + 4) {
        float m[2];
        maxTwoPatternsAvx2(values, categories, stride, &m[0], &m[1]);
        float factor[2] = {1.0f, 1.0f};
        int exponent[2] = {0, 0};
        bool any = false;
        for (int h = 0; h < 2; h++) {
          m[h] = std::max(m[h], floorOf<float>());
          if (m[h] < 0.5f) {
            exponent[h] = normalExponent(m[h]);
            factor[h] = powerOfTwo<float>(-exponent[h]);
            any = true;
          }
        }
        if (any) scaleTwoPatternsAvx2(values, categories, stride, factor[0], factor[1]);
        for (int h = 0; h < 2; h++)
          if (exponent[h] != 0 || m[h] < 0.5f) scalers[p + h] += static_cast<float>(exponent[h]) * kLn2Single;
        p++;
        continue;
      }
    }
    bool wide = avx2 && count % avxWidth == 0;
    T m;
    if (wide) {
      m = maxRowsAvx2(values, categories, stride, count);
    } else if (count % sseWidth == 0) {
      m = maxRowsSse2(values, categories, stride, count);
    } else {
      m = 0;
      for (uint32_t k = 0; k < categories; k++)
        for (uint32_t i = 0; i < count; i++) m = maxKeepingNaN(m, values[static_cast<uint64_t>(k) * stride + i]);
    }
    m = std::max(m, floorOf<T>());
    if (!(m < static_cast<T>(0.5))) continue;
    const int e = normalExponent(m);
    const T factor = powerOfTwo<T>(-e);
    if (wide)
      scaleRowsAvx2(values, categories, stride, count, factor);
    else if (count % sseWidth == 0)
      scaleRowsSse2(values, categories, stride, count, factor);
    else
      scaleRowsScalar(values, categories, stride, count, factor);
    scalers[p] += static_cast<T>(e) * ln2Of<T>();
  }
}

template <typename T>
T *scalersOf(const ConditionalLikelihoodVector *vector, const PatternData *data) {
  return reinterpret_cast<T *>(static_cast<uint8_t *>(vector->elements) + data->clv.scalerOffset);
}

// t = x + y for four floats or two doubles (SSE2, part of every x86-64 processor).
inline void addStep(const float *x, const float *y, float *t) {
  _mm_storeu_ps(t, _mm_add_ps(_mm_loadu_ps(x), _mm_loadu_ps(y)));
}
inline void addStep(const double *x, const double *y, double *t) {
  _mm_storeu_pd(t, _mm_add_pd(_mm_loadu_pd(x), _mm_loadu_pd(y)));
}

// t[p] = x[p] + y[p] for p below count, two SSE2 steps at a time: the same sums as the plain
// loop, which the compiler leaves scalar for fear that t overlaps x or y part way. t may be x or
// y itself (each step reads before it writes).
template <typename T>
void addValues(const T *x, const T *y, T *t, size_t count) {
  constexpr size_t lanes = 16 / sizeof(T);
  size_t p = 0;
  for (; p + 2 * lanes <= count; p += 2 * lanes) {
    addStep(x + p, y + p, t + p);
    addStep(x + p + lanes, y + p + lanes, t + p + lanes);
  }
  for (; p < count; p++) t[p] = x[p] + y[p];
}

template <typename T>
void sumScalersOf(const ConditionalLikelihoodVector *a, const ConditionalLikelihoodVector *b,
                  ConditionalLikelihoodVector *target, const PatternData *data) {
  const T *x = scalersOf<T>(a, data), *y = scalersOf<T>(b, data);
  T *t = scalersOf<T>(target, data);
  addValues(x, y, t, data->patternCount);
}

template <typename T>
void addScalersOf(const ConditionalLikelihoodVector *source, ConditionalLikelihoodVector *target,
                  const PatternData *data) {
  const T *x = scalersOf<T>(source, data);
  T *t = scalersOf<T>(target, data);
  addValues(t, x, t, data->patternCount);
}

bool isSingleWidth(const PatternData *data) { return data->clv.elementWidth == 4; }

template <typename T>
void combineScalersOf(const ConditionalLikelihoodVector *a, const ConditionalLikelihoodVector *b,
                      ConditionalLikelihoodVector *target, const PatternData *data, uint32_t first, uint32_t last) {
  const T *x = a ? scalersOf<T>(a, data) : nullptr, *y = b ? scalersOf<T>(b, data) : nullptr;
  T *t = scalersOf<T>(target, data);
  // One loop per case, so that each is a plain vector loop.
  if (x && y) {
    addValues(x + first, y + first, t + first, static_cast<size_t>(last - first) + 1);
  } else if (x || y) {
    const T *z = x ? x : y;
    std::copy(z + first, z + last + 1, t + first);
  } else {
    std::fill(t + first, t + last + 1, T(0));
  }
}

} // namespace

void combineScalerPatterns(const ConditionalLikelihoodVector *a, const ConditionalLikelihoodVector *b,
                           ConditionalLikelihoodVector *target, const PatternData *data, uint32_t first,
                           uint32_t last) {
  if (!target || !data->clv.scalers || first > last || last >= data->patternCount) return;
  if (isSingleWidth(data))
    combineScalersOf<float>(a, b, target, data, first, last);
  else
    combineScalersOf<double>(a, b, target, data, first, last);
}

void clearScalers(ConditionalLikelihoodVector *vector, const PatternData *data) {
  if (!vector || !data->clv.scalers) return;
  std::memset(scalersOf<uint8_t>(vector, data), 0, data->clv.scalerBytes);
}

void copyScalers(const ConditionalLikelihoodVector *source, ConditionalLikelihoodVector *target,
                 const PatternData *data) {
  if (!source || !target || !data->clv.scalers) return;
  std::memcpy(scalersOf<uint8_t>(target, data), scalersOf<uint8_t>(source, data), data->clv.scalerBytes);
}

void sumScalers(const ConditionalLikelihoodVector *a, const ConditionalLikelihoodVector *b,
                ConditionalLikelihoodVector *target, const PatternData *data) {
  if (isSingleWidth(data))
    sumScalersOf<float>(a, b, target, data);
  else
    sumScalersOf<double>(a, b, target, data);
}

void addScalers(const ConditionalLikelihoodVector *source, ConditionalLikelihoodVector *target,
                const PatternData *data) {
  if (isSingleWidth(data))
    addScalersOf<float>(source, target, data);
  else
    addScalersOf<double>(source, target, data);
}

void rescaleClvScalar(ConditionalLikelihoodVector *vector, const PatternData *data) {
  if (isSingleWidth(data))
    rescaleScalar<float>(vector, data, 0, data->patternCount);
  else
    rescaleScalar<double>(vector, data, 0, data->patternCount);
}

void rescaleClvVector(ConditionalLikelihoodVector *vector, const PatternData *data, LikelihoodIsa isa) {
  if (isSingleWidth(data))
    rescaleVector<float>(vector, data, isa, 0, data->patternCount);
  else
    rescaleVector<double>(vector, data, isa, 0, data->patternCount);
}

namespace {

__attribute__((target("avx2"))) bool anyBelowAvx2(const float *values, size_t count, float threshold) {
  const __m256 t = _mm256_set1_ps(threshold);
  __m256 below = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= count; i += 8) below = _mm256_or_ps(below, _mm256_cmp_ps(_mm256_loadu_ps(values + i), t, _CMP_LT_OQ));
  bool any = _mm256_movemask_ps(below) != 0;
  for (; i < count; i++) any = any || values[i] < threshold;
  return any;
}

__attribute__((target("avx2"))) bool anyBelowAvx2(const double *values, size_t count, double threshold) {
  const __m256d t = _mm256_set1_pd(threshold);
  __m256d below = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 4 <= count; i += 4)
    below = _mm256_or_pd(below, _mm256_cmp_pd(_mm256_loadu_pd(values + i), t, _CMP_LT_OQ));
  bool any = _mm256_movemask_pd(below) != 0;
  for (; i < count; i++) any = any || values[i] < threshold;
  return any;
}

template <typename T>
bool anyBelowPlain(const T *values, size_t count, T threshold) {
  bool any = false;
  for (size_t i = 0; i < count; i++) any = any || values[i] < threshold;
  return any;
}

// Whether a value of the patterns [first, end) (every rate category) lies below the rescaling
// threshold: the pair kernels' test, taken per block of patterns.
template <typename T>
bool patternsHoldLowValue(const ConditionalLikelihoodVector *vector, const PatternData *data, uint32_t first,
                          uint32_t end, bool avx2) {
  const T threshold = static_cast<T>(data->kernels.rescaleThreshold);
  const T *elements = static_cast<const T *>(vector->elements);
  const ClvStorage &s = data->clv;
  auto below = [&](const T *values, size_t count) {
    return avx2 ? anyBelowAvx2(values, count, threshold) : anyBelowPlain(values, count, threshold);
  };
  if (first >= end) return false;
  if (!data->variableStateSpaces && data->subsetCount <= 1) {
    // One subset, one state count: the block's rows of a category follow each other as a rule.
    const uint32_t n = getPatternStateCount(data, first);
    const uint64_t start = s.clvPatternOffset[first], span = static_cast<uint64_t>(end - first) * n;
    if (s.clvPatternOffset[end - 1] + n == start + span) {
      const uint32_t categories = getSubsetRateCategoryCount(data, 0);
      const uint32_t stride = s.patternCategoryStride[first];
      for (uint32_t k = 0; k < categories; k++)
        if (below(elements + start + static_cast<uint64_t>(k) * stride, span)) return true;
      return false;
    }
  }
  uint32_t p = first;
  while (p < end) {
    // A run of patterns of one subset whose rows follow each other in every category.
    const uint32_t subset = patternSubsetOf(data, p);
    uint32_t q = p + 1;
    uint64_t elementsInRun = getPatternStateCount(data, p);
    while (q < end && patternSubsetOf(data, q) == subset &&
           s.clvPatternOffset[q] == s.clvPatternOffset[p] + elementsInRun) {
      elementsInRun += getPatternStateCount(data, q);
      q++;
    }
    const uint32_t categories = getSubsetRateCategoryCount(data, subset);
    const uint32_t stride = s.patternCategoryStride[p];
    for (uint32_t k = 0; k < categories; k++)
      if (below(elements + s.clvPatternOffset[p] + static_cast<uint64_t>(k) * stride, elementsInRun)) return true;
    p = q;
  }
  return false;
}

// The block [first, end) through rescaleFourStateBlockAvx2 or rescaleFourStateBlockDoubleAvx2
// where they serve (four states, one subset, patterns whose rows follow each other; a multiple
// of 8 of them in single precision): true when it was taken there, tested and rescaled or not;
// false leaves it to the general forms.
template <typename T>
bool rescaleFourStateBlock(ConditionalLikelihoodVector *vector, const PatternData *data, uint32_t first,
                           uint32_t end) {
  constexpr bool single = sizeof(T) == sizeof(float);
  if (data->variableStateSpaces || data->subsetCount > 1 || (single && (end - first) % 8 != 0) ||
      getPatternStateCount(data, first) != 4)
    return false;
  const uint32_t *offsets = data->clv.clvPatternOffset;
  const uint32_t start = offsets[first], whole = (end - first) / 8 * 8;
  if (!rowsFollowAvx2(offsets + first, whole, start)) return false;
  for (uint32_t p = first + whole; p < end; p++)
    if (offsets[p] != start + 4 * (p - first)) return false;
  T *values = static_cast<T *>(vector->elements) + start;
  T *scalers = reinterpret_cast<T *>(static_cast<uint8_t *>(vector->elements) + data->clv.scalerOffset) + first;
  const uint32_t categories = getSubsetRateCategoryCount(data, 0);
  const uint32_t stride = data->clv.patternCategoryStride[first];
  const auto threshold = static_cast<T>(data->kernels.rescaleThreshold);
  if constexpr (single) {
    if (processorHasAvx512()) {
      if (categories == 4)
        rescaleFourStateBlockAvx512<4>(values, scalers, end - first, categories, stride, threshold);
      else
        rescaleFourStateBlockAvx512<0>(values, scalers, end - first, categories, stride, threshold);
    } else if (categories == 4)
      rescaleFourStateBlockAvx2<4>(values, scalers, end - first, categories, stride, threshold);
    else
      rescaleFourStateBlockAvx2<0>(values, scalers, end - first, categories, stride, threshold);
  } else {
    if (categories == 4)
      rescaleFourStateBlockDoubleAvx2<4>(values, scalers, end - first, categories, stride, threshold);
    else
      rescaleFourStateBlockDoubleAvx2<0>(values, scalers, end - first, categories, stride, threshold);
  }
  return true;
}

template <typename T>
void rescaleBlocks(ConditionalLikelihoodVector *vector, const PatternData *data, uint32_t first, uint32_t end) {
  const bool vectorForm = data->kernels.switches.vectorProcessing && !data->variableStateSpaces;
  const LikelihoodIsa isa = bestLikelihoodIsa();
  const bool avx2 = isa == LikelihoodIsa::Avx2 && isLikelihoodIsaSupported(isa);
  for (uint32_t b = first; b < end;) {
    const uint32_t blockEnd = std::min(end, (sumBlockOf(b) + 1) * kSumBlockPatterns);
    if (avx2 && vectorForm && rescaleFourStateBlock<T>(vector, data, b, blockEnd)) {
      b = blockEnd;
      continue;
    }
    if (patternsHoldLowValue<T>(vector, data, b, blockEnd, avx2)) {
      if (vectorForm)
        rescaleVector<T>(vector, data, isa, b, blockEnd);
      else
        rescaleScalar<T>(vector, data, b, blockEnd);
    }
    b = blockEnd;
  }
}

} // namespace

void rescaleClvPatterns(ConditionalLikelihoodVector *vector, const PatternData *data, uint32_t first,
                        uint32_t last) {
  if (!vector || !data->clv.scalers || first > last || last >= data->patternCount) return;
  // Block by block, each block of patterns rescaled when one of its values lies below the
  // threshold: which patterns are rescaled then depends only on their own block, not on how the
  // patterns were split between threads.
  if (isSingleWidth(data))
    rescaleBlocks<float>(vector, data, first, last + 1);
  else
    rescaleBlocks<double>(vector, data, first, last + 1);
}

void rescaleClv(ConditionalLikelihoodVector *vector, const PatternData *data) {
  if (!vector || !data->clv.scalers || data->patternCount == 0) return;
  rescaleClvPatterns(vector, data, 0, data->patternCount - 1);
}

double addInvariantSiteTerm(double L, double invariant, double g, double *logL) {
  if (logL) *logL = NAN;
  if (invariant == 0.0) return L;
  if (g == 0.0) return L + invariant;
  if (g > -650.0) return L + std::exp(-g) * invariant;
  // exp(-g) would overflow: log(L + I e^-g) from the two logarithms.
  const double a = std::log(L), b = std::log(invariant) - g;
  const double hi = std::max(a, b), lo = std::min(a, b);
  const double logSum = hi + std::log1p(std::exp(lo - hi));
  if (logL) *logL = logSum;
  return std::exp(logSum);
}

int accumulatePatternLikelihood(const PatternData *data, uint32_t pattern, bool wantLnL, bool wantFirst,
                                bool wantSecond, const double *invariant, double L, double L1, double L2,
                                double g, double w, LikelihoodSums *sums) {
  return accumulatePatternTerms(data->kernels, wantLnL, wantFirst, wantSecond, invariant ? invariant[pattern] : 0.0, L,
                                L1, L2, g, w, sums);
}

// ---- Conditioning on variable characters ----------------------------------------------------

namespace {

template <typename T>
const T *vectorRow(const ConditionalLikelihoodVector *v, uint64_t offset) {
  return static_cast<const T *>(v->elements) + offset;
}

template <typename T>
double scalerAt(const ConditionalLikelihoodVector *v, const PatternData *data, uint32_t p) {
  return static_cast<double>(scalersOf<T>(v, data)[p]);
}

// Sum over i of u_i x (sum over j of rows[i][j] x d_j), the vectors in element type T.
template <typename T>
double bilinear(const double *const *rows, const T *d, const T *u, uint32_t n) {
  if constexpr (sizeof(T) == sizeof(double)) {
    return categoryBilinearSum(rows, d, u, n);
  } else {
    double sum = 0;
    for (uint32_t i = 0; i < n; i++) {
      double inner = 0;
      for (uint32_t j = 0; j < n; j++) inner += rows[i][j] * static_cast<double>(d[j]);
      sum += static_cast<double>(u[i]) * inner;
    }
    return sum;
  }
}

template <typename T>
double rowDot(const double *row, const T *v, uint32_t n) {
  double sum = 0;
  for (uint32_t j = 0; j < n; j++) sum += row[j] * static_cast<double>(v[j]);
  return sum;
}

// The probability of a constant pattern at the node's branch, with its derivatives, from the
// record's first n patterns (pattern s has every tip in state s).
template <typename T>
void conditionOnVariability(TreeNode *node, PatternData *data, bool rootAdjacent, bool readScalers,
                            bool wantDerivatives, bool wantSecond) {
  KernelTable &k = data->kernels;
  const uint32_t n = data->stateCount;
  const ClvStorage &s = data->clv;
  const bool scalers = readScalers && data->clv.scalers;
  TreeNode *partner = nullptr;
  const ConditionalLikelihoodVector *v = nullptr, *down = nullptr, *up = nullptr;
  if (rootAdjacent) {
    RootPartner rp = rootPartnerAndVector(node);
    partner = rp.partner;
    v = rp.vector;
  } else {
    down = getDownVector(node);
    up = getUpVector(node);
  }
  const uint8_t *codes = partner ? getTipStateRow(partner) : nullptr;
  BranchMatrixSet **sets = data->work.transitionWork;
  double pc = 0, pc1 = 0, pc2 = 0;
  uint32_t lastSubset = UINT32_MAX, categories = 0;
  for (uint32_t p = 0; p < n && p < data->patternCount; p++) {
    uint32_t subset = patternSubsetOf(data, p);
    if (subset != lastSubset) {
      lastSubset = subset;
      categories = computeBranchDerivatives(data, node, partner, subset, n, sets);
    }
    const uint32_t stride = s.patternCategoryStride[p];
    double l = 0, l1 = 0, l2 = 0;
    for (uint32_t c = 0; c < categories; c++) {
      uint64_t offset = s.clvPatternOffset[p] + static_cast<uint64_t>(c) * stride;
      const BranchMatrixSet *set = sets[c];
      if (rootAdjacent) {
        const T *row = vectorRow<T>(v, offset);
        uint32_t code = codes ? codes[p] : n;
        l += rowDot(set->p[code], row, n);
        if (wantDerivatives) {
          l1 += rowDot(set->d1[code], row, n);
          if (wantSecond) l2 += rowDot(set->d2[code], row, n);
        }
      } else {
        const T *d = vectorRow<T>(down, offset), *u = vectorRow<T>(up, offset);
        l += bilinear(set->p, d, u, n);
        if (wantDerivatives) {
          l1 += bilinear(set->d1, d, u, n);
          if (wantSecond) l2 += bilinear(set->d2, d, u, n);
        }
      }
    }
    if (scalers) {
      double g = rootAdjacent ? scalerAt<T>(v, data, p) : scalerAt<T>(down, data, p) + scalerAt<T>(up, data, p);
      double f = std::exp(g);
      l *= f;
      l1 *= f;
      l2 *= f;
    }
    pc += l;
    pc1 += l1;
    pc2 += l2;
  }
  // With n = 0 (no conditioning patterns) the divisor is 1 and both corrections 0.
  k.conditioningDivisor = 1.0 - pc;
  k.conditioningFirst = pc1 / (1.0 - pc);
  k.conditioningSecond = pc2 / (1.0 - pc) + k.conditioningFirst * k.conditioningFirst;
}

} // namespace

void conditioningHookDouble(TreeNode *node, PatternData *data, bool rootAdjacent, bool readScalers,
                            bool wantDerivatives, bool wantSecond) {
  conditionOnVariability<double>(node, data, rootAdjacent, readScalers, wantDerivatives, wantSecond);
}

void conditioningHookSingle(TreeNode *node, PatternData *data, bool rootAdjacent, bool readScalers,
                            bool wantDerivatives, bool wantSecond) {
  conditionOnVariability<float>(node, data, rootAdjacent, readScalers, wantDerivatives, wantSecond);
}
