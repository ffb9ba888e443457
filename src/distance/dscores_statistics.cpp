// %SD statistics of distance fits. The normalisers make the standard deviation of the
// residuals comparable across matrices: divided by the mean distance (or its weighted
// counterpart), in percent.
#include "distance/dscores_statistics.h"

#include <cmath>
#include <cstdio>

#include "distance/distance_options.h"

// Turns the least-squares value of a fitted tree into percent standard deviations. One pass over
// the lower triangle of the distance matrix gives the normalisers, which then scale the residual
// variance per degree of freedom, and the label formats the outcome. Each call recomputes
// everything from the scoring state, so the branch lengths and layout there must belong to the
// tree whose score is passed in.
SdNormalisers computeSdNormalisers(const DistanceScoring &state) {
  SdNormalisers n;
  const uint32_t t = state.layout.tips;
  const bool userWeights = state.weighted && !state.weights.empty();
  double sumD = 0, sumLogD = 0, sumW = 0, sumLogW = 0;
  for (uint32_t i = 0; i < t; i++)
    for (uint32_t j = 0; j < i; j++) {
      const double d = state.distances[size_t(i) * t + j];
      // Written as a negation so that NaN is skipped along with zero and negative distances;
      // skipped pairs also add no degrees of freedom.
      if (!(d > 0)) continue;
      n.pairs++;
      sumD += d;
      sumLogD += std::log(d);
      double w = userWeights ? state.pairWeights[size_t(i) * t + j] : 1.0;
      // A weight without a usable logarithm counts as 1, which keeps the geometric mean finite.
      if (!(w > 0)) w = 1.0;
      sumW += w;
      sumLogW += std::log(w);
    }
  if (n.pairs == 0) return n;
  const double a = n.pairs;
  n.meanD = sumD / a;
  n.geoMeanD = std::exp(sumLogD / a);
  n.meanW = sumW / a;
  n.geoMeanW = std::exp(sumLogW / a);
  const int32_t lsWts = state.settings.lsWts;
  if ((state.weighted && (lsWts == kWeightsExponential || lsWts == kWeightsUser)) || (!state.weighted && state.bme)) {
    n.sdFactor = std::sqrt(1 / n.meanW) / n.meanD;
    n.gsdFactor = std::sqrt(1 / n.geoMeanW) / n.geoMeanD;
  } else {
    // This is sqrt(1/w)/d with w = d^(-P) at the mean distance: power 2 gives exponent 0 and a
    // factor of 1, power 0 gives 1/mean.
    const double exponent = state.settings.power / 2 - 1;
    n.sdFactor = std::pow(n.meanD, exponent);
    n.gsdFactor = std::pow(n.geoMeanD, exponent);
  }
  return n;
}

SdStatistics computeSdStatistics(const DistanceScoring &state, double leastSquares) {
  SdStatistics out;
  const SdNormalisers n = computeSdNormalisers(state);
  out.meanD = n.meanD;
  out.geoMeanD = n.geoMeanD;
  out.meanW = n.meanW;
  out.geoMeanW = n.geoMeanW;
  const FitLayout &layout = state.layout;
  constexpr int32_t kPsdkOne = 0;
  if (distanceOptions.psdk == kPsdkOne) {
    out.k = 1;
  } else {
    double internal = 0, total = 0;
    // Node 0 is the tip the tree hangs from and has no branch of its own.
    for (uint32_t k = 1; k < layout.nodeCount(); k++) {
      const double length = countedLength(state.settings.negBrLen, state.lengths[k]);
      if (length > 0) out.k++;
      total += length;
      // Both ends internal: not a tip, and not the branch of the tip the tree hangs from.
      if (!layout.isTip[k] && layout.parent[k] != 0) internal += length;
    }
    out.k += distanceOptions.psdAddK;
    out.iblp = total > 0 ? internal / total : 0;
  }
  // Three pairs and three positive branches with nothing added leave 0, so the result is
  // undefined.
  const double freedom = double(n.pairs) - out.k;
  out.defined = freedom > 0;
  const double x = freedom > 0 ? leastSquares / freedom : 0;
  out.sd = 100 * n.sdFactor * std::sqrt(x);
  out.gsd = 100 * n.gsdFactor * std::sqrt(x);
  return out;
}

void formatDistanceScoreLabel(const DistanceScoring &state, char *buffer, size_t size, double score,
                              DistanceScoreFormatter formatValue) {
  const SdStatistics s = computeSdStatistics(state, score);
  const int p = distanceOptions.precision;
  // When the statistics are undefined sd is 0, so the score alone decides here.
  if (state.settings.objective == kObjectiveLeastSquares && score < 1e-8 && s.sd < 1e-4) score = 0;
  char value[64];
  if (formatValue)
    formatValue(score, value, sizeof value);
  else
    std::snprintf(value, sizeof value, "%.*f", p, score);
  if (s.defined)
    std::snprintf(buffer, size, "%s (%%SD=%.*f, g%%SD=%.*f[k=%d])", value, p, s.sd, p, s.gsd, s.k);
  else
    std::snprintf(buffer, size, "%s (%%SD=-, g%%SD=-[k=%d])", value, s.k);
}
