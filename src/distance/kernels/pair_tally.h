// The joint state counts of two taxa over bit planes of their sites: for each state one plane
// with a bit per site where the taxon's cell is that single state, and one plane of the sites
// where its cell is ambiguous or missing; the count of state pair (x, y) is the population of
// the AND of the first taxon's plane x with the second's plane y, 64 sites a word.
#pragma once

#include <cstdint>

// The planes of one taxon, interleaved by word: word w of plane p at w * (states + 1) + p, the
// ambiguous plane last (p = states). states is 2 to 4.
struct PairTallyRows {
  const uint64_t *a = nullptr;
  const uint64_t *b = nullptr;
  uint32_t states = 4;
};

// Adds to counts[x * states + y] the sites of words [first, last) where the first taxon is in
// state x and the second in state y (both single states).
using PairTallyKernel = void (*)(const PairTallyRows &rows, uint32_t first, uint32_t last, uint64_t *counts);

// The kernel for the processor: with the population-count instruction when it has one.
PairTallyKernel bestPairTallyKernel();
// The portable one, which the tests compare with the best.
PairTallyKernel scalarPairTallyKernel();
