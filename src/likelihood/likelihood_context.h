// The likelihood context: the one record of everything a likelihood analysis needs besides
// the data and the models (settings copied from lset, tolerances, the flag word, threads, the
// parameter sets, the tree and the models in effect), with getters that answer false, 0 or
// null when no context exists; the thread start and stop of likelihood jobs.
#pragma once

#include <cstdint>

#include "likelihood/parameter_optimisation.h"

struct DataSet;
struct Tree;
struct TreeNode;
struct ThreadGroup;
struct ThreadPool;
struct DistanceScoring;
struct Model;

struct LikelihoodContext {
  ParameterSet primarySet;
  ParameterSet startValueSet;
  Tree *tree;
  double rescaleThreshold;
  ThreadGroup *threadGroup;
  ThreadPool *threadPool;
  DistanceScoring *distanceScoring;
  double arbitraryStartLength;
  double branchLengthTolerance;
  double approximationLimit;
  double lineSearchTolerance;
  double lineSearchAbsTolerance;
  double praxisTolerance;
  double minimumBranchLength;
  double maximumBranchLength;
  double approximationFactor;
  double twoTaxonDistance;
  double globalRateScaler;
  int32_t startLengthMethod;
  int32_t passLimit;
  int32_t clockParameterisation;
  int32_t multiDimOptimizer;
  int32_t branchLengthOptimizer;
  uint32_t flags;
  Model **modelsBySubset;
  Model *firstModelInEffect;
  int32_t modelCount;
  int32_t threadCount;
  int32_t lbfgsMemory;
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

// ---- The context and its flags. Every getter answers false, 0 or null without a context.
LikelihoodContext *createLikelihoodContext();  // also made current; null on failure
LikelihoodContext *destroyLikelihoodContext(LikelihoodContext *context);  // returns null
LikelihoodContext *getLikelihoodContext();
LikelihoodContext *getKernelLikelihoodContext();  // the same, for the kernels
LikelihoodContext *setLikelihoodContext(LikelihoodContext *context);  // returns the previous

void setLikelihoodFlag(LikelihoodContext *context, uint32_t mask, bool on);
bool isLikelihoodMultithreaded();
bool isMultiDimBranchOptimization();
bool isClockEnforced();
bool areBranchTransformsOn();
bool areDistanceStartValuesRequested();
bool isTwoTaxonDistanceMode();
bool areUserBranchLengthsOn();
bool isRescalingOn();
bool isIterationLogOn();
bool isVectorProcessingOn();
bool isSinglePrecision();
bool isModelPartitionOn();
// Setters that return the previous value (multithreading needs a context).
bool setLikelihoodMultithreading(bool on);
bool setUserBranchLengthsOn(bool on);
bool setVectorProcessingOn(bool on);

void setLikelihoodTree(LikelihoodContext *context, Tree *tree);
Tree *getLikelihoodTree(const LikelihoodContext *context);

double getMinimumBranchLength();  // 1e-8; 0 without a context
double getMaximumBranchLength();  // maxBrlen; 0 without a context
// The node's branch length, times the global rate scaler under user branch lengths.
double getScaledBranchLength(const TreeNode *node);
double getRescalingThreshold();
void setApproxLimitFactor(double percent);
double resetApproxLimitFactor();

// Likelihoods are conditioned on variability: no constant included characters and condVar
// not "no"; applicable only to standard data.
bool isConditionedOnVariability(const DataSet *dataSet);
bool isConditioningApplicable(const DataSet *dataSet);
bool isBeagleInUse();  // always false: no accelerator library
void setBranchTestsRequested(bool requested);
bool areBranchTestsRequested();

// The first node of the branch-optimisation order: the root holder's first child, or in a
// rooted tree that node's first child in the likelihood order.
TreeNode *getFirstOptimizationNode(Tree *tree);

// ---- Threads of likelihood jobs.
int startLikelihoodThreads();   // 0 ok (also with one segment), 1 on failure
void stopLikelihoodThreads();
// Starts the threads when multithreading is on and none run; started tells whether it did.
int ensureLikelihoodThreads(bool *started);
ThreadGroup *getLikelihoodThreadGroup();
ThreadPool *getLikelihoodThreadPool();
// Fills every member's slot with data, buffer and value and runs one step of the group.
void runLikelihoodThreadStep(LikelihoodThreadStep step, ThreadGroup *group, void *data,
                             void *buffer, int32_t value);
// nthreads (or the physical cores for auto) into the context; bit 0x1 when above 1.
void chooseLikelihoodThreadCount(LikelihoodContext *context);

// ---- Previous estimates (what "previous" of the lset options refers to).
void resetPreviousEstimates(Model *model);
void savePreviousEstimates();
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
int getLikelihoodDecimals(int digits, double x);  // 1..5
void getLikelihoodScoreDigits(int *digits, int *decimals);
double convertTiTvRatioToKappa(const double freqs[4], bool f84, double ratio);
double convertKappaToTiTvRatio(const double freqs[4], bool f84, double kappa);
