// Register traits of the 128-bit vector pruning rows (two doubles or four floats per
// register), shared by the SSE2 file and the AVX2 file (whose state counts that do not fill
// a 256-bit register use them).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace pruning_simd {
namespace {

struct Sse2Double {
  using Real = double;
  using V = __m128d;
  static constexpr uint32_t W = 2;
  static inline V zero() { return _mm_setzero_pd(); }
  static inline V set1(double x) { return _mm_set1_pd(x); }
  static inline V load(const double *p) { return _mm_loadu_pd(p); }
  static inline void store(double *p, V v) { _mm_storeu_pd(p, v); }
  static inline V add(V a, V b) { return _mm_add_pd(a, b); }
  static inline V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static inline V min(V a, V b) { return _mm_min_pd(a, b); }
  static inline double hsum(V a) { return _mm_cvtsd_f64(_mm_add_sd(a, _mm_unpackhi_pd(a, a))); }
  static inline double hmin(V a) { return _mm_cvtsd_f64(_mm_min_sd(a, _mm_unpackhi_pd(a, a))); }
};

struct Sse2Float {
  using Real = float;
  using V = __m128;
  static constexpr uint32_t W = 4;
  static inline V zero() { return _mm_setzero_ps(); }
  static inline V set1(float x) { return _mm_set1_ps(x); }
  static inline V load(const float *p) { return _mm_loadu_ps(p); }
  static inline void store(float *p, V v) { _mm_storeu_ps(p, v); }
  static inline V add(V a, V b) { return _mm_add_ps(a, b); }
  static inline V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static inline V min(V a, V b) { return _mm_min_ps(a, b); }
  static inline float hsum(V a) {
    V s = _mm_add_ps(a, _mm_movehl_ps(a, a));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
  }
  static inline float hmin(V a) {
    V s = _mm_min_ps(a, _mm_movehl_ps(a, a));
    return _mm_cvtss_f32(_mm_min_ss(s, _mm_shuffle_ps(s, s, 1)));
  }
};

} // namespace
} // namespace pruning_simd
