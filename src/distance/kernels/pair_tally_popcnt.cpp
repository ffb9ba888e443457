// The pair tally compiled with the population-count instruction (chosen only on processors
// that have it).
#include "distance/kernels/pair_tally_impl.h"

uint64_t pairTallyPopcnt(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount,
                         double *counts) {
  return pair_tally_impl::tally(rows, classes, classCount, counts);
}
