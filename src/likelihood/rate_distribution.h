// Among-site rate variation: the rate values of a model with their probabilities (discrete
// gamma categories, invariable sites, or one rate per subset of sites), and their set-up from
// the likelihood settings.
#pragma once

#include <cstdint>

struct RateDistribution {
  double *rates;
  double *probs;
  void *siteCategoryProbs;   // single-precision per-site category values (site likelihoods)
  double *valueWeights;
  uint32_t *valueSubset;
  uint32_t *siteCategory;
  double gammaShape;
  double pInvar;
  uint32_t valueCount;
  uint32_t categoryCount;
  uint32_t flags;
};

enum RateDistributionFlag : uint32_t {
  kRateGamma = 0x1,
  kRateInvariable = 0x2,
  kRateInvariableCategory = 0x4,
  kRateSiteSpecific = 0x8,
  kRateMedian = 0x10,
  kRateContinuousGamma = 0x20,
};
