// The quartet record hung on a data set, the site patterns of the included characters and the
// counting of four-taxon site patterns into flattening tables.
#include "species/quartet_data.h"

#include <cstring>
#include <map>
#include <new>

#include "core/print_hooks.h"
#include "data/data_set.h"
#include "data/ry_coding.h"

namespace {

// Compresses the included characters into distinct columns and counts, for any four taxa, how much
// pattern weight falls on each combination of states. buildQuartetPatterns makes the columns,
// newQuartetData sizes the bit rows for them, and markUsableSites must fill those rows before
// countQuartetPatterns intersects four of them. The counting reads the weights afresh from the
// pattern set, so changed weights need no new marking. The finished record is owned by the data
// set through a plain pointer, which replaceQuartetData alone deletes and sets.
uint64_t lowMask(uint32_t k) { return k >= 64 ? ~0ull : (1ull << k) - 1; }

} // namespace

std::unique_ptr<QuartetPatternSet> buildQuartetPatterns(const DataSet *dataSet, uint32_t K,
                                                        bool purinesPyrimidines) {
  auto set = std::make_unique<QuartetPatternSet>();
  uint32_t ntax = dataSet->activeTaxonCount;
  set->taxonCount = ntax;
  set->stateCount = K;
  try {
    // Codes: single states keep their number, everything else is looked up by its state mask.
    std::map<uint64_t, uint8_t> partial;
    set->codeMasks.assign(K + 1, 0);
    for (uint32_t s = 0; s < K; s++) set->codeMasks[s] = 1ull << s;
    set->codeMasks[K] = lowMask(K);
    auto codeOf = [&](CellCode code) -> uint8_t {
      // With K = 4 a purine-or-pyrimidine mask of 3 would otherwise pass for a partial ambiguity
      // of states 0 and 1.
      uint64_t mask = getCodeStateMask(dataSet, code);
      // A purine-or-pyrimidine cell is missing, whatever K.
      if (purinesPyrimidines && (mask = purinePyrimidineMask(mask)) == 3) mask = lowMask(K);
      // Bits from K upward are cut before the cases are told apart. With K = 4, mask 0100 becomes
      // code 2, masks 0000 and 1111 become code 4 (missing), and 0101 gets a code above 4.
      mask &= lowMask(K);
      if (mask == 0 || mask == lowMask(K)) return static_cast<uint8_t>(K);
      if (__builtin_popcountll(mask) == 1) return static_cast<uint8_t>(__builtin_ctzll(mask));
      auto it = partial.find(mask);
      if (it != partial.end()) return it->second;
      // The new code is the index its mask is about to take in codeMasks, so the first partial
      // ambiguity gets K + 1. The code must be read before the push.
      uint8_t next = static_cast<uint8_t>(set->codeMasks.size());
      set->codeMasks.push_back(mask);
      partial.emplace(mask, next);
      return next;
    };
    std::map<std::vector<uint8_t>, uint32_t> index;
    std::vector<std::vector<uint8_t>> columns;
    std::vector<uint8_t> column(ntax);
    for (uint32_t c = 0; c < dataSet->charCount; c++) {
      // A character beyond the end of charStatus counts as included.
      if (c < dataSet->charStatus.size() && (dataSet->charStatus[c] & kCharExcluded)) continue;
      for (uint32_t t = 0; t < ntax; t++) column[t] = codeOf(getCellCode(dataSet, t, c));
      // emplace leaves a known column alone, so it->second is the pattern's number either way;
      // patterns are numbered by first appearance.
      auto [it, added] = index.emplace(column, static_cast<uint32_t>(columns.size()));
      if (added) {
        columns.push_back(column);
        set->counts.push_back(0.0);
      }
      set->counts[it->second] += 1.0;
      // These two lists grow together, so one index names the same site in both, and excluded
      // characters leave no gap.
      set->patternOfSite.push_back(it->second);
      set->siteCharacter.push_back(c);
    }
    set->patternCount = static_cast<uint32_t>(columns.size());
    set->siteCount = static_cast<uint32_t>(set->patternOfSite.size());
    // Turns the columns into one contiguous row per taxon, the layout that row() and the counting
    // loops rely on.
    set->codes.resize(uint64_t(ntax) * set->patternCount);
    for (uint32_t p = 0; p < set->patternCount; p++)
      for (uint32_t t = 0; t < ntax; t++) set->codes[uint64_t(t) * set->patternCount + p] = columns[p][t];
    set->originalCounts = set->counts;
  } catch (const std::bad_alloc &) {
    printHooks.error(0, "Not enough memory for the site patterns of the quartet analysis.");
    return nullptr;
  }
  return set;
}

