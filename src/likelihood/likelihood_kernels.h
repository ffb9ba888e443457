// The kernel table of a pattern-data record: the function slots through which vectors are
// built, likelihoods and branch-length derivatives summed, vectors rescaled and likelihoods
// conditioned on variability; and the choice of kernel set for an analysis.
#pragma once

#include <cstdint>

struct KernelTable {
  double approximateScore;  // 1e37 when none
  double lastScore;         // 1e37 when none
  double rescaleThreshold;
  double conditioningDivisor;
  double conditioningFirst;
  double conditioningSecond;
};
