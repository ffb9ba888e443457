// The joint state counts of two taxa over bit planes of their sites: for each state one plane
// with a bit per site where the taxon's cell is that single state, and one plane of the sites
// where its cell is ambiguous or missing; the count of state pair (x, y) is the population of
// the AND of the first taxon's plane x with the second's plane y, 64 sites a word.
#pragma once

#include <cstdint>

// The planes of the two taxa, plane after plane: word w of plane p at p * words + w, the
// ambiguous plane last (p = states). states is 2 to 4.
struct PairTallyRows {
  const uint64_t *a = nullptr;
  const uint64_t *b = nullptr;
  uint32_t states = 4;
  uint32_t words = 0;
};

// A run of words whose sites all weigh the same.
struct PairTallyClass {
  double weight;
  uint32_t firstWord, lastWord;
};

// Adds to counts[x * states + y] the weight of the sites where the first taxon is in state x
// and the second in state y (both single states), class by class; returns the OR of the two
// taxa's ambiguous planes over all words (non-zero when some site needs the caller's look).
using PairTallyKernel = uint64_t (*)(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount,
                                     double *counts);

// The kernel for the processor: 512-bit population counts when it has them, else the
// population-count instruction, else a portable bit count.
PairTallyKernel bestPairTallyKernel();
// The portable one, which the tests compare with the best.
PairTallyKernel scalarPairTallyKernel();
