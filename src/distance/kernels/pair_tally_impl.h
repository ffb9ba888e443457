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

// The states are a template argument so that the inner loops unroll into K * K counters held
// in registers.
template <uint32_t K>
uint64_t tallyClasses(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount, double *counts) {
  const size_t words = rows.words;
  uint64_t ambiguous = 0;
  for (uint32_t k = 0; k < classCount; k++) {
    uint64_t c[K * K] = {};
    for (uint32_t w = classes[k].firstWord; w < classes[k].lastWord; w++) {
      uint64_t x[K + 1], y[K + 1];
#pragma GCC unroll 16
      for (uint32_t p = 0; p <= K; p++) {
        x[p] = rows.a[p * words + w];
        y[p] = rows.b[p * words + w];
      }
#pragma GCC unroll 16
      for (uint32_t i = 0; i < K; i++)
#pragma GCC unroll 16
        for (uint32_t j = 0; j < K; j++) c[i * K + j] += static_cast<uint64_t>(std::popcount(x[i] & y[j]));
      ambiguous |= x[K] | y[K];
    }
    const double weight = classes[k].weight;
#pragma GCC unroll 16
    for (uint32_t i = 0; i < K * K; i++) counts[i] += weight * static_cast<double>(c[i]);
  }
  return ambiguous;
}

inline uint64_t tally(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount, double *counts) {
  switch (rows.states) {
  case 2: return tallyClasses<2>(rows, classes, classCount, counts);
  case 3: return tallyClasses<3>(rows, classes, classCount, counts);
  default: return tallyClasses<4>(rows, classes, classCount, counts);
  }
}

} // namespace
} // namespace pair_tally_impl

// The tallies of the translation units compiled with the population-count instruction and
// with 512-bit vector population counts.
uint64_t pairTallyPopcnt(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount,
                         double *counts);
uint64_t pairTallyAvx512(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount,
                         double *counts);
