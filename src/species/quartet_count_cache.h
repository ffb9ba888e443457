// The site-pattern counts of lineage quartets for the coalescent quartet methods: the 256
// pattern counts of four sequences in the position order (d, c, a, b), optionally pooled into
// the classes of the quartet's shape, and a cache holding each quartet's counts once counted.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "species/quartet_data.h"

struct QuartetCountCache {
  const QuartetPatternSet *patterns = nullptr;
  QuartetData *record = nullptr;  // the usable-site rows the counting reads
  AmbiguityMode mode = AmbiguityMode::Distribute;
  bool pooled = false;
  bool useCache = false;
  uint32_t elementDoubles = 256;  // of a cache element: 11 when made pooled (pooling may be switched on later)
  uint32_t lineageCount = 0;
  uint64_t quartetCount = 0;  // lineageCount choose 4
  double counts[256] = {};
  double pooledCounts[11] = {};
  const double *current = nullptr;
  double currentTotal = 0.0;
  // The cache: one element per lineage quartet (11 or 256 doubles) in chunks of 1024.
  std::vector<std::unique_ptr<double[]>> chunks;
  std::vector<uint8_t> filled;
  std::vector<double> totals;
  std::vector<uint64_t> binomials;  // (n + 1) x 5
};

// Makes the counting state over patterns (whose record marks the usable sites); with useCache
// the slots are made, empty. 0, or 1 after a reported error.
int prepareQuartetCounting(QuartetCountCache *cache, const QuartetPatternSet *patterns, QuartetData *record,
                           AmbiguityMode mode, bool pooled, bool useCache);
void freeQuartetCounting(QuartetCountCache *cache);
// Empties every slot of the cache (the pattern weights changed).
void clearQuartetCountCache(QuartetCountCache *cache);
// The counts of lineage quartet (a, b, c, d) become current (pooled into the classes of the
// shape when pooled); returns their total.
double getQuartetPatternCounts(QuartetCountCache *cache, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                               bool balanced);
