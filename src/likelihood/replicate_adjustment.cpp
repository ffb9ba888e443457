// Resampling by pattern weights: after bootstrap or jackknife gave the compressed patterns
// new weights, what follows from the weights (totals, the constant share, empirical
// frequencies, the models built on them, cached scores) is brought up to date without
// compressing the patterns again.
#include <algorithm>
#include <vector>

#include "data/data_set.h"

#include "likelihood/likelihood_context.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "trees/tree_score_cache.h"

namespace {
constexpr int32_t kSiteSpecificRates = 2;  // the third value of the `rates` setting
}

bool areSiteSpecificRatesInEffect(const LikelihoodSettings &settings, const LikelihoodContext *context) {
  if (settings.rates == kSiteSpecificRates) return true;
  if (context == nullptr) return false;
  for (Model *m = getFirstModelInEffect(*context); m; m = getNextModelInEffect(m))
    if (m->rateDist && (m->rateDist->flags & kRateSiteSpecific)) return true;
  return false;
}

void markPatternDataChanged(PatternData *pd) {
  if (pd == nullptr || pd->patternWeights == nullptr) return;
  patternWeightsChanged(pd);
  PatternSet *set = pd->patternSet;
  // Engine patterns with their own arrays (subsets, conditioning) sum back into the set, so
  // that whoever reads the compressed patterns sees the same weights.
  if (pd->ownsArrays && set && set->weights && pd->sourcePattern) {
    std::fill_n(set->weights, set->patternCount, 0.0);
    for (uint32_t e = 0; e < pd->patternCount; e++)
      if (pd->sourcePattern[e] < set->patternCount) set->weights[pd->sourcePattern[e]] += pd->patternWeights[e];
  }
  double total = 0, constant = 0;
  for (uint32_t e = 0; e < pd->patternCount; e++) {
    const double w = pd->patternWeights[e];
    total += w;
    if (pd->constantMask && pd->sourcePattern && pd->sourcePattern[e] != kNoPattern && constantMaskOf(pd, e) != 0)
      constant += w;
  }
  pd->totalWeight = total;
  if (set) {
    set->constantProportion = total != 0 ? constant / total : 0;
    set->hasConstantPatterns = constant != 0 ? 1 : 0;
  }
  clearEmpiricalFrequencyFlags(pd);
  invalidateCachedTreeScore();
  clearLikelihoodEstimatesValid();
}

int adjustLikelihoodForReplicate(LikelihoodContext &context) {
  // The frequencies the models use come from their (possibly refilled) empirical
  // frequencies; the matrices, closed-form coefficients and invariable-site terms built on
  // them are made again, and no estimate of the previous replicate seeds this one.
  for (Model *m = getFirstModelInEffect(context); m; m = getNextModelInEffect(m)) {
    if (m->stateFreqs) getModelStateFrequencies(m, m->stateFreqs);
    resetPreviousEstimates(m);
    if (initModelParameters(m, context.settings, context.patternData) != 0) return 1;
  }
  setGlobalRateScaler(context, isRateScalerEstimated(context) ? 1.0 : context.settings.userRateScaler);
  invalidateCachedTreeScore();
  return 0;
}

PatternWeightsOnCharacters::PatternWeightsOnCharacters(DataSet *ds) {
  PatternData *pd = getCurrentPatternData();
  if (!ds || !pd || !pd->siteToEnginePattern || !pd->patternWeights) return;
  dataSet_ = ds;
  saved_ = ds->weights;
  std::vector<bool> given(pd->patternCount, false);
  for (uint32_t c = 0; c < ds->charCount && c < ds->weights.size(); c++) {
    const uint32_t e = pd->siteToEnginePattern[c];
    const bool first = e < pd->patternCount && !given[e];
    ds->weights[c].weight = first ? static_cast<float>(pd->patternWeights[e]) : 0.0f;
    if (first) given[e] = true;
  }
}

PatternWeightsOnCharacters::~PatternWeightsOnCharacters() {
  if (dataSet_) dataSet_->weights = std::move(saved_);
}

int refreshReplicateDistanceStarts(LikelihoodContext &context, DataSet *ds) {
  PatternData *pd = context.patternData;
  if (!context.distanceScoring || !ds || !pd || !pd->siteToEnginePattern || !pd->patternWeights) return 0;
  // The distance code reads character weights.
  const PatternWeightsOnCharacters lent(ds);
  return prepareDistanceStarts(&context, ds);
}
