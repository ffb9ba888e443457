// The likelihood context: the one record of everything a likelihood analysis needs besides
// the data and the models (its settings, tolerances, the flag word, threads, the parameter
// sets, the tree and the models in effect). The engine is handed it from the command
// that starts the analysis and passes it down; the questions asked of it take it as argument.
#pragma once

#include <cstdint>

#include "likelihood/likelihood_settings.h"
#include "likelihood/parameter_optimisation.h"

struct DataSet;
struct Tree;
struct TreeNode;
struct ThreadGroup;
struct ThreadPool;
struct DistanceScoring;
struct Model;
struct PatternData;

// How branch lengths start before a tree's optimisation.
enum StartLengthMethod : int32_t { kStartParsimony = 0, kStartLeastSquares = 1, kStartArbitrary = 2, kStartKeep = 3 };

struct LikelihoodContext {
  LikelihoodSettings settings;         // the analysis's own copy, loaded by the initialisation
  ParameterSet primarySet{};
  ParameterSet startValueSet{};
  PatternData *patternData = nullptr;  // the pattern record the analysis runs on (not owned)
  Tree *tree = nullptr;
  double rescaleThreshold = 0;
  ThreadGroup *threadGroup = nullptr;
  ThreadPool *threadPool = nullptr;
  DistanceScoring *distanceScoring = nullptr;
  double arbitraryStartLength = 0;
  double branchLengthTolerance = 0;
  double approximationLimit = 0;
  double lineSearchTolerance = 0;
  double lineSearchAbsTolerance = 0;
  double praxisTolerance = 0;
  double minimumBranchLength = 0;
  double maximumBranchLength = 0;
  double approximationFactor = 0;
  double twoTaxonDistance = 0;
  double globalRateScaler = 0;  // written through setGlobalRateScaler, which the kernels follow
  int32_t startLengthMethod = 0;  // a StartLengthMethod
  int32_t passLimit = 0;
  int32_t clockParameterisation = 0;
  int32_t multiDimOptimizer = 0;
  int32_t branchLengthOptimizer = 0;
  uint32_t flags = 0;
  Model **modelsBySubset = nullptr;
  Model *firstModelInEffect = nullptr;
  int32_t modelCount = 0;
  int32_t threadCount = 0;
  int32_t lbfgsMemory = 0;
  // An analysis of a candidate (a model or a replicate evaluated on a copy of the settings)
  // puts a model built from its own settings in effect instead of the named models, and
  // owns it; without a model partition only.
  bool modelFromSettings = false;
  Model *settingsModel = nullptr;
  uint64_t serial = 0;  // tells analyses apart: given by the first initialisation
};

// The bits of the context's flag word.
enum LikelihoodFlag : uint32_t {
  kLikeMultithreaded = 0x1,
  kLikeMultiDimBranches = 0x2,
  kLikeRooted = 0x4,
  kLikeClock = 0x8,
  kLikeBranchTransforms = 0x10,
  kLikeClockTimeTransforms = 0x20,
  kLikeArbitraryStart = 0x40,
  kLikeParsimonyStartValues = 0x80,
  kLikeLbfgsbOptimizer = 0x100,
  kLikeLbfgsbInUse = 0x200,
  kLikeDistanceStarts = 0x400,
  kLikeMLDistanceMode = 0x800,
  kLikeTwoTaxonEvaluation = 0x1000,
  kLikeUserBranchLengths = 0x2000,
  kLikeRescaling = 0x4000,
  kLikePuzzling = 0x8000,
  kLikeApproxLimit = 0x10000,
  kLikeAdjustApproxLimit = 0x20000,
  kLikeApproxStartLengths = 0x40000,
  kLikeLogIterations = 0x80000,
  kLikeVectorProcessing = 0x100000,
  kLikeSinglePrecision = 0x200000,
  kLikeModelPartition = 0x400000,
  kLikeAcceleratorRequested = 0x800000,
  // Quartet puzzling scores its quartets from the start lengths alone (kept, like the puzzling
  // bit, as the puzzle command set it).
  kLikePuzzleApproximate = 0x1000000,
  kLikeConditioned = 0x4000000,
};

// One member's slot of the likelihood thread group: filled by runLikelihoodThreadStep; the
// sums and the rescale flag are written by the kernels' thread steps.
struct LikelihoodThreadSlot {
  void *data;
  void *buffer;
  double negLnL;
  double firstDerivative;
  double secondDerivative;
  uint8_t rescaled;
  int32_t value;
};

// A step of the likelihood thread group: (member, context, the member's slot).
using LikelihoodThreadStep = void (*)(uint32_t member, void *context, void *slot);

// ---- The context and its flags.
LikelihoodContext *createLikelihoodContext();  // null on failure (reported)
LikelihoodContext *destroyLikelihoodContext(LikelihoodContext *context);  // returns null
// Frees what the context holds (parameter sets, distance scoring, the models in effect) and
// unbinds its pattern record, leaving the record itself to its owner.
void releaseLikelihoodContext(LikelihoodContext &context);

