// The kernel table of a pattern-data record: the function slots through which vectors are
// built, likelihoods and branch-length derivatives summed, vectors rescaled and likelihoods
// conditioned on variability; and the choice of kernel set for an analysis.
#pragma once

#include <cstddef>
#include <cstdint>

struct TreeNode;
struct PatternData;
struct ConditionalLikelihoodVector;
struct ThreadGroup;
struct ThreadPool;
struct LikelihoodContext;

// What an edge kernel returns: -lnL and its first and second derivatives with respect to the
// branch length, summed over patterns with their weights. A sum its mode did not ask for is 0.
struct LikelihoodSums {
  double negLnL;
  double first;
  double second;
};

// Sums over patterns are taken in fixed blocks of consecutive patterns (the same blocks whatever
// the number of threads; a thread segment holds whole blocks), and the blocks' partial sums
// added in block order: the rounding, and so every estimate, is then the same on any number of
// threads.
inline constexpr uint32_t kSumBlockPatterns = 64;
inline uint32_t sumBlockOf(uint32_t pattern) { return pattern / kSumBlockPatterns; }
inline uint32_t sumBlockCount(uint32_t patterns) { return (patterns + kSumBlockPatterns - 1) / kSumBlockPatterns; }
// A block's partial sums; `failed` when one of its patterns had no normal likelihood (the sums
// then hold the failure sentinel).
struct BlockSums {
  LikelihoodSums sums;
  int32_t failed;
};
// The blocks' sums added in order; the first failed block's sentinel when one failed.
LikelihoodSums addBlockSums(const BlockSums *blocks, size_t count);

// Directions of a vector: a node's down vector (from its children) or up vector (from the
// parent side, at the parent end of its branch).
enum ClvDirection : int { kClvDown = 0, kClvUp = 1 };

// Mode bits of the edge kernels (kSumSecond is only honoured together with kSumFirst).
enum EdgeKernelMode : int { kSumLnL = 1, kSumFirst = 2, kSumSecond = 4 };

// (node, neighbour A, neighbour B, direction, record, rescaleAfter) -> rescale flag.
using UpdateNodeClvFunction = bool (*)(TreeNode *node, TreeNode *a, TreeNode *b, int direction,
                                       PatternData *data, bool rescaleAfter);
// (node, neighbour, direction, record, segment) -> rescale flag.
using MultiplyChildFunction = bool (*)(TreeNode *node, TreeNode *neighbour, int direction,
                                       PatternData *data, int segment);
// (node, neighbour A, neighbour B or null, direction, record, segment) -> rescale flag;
// the runner and the three pair kernels share it.
using PairKernelFunction = bool (*)(TreeNode *node, TreeNode *a, TreeNode *b, int direction,
                                    PatternData *data, int segment);
// (node, record) -> -lnL.
using NodeLikelihoodFunction = double (*)(TreeNode *node, PatternData *data);
// (sums out, node, record, wantSecond).
using BranchDerivativesFunction = void (*)(LikelihoodSums *out, TreeNode *node, PatternData *data,
                                           bool wantSecond);
// (sums out, node, record, segment, mode).
using EdgeKernelFunction = void (*)(LikelihoodSums *out, TreeNode *node, PatternData *data,
                                    int segment, int mode);
// (node, record, rootAdjacent, readScalers, wantDerivatives, wantSecond).
using ConditioningHookFunction = void (*)(TreeNode *node, PatternData *data, bool rootAdjacent,
                                          bool readScalers, bool wantDerivatives, bool wantSecond);
// target scalers = A scalers + B scalers.
using SumScalersFunction = void (*)(const ConditionalLikelihoodVector *a,
                                    const ConditionalLikelihoodVector *b,
                                    ConditionalLikelihoodVector *target, const PatternData *data);
// target scalers += source scalers.
using AddScalersFunction = void (*)(const ConditionalLikelihoodVector *source,
                                    ConditionalLikelihoodVector *target, const PatternData *data);

// What the kernels run under, bound from the context of the analysis (bindKernelSwitches)
// whenever it changes there: the kernels read nothing else of the context.
struct KernelSwitches {
  ThreadGroup *threads;   // the running thread group under multithreading, else null
  ThreadPool *pool;       // the decomposition engine's pool under multithreading, else null
  int32_t minPatternsPerThread;  // the decomposition engine splits no smaller parts
  double lengthScale;     // multiplies every branch length when scaleLengths is set
  bool scaleLengths;      // user branch lengths: the global rate scaler applies
  bool multithreaded;     // the runners may spread patterns over threads
  bool vectorProcessing;  // vectors are rescaled by the vector rows
  bool twoTaxonEvaluation;  // a single two-taxon distance: no invariable-site terms
};

