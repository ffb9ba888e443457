// The portable pair tally and the choice of the kernel by the processor's features, made once.
#include "distance/kernels/pair_tally.h"

#include "distance/kernels/pair_tally_impl.h"

namespace {
uint64_t pairTallyScalar(const PairTallyRows &rows, const PairTallyClass *classes, uint32_t classCount,
                         double *counts) {
  return pair_tally_impl::tally(rows, classes, classCount, counts);
}
} // namespace

PairTallyKernel scalarPairTallyKernel() { return pairTallyScalar; }

PairTallyKernel bestPairTallyKernel() {
  static const PairTallyKernel best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) return pairTallyAvx512;
    return __builtin_cpu_supports("popcnt") ? pairTallyPopcnt : pairTallyScalar;
  }();
  return best;
}
