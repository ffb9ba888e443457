// The pair tally compiled with the population-count instruction (chosen only on processors
// that have it).
#include "distance/kernels/pair_tally_impl.h"

void pairTallyPopcnt(const PairTallyRows &rows, uint32_t first, uint32_t last, uint64_t *counts) {
  pair_tally_impl::tally(rows, first, last, counts);
}
