// The choice of the Sankoff kernels (the instruction set of the Fitch kernels) and the cost
// of joining a root's vectors to the states an ancestor allows.
#include "parsimony/kernels/sankoff_kernels.h"

#include "parsimony/kernels/fitch_kernel_tables.h"

const SankoffKernels &getSankoffKernels(FitchIsa isa) {
  switch (isa) {
  case FitchIsa::Scalar: return sankoffKernelsScalar;
  case FitchIsa::Ssse3: return sankoffKernelsSsse3;
  case FitchIsa::Avx2: return sankoffKernelsAvx2;
  default: return sankoffKernelsSse2;
  }
}

const SankoffKernels &selectSankoffKernels() { return getSankoffKernels(bestFitchIsa()); }

namespace {
template <class Cost>
double rootCost(const SankoffSet<Cost> &set, uint32_t c, const Cost *v, uint64_t allowed, double infinity) {
  const SankoffCharacter &ch = set.chars[c];
  const Cost *costs = set.costs + ch.costs;
  v += ch.vector;
  double best = infinity;
  for (uint32_t j = 0; j < ch.states; j++) {
    if (!(allowed >> j & 1)) continue;
    for (uint32_t i = 0; i < ch.states; i++) {
      double cost = static_cast<double>(costs[size_t(i) * ch.padded + j]), entry = static_cast<double>(v[i]);
      if (cost >= infinity || entry >= infinity) continue;
      if (cost + entry < best) best = cost + entry;
    }
  }
  return best;
}
} // namespace

double sankoffShortRootCost(const SankoffShortSet &set, uint32_t c, const int16_t *v, uint64_t allowed) {
  return rootCost(set, c, v, allowed, kSankoffShortInfinity);
}

double sankoffFloatRootCost(const SankoffFloatSet &set, uint32_t c, const float *v, uint64_t allowed) {
  return rootCost(set, c, v, allowed, kSankoffFloatInfinity);
}
