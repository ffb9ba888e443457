// A stepmatrix character for the Sankoff kernels' tests, shared by the kernel and
// scorer-chain tests: three states whose changes cost |i - j|, and terminals' records.
#pragma once

#include <type_traits>
#include <vector>

#include "parsimony/kernels/sankoff_kernels.h"

namespace sankoff_test_cases {

// One character of three states whose changes from state i to j cost |i - j| (row j of the
// table holds the costs of changing from every state to j), weight 2; and the records of
// terminals in states 0, 1, 2 and 2 (16 entries a record, the rest infinite).
template <class Cost> struct OneCharacter {
  std::vector<SankoffCharacter> chars{{0, 0, 3, 16}};
  std::vector<Cost> costs;
  std::vector<int64_t> weights{2};
  std::vector<double> realWeights{2};
  SankoffSet<Cost> set;
  std::vector<Cost> tips;
  explicit OneCharacter(Cost infinity) {
    costs.assign(3 * 16, infinity);
    for (int j = 0; j < 3; j++)
      for (int i = 0; i < 3; i++) costs[j * 16 + i] = static_cast<Cost>(i > j ? i - j : j - i);
    set = SankoffSet<Cost>{1, chars.data(), costs.data(), weights.data(), realWeights.data(), false, 16};
    tips.assign(4 * 16, infinity);
    for (int t = 0; t < 4; t++) tips[t * 16 + (t < 3 ? t : 2)] = 0;
  }
  const uint8_t *tip(int t) const { return reinterpret_cast<const uint8_t *>(tips.data() + 16 * t); }
};

// The stepmatrix class of the scorer chain over one set and its kernels.
template <class Cost> SankoffRecordClass recordClassOf(const SankoffSet<Cost> &set, const SankoffKernels &kernels) {
  SankoffRecordClass cls;
  if constexpr (std::is_same_v<Cost, int16_t>)
    cls.shortSet = &set;
  else
    cls.floatSet = &set;
  cls.kernels = &kernels;
  return cls;
}

// The length as one number.
inline double lengthValue(const FitchLength &l) { return static_cast<double>(l.scaled) + l.real; }

} // namespace sankoff_test_cases
