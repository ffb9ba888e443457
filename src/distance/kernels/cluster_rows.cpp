// The portable and SSE2 row minimum of the clustering, and the choice of the kernel by the
// processor's features, made once. SSE2 is part of every x86-64 processor.
#include "distance/kernels/cluster_rows.h"

#include <emmintrin.h>

#include "distance/kernels/cluster_rows_impl.h"

namespace {

double rowMinScalar(const double *row, const double *offsets, double coefficient, uint32_t count) {
  double least = __builtin_inf();
  for (uint32_t j = 0; j < count; j++) {
    const double q = coefficient * row[j] + offsets[j];
    if (q < least) least = q;
  }
  return least;
}

double rowMinSse2(const double *row, const double *offsets, double coefficient, uint32_t count) {
  const __m128d c = _mm_set1_pd(coefficient);
  __m128d least0 = _mm_set1_pd(__builtin_inf()), least1 = least0;
  uint32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    least0 = _mm_min_pd(least0, _mm_add_pd(_mm_mul_pd(c, _mm_loadu_pd(row + j)), _mm_loadu_pd(offsets + j)));
    least1 = _mm_min_pd(least1, _mm_add_pd(_mm_mul_pd(c, _mm_loadu_pd(row + j + 2)), _mm_loadu_pd(offsets + j + 2)));
  }
  least0 = _mm_min_pd(least0, least1);
  double lanes[2];
  _mm_storeu_pd(lanes, least0);
  double least = lanes[0] < lanes[1] ? lanes[0] : lanes[1];
  for (; j < count; j++) {
    const double q = coefficient * row[j] + offsets[j];
    if (q < least) least = q;
  }
  return least;
}

} // namespace

ClusterRowMinKernel scalarClusterRowMinKernel() { return rowMinScalar; }

ClusterRowMinKernel bestClusterRowMinKernel() {
  static const ClusterRowMinKernel best = __builtin_cpu_supports("avx2") ? clusterRowMinAvx2 : rowMinSse2;
  return best;
}
