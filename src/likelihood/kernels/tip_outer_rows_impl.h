// The walk both tip outer-product records share: the patterns in order, those of weight 0 passed
// over, a pattern whose code is not a single state handed back to the caller, and a pattern whose
// likelihood is not a normal number stopping the walk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tip_outer_rows {

// add(w, code, v) adds one pattern (v its row of category 0) and returns false when its
// likelihood is not a normal number.
template <typename Real, class Add>
inline uint32_t walkSingleStatePatterns(const uint8_t *codes, const double *weights, const uint32_t *offsets,
                                        const Real *vector, uint32_t first, uint32_t last, bool *failed, Add add) {
  for (uint32_t p = first; p <= last; p++) {
    const double w = weights[p];
    if (w == 0.0) continue;
    const uint32_t code = codes[p];
    if (code >= 4) return p;
    if (!add(w, code, vector + offsets[p])) {
      *failed = true;
      return p;
    }
  }
  return last + 1;
}

} // namespace tip_outer_rows
