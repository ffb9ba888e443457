// The walk over the patterns of a range that carry weight, shared by the edge kernels and the
// branch sum tables.
#pragma once

#include <cstdint>

#include "likelihood/likelihood_kernels.h"
#include "likelihood/site_patterns.h"

// The patterns of the range with non-zero weight, in order: onSubset(subset) whenever the subset
// changes, then onPattern(pattern, weight), which returns true to stop the walk.
template <class OnSubset, class OnPattern>
void walkWeightedPatterns(const PatternData *data, IndexRange range, OnSubset onSubset, OnPattern onPattern) {
  uint32_t lastSubset = UINT32_MAX;
  for (int64_t q = range.first; q <= range.last; q++) {
    const uint32_t p = static_cast<uint32_t>(q);
    const double w = data->patternWeights[p];
    if (w == 0.0) continue;
    const uint32_t subset = data->patternSubset ? data->patternSubset[p] : 0;
    if (subset != lastSubset) {
      lastSubset = subset;
      onSubset(subset);
    }
    if (onPattern(p, w)) return;
  }
}