void setLikelihoodFlag(LikelihoodContext *context, uint32_t mask, bool on);
bool isLikelihoodMultithreaded(const LikelihoodContext &context);
bool isMultiDimBranchOptimization(const LikelihoodContext &context);
bool isClockEnforced(const LikelihoodContext &context);
bool areBranchTransformsOn(const LikelihoodContext &context);
bool areDistanceStartValuesRequested(const LikelihoodContext &context);
bool isTwoTaxonDistanceMode(const LikelihoodContext &context);
bool areUserBranchLengthsOn(const LikelihoodContext &context);
bool isRescalingOn(const LikelihoodContext &context);
bool isIterationLogOn(const LikelihoodContext &context);
bool isVectorProcessingOn(const LikelihoodContext &context);
bool isSinglePrecision(const LikelihoodContext &context);
bool isModelPartitionOn(const LikelihoodContext &context);
// Setters of what the kernels also follow; they return the previous value.
bool setLikelihoodMultithreading(LikelihoodContext &context, bool on);
bool setUserBranchLengthsOn(LikelihoodContext &context, bool on);
void setGlobalRateScaler(LikelihoodContext &context, double value);
// Copies into the kernel table of the context's pattern record what its kernels run under
// (threads, the scale of user branch lengths); the setters above call it.
void bindKernelSwitches(LikelihoodContext &context);

void setLikelihoodTree(LikelihoodContext *context, Tree *tree);
Tree *getLikelihoodTree(const LikelihoodContext *context);

double getMinimumBranchLength(const LikelihoodContext &context);  // 1e-8 once loaded
double getMaximumBranchLength(const LikelihoodContext &context);  // maxBrlen
double getRescalingThreshold(const LikelihoodContext &context);
// Stores the threshold as the engine reads it: a 32-bit value in its place under single
// precision (so the precision flag is set first), else the 64-bit value.
void setRescalingThreshold(LikelihoodContext &context, double threshold);
void setApproxLimitFactor(LikelihoodContext &context, double percent);
double resetApproxLimitFactor(LikelihoodContext &context);

// Likelihoods are conditioned on variability: no constant included characters and the condVar
// setting not "no"; applicable only to standard data.
bool isConditionedOnVariability(const DataSet *dataSet, int32_t condVar);
bool isConditioningApplicable(const DataSet *dataSet, int32_t condVar);
bool isBeagleInUse();  // always false: no accelerator library
void setBranchTestsRequested(bool requested);
bool areBranchTestsRequested();

// The first node of the branch-optimisation order: the root holder's first child, or in a
// rooted tree that node's first child in the likelihood order.
TreeNode *getFirstOptimizationNode(Tree *tree);

// ---- Threads of likelihood jobs.
int startLikelihoodThreads(LikelihoodContext &context);  // 0 ok (also with one segment), 1 on failure
void stopLikelihoodThreads(LikelihoodContext &context);
// Starts the threads when multithreading is on and none run; started tells whether it did.
int ensureLikelihoodThreads(LikelihoodContext &context, bool *started);
// Fills every member's slot with data, buffer and value and runs one step of the group.
void runLikelihoodThreadStep(LikelihoodThreadStep step, ThreadGroup *group, void *data,
                             void *buffer, int32_t value);
// nthreads (or the physical cores for auto) into the context; bit 0x1 when above 1.
void chooseLikelihoodThreadCount(LikelihoodContext *context);

// ---- Previous estimates (what "previous" of the lset options refers to).
void resetPreviousEstimates(Model *model);
// What the analysis of the context estimated becomes the previous estimates of its models.
void savePreviousEstimates(const LikelihoodContext &context);
double getPreviousRateScaler();  // -1 when none
bool werePreviousSubsetRatesEstimated();
void setPreviousRateScaler(double value);

// ---- Validity of the last initialisation and of results derived from it.
bool isLikelihoodInitialised();
void setLikelihoodInitialised(bool valid);
bool areMLDistancesValid();
void setMLDistancesValid(bool valid);
bool areAncestralResultsValid();
void setAncestralResultsValid(bool valid);
// Clears the three validity flags and the cached tree score.
void invalidateLikelihoodResults();

// ---- Formatting and conversions shared by the likelihood commands.
// x with 6 decimals in 8 columns (parenthesised: "(" 4 decimals in 6 columns ")"), trailing
// zeros trimmed, printed as " %8s".
void printParameterValue(bool parenthesised, double x);
// The same text without printing.
void formatParameterValue(bool parenthesised, double x, char *buffer, int size);
// 1..5 decimals for a score of digits significant digits (at most 8 under single precision).
int getLikelihoodDecimals(int digits, double x, bool singlePrecision);
// The digits and decimals of printed -lnL: the scoreDigits setting when positive, else those
// of the precision.
void getLikelihoodScoreDigits(int32_t scoreDigits, bool singlePrecision, int *digits, int *decimals);
double convertTiTvRatioToKappa(const double freqs[4], bool f84, double ratio);
double convertKappaToTiTvRatio(const double freqs[4], bool f84, double kappa);