std::unique_ptr<QuartetData> newQuartetData(uint32_t N, bool withStore, bool flagsMode,
                                            const QuartetPatternSet *patterns, uint32_t threads) {
  std::unique_ptr<QuartetData> record;
  try {
    record = std::make_unique<QuartetData>();
    record->n = N;
    // Rounds up to whole 64-bit words: 64 taxa need one word, 65 need two.
    record->nwords = (N + 63) / 64;
    if (patterns) {
      record->patternWords = (patterns->patternCount + 63) / 64;
      record->usableSites.assign(uint64_t(patterns->taxonCount) * record->patternWords, 0);
      // At least one scratch row is made even for 0 threads, so thread row 0 exists for callers
      // that do not run in parallel.
      record->threadSiteRows.assign(uint64_t(std::max(threads, 1u)) * record->patternWords, 0);
    }
  } catch (const std::bad_alloc &) {
    printHooks.error(0, "Not enough memory for the quartet data.");
    return nullptr;
  }
  if (withStore) {
    record->store.reset(newQuartetStore(N, kDenseQuartetStore, flagsMode, true, nullptr));
    if (!record->store) return nullptr;
  }
  return record;
}

QuartetData *getQuartetData(const DataSet *dataSet) {
  return dataSet ? static_cast<QuartetData *>(dataSet->quartetData) : nullptr;
}

// Takes ownership of record. With a null data set the record is destroyed on return; with a null
// record the data set is left without one.
void replaceQuartetData(DataSet *dataSet, std::unique_ptr<QuartetData> record) {
  if (!dataSet) return;
  delete static_cast<QuartetData *>(dataSet->quartetData);
  dataSet->quartetData = record.release();
}

void freeQuartetData(DataSet *dataSet) { replaceQuartetData(dataSet, nullptr); }

void dropQuartetsOfReleasedPartition(const NamedSet *set) {
  DataSet *dataSet = getActiveDataSet();
  const QuartetData *record = getQuartetData(dataSet);
  // The test of set matters: a record over the data set's own taxa has a null speciesPartition,
  // which a null set would match.
  if (record && set && record->speciesPartition == set) freeQuartetData(dataSet);
}

// The rows depend on the codes and the mode, so they must be marked again when the mode changes.
void markUsableSites(QuartetData *record, const QuartetPatternSet *patterns, AmbiguityMode mode) {
  uint32_t K = patterns->stateCount, words = record->patternWords;
  std::fill(record->usableSites.begin(), record->usableSites.end(), 0);
  for (uint32_t t = 0; t < patterns->taxonCount; t++) {
    const uint8_t *row = patterns->row(t);
    uint64_t *bits = record->usableSites.data() + uint64_t(t) * words;
    for (uint32_t p = 0; p < patterns->patternCount; p++) {
      // With K = 4, code 5 (a partial ambiguity) is usable under Distribute but not under Missing,
      // and code 4 is usable under neither.
      bool usable = mode == AmbiguityMode::Distribute ? row[p] != K : row[p] < K;
      if (usable) bits[p / 64] |= 1ull << (p % 64);
    }
  }
}

