// The pair tally with 512-bit vectors and their population counts (chosen only on processors
// with AVX-512F and VPOPCNTDQ): eight words of every plane at a time, the last ones masked.
#include <immintrin.h>

#include "distance/kernels/pair_tally_impl.h"

namespace {

// The sum of the eight lanes (GCC's reduce intrinsics warn of an undefined operand).
uint64_t sumLanes(__m512i v) {
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}

template <uint32_t K>
uint64_t tallyVectors(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount, double *counts) {
  const size_t words = rows.words;
  __m512i anyAmbiguous = _mm512_setzero_si512();
  for (uint32_t k = 0; k < classCount; k++) {
    __m512i c[K * K];
    for (uint32_t i = 0; i < K * K; i++) c[i] = _mm512_setzero_si512();
    for (uint32_t w = classes[k].firstWord; w < classes[k].lastWord; w += 8) {
      const uint32_t left = classes[k].lastWord - w;
      const __mmask8 mask = left >= 8 ? 0xFF : static_cast<__mmask8>((1u << left) - 1);
      __m512i x[K + 1], y[K + 1];
      for (uint32_t p = 0; p <= K; p++) {
        x[p] = _mm512_maskz_loadu_epi64(mask, rows.a + p * words + w);
        y[p] = _mm512_maskz_loadu_epi64(mask, rows.b + p * words + w);
      }
      for (uint32_t i = 0; i < K; i++)
        for (uint32_t j = 0; j < K; j++)
          c[i * K + j] = _mm512_add_epi64(c[i * K + j], _mm512_popcnt_epi64(_mm512_and_si512(x[i], y[j])));
      anyAmbiguous = _mm512_or_si512(anyAmbiguous, _mm512_or_si512(x[K], y[K]));
    }
    const double weight = classes[k].weight;
    for (uint32_t i = 0; i < K * K; i++)
      counts[i] += weight * static_cast<double>(sumLanes(c[i]));
  }
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, anyAmbiguous);
  return lanes[0] | lanes[1] | lanes[2] | lanes[3] | lanes[4] | lanes[5] | lanes[6] | lanes[7];
}

} // namespace

uint64_t pairTallyAvx512(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount,
                         double *counts) {
  switch (rows.states) {
  case 2: return tallyVectors<2>(rows, classes, classCount, counts);
  case 3: return tallyVectors<3>(rows, classes, classCount, counts);
  default: return tallyVectors<4>(rows, classes, classCount, counts);
  }
}
