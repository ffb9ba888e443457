// A vector's row of four states in registers of doubles, for the AVX2 records (include only
// from files built for AVX2): the row itself, and each of its four values in all four lanes
// (doubles broadcast from memory; a single-precision row converted once and its lanes spread,
// rather than four conversions each broadcast).
#pragma once

#include <immintrin.h>

namespace avx2_rows {

inline __m256d rowOf(const double *v) { return _mm256_loadu_pd(v); }
inline __m256d rowOf(const float *v) { return _mm256_cvtps_pd(_mm_loadu_ps(v)); }

struct RowLanes {
  __m256d x0, x1, x2, x3;
};
inline RowLanes rowLanes(const double *x) {
  return {_mm256_broadcast_sd(x), _mm256_broadcast_sd(x + 1), _mm256_broadcast_sd(x + 2), _mm256_broadcast_sd(x + 3)};
}
inline RowLanes rowLanes(const float *x) {
  const __m256d v = rowOf(x);
  return {_mm256_permute4x64_pd(v, 0x00), _mm256_permute4x64_pd(v, 0x55), _mm256_permute4x64_pd(v, 0xaa),
          _mm256_permute4x64_pd(v, 0xff)};
}

} // namespace avx2_rows
