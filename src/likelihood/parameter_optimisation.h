// Joint optimisation of the model parameters marked "estimate" (and of branch lengths or
// clock times when they are optimised together): the parameter vector in named blocks, their
// bounds, transformations and update hooks, driven by L-BFGS-B, Praxis or a line search.
#pragma once

#include <cstdint>
#include <vector>

struct DynamicArray;
struct EigenSystem;
struct LbfgsbWorkspace;
struct LikelihoodContext;
struct MinimizerWorkspace;
struct Model;
struct PatternData;
struct Tree;

// What a block callback is asked to do with its slice of the vector.
enum ParameterAction : int {
  kParameterLowerBounds = 0,  // write lower bounds (L-BFGS-B only)
  kParameterUpperBounds = 1,  // write upper bounds (L-BFGS-B only)
  kParameterStartValues = 2,  // write starting values, transformed
  kParameterApply = 3,        // transform back and store in the model or context
  kParameterSecondPoint = 4,  // return a second point for a one-dimensional bracket
};

// A block callback: values points at the block's first entry; the result matters only for
// kParameterSecondPoint (the second point), else 0. The context is the analysis's.
using ParameterCallback = double (*)(LikelihoodContext &context, double *values, Model *model, int action,
                                     bool print);

// A named slice of the parameter vector and the callback that owns it.
struct ParameterBlock {
  const char *name;  // a string constant
  ParameterCallback callback;
  Model *model;  // null for global blocks
  int32_t parameterCount;
  int32_t offset;  // of the first parameter in the vector
};

// Run after every application of the vector; non-zero = failure.
using UpdateHookFunction = int (*)(LikelihoodContext &context, Model *model, int hookIndex);

struct UpdateHook {
  UpdateHookFunction function;
  Model *model;
  int32_t spare;  // -1
};

// A plain record (it lives in the zeroed likelihood context): released by clearParameterSet.
struct ParameterSet {
  double *values;                   // the parameter vector, in block order
  LbfgsbWorkspace *lbfgsb;          // present when L-BFGS-B drives the set
  MinimizerWorkspace *minimizer;    // present otherwise (Praxis)
  DynamicArray *blocks;             // of ParameterBlock, in the order added
  DynamicArray *hooks;              // of UpdateHook
  uint32_t parameterCount;
  uint32_t modelParameterCount;     // parameters before the branch, clock or distance block
  uint32_t branchParameterCount;    // branch lengths currently held in the vector
  double *warmStart;                // the vector of the last tree optimised in full (parameterCount
                                    // entries), or null: where a search's candidates start
};

// Offsets of the "Shape" and "Pinv" entries of models that estimate both.
struct ShapePinvarOffsets {
  std::vector<int32_t> shape;
  std::vector<int32_t> pinv;
};

// What the objectives need besides the vector.
struct ParameterObjectiveData {
  LikelihoodContext *context;
  Tree *tree;
  PatternData *patternData;
  ParameterSet *set;
  int32_t passesPerEvaluation;  // branch-length passes per evaluation (-1: the context's limit)
  // When set (a run whose evaluations optimise the lengths), the lengths of the best evaluation
  // so far, kept here (one per node slot): each evaluation's passes start from them, and the
  // run leaves them in the tree.
  double *lengthsAtBest = nullptr;
  double bestScore = 1e37;
  // Each evaluation first scores the tree at those lengths: a trial far above the best point
  // stands at that score, and the passes' first gain is measured from it.
  bool scoreAtBestFirst = false;
  // When set, an evaluation without passes leaves its vectors in the tree for the gradient's
  // sweep of the branches, which releases them.
  bool keepVectors = false;
};

// Frees the parts of a set and zeroes it. Null-safe.
void clearParameterSet(ParameterSet *set);
ParameterBlock *getParameterBlock(const ParameterSet *set, uint32_t i);
uint32_t getParameterBlockCount(const ParameterSet *set);

// Adds the blocks of everything to be estimated (set null: only counts); total receives the
// parameter count and outModelCount the model-parameter count. 0, or 1 on allocation failure.
int addParameterBlocks(LikelihoodContext &context, ParameterSet *set, int32_t *total, bool mlDistanceMode,
                       ShapePinvarOffsets *shapePinvarOffsets, int32_t *outModelCount);
// Clears and rebuilds the set for the models in effect: the parameter count (0 = nothing to
// optimise) or -1 on failure (the set is then cleared).
int32_t buildParameterSet(LikelihoodContext &context, ParameterSet *set, ShapePinvarOffsets *shapePinvarOffsets,
                          bool mlDistanceMode);

