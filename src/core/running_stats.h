// One-pass mean and variance (Welford's recurrence), the variance of an array, and
// sample quantiles of a sorted array (Hyndman and Fan's type 8).
#pragma once

#include <cstdint>

struct RunningStats {
  double mean;
  double m2;  // sum of squared deviations
  double previousMean;
  double previousM2;
  uint32_t count;
};

RunningStats *runningStatsReset(RunningStats *stats);
void runningStatsAdd(RunningStats *stats, double x);
double runningStatsMean(const RunningStats *stats);  // 0 when empty
// 0 below two values; m2 / count with the population flag, m2 / (count - 1) without.
double runningStatsVariance(const RunningStats *stats, bool population);
// Variance of n values about mean, or about their own mean with computeMean; 0 for n < 2.
double arrayVariance(const double *values, uint32_t n, bool computeMean, bool population, double mean);
// Sample quantile of probability p of n ascending values (type 8).
double quantileOfSorted(const double *values, uint32_t n, double p);
// How many values from the nearer end of the sorted order the quantile of p needs.
uint32_t quantileTailSize(uint32_t n, double p);
