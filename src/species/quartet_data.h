// The quartet record of a data set (a store and the work arrays of the quartet code), the list
// of scored quartets, and the site patterns of the included characters over the active taxa
// as the SVD quartet scores count them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "species/quartet_store.h"

struct DataSet;
struct NamedSet;

// The included characters compressed into distinct columns over the active taxa. Codes
// 0..K-1 are single states, K is missing (gaps, unknown and full ambiguities), codes above K
// are partial ambiguities whose states are in codeMasks.
struct QuartetPatternSet {
  uint32_t taxonCount = 0;
  uint32_t patternCount = 0;
  uint32_t stateCount = 0;              // K
  uint32_t siteCount = 0;               // included characters
  std::vector<uint8_t> codes;           // taxon-major: row t at t x patternCount
  std::vector<double> counts;           // sites per pattern (the weights counted)
  std::vector<double> originalCounts;   // the counts of the data, kept for resampling
  std::vector<uint64_t> codeMasks;      // by code
  std::vector<uint32_t> patternOfSite;  // by included site, in character order
  std::vector<uint32_t> siteCharacter;  // the character of each included site
  const uint8_t *row(uint32_t taxon) const { return codes.data() + uint64_t(taxon) * patternCount; }
};

// Builds the pattern set of the active data set's included characters with K states (the
// data set's own state count). With purinesPyrimidines (nucleotide data written as purines
// against pyrimidines) a cell is state 0 when it holds only A or G, 1 when it holds only C or T,
// and missing otherwise, with K = 2, or with K = 4 as patterns of four states that use two.
// Null after a reported error.
std::unique_ptr<QuartetPatternSet> buildQuartetPatterns(const DataSet *dataSet, uint32_t K,
                                                        bool purinesPyrimidines = false);

// How partial ambiguities are counted: "distribute" spreads a pattern's weight over the
// states a cell allows, "missing" leaves out every site where a cell is not one state.
enum class AmbiguityMode { Distribute, Missing };

struct QuartetData {
  std::unique_ptr<QuartetStore, void (*)(QuartetStore *)> store{nullptr, freeQuartetStore};
  std::vector<uint64_t> usableSites;     // one pattern bit row per taxon
  std::vector<uint64_t> threadSiteRows;  // one pattern bit row per thread
  uint32_t patternWords = 0;
  uint32_t n = 0;
  uint32_t nwords = 0;
  bool weighted = false;  // the quartets carry real weights, not only 0/1
  // The taxon partition whose subsets (species) the quartets' taxa are; null: the data set's
  // taxa. The record goes when the partition does (dropQuartetsOfReleasedPartition).
  const NamedSet *speciesPartition = nullptr;
};

// A record for N taxa; withStore makes a dense store (weights or flags). With patterns, the
// usable-site rows are made (threads rows of scratch). Null after a reported error.
std::unique_ptr<QuartetData> newQuartetData(uint32_t N, bool withStore, bool flagsMode,
                                            const QuartetPatternSet *patterns, uint32_t threads);

// The data set's quartet record (null when none), and its replacement: the previous record is
// released, record (may be null) hung on the data set.
QuartetData *getQuartetData(const DataSet *dataSet);
void replaceQuartetData(DataSet *dataSet, std::unique_ptr<QuartetData> record);
// Releases the data set's quartet record; the data-set code calls it when the set is released.
void freeQuartetData(DataSet *dataSet);
// Listener of a named set about to be freed: the active data set's quartets of the species of
// that partition go, as nothing would name their taxa any more.
void dropQuartetsOfReleasedPartition(const NamedSet *set);

// Marks each taxon's usable patterns: not missing under Distribute, a single state under Missing.
void markUsableSites(QuartetData *record, const QuartetPatternSet *patterns, AmbiguityMode mode);

// The three K^4 count tables of four taxon rows: the 12|34, 13|24 and 14|23 flattenings, row
// index x1 K + x2 and column x3 K + x4 (taxa permuted alike for the others). Only the first
// table when firstOnly. Returns the summed weight of the patterns used.
double countQuartetPatterns(QuartetData *record, const QuartetPatternSet *patterns, AmbiguityMode mode,
                            uint32_t t1, uint32_t t2, uint32_t t3, uint32_t t4, uint32_t threadRow,
                            bool firstOnly, double *tables[3]);

// A scored quartet: the topology (a,b | c,d) and its weight.
struct QuartetRecord {
  uint16_t a, b, c, d;
  float weight;
};
using QuartetList = std::vector<QuartetRecord>;
