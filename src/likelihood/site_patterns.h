// Site patterns: included characters compressed into distinct columns of state codes over the
// active taxa, with their weights; the engine's pattern list (one entry per pattern and
// subset, plus the conditioning patterns of the Mkv model); the two pattern-data records
// (general and codon) of which one is current.
#pragma once

#include <cstdint>

#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/ml_initialisation.h"

struct ChunkedArrayHeader;
struct DataSet;
struct Model;

struct SitePattern {
  uint8_t *states;      // ntax codes, owned
  double weight;
  int32_t siteCount;
  int32_t firstSite;    // -1 for a pattern not taken from the data
  int32_t sortedIndex;
  uint32_t stateCount;
  uint8_t hasNonSingle;
};

struct PatternSet {
  SitePattern **patterns;
  ChunkedArrayHeader *matrix;  // one row per active taxon, one byte per pattern
  double *counts;
  double *weights;
  uint32_t *siteToPatternBuild;
  uint32_t *siteToPattern;     // all bits set: no pattern
  uint32_t *firstSite;
  void *codePairTable;
  uint16_t *patternStateCount; // only under variable state spaces
  uint8_t *codeStates;
  uint8_t *workRow;
  uint64_t *codeMasks;
  double *constantFreqs;
  uint32_t *codeStateOffset;
  uint8_t *patternFlags;
  double constantProportion;
  uint32_t patternCount;
  uint32_t taxonCount;
  uint32_t siteCount;
  uint32_t stateCount;
  uint32_t codeCount;
  uint32_t codeTableBytes;
  uint32_t codeCapacity;
  uint32_t stopCodeCount;
  uint8_t nonIntegerWeights;
  uint8_t hasConstantPatterns;
};

// Maps a data state to a model state (negative: none).
using StateMapFunction = int (*)(const Model *model, int dataState, const DataSet *dataSet);

struct PatternData {
  PatternSet *patternSet;
  ClvStorage clv;              // vector layout, pool and tip rows
  void *startValues;           // parsimony-based start values
  void *decomposition;         // decomposition engine
  uint32_t *siteToEnginePattern;
  double *patternCounts;
  double *patternWeights;
  uint32_t *representativeSite;
  void *constantMask;          // 1, 4 or 8 bytes per engine pattern by state count
  double totalCount;
  double totalWeight;
  uint32_t *sourcePattern;
  uint32_t *patternSubset;
  Model **subsetModels;
  uint32_t *subsetRateIndex;
  uint32_t *patternCategoryIndex;
  EngineWork work;             // per-thread work storage and thread segments
  StateMapFunction stateMap;
  uint8_t *patternStateList;
  uint8_t *stateListStore;
  uint16_t *patternStateCounts;
  double *stateCountDivisors;  // n+1 entries
  KernelTable kernels;         // kernel slots, scores, rescaling threshold, conditioning
  uint32_t kind;
  uint32_t stateCount;
  uint32_t patternCount;
  uint32_t subsetCount;
  uint32_t conditioningCount;
  uint32_t stateListBytes;
  uint8_t conditioned;
  uint8_t variableStateSpaces;
  uint8_t isCodon;
  uint8_t setValid;
  uint8_t valid;
  uint8_t empiricalDone;
  uint8_t codonEmpiricalDone;
  uint8_t perSiteSubsets;
  uint8_t ownsArrays;
};