struct KernelTable {
  UpdateNodeClvFunction updateNodeClv;
  MultiplyChildFunction multiplyChildIntoClv;
  PairKernelFunction runPairKernel;
  PairKernelFunction pairKernelInternalInternal;
  PairKernelFunction pairKernelTipInternal;  // neighbour A is the tip
  PairKernelFunction pairKernelTipTip;
  NodeLikelihoodFunction likelihoodAtNode;
  NodeLikelihoodFunction rootedTreeLikelihood;
  BranchDerivativesFunction branchDerivatives;
  EdgeKernelFunction edgeKernel;
  EdgeKernelFunction rootEdgeKernel;
  ConditioningHookFunction conditioningHook;  // null unless conditioned, fixed state spaces
  SumScalersFunction sumScalers;
  AddScalersFunction addScalers;
  double approximateScore;  // 1e37 when none
  double lastScore;         // 1e37 when none
  double rescaleThreshold;
  double conditioningDivisor;  // 1 - P(constant pattern); 1.0 when no conditioning applies
  double conditioningFirst;    // d/dt of -ln(divisor) for the branch being evaluated
  double conditioningSecond;   // its second derivative
  // The pair kernels take a segment's rows through segmentRowRun (all rows of the segment's
  // patterns), so that a thread member can build, rescale and pass on its own patterns of a
  // whole traversal without meeting the others.
  bool patternSegmentRows;
  KernelSwitches switches;
};

// Fills the table of the context's pattern record for the analysis: kernel set by data kind,
// precision, vector processing and the Mk model; then the transition functions of every model
// in effect, and the switches.
void installLikelihoodKernels(LikelihoodContext &context);
// Sequential or threaded pair-kernel runner; threaded only with multithreading on and fixed
// state spaces.
void choosePairKernelRunner(PatternData *data);
// Sequential or threaded branch-derivative runner, under the same condition.
void chooseDerivativeRunner(PatternData *data);

// The node's branch length as the kernels of the record use it: times the global rate scaler
// under user branch lengths.
double getScaledBranchLength(const TreeNode *node, const PatternData *data);

// Inclusive ranges of patterns or vector rows that a thread segment covers (-1: all of them,
// or the single pattern in single-pattern mode); first > last when there are none.
struct IndexRange {
  int64_t first;
  int64_t last;
};
IndexRange patternRangeOfSegment(int segment, const PatternData *data);

// Per-pattern terms summed block by block over a range of patterns (in order): each block's
// partial sum is added to the total when the next block begins, and stored, with `blocks`, in
// blocks[b - base] for block b (every block of the range, those without patterns zero).
class BlockedSums {
 public:
  BlockedSums(BlockSums *blocks, uint32_t base, IndexRange range);
  // The running sums of the pattern's block.
  LikelihoodSums *at(uint32_t pattern) {
    const uint32_t b = sumBlockOf(pattern);
    if (b != block_) open(b);
    return &part_;
  }
  // The block's sums hold the failure sentinel: they are the total, and the walk stops.
  void fail();
  LikelihoodSums finish();

 private:
  void open(uint32_t block);
  void close();
  BlockSums *blocks_;
  uint32_t base_;
  uint32_t block_ = UINT32_MAX;
  LikelihoodSums part_{0.0, 0.0, 0.0}, total_{0.0, 0.0, 0.0};
  bool failed_ = false;
};
// The blocks' sums of a step of the record's thread group (each segment writes the blocks of its
// patterns), kept by the group and sized by the caller for the record's patterns before the
// step: false when there is no group or no memory for them (the step must not run then).
bool sizeStepBlockSums(const PatternData *data);
BlockSums *stepBlockSums(const PatternData *data);
// The step's blocks where they hold the record's patterns (a kernel called on a segment outside
// a step of the group writes none), else null.
BlockSums *stepBlockSumsFor(const PatternData *data);
IndexRange rowRangeOfSegment(int segment, const PatternData *data);
// The rows of a segment as runs, run k of segmentRowRunCount: with one subset (rows category
// after category, each with every pattern in order) and more than one segment, the rows of the
// segment's patterns in category k, so that a segment's rows are all the rows of its patterns;
// otherwise the single range of rowRangeOfSegment.
// segmentsOwnPatternRows: the first case holds.
bool segmentsOwnPatternRows(const PatternData *data);
uint32_t segmentRowRunCount(int segment, const PatternData *data);
IndexRange segmentRowRun(int segment, const PatternData *data, uint32_t k);
// The same runs at once, for a kernel that walks them all: runs 0..capacity-1 of them into
// runs; returns segmentRowRunCount (the runs past capacity are left to segmentRowRun).
uint32_t segmentRowRuns(int segment, const PatternData *data, IndexRange *runs, uint32_t capacity);
// The entry of a per-segment array; entry 0 for a negative segment.
template <typename T>
inline T &segmentEntry(int segment, T *perSegment) {
  return perSegment[segment < 0 ? 0 : segment];
}

// Frequency kind 1 is equal; with kind 3 (user values) the first n - 1 values within 1e-10
// of 1/n count as equal.
bool frequenciesAreEqual(int kind, const double *values, uint32_t n, bool declaredOnly);
// The same for a frequency setting, whose equal kind is 0 and user-values kind 6.
bool settingFrequenciesAreEqual(int kind, const double *values, uint32_t n, bool declaredOnly);
// Distance type for least-squares starting branch lengths: ML when asked for (mlDistforLS), P
// for a conditioned record, else JC.
int32_t startDistanceType(const PatternData *data, bool mlDistances);
