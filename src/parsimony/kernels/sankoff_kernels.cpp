// The choice of the Sankoff kernels (the instruction set of the Fitch kernels) and the cost
// of joining a root's vectors to the states an ancestor allows.
#include "parsimony/kernels/sankoff_kernels.h"

#include <algorithm>
#include <type_traits>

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

// Adds cost times the character's weight.
template <class Cost> void addWeighted(const SankoffSet<Cost> &set, uint32_t c, double cost, FitchLength &length) {
  if (std::is_same_v<Cost, int16_t> && !set.weightsReal)
    length.scaled += static_cast<int64_t>(cost) * set.weights[c];
  else
    length.real += cost * set.realWeights[c];
}

template <class Cost>
void addRootCosts(const SankoffSet<Cost> &set, const uint64_t *rootStates, const Cost *root, double infinity,
                  FitchLength &length, double *charSteps) {
  for (uint32_t c = 0; c < set.count; c++) {
    if (!rootStates[c]) continue;
    const double cost = rootCost(set, c, root, rootStates[c], infinity);
    if (cost >= infinity) {
      length.real = 1e37;
      continue;
    }
    if (charSteps) charSteps[c] += cost;
    addWeighted(set, c, cost, length);
  }
}

template <class Cost>
void assignStates(const SankoffSet<Cost> &set, const Cost *v, const uint64_t *parentStates, bool tip, int opt,
                  double infinity, uint8_t *chosen, FitchLength &length) {
  for (uint32_t c = 0; c < set.count; c++) {
    const SankoffCharacter &ch = set.chars[c];
    const Cost *costs = set.costs + ch.costs, *entries = v + ch.vector;
    double bestTotal = infinity, bestCost = 0;
    uint8_t best = kSankoffNoState;
    for (uint32_t i = 0; i < ch.states; i++) {
      if (!(parentStates[c] >> i & 1)) continue;
      for (uint32_t j = 0; j < ch.states; j++) {
        const double entry = static_cast<double>(entries[j]), cost = static_cast<double>(costs[size_t(j) * ch.padded + i]);
        if (entry >= infinity || cost >= infinity || (tip && entry != 0)) continue;
        const double total = entry + cost;
        const bool tie = best != kSankoffNoState && total == bestTotal;
        if (total < bestTotal || (tie && ((opt == 0 && cost > bestCost) || (opt == 1 && cost < bestCost)))) {
          bestTotal = total;
          bestCost = cost;
          best = static_cast<uint8_t>(j);
        }
      }
    }
    chosen[c] = best;
    if (best != kSankoffNoState && bestCost != 0) addWeighted(set, c, bestCost, length);
  }
}


template <class Cost>
void branchRange(const SankoffSet<Cost> &set, const Cost *v, const uint64_t *parentStates, bool tip, double infinity,
                 uint64_t *nodeStates, FitchLength &minimum, FitchLength &maximum) {
  for (uint32_t c = 0; c < set.count; c++) {
    const SankoffCharacter &ch = set.chars[c];
    const Cost *costs = set.costs + ch.costs, *entries = v + ch.vector;
    double least = infinity, most = 0;
    uint64_t states = 0;
    for (uint32_t i = 0; i < ch.states; i++) {
      if (!(parentStates[c] >> i & 1)) continue;
      double best = infinity, low = infinity, high = 0;
      uint64_t chosen = 0;
      for (uint32_t j = 0; j < ch.states; j++) {
        const double entry = static_cast<double>(entries[j]), cost = static_cast<double>(costs[size_t(j) * ch.padded + i]);
        if (entry >= infinity || cost >= infinity || (tip && entry != 0)) continue;
        const double total = entry + cost;
        if (total < best) best = total, chosen = 0, low = infinity, high = 0;
        if (total > best) continue;
        chosen |= 1ull << j;
        low = std::min(low, cost);
        high = std::max(high, cost);
      }
      if (!chosen) continue;
      states |= chosen;
      least = std::min(least, low);
      most = std::max(most, high);
    }
    nodeStates[c] = states;
    addWeighted(set, c, least, minimum);
    if (states) addWeighted(set, c, most, maximum);
  }
}
} // namespace

double sankoffShortRootCost(const SankoffShortSet &set, uint32_t c, const int16_t *v, uint64_t allowed) {
  return rootCost(set, c, v, allowed, kSankoffShortInfinity);
}

double sankoffFloatRootCost(const SankoffFloatSet &set, uint32_t c, const float *v, uint64_t allowed) {
  return rootCost(set, c, v, allowed, kSankoffFloatInfinity);
}

void addSankoffShortRootCosts(const SankoffShortSet &set, const uint64_t *rootStates, const int16_t *root,
                              FitchLength &length, double *charSteps) {
  addRootCosts(set, rootStates, root, kSankoffShortInfinity, length, charSteps);
}

void addSankoffFloatRootCosts(const SankoffFloatSet &set, const uint64_t *rootStates, const float *root,
                              FitchLength &length, double *charSteps) {
  addRootCosts(set, rootStates, root, kSankoffFloatInfinity, length, charSteps);
}

void assignSankoffShortStates(const SankoffShortSet &set, const int16_t *v, const uint64_t *parentStates, bool tip,
                              int opt, uint8_t *chosen, FitchLength &length) {
  assignStates(set, v, parentStates, tip, opt, kSankoffShortInfinity, chosen, length);
}

void assignSankoffFloatStates(const SankoffFloatSet &set, const float *v, const uint64_t *parentStates, bool tip,
                              int opt, uint8_t *chosen, FitchLength &length) {
  assignStates(set, v, parentStates, tip, opt, kSankoffFloatInfinity, chosen, length);
}

void addSankoffShortBranchRange(const SankoffShortSet &set, const int16_t *v, const uint64_t *parentStates, bool tip,
                                uint64_t *nodeStates, FitchLength &minimum, FitchLength &maximum) {
  branchRange(set, v, parentStates, tip, kSankoffShortInfinity, nodeStates, minimum, maximum);
}

void addSankoffFloatBranchRange(const SankoffFloatSet &set, const float *v, const uint64_t *parentStates, bool tip,
                                uint64_t *nodeStates, FitchLength &minimum, FitchLength &maximum) {
  branchRange(set, v, parentStates, tip, kSankoffFloatInfinity, nodeStates, minimum, maximum);
}
