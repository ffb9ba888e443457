// Pattern counts of lineage quartets, counted once per analysis when cached: each quartet's
// slot is its rank among the 4-subsets of the lineages in lexicographic order.
#include "species/quartet_count_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/print_hooks.h"
#include "species/quartet_pattern_classes.h"

namespace {

// Serves the site-pattern counts of four lineages, either counted afresh on every call or counted
// once and kept. prepareQuartetCounting must run first: it builds the binomial table that ranks a
// quartet and, with the cache, the empty slots. getQuartetPatternCounts then ranks the quartet,
// makes the slot's chunk on its first use, counts through countInto and leaves the result in
// current and currentTotal. Chunks made on demand keep memory in step with the quartets really
// asked for.
constexpr uint64_t kChunkElements = 1024;

uint32_t elementSize(const QuartetCountCache *cache) { return cache->elementDoubles; }

uint64_t binomial(const QuartetCountCache *cache, uint32_t n, uint32_t k) {
  return k > n ? 0 : cache->binomials[uint64_t(n) * 5 + k];
}

// Sorting makes the slot independent of the order of the arguments, which must be four distinct
// lineages. With n = 5, {0,1,2,3} sums 1+1+1+1 = 4 and gets rank 5-1-4 = 0, while {1,2,3,4} sums 0
// and gets rank 4.
uint64_t quartetRank(const QuartetCountCache *cache, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t x[4] = {a, b, c, d};
  std::sort(x, x + 4);
  uint32_t n = cache->lineageCount;
  uint64_t sum = 0;
  for (uint32_t k = 0; k < 4; k++) sum += binomial(cache, n - 1 - x[k], 4 - k);
  return cache->quartetCount - 1 - sum;
}

void countInto(QuartetCountCache *cache, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  double *tables[3] = {cache->counts, nullptr, nullptr};
  cache->currentTotal =
      countQuartetPatterns(cache->record, cache->patterns, cache->mode, d, c, a, b, 0, true, tables);
}

} // namespace

int prepareQuartetCounting(QuartetCountCache *cache, const QuartetPatternSet *patterns, QuartetData *record,
                           AmbiguityMode mode, bool pooled, bool useCache) {
  // Old chunks have to go first: resize would keep them, with the element width of the earlier
  // preparation.
  freeQuartetCounting(cache);
  cache->patterns = patterns;
  cache->record = record;
  cache->mode = mode;
  cache->pooled = pooled;
  cache->useCache = useCache;
  // The width is fixed here, so pooled must not be switched off after a pooled preparation: the
  // plain copy writes 256 doubles.
  cache->elementDoubles = pooled ? kMaxPatternClasses : 256;
  uint32_t n = cache->lineageCount = patterns->taxonCount;
  try {
    cache->binomials.assign(uint64_t(n + 1) * 5, 0);
    for (uint32_t i = 0; i <= n; i++) {
      cache->binomials[uint64_t(i) * 5] = 1;
      for (uint32_t k = 1; k <= 4 && k <= i; k++)
        cache->binomials[uint64_t(i) * 5 + k] =
            cache->binomials[uint64_t(i - 1) * 5 + k - 1] + (k <= i - 1 ? cache->binomials[uint64_t(i - 1) * 5 + k] : 0);
    }
    cache->quartetCount = n >= 4 ? cache->binomials[uint64_t(n) * 5 + 4] : 0;
    if (useCache) {
      // Rounds up: 20 lineages give 4845 quartets and 5 chunks, all still null.
      cache->chunks.resize((cache->quartetCount + kChunkElements - 1) / kChunkElements);
      cache->filled.assign(cache->quartetCount, 0);
      cache->totals.assign(cache->quartetCount, 0.0);
    }
  } catch (const std::bad_alloc &) {
    freeQuartetCounting(cache);
    return printHooks.error(0, "Not enough memory for the pattern counts of the quartets.");
  }
  return 0;
}

void freeQuartetCounting(QuartetCountCache *cache) {
  cache->chunks.clear();
  cache->chunks.shrink_to_fit();
  cache->filled.clear();
  cache->filled.shrink_to_fit();
  cache->totals.clear();
  cache->totals.shrink_to_fit();
  cache->binomials.clear();
  // current may point into a chunk just released.
  cache->current = nullptr;
}

// Only the flags are reset; the chunks stay allocated and are overwritten as quartets are counted
// again.
void clearQuartetCountCache(QuartetCountCache *cache) { std::fill(cache->filled.begin(), cache->filled.end(), 0); }

// Without the cache, current points to a buffer that the next call overwrites, so a caller must
// use the counts before asking again.
double getQuartetPatternCounts(QuartetCountCache *cache, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                               bool balanced) {
  if (!cache->useCache) {
    countInto(cache, a, b, c, d);
    if (cache->pooled) {
      poolPatternClasses(balanced, cache->counts, cache->pooledCounts);
      cache->current = cache->pooledCounts;
    } else {
      cache->current = cache->counts;
    }
    return cache->currentTotal;
  }
  uint64_t slot = quartetRank(cache, a, b, c, d);
  auto &chunk = cache->chunks[slot / kChunkElements];
  if (!chunk) {
    // Without room for another chunk the quartet is counted afresh, as without the cache.
    chunk.reset(new (std::nothrow) double[kChunkElements * elementSize(cache)]);
    if (!chunk) {
      countInto(cache, a, b, c, d);
      if (cache->pooled) poolPatternClasses(balanced, cache->counts, cache->pooledCounts);
      cache->current = cache->pooled ? cache->pooledCounts : cache->counts;
      return cache->currentTotal;
    }
  }
  // With 11 doubles per element, slot 2050 lies in chunk 2 at offset 2 x 11 = 22.
  double *element = chunk.get() + (slot % kChunkElements) * elementSize(cache);
  if (!cache->filled[slot]) {
    countInto(cache, a, b, c, d);
    if (cache->pooled)
      poolPatternClasses(balanced, cache->counts, element);
    else
      std::memcpy(element, cache->counts, sizeof cache->counts);
    cache->totals[slot] = cache->currentTotal;
    cache->filled[slot] = 1;
  }
  cache->current = element;
  cache->currentTotal = cache->totals[slot];
  return cache->currentTotal;
}
