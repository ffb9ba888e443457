// The portable pair tally and the choice of the kernel by the processor's features, made once.
#include "distance/kernels/pair_tally.h"

#include "distance/kernels/pair_tally_impl.h"

namespace {
void pairTallyScalar(const PairTallyRows &rows, uint32_t first, uint32_t last, uint64_t *counts) {
  pair_tally_impl::tally(rows, first, last, counts);
}
} // namespace

PairTallyKernel scalarPairTallyKernel() { return pairTallyScalar; }

PairTallyKernel bestPairTallyKernel() {
  static const PairTallyKernel best = __builtin_cpu_supports("popcnt") ? pairTallyPopcnt : pairTallyScalar;
  return best;
}
