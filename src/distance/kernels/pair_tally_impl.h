// The pair tally written once for every instruction set: the translation unit that includes it
// is compiled for its target, so that the population count is the processor's instruction
// there and a portable bit count elsewhere.
#pragma once

#include <bit>
#include <cstddef>

#include "distance/kernels/pair_tally.h"

// Each including translation unit gets its own copy (internal linkage), compiled for its own
// target: one shared inline copy would be whichever the linker kept.
namespace pair_tally_impl {
namespace {

// The states are a template argument so that the inner loops unroll.
template <uint32_t K>
uint64_t tallyClasses(const uint64_t *a, const uint64_t *b, const PairTallyClass *classes, uint32_t classCount,
                      double *counts) {
  constexpr uint32_t stride = K + 1;
  uint64_t ambiguous = 0;
  for (uint32_t k = 0; k < classCount; k++) {
    uint64_t c[K * K] = {};
    for (uint32_t w = classes[k].firstWord; w < classes[k].lastWord; w++) {
      const uint64_t *x = a + size_t(w) * stride, *y = b + size_t(w) * stride;
      for (uint32_t i = 0; i < K; i++)
        for (uint32_t j = 0; j < K; j++) c[i * K + j] += static_cast<uint64_t>(std::popcount(x[i] & y[j]));
      ambiguous |= x[K] | y[K];
    }
    const double weight = classes[k].weight;
    for (uint32_t i = 0; i < K * K; i++) counts[i] += weight * static_cast<double>(c[i]);
  }
  return ambiguous;
}

inline uint64_t tally(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount, double *counts) {
  switch (rows.states) {
  case 2: return tallyClasses<2>(rows.a, rows.b, classes, classCount, counts);
  case 3: return tallyClasses<3>(rows.a, rows.b, classes, classCount, counts);
  default: return tallyClasses<4>(rows.a, rows.b, classes, classCount, counts);
  }
}

} // namespace
} // namespace pair_tally_impl

// The tally of the translation unit compiled with the population-count instruction.
uint64_t pairTallyPopcnt(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount,
                         double *counts);