// Optimises the primary set for the tree: -lnL (1e37 when stopped or failed), also stored as
// the pattern data's best score. startValues (parameterCount entries, or null for the blocks'
// own start values): where a single L-BFGS-B run starts instead, without the cheap first run,
// when the set is driven by L-BFGS-B and holds model parameters alone.
double optimizeModelParameters(LikelihoodContext *context, Tree *tree, PatternData *patternData,
                               const double *startValues = nullptr);
// A search's candidate against the score to beat, before its full optimisation: true when the
// tree cannot beat bound, its score (above bound) then in *score. The model parameters start
// from the estimates of the last tree optimised in full. False (nothing decided) when there
// are none, or the settings give no such shortcut. *fromSource (when given) tells whether the
// candidate's lengths were set from the tree it came from (its start lengths are then unused).
bool screenCandidateAgainstBound(LikelihoodContext *context, Tree *tree, PatternData *patternData, double bound,
                                 double *score, bool *fromSource = nullptr);
// One optimisation of a set; the minimum -lnL.
double optimizeParameterSet(ParameterSet *set, ParameterObjectiveData *data);
// Action 3 of every block, then every update hook; 1 when a hook fails.
int applyParameterVector(double *vector, ParameterObjectiveData *data, bool print);
// -lnL at the vector (a MinimizerObjective; data is a ParameterObjectiveData).
double parameterObjective(double *vector, void *data);
// -lnL at ws->x with its gradient in ws->gradient (an LbfgsbObjective).
double parameterObjectiveWithGradient(uint32_t n, LbfgsbWorkspace *ws, void *data);
double runLbfgsbOptimization(ParameterSet *set, int32_t passesPerEvaluation,
                             ParameterObjectiveData *data);

// The branch lengths of the tree in optimisation order (logScale/expScale: as logarithms).
void getBranchLengthVector(Tree *tree, double *vector, bool logScale);
void setBranchLengthVector(Tree *tree, const double *vector, bool expScale, bool print);

// Converts derivatives in t to derivatives in u = ln t: first' = first t,
// second' = second t^2 + first'. secondDerivative may be null.
void logScaleDerivatives(double *secondDerivative, double t, double *firstDerivative);
// x under L-BFGS-B, else its arcsine-square-root on [0, 1].
double transformProportionStart(const LikelihoodContext &context, double x);
// True for the score 1e37, a negative interrupt flag, or a positive one the user confirms.
bool isStopRequested(double score);
// Raises values below the floor to it, taking the total raise evenly from the others.
void applyFrequencyFloor(double *values, uint32_t n, double floor);

// Rate matrices: Q from exchangeabilities (row order of the pairs i < j, or with lowerOrder
// the pairs j < i row by row) and frequencies, normalised to mean rate 1, rows summing to 0.
void assembleRateMatrix(uint32_t n, const double *exchangeabilities, bool lowerOrder,
                        const double *freqs, double **q);
void normalizeRateMatrix(double **q, uint32_t n, double mean);
// Assembles in row order and diagonalises with the frequencies as weights; 0 or 1.
int assembleAndDiagonalizeRateMatrix(uint32_t n, const double *exchangeabilities,
                                     const double *freqs, double **q, EigenSystem *eigen);
// The model's working exchangeabilities and frequencies into its matrix and eigen system.
int rebuildModelRateMatrix(Model *model);
// The pairs of states that the model's rate matrix never connects (Model::unreachable), from
// its rateMatrix, and the eigen transition pair that keeps their probabilities at 0.
void noteUnreachableStates(Model *model);
// The codon matrix from the nucleotide part and omega.
int buildCodonRateMatrix(Model *model, double omega);

// A starting ti/tv ratio from a 4 x 4 table of nucleotide pair counts (rows A C G T).
double titvFromPairCounts(const Model *model, const double *pairCounts);

// Sum of the model's state frequencies over the states set in mask.
double invariantStateMass(const Model *model, uint64_t mask);
// The per-pattern invariable-site terms of a model (pInvar x the mass of the states constant
// in the pattern); freed when the proportion is 0. 0 or 1 on allocation failure.
int fillInvariantSiteProbabilities(Model *model, PatternData *patternData);
// The model's invariable-site terms, or null when it has none or a single two-taxon distance
// is being evaluated.
const double *getInvariantSiteProbabilities(const Model *model, const PatternData *patternData);
