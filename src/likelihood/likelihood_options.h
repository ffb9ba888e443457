// Settings read by the likelihood code. The option catalogue ties each one to its name,
// default and help.
#pragma once

#include <cstdint>

struct LikelihoodOptions {
  double userGammaShape;   // the user's gamma shape (companion of lset's shape)
  int32_t ncat;            // rate categories of the discrete gamma distribution
  uint8_t repRate;         // 0 mean, 1 median
  uint8_t gammaPlotApply;  // gammaPlot hands its settings to lset
};

extern LikelihoodOptions likelihoodOptions;
