// Site patterns: included characters compressed into distinct columns of state codes over the
// active taxa, with their weights; the engine's pattern list (one entry per pattern and
// subset, plus the conditioning patterns of the Mkv model); the two pattern-data records
// (general and codon) of which one is current.
#pragma once

#include <cstdint>

#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/ml_initialisation.h"

struct AncestralResults;
struct DataSet;
struct DecompositionEngine;
struct LikelihoodContext;
struct LikelihoodSettings;
struct Model;
struct Partition;

// Kinds of the two records when made (then the data kind of the first model in effect).
inline constexpr uint32_t kGeneralPatternKind = 2147483647u;
inline constexpr uint32_t kCodonPatternKind = 7u;
// A site or engine pattern that has none.
inline constexpr uint32_t kNoPattern = 0xffffffffu;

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
  uint8_t **matrix;            // chunked array: one row per active taxon, one byte per pattern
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
  // Per pattern, from its cells alone, made once for the set when its constant patterns are
  // first summarised (every initialisation summarises them): the states all its observed cells
  // share (0 when none is observed), its first single state and the lowest state of its first
  // observed cell (-1: none).
  uint64_t *cellsCommon;
  int16_t *firstSingle;
  int16_t *firstObservedLow;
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
  uint8_t orderByStateCount;  // sorting puts patterns of fewer states first (variable state spaces)
};

// Maps a data state to a model state (negative: none).
using StateMapFunction = int (*)(const Model *model, int dataState, const DataSet *dataSet);

struct PatternData {
  PatternSet *patternSet;
  ClvStorage clv;              // vector layout, pool and tip rows
  void *startValues;           // parsimony-based start values
  DecompositionEngine *decomposition;  // decomposition engine (null unless useDecomp)
  uint32_t *siteToEnginePattern;
  double *patternCounts;
  double *patternWeights;
  // Names the weights and subsets of the engine patterns: a number no record had before, given
  // at every change of them (patternWeightsChanged); 0 while unknown.
  uint64_t weightsStamp;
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
  uint8_t *patternStateList;   // n bytes per engine pattern: local state j is data state list[j]
  uint8_t *stateListStore;
  uint16_t *patternStateCounts;
  double *stateCountDivisors;  // n+1 entries
  KernelTable kernels;         // kernel slots, scores, rescaling threshold, conditioning
  AncestralResults *ancestral; // the reconstruction of the tree last scored, owned; null unless asked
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

// The records and the current record: createPatternData, setCurrentPatternData,
// getCurrentPatternData, invalidatePatterns and releaseLikelihoodStorage are declared in
// likelihood/services.h, which the program calls. The first record made of kind 7 is the
// codon record, the first of another kind the general one.
PatternData *getGeneralPatternData();
PatternData *getCodonPatternData();
// Releases its engine storage, its pattern set and the record; null-safe.
void freePatternData(PatternData *record);

// One pattern while it is being built: weight 1, count 1, no first site; the states copied
// when given. reuse: a record to reset instead of a new one. Null when memory runs out.
SitePattern *createSitePattern(const uint8_t *states, uint32_t ntax, SitePattern *reuse);
void freeSitePattern(SitePattern *pattern);
// A pattern set for ntax taxa, n model states and room for capacity patterns; null when
// memory runs out. freePatternSet is null-safe and returns null.
PatternSet *createPatternSet(const DataSet *dataSet, uint32_t ntax, uint32_t n, uint32_t capacity, bool codon,
                             bool perPatternStates);
PatternSet *freePatternSet(PatternSet *set);
// The matrix row of a taxon: one code per pattern.
const uint8_t *getPatternRow(const PatternSet *set, uint32_t taxon);

// Compression for the models in effect of the context: 0 done, 1 error (reported), 2
// interrupted.
int compressPatterns(const LikelihoodContext &context, DataSet *dataSet, PatternData *record, bool alsoCodon,
                     bool allowConditioning);
// The general record unless it is valid; with codonToo also the codon record.
int ensurePatternsCompressed(const LikelihoodContext &context, DataSet *dataSet, bool codonToo);
int compressCodonPatterns(const LikelihoodSettings &settings, DataSet *dataSet, PatternData *record);
int ensureCodonPatterns(const LikelihoodContext &context, DataSet *dataSet, PatternData *record);
bool patternsCompressed(const PatternData *record);
// After a caller changed the weights itself.
void markPatternsCompressed(PatternData *record);
// A new weights stamp, after any change of the engine patterns' weights or subsets.
void patternWeightsChanged(PatternData *record);
// Each pattern's weight becomes the number of the subset's sites in it.
void tallySiteWeightsByPattern(PatternSet *set, const Partition *sitePartition, uint32_t subset);

// The steps of compression, for the pattern tests and the four-taxon set.
// Orders by state count (when the set says so), then by codes.
int comparePatterns(const void *a, const void *b, void *set);
int finishPatternSet(PatternSet *set, const DataSet *dataSet, bool sort);
int buildPatternBookkeeping(const LikelihoodContext &context, DataSet *dataSet, PatternData *record);
int summarizeConstantPatterns(const LikelihoodContext &context, DataSet *dataSet, PatternData *record);

// Models, rate categories and state spaces of patterns.
Model *getPatternSubsetModel(const PatternData *record, uint32_t subset);
Model *getPatternModel(const PatternData *record, uint32_t pattern);
Model *getSiteModel(const PatternData *record, uint32_t site);
uint32_t getSubsetRateCategoryCount(const PatternData *record, uint32_t subset);
uint32_t getPatternStateCount(const PatternData *record, uint32_t pattern);
// The local state of a code in a pattern of k of the n states (variable state spaces): its
// position in the pattern's state list (-1 when absent); missing and combination codes (n and
// above) and every code when k equals n stay as they are; -1 for k 0.
int mapStateToPatternSpace(int code, const uint8_t *stateList, uint32_t n, uint32_t k);

// The states an engine pattern may be constant in (0 when it cannot be constant, or when the
// constant masks are not made).
uint64_t constantMaskOf(const PatternData *record, uint32_t pattern);

// Empirical frequencies of the models in effect over their patterns, once per compression.
int computeModelEmpiricalFrequencies(const LikelihoodContext &context, PatternData *record, DataSet *dataSet);
void clearEmpiricalFrequencyFlags(PatternData *record);
bool areEmpiricalFrequenciesComputed(const PatternData *record);
bool getPatternDataMark(const PatternData *record);  // the codon-frequency mark

// All 256 patterns of four taxa and four nucleotide states, each of weight 1; the current
// compressed patterns are discarded. Null when memory runs out.
PatternSet *createAllFourTaxonPatterns(PatternData *record, DataSet *dataSet);

// The state map of a model's data kind (nucleotide, purine/pyrimidine, amino acid, or the
// model's own symbols); compression installs it in a record that has none.
StateMapFunction getStateMapForModel(const Model *model);

// Counters of the last general compression, read by the data summary: characters whose
// symbols do not fit the model, and characters with no observed state.
uint32_t getIncompatibleCharacterCount();
uint32_t getAllMissingCharacterCount();
