// Bringing the likelihood machinery in line with the settings, data and tree before trees are
// scored: the settings loaded into the context, models prepared, patterns compressed, work
// storage allocated, kernels chosen and tip codes built; and taking it all down again.
#pragma once

#include <cstdint>

#include "core/print_hooks.h"

struct BranchMatrixSet;
struct DataSet;
struct DistanceRateVariation;
struct LikelihoodContext;
struct LikelihoodSettings;
struct Model;
struct PatternData;
struct Tree;
struct TreeNode;

// Per-thread work storage and thread segments of one pattern-data record. T = threadCount,
// S = states, R = the rows a tip's codes can ask for (states, missing, combination codes),
// K = largest category count, M = max(K, matrix count of the models); the per-thread
// matrices are R x S, rows 16-byte aligned.
struct EngineWork {
  uint32_t segmentCount;
  uint32_t patternsPerSegment;
  uint32_t singlePattern;  // p + 1 in single-pattern mode, else 0
  uint32_t threadCount;    // T
  uint32_t matrixCount;    // M
  uint32_t wideCount;      // max(K, T)
  uint32_t rowCount;       // R
  uint32_t stateCount;     // S
  double ***workA;         // T matrices of doubles
  double ***workB;         // T matrices of doubles
  BranchMatrixSet **transitionWork;  // T x M, row t * M + m
  double *kernelScratch;             // T blocks of kernelScratchStride doubles: the pruning kernels'
  uint64_t kernelScratchStride;      // scratch of each thread segment (pruningScratchDoubles)
  float ***singleWideWork;   // max(K, T) matrices (single precision)
  float ***singleWork;       // T matrices (single precision)
  double ***vectorWideWork;  // max(K, T) matrices (double precision with vector processing)
  double ***vectorWork;      // T matrices (double precision with vector processing)
  double *patternWork;       // P doubles
  double *taxonWork;         // 2 x active taxa doubles
};

// Copies the settings into the context, derives its flag word and decides whether the results
// of the previous initialisation still hold (forgetting them, or only the cached score, when
// they do not).
void loadLikelihoodSettings(LikelihoodContext *context, const LikelihoodSettings &settings, bool mlDistanceMode,
                            bool distanceStarts);
// Remembers the context and the settings of a successful initialisation (what the next load
// compares with), or forgets them.
void saveLikelihoodInitialisation(const LikelihoodContext *context);
void forgetLikelihoodInitialisation();

// Brings the likelihood engine in line with the settings, data and tree: 0 ok, 1 after a
// reported error, 2 when the user interrupted. Everything is released again on failure.
// The caller owns the context; after a failure it holds nothing and should be destroyed.
int initializeML(LikelihoodContext &context, const LikelihoodSettings &settings, bool resetFirst,
                 bool mlDistanceMode, bool distanceStarts, bool allowEmptyTaxa, Tree *tree);

// Whether the starting branch lengths come from a distance matrix: least squares, or the
// clock's averaging of the distances between the two sides of each node.
bool startLengthsFromDistances(const LikelihoodSettings &settings);
// The distance type of least-squares starting branch lengths: ML with mlDistforLS, else the
// uncorrected distance under conditioning on variability, else Jukes-Cantor.
int32_t likelihoodStartDistanceType(const LikelihoodSettings &settings, const DataSet *dataSet);
// The rates across sites of those distances: the likelihood model's, not the distance settings'
// (gamma with the model's shape, 0.5 when it is estimated; no invariable sites beside gamma).
DistanceRateVariation likelihoodStartDistanceRates(const LikelihoodSettings &settings);
// The distance matrix (of that type, from the data's character weights) and the scoring
// record of the least-squares starting lengths, made anew in the context; 0 or 1.
int prepareDistanceStarts(LikelihoodContext *context, DataSet *dataSet);

// The "Likelihood settings:" report of an analysis under the settings (brief: up to the model
// only), with what the initialisation of the context derived from them (context null: none).
// continuousGamma: the rates are those of the continuous gamma (as for ML distances), not the
// categories of the settings.
void printLikelihoodSettings(const LikelihoodSettings &settings, const LikelihoodContext *context, bool brief,
                             PrintFunction print, bool continuousGamma = false);

// Per-tree preparation: engine storage, parsimony start values, the rate scaler and the
// models' start parameters. 0 or 1.
int prepareLikelihoodTree(LikelihoodContext &context, Tree *tree, bool mlDistanceMode);

// The compact per-pattern state codes of one tip (taxonIndex -1: all missing) and its list of
// ambiguity codes. 1 after error 814 for a taxon without data (not reported when quiet).
int buildTipStateCodes(const DataSet *dataSet, int taxonIndex, TreeNode *node,
                       PatternData *patternData, bool quiet);
// The same for every active taxon of the tree (from index -1 in a rooted analysis).
int buildAllTipStateCodes(const LikelihoodContext &context, PatternData *patternData, const DataSet *dataSet,
                          Tree *tree, bool quiet);

// The reduced pattern list of one pair of taxa (two-taxon ML distances). 0 or 1.
int compressTwoTaxonPatterns(int taxonI, int taxonJ, const Model *model, PatternData *pairData,
                             const PatternData *patternData, TreeNode *nodeI, TreeNode *nodeJ);

// 1 when the rate scaler, subset rates or any parameter of a model in effect is estimated.
int areParametersEstimated(const LikelihoodContext &context);

// Takes the engine down: storage, previous estimates, and the threads, parameter sets and
// models in effect of the context (null: none); the caller then destroys the context. The
// settings stay as they are, and so does the previous rate scaler when the context is a
// candidate's (a model built from its own settings).
void releaseLikelihoodAnalysis(LikelihoodContext *context, bool freePatternSets);

// Frees the two parameter sets and the distance scoring record; forgets the models in effect.
void releaseParameterSets(LikelihoodContext *context);

// Frees the engine storage of one pattern-data record (and its pattern set when asked).
void releasePatternDataStorage(PatternData *patternData, bool freePatternSet);

// Allocates the per-thread and per-pattern work storage of a pattern-data record for T threads,
// S states, R rows, K categories and M matrices; 0 ok, 1 on an allocation failure (the record
// then holds nothing). Freed by freeEngineWork.
int allocateEngineWork(EngineWork *work, uint32_t threads, uint32_t states, uint32_t rows,
                       uint32_t categories, uint32_t matrices, uint32_t patterns, uint32_t taxa,
                       bool singlePrecision, bool vectorProcessing);
void freeEngineWork(EngineWork *work);

// Splits patterns into thread segments: the segment count (threads lowered to the number of
// patterns when that is smaller) and the patterns per segment; one segment when it cannot
// be split.
void splitPatternsIntoSegments(EngineWork *work, uint32_t patterns, uint32_t threads);

