// Frequency distributions of tree scores: raw values (kept as distinct values with their
// counts, so that millions of scores take little memory) or integer bins, and the text
// histogram with optional moments, optionally saved to a file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FrequencyDistribution {
  bool rawMode = true;
  bool oneRowPerValue = false;  // integer bins printed one row per value
  int32_t low = 0;  // the value of bins[0]; lowered when a smaller score arrives
  std::vector<uint64_t> bins;         // bin mode: value v at v - low
  std::map<double, uint64_t> values;  // raw mode: distinct value -> count
  double minimum = 1e37, maximum = -1e37;
  uint64_t count = 0;
};

// Raw mode, or integer bins from low to high printed one row per value (raw mode when the
// range is beyond 32 bits or memory). Bins cover about a million values at most: a wider
// range gets them as the scores come, over the range the scores span.
FrequencyDistribution makeRawDistribution();
FrequencyDistribution makeIntegerScoreDistribution(double low, double high);
// Adds a score; a score that is not a valid score is ignored. A score that integer bins cannot
// hold (its integer part beyond 32 bits, its bin beyond memory, or the scores then spanning
// more values than bins cover) turns the distribution into raw values. 1 when memory runs out
// (the score is not counted), else 0.
int addScoreToDistribution(FrequencyDistribution &dist, double score);
// Prints the histogram (with classes classes unless one row per value), and first writes
// it to filePath when that is not empty. 0, 1 (file error) or 2 (interrupted).
int printFrequencyDistribution(const FrequencyDistribution &dist, const char *title, bool withMoments, int classes,
                               const std::string &filePath);
// The distribution file's name: the given one or "scoredist.txt".
std::string getDistributionFileName(const char *given);
