// Welford's running mean and variance, array variance and type-8 sample quantiles.
#include "core/running_stats.h"

#include <cmath>

// Value-initialises the whole record, so a count of 0 tells the next add to start afresh.
RunningStats *runningStatsReset(RunningStats *s) {
  *s = RunningStats{};
  return s;
}

// The values 2, 4, 6 give means 2, 3, 4 and m2 0, 2, 8, hence a sample variance of 8 / 2 = 4.
void runningStatsAdd(RunningStats *s, double x) {
  s->count++;
  if (s->count == 1) {
    s->mean = s->previousMean = x;
    s->m2 = s->previousM2 = 0.0;
    return;
  }
  double d = x - s->previousMean;
  s->mean = s->previousMean + d / s->count;
  // One factor uses the old mean and the other the new one, so the mean must be updated first.
  s->m2 = s->previousM2 + d * (x - s->mean);
  s->previousMean = s->mean;
  s->previousM2 = s->m2;
}

double runningStatsMean(const RunningStats *s) { return s->count == 0 ? 0.0 : s->mean; }

double runningStatsVariance(const RunningStats *s, bool population) {
  if (s->count < 2) return 0.0;
  return s->m2 / (population ? s->count : s->count - 1);
}

double arrayVariance(const double *values, uint32_t n, bool computeMean, bool population, double mean) {
  if (n < 2) return 0.0;
  if (computeMean) {
    double sum = 0.0;
    for (uint32_t i = 0; i < n; i++) sum += values[i];
    mean = sum / n;
  }
  double ss = 0.0;
  for (uint32_t i = 0; i < n; i++) ss += (values[i] - mean) * (values[i] - mean);
  return ss / (population ? n : n - 1);
}

namespace {
// With n = 4 and p = 0.5, h is 2.5 and j is 2: halfway from v[1] to v[2].
int64_t quantilePosition(uint32_t n, double p, double *h) {
  *h = (n + 1.0 / 3.0) * p + 1.0 / 3.0;
  return int64_t(std::floor(*h));
}
}  // namespace

double quantileOfSorted(const double *v, uint32_t n, double p) {
  double h;
  int64_t j = quantilePosition(n, p, &h);
  // Positions outside the array take the end value, so n must be at least 1.
  if (j <= 0) return v[0];
  if (j >= int64_t(n)) return v[n - 1];
  return v[j - 1] + (h - double(j)) * (v[j] - v[j - 1]);
}

uint32_t quantileTailSize(uint32_t n, double p) {
  double h;
  int64_t j = quantilePosition(n, p, &h);
  if (j == 0 || j == int64_t(n)) return 2;
  // Counts from v[j - 1] up to the end: n = 100 and p = 0.95 give j = 95, so 6 values.
  if (p >= 0.5) return uint32_t(int64_t(n) - j + 1);
  return uint32_t(j + 1);
}
