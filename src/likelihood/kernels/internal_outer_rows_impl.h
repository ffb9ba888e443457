// What both internal outer-product records share: the records by columns with the category's
// probability in them, and the walk over the patterns in runs. A run's likelihoods come first
// (a pattern of weight 0 passed over, one whose likelihood is not a normal number stopping the
// walk), then its products category by category, so that a category's sixteen sums stay in
// registers over the run while each still adds its patterns in order.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "likelihood/kernels/internal_outer_rows.h"

namespace internal_outer_rows {

inline constexpr uint32_t kRunPatterns = 64;

// mt[c][k * 4 + j] = probs[c] x m[c][j * 4 + k]: M b is then four lanes of multiply-adds.
inline void columnRecords(uint32_t categories, const double *m, const double *probs,
                          double (*mt)[16]) {
  for (uint32_t c = 0; c < categories; c++)
    for (uint32_t j = 0; j < 4; j++)
      for (uint32_t k = 0; k < 4; k++) mt[c][k * 4 + j] = probs[c] * m[size_t(c) * 16 + j * 4 + k];
}

// likelihood(offset) gives a pattern's L; add(count, rows, scales) adds a run's products, rows
// its patterns' offsets and scales their w / L.
template <class Likelihood, class Add>
inline bool walkRuns(const double *weights, const uint32_t *offsets, uint32_t first, uint32_t last,
                     Likelihood likelihood, Add add) {
  uint32_t rows[kRunPatterns];
  double scales[kRunPatterns];
  for (uint64_t p = first; p <= last;) {
    uint32_t count = 0;
    for (; p <= last && count < kRunPatterns; p++) {
      const double w = weights[p];
      if (w == 0.0) continue;
      const double L = likelihood(offsets[p]);
      if (!std::isnormal(L)) return false;
      rows[count] = offsets[p];
      scales[count++] = w / L;
    }
    if (count > 0) add(count, rows, scales);
  }
  return true;
}

} // namespace internal_outer_rows
