// The pair tally written once for every instruction set: the translation unit that includes it
// is compiled for its target, so that the population count is the processor's instruction
// there and a portable bit count elsewhere.
#pragma once

#include <bit>
#include <cstddef>

#include "distance/kernels/pair_tally.h"

namespace pair_tally_impl {

// The states are a template argument so that the inner loops unroll.
template <uint32_t K>
void tallyWords(const uint64_t *a, const uint64_t *b, uint32_t first, uint32_t last, uint64_t *counts) {
  constexpr uint32_t stride = K + 1;
  uint64_t c[K * K] = {};
  for (uint32_t w = first; w < last; w++) {
    const uint64_t *x = a + size_t(w) * stride, *y = b + size_t(w) * stride;
    for (uint32_t i = 0; i < K; i++)
      for (uint32_t j = 0; j < K; j++) c[i * K + j] += static_cast<uint64_t>(std::popcount(x[i] & y[j]));
  }
  for (uint32_t k = 0; k < K * K; k++) counts[k] += c[k];
}

inline void tally(const PairTallyRows &rows, uint32_t first, uint32_t last, uint64_t *counts) {
  switch (rows.states) {
  case 2: tallyWords<2>(rows.a, rows.b, first, last, counts); break;
  case 3: tallyWords<3>(rows.a, rows.b, first, last, counts); break;
  default: tallyWords<4>(rows.a, rows.b, first, last, counts); break;
  }
}

} // namespace pair_tally_impl

// The tally of the translation unit compiled with the population-count instruction.
void pairTallyPopcnt(const PairTallyRows &rows, uint32_t first, uint32_t last, uint64_t *counts);
