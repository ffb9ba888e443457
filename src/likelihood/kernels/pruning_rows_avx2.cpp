// The vector pruning row functions on AVX2: four doubles or eight floats per register where
// the state count fills whole 256-bit registers, else the 128-bit forms in VEX encoding.
#include <immintrin.h>

#include "likelihood/kernels/pruning_rows_simd.h"
#include "likelihood/kernels/pruning_rows_simd_impl.h"
#include "likelihood/kernels/pruning_rows_sse_traits.h"

namespace {

struct Avx2Double {
  using Real = double;
  using V = __m256d;
  static constexpr uint32_t W = 4;
  static inline V zero() { return _mm256_setzero_pd(); }
  static inline V set1(double x) { return _mm256_set1_pd(x); }
  static inline V load(const double *p) { return _mm256_loadu_pd(p); }
  static inline void store(double *p, V v) { _mm256_storeu_pd(p, v); }
  static inline V add(V a, V b) { return _mm256_add_pd(a, b); }
  static inline V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static inline V min(V a, V b) { return _mm256_min_pd(a, b); }
  static inline double hsum(V a) {
    return pruning_simd::Sse2Double::hsum(_mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1)));
  }
  static inline double hmin(V a) {
    return pruning_simd::Sse2Double::hmin(_mm_min_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1)));
  }
};

struct Avx2Float {
  using Real = float;
  using V = __m256;
  static constexpr uint32_t W = 8;
  static inline V zero() { return _mm256_setzero_ps(); }
  static inline V set1(float x) { return _mm256_set1_ps(x); }
  static inline V load(const float *p) { return _mm256_loadu_ps(p); }
  static inline void store(float *p, V v) { _mm256_storeu_ps(p, v); }
  static inline V add(V a, V b) { return _mm256_add_ps(a, b); }
  static inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static inline V min(V a, V b) { return _mm256_min_ps(a, b); }
  static inline float hsum(V a) {
    return pruning_simd::Sse2Float::hsum(_mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)));
  }
  static inline float hmin(V a) {
    return pruning_simd::Sse2Float::hmin(_mm_min_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)));
  }
};

// Wide registers when the state count fills them, else the narrow ones. Twenty states take
// five 256-bit registers in double precision and five 128-bit ones in single precision.
template <class Wide, class Narrow>
struct WideOrNarrow {
  using Real = typename Wide::Real;
  using Big = pruning_simd::Rows<Wide, 0>;
  using Small = pruning_simd::AnyRows<Narrow>;
  static bool wide(uint32_t n) { return n % Wide::W == 0; }
  static Real pairInternalInternal(uint32_t n, size_t rows, const Real *pa, const Real *va,
                                   const Real *pb, const Real *vb, Real *out) {
    if constexpr (20 % Wide::W == 0)
      if (n == 20) return pruning_simd::Rows<Wide, 20>::pairInternalInternal(n, rows, pa, va, pb, vb, out);
    return wide(n) ? Big::pairInternalInternal(n, rows, pa, va, pb, vb, out)
                   : Small::pairInternalInternal(n, rows, pa, va, pb, vb, out);
  }
  static Real pairTipInternal(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                              const Real *pb, const Real *vb, Real *out) {
    if constexpr (20 % Wide::W == 0)
      if (n == 20) return pruning_simd::Rows<Wide, 20>::pairTipInternal(n, rows, tipA, codesA, pb, vb, out);
    return wide(n) ? Big::pairTipInternal(n, rows, tipA, codesA, pb, vb, out)
                   : Small::pairTipInternal(n, rows, tipA, codesA, pb, vb, out);
  }
  static Real pairTipTip(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                         const Real *tipB, const uint8_t *codesB, Real *out) {
    return wide(n) ? Big::pairTipTip(n, rows, tipA, codesA, tipB, codesB, out)
                   : Small::R0::pairTipTip(n, rows, tipA, codesA, tipB, codesB, out);
  }
  static Real multiplyInternal(uint32_t n, size_t rows, const Real *p, const Real *v, Real *out) {
    if constexpr (20 % Wide::W == 0)
      if (n == 20) return pruning_simd::Rows<Wide, 20>::multiplyInternal(n, rows, p, v, out);
    return wide(n) ? Big::multiplyInternal(n, rows, p, v, out) : Small::multiplyInternal(n, rows, p, v, out);
  }
  static Real multiplyTip(uint32_t n, size_t rows, const Real *tip, const uint8_t *codes, Real *out) {
    return wide(n) ? Big::multiplyTip(n, rows, tip, codes, out) : Small::R0::multiplyTip(n, rows, tip, codes, out);
  }
  static void edgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                       const Real *t1, const Real *t2, const Real *down, const Real *up,
                       size_t rowStride, int mode, double sums[3]) {
    if constexpr (20 % Wide::W == 0)
      if (n == 20)
        return pruning_simd::Rows<Wide, 20>::edgeSums(n, categories, matrixStride, t, t1, t2, down, up,
                                                      rowStride, mode, sums);
    if (wide(n))
      Big::edgeSums(n, categories, matrixStride, t, t1, t2, down, up, rowStride, mode, sums);
    else
      Small::edgeSums(n, categories, matrixStride, t, t1, t2, down, up, rowStride, mode, sums);
  }
  static void rootEdgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                           const Real *t1, const Real *t2, uint32_t code, const Real *v,
                           size_t rowStride, int mode, double sums[3]) {
    if (wide(n))
      Big::rootEdgeSums(n, categories, matrixStride, t, t1, t2, code, v, rowStride, mode, sums);
    else
      Small::R0::rootEdgeSums(n, categories, matrixStride, t, t1, t2, code, v, rowStride, mode, sums);
  }
  static constexpr PruningRowKernels<Real> table() {
    return {pairInternalInternal, pairTipInternal, pairTipTip, multiplyInternal, multiplyTip,
            edgeSums, rootEdgeSums, true, Narrow::W};
  }
};

} // namespace

const PruningRowKernels<double> kVectorRowsDoubleAvx2 =
    WideOrNarrow<Avx2Double, pruning_simd::Sse2Double>::table();
const PruningRowKernels<float> kVectorRowsFloatAvx2 =
    WideOrNarrow<Avx2Float, pruning_simd::Sse2Float>::table();
const PruningRowKernels<double> kNucleotideRowsDoubleAvx2 = pruning_simd::Rows<Avx2Double, 4>::table();
// Four floats fill only a 128-bit register.
const PruningRowKernels<float> kNucleotideRowsFloatAvx2 = pruning_simd::Rows<pruning_simd::Sse2Float, 4>::table();