// Calls running at the same time need different values of threadRow, as each writes its
// intersection into that scratch row. Each table asked for must hold K^4 doubles.
double countQuartetPatterns(QuartetData *record, const QuartetPatternSet *patterns, AmbiguityMode mode,
                            uint32_t t1, uint32_t t2, uint32_t t3, uint32_t t4, uint32_t threadRow,
                            bool firstOnly, double *tables[3]) {
  uint32_t words = record->patternWords;
  uint64_t *usable = record->threadSiteRows.data() + uint64_t(threadRow) * words;
  const uint64_t *r1 = record->usableSites.data() + uint64_t(t1) * words;
  const uint64_t *r2 = record->usableSites.data() + uint64_t(t2) * words;
  const uint64_t *r3 = record->usableSites.data() + uint64_t(t3) * words;
  const uint64_t *r4 = record->usableSites.data() + uint64_t(t4) * words;
  for (uint32_t w = 0; w < words; w++) usable[w] = r1[w] & r2[w] & r3[w] & r4[w];
  uint32_t K = patterns->stateCount;
  uint32_t K2 = K * K, K3 = K2 * K, K4 = K3 * K;
  std::memset(tables[0], 0, sizeof(double) * K4);
  if (!firstOnly) {
    std::memset(tables[1], 0, sizeof(double) * K4);
    std::memset(tables[2], 0, sizeof(double) * K4);
  }
  const uint8_t *c1 = patterns->row(t1), *c2 = patterns->row(t2), *c3 = patterns->row(t3), *c4 = patterns->row(t4);
  const double *weights = patterns->counts.data();
  double total = 0.0;
  auto add = [&](uint32_t x1, uint32_t x2, uint32_t x3, uint32_t x4, double w) {
    // With K = 4 and states 0, 1, 2, 3 the weight goes to cell 16+8+3 = 27 here, and to cells
    // 32+4+3 = 39 and 48+4+2 = 54 of the other two tables.
    tables[0][x1 * K3 + x2 * K2 + x3 * K + x4] += w;
    if (!firstOnly) {
      tables[1][x1 * K3 + x3 * K2 + x2 * K + x4] += w;
      tables[2][x1 * K3 + x4 * K2 + x2 * K + x3] += w;
    }
  };
  for (uint32_t w = 0; w < words; w++) {
    // Clearing the lowest set bit each time visits just the patterns usable in all four taxa.
    for (uint64_t bits = usable[w]; bits; bits &= bits - 1) {
      uint32_t p = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      double weight = weights[p];
      if (weight == 0.0) continue;
      uint32_t x1 = c1[p], x2 = c2[p], x3 = c3[p], x4 = c4[p];
      // Under Missing the codes serve as state numbers unchecked, so the rows must have been
      // marked under the same mode; a code of K or more would index wrong cells.
      if (mode == AmbiguityMode::Missing || (x1 < K && x2 < K && x3 < K && x4 < K)) {
        add(x1, x2, x3, x4, weight);
      } else {
        uint64_t m1 = patterns->codeMasks[x1], m2 = patterns->codeMasks[x2], m3 = patterns->codeMasks[x3],
                 m4 = patterns->codeMasks[x4];
        // A pattern of weight 3 with one two-state cell and three single states adds 1.5 to each
        // of two cells. No mask is empty here, as the marking left out code K.
        double share = weight / (__builtin_popcountll(m1) * __builtin_popcountll(m2) * __builtin_popcountll(m3) *
                                 __builtin_popcountll(m4));
        for (uint64_t a = m1; a; a &= a - 1)
          for (uint64_t b = m2; b; b &= b - 1)
            for (uint64_t c = m3; c; c &= c - 1)
              for (uint64_t d = m4; d; d &= d - 1)
                add(__builtin_ctzll(a), __builtin_ctzll(b), __builtin_ctzll(c), __builtin_ctzll(d), share);
      }
      // The whole weight is added once per pattern, so the total matches the sum of a table up to
      // rounding.
      total += weight;
    }
  }
  return total;
}
