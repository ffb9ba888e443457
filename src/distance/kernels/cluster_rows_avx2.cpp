// The row minimum of the clustering with 256-bit vectors (chosen only on processors with AVX2).
#include <immintrin.h>

#include "distance/kernels/cluster_rows_impl.h"

// Returns the least value alone, not its column; an empty row gives +infinity, the starting value
// of every lane.
double clusterRowMinAvx2(const double *row, const double *offsets, double coefficient, uint32_t count) {
  const __m256d c = _mm256_set1_pd(coefficient);
  __m256d least0 = _mm256_set1_pd(__builtin_inf()), least1 = least0;
  uint32_t j = 0;
  // Two separate minima, so that neither load of four waits on the other's result; with count 21
  // the passes cover columns 0 to 15.
  for (; j + 8 <= count; j += 8) {
    least0 = _mm256_min_pd(least0,
                           _mm256_add_pd(_mm256_mul_pd(c, _mm256_loadu_pd(row + j)), _mm256_loadu_pd(offsets + j)));
    least1 = _mm256_min_pd(
        least1, _mm256_add_pd(_mm256_mul_pd(c, _mm256_loadu_pd(row + j + 4)), _mm256_loadu_pd(offsets + j + 4)));
  }
  least0 = _mm256_min_pd(least0, least1);
  double lanes[4];
  _mm256_storeu_pd(lanes, least0);
  double least = lanes[0];
  for (int k = 1; k < 4; k++)
    if (lanes[k] < least) least = lanes[k];
  // At most seven columns remain (16 to 20 of 21), taken singly so nothing past count is read.
  for (; j < count; j++) {
    const double q = coefficient * row[j] + offsets[j];
    if (q < least) least = q;
  }
  return least;
}
