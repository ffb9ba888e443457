// The choice of the kernel set of an analysis and of the sequential or threaded runners, the
// ranges of patterns and rows that a thread segment covers, the tests for equal frequencies
// used when models are built, and the distance for least-squares starting branch lengths.
#include "likelihood/likelihood_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/thread_group.h"
#include "distance/distance_types.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/model.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/rescaling.h"
#include "likelihood/site_patterns.h"
#include "likelihood/standard_kernels.h"
#include "likelihood/transition_probabilities.h"

namespace {

// Patterns per unit of a segment's bounds: the sums' blocks, so that a segment holds whole
// blocks; a multiple of 16 patterns, as 16 patterns of n states fill 16 n x 4 (or x 8) bytes,
// whole 64-byte lines, and their scalers 64 (or 128) bytes.
constexpr uint32_t kSegmentPatternUnit = kSumBlockPatterns;
static_assert(kSegmentPatternUnit % 16 == 0);

bool runnersMayThread(const PatternData *data) {
  return data->kernels.switches.multithreaded && !data->variableStateSpaces;
}

} // namespace

double getScaledBranchLength(const TreeNode *node, const PatternData *data) {
  double length = node->length;
  if (data->kernels.switches.scaleLengths) length *= data->kernels.switches.lengthScale;
  return length;
}

// The runners are chosen again before every traversal and every branch of a pass, and the
// thread group's members read the table's lines in every kernel call: a store, even of the
// same value, would take those lines from every member's cache at every step of the group.
void choosePairKernelRunner(PatternData *data) {
  const PairKernelFunction runner = runnersMayThread(data) ? runPairKernelThreaded : runPairKernelSequential;
  if (data->kernels.runPairKernel != runner) data->kernels.runPairKernel = runner;
}

IndexRange patternRangeOfSegment(int segment, const PatternData *data) {
  const int64_t patterns = data->patternCount;
  const uint32_t segments = data->work.segmentCount;
  if (segment < 0 || segments <= 1) {
    if (data->work.singlePattern) {
      int64_t p = static_cast<int64_t>(data->work.singlePattern) - 1;
      return {p, p};
    }
    return {0, patterns - 1};
  }
  // Bounds on multiples of kSegmentPatternUnit patterns, spread evenly: a segment holds whole
  // blocks of the sums, and the rows and scalers of a unit fill whole lines in either
  // precision, so members never write one line (the layout pads each category block to whole
  // lines). Fewer units than segments leave some segments empty.
  const auto start = [&](int64_t s) {
    const int64_t units = (patterns + kSegmentPatternUnit - 1) / kSegmentPatternUnit;
    return std::min<int64_t>(s * units / segments * kSegmentPatternUnit, patterns);
  };
  // Every kernel, rescaling and scaler walk of a member asks for its bounds, and the two
  // divisions were most of the cost: the starts of the last pattern and segment counts asked
  // for are kept by the thread (in place, so that a member allocates nothing).
  constexpr uint32_t kKeptSegments = 64;
  if (segments > kKeptSegments || static_cast<uint32_t>(segment) >= segments) {
    return {start(segment), start(segment + 1) - 1};
  }
  struct KeptStarts {
    int64_t patterns = -1;
    uint32_t segments = 0;
    int64_t starts[kKeptSegments + 1];
  };
  thread_local KeptStarts kept;
  if (kept.patterns != patterns || kept.segments != segments) {
    for (uint32_t s = 0; s <= segments; s++) kept.starts[s] = start(s);
    kept.patterns = patterns;
    kept.segments = segments;
  }
  return {kept.starts[segment], kept.starts[segment + 1] - 1};
}

LikelihoodSums addBlockSums(const BlockSums *blocks, size_t count) {
  LikelihoodSums total{0.0, 0.0, 0.0};
  for (size_t b = 0; b < count; b++) {
    if (blocks[b].failed) return blocks[b].sums;
    total.negLnL += blocks[b].sums.negLnL;
    total.first += blocks[b].sums.first;
    total.second += blocks[b].sums.second;
  }
  return total;
}

BlockedSums::BlockedSums(BlockSums *blocks, uint32_t base, IndexRange range) : blocks_(blocks), base_(base) {
  if (!blocks || range.first > range.last) return;
  for (uint32_t b = sumBlockOf(static_cast<uint32_t>(range.first)); b <= sumBlockOf(static_cast<uint32_t>(range.last));
       b++)
    blocks[b - base] = BlockSums{{0.0, 0.0, 0.0}, 0};
}

void BlockedSums::close() {
  if (block_ == UINT32_MAX || failed_) return;
  if (blocks_) blocks_[block_ - base_].sums = part_;
  total_.negLnL += part_.negLnL;
  total_.first += part_.first;
  total_.second += part_.second;
}

void BlockedSums::open(uint32_t block) {
  close();
  block_ = block;
  part_ = LikelihoodSums{0.0, 0.0, 0.0};
}

void BlockedSums::fail() {
  if (blocks_) blocks_[block_ - base_] = BlockSums{part_, 1};
  total_ = part_;
  failed_ = true;
}

LikelihoodSums BlockedSums::finish() {
  close();
  block_ = UINT32_MAX;
  return total_;
}

// The blocks live in the group's scratch: a group is driven by one caller at a time, while
// blocks kept for the whole process would be shared by the groups of concurrent callers.
bool sizeStepBlockSums(const PatternData *data) {
  const uint64_t bytes = uint64_t{sumBlockCount(data->patternCount)} * sizeof(BlockSums);
  return reserveThreadGroupScratch(data->kernels.switches.threads, bytes) != nullptr;
}

BlockSums *stepBlockSums(const PatternData *data) {
  return static_cast<BlockSums *>(getThreadGroupScratch(data->kernels.switches.threads, nullptr));
}

BlockSums *stepBlockSumsFor(const PatternData *data) {
  uint64_t bytes = 0;
  void *blocks = getThreadGroupScratch(data->kernels.switches.threads, &bytes);
  return bytes >= uint64_t{sumBlockCount(data->patternCount)} * sizeof(BlockSums) ? static_cast<BlockSums *>(blocks)
                                                                                     : nullptr;
}

IndexRange rowRangeOfSegment(int segment, const PatternData *data) {
  const int64_t rows = data->clv.rowCount;
  const uint32_t segments = data->work.segmentCount;
  if (segment < 0 || segments <= 1) {
    // Row p is pattern p's only row when every pattern has one category; with more rows per
    // pattern its rows are not contiguous, so all rows are computed.
    if (data->work.singlePattern && data->clv.rowCount == data->patternCount) {
      int64_t p = static_cast<int64_t>(data->work.singlePattern) - 1;
      return {p, p};
    }
    return {0, rows - 1};
  }
  const int64_t per = rows / segments;
  const int64_t first = segment * per;
  return {first, static_cast<uint32_t>(segment) + 1 >= segments ? rows - 1 : first + per - 1};
}

namespace {

// Rows per pattern when the rows are category blocks of every pattern in order (one subset and
// more than one segment), else 0.
uint32_t patternBlockRows(int segment, const PatternData *data) {
  const uint32_t patterns = data->patternCount;
  if (segment < 0 || data->work.segmentCount <= 1 || data->subsetCount != 1 || patterns == 0 ||
      data->clv.rowCount % patterns != 0)
    return 0;
  return data->clv.rowCount / patterns;
}

} // namespace

bool segmentsOwnPatternRows(const PatternData *data) { return patternBlockRows(0, data) != 0; }

uint32_t segmentRowRunCount(int segment, const PatternData *data) {
  const uint32_t blocks = patternBlockRows(segment, data);
  return blocks ? blocks : 1;
}

IndexRange segmentRowRun(int segment, const PatternData *data, uint32_t k) {
  if (patternBlockRows(segment, data) == 0) return rowRangeOfSegment(segment, data);
  const IndexRange patterns = patternRangeOfSegment(segment, data);
  const int64_t base = static_cast<int64_t>(k) * data->patternCount;
  return {base + patterns.first, base + patterns.last};
}

// The layout's test (two divisions) and the segment's bounds once for all the runs, where
// segmentRowRun asks for both again for every run.
uint32_t segmentRowRuns(int segment, const PatternData *data, IndexRange *runs, uint32_t capacity) {
  const uint32_t blocks = patternBlockRows(segment, data);
  if (blocks == 0) {
    if (capacity > 0) runs[0] = rowRangeOfSegment(segment, data);
    return 1;
  }
  const IndexRange patterns = patternRangeOfSegment(segment, data);
  for (uint32_t k = 0; k < blocks && k < capacity; k++) {
    const int64_t base = static_cast<int64_t>(k) * data->patternCount;
    runs[k] = {base + patterns.first, base + patterns.last};
  }
  return blocks;
}

namespace {

bool valuesAreEqualFrequencies(const double *values, uint32_t n) {
  if (n == 0 || !values) return true;
  const double equal = 1.0 / n;
  for (uint32_t i = 0; i + 1 < n; i++)
    if (!(std::fabs(values[i] - equal) <= 1e-10)) return false;
  return true;
}

} // namespace

bool frequenciesAreEqual(int kind, const double *values, uint32_t n, bool declaredOnly) {
  constexpr int kEqual = 1, kUserValues = 3;
  if (declaredOnly || kind != kUserValues) return kind == kEqual;
  return valuesAreEqualFrequencies(values, n);
}

bool settingFrequenciesAreEqual(int kind, const double *values, uint32_t n, bool declaredOnly) {
  constexpr int kEqual = 0, kUserValues = 6;
  if (declaredOnly || kind != kUserValues) return kind == kEqual;
  return valuesAreEqualFrequencies(values, n);
}

int32_t startDistanceType(const PatternData *data, bool mlDistances) {
  if (mlDistances) return kDistanceML;
  return data->conditioned ? kDistanceP : kDistanceJC;
}

void chooseDerivativeRunner(PatternData *data) {
  const BranchDerivativesFunction runner = runnersMayThread(data) ? branchDerivativesThreaded : branchDerivativesSequential;
  if (data->kernels.branchDerivatives != runner) data->kernels.branchDerivatives = runner;  // as above
}

void installLikelihoodKernels(LikelihoodContext &context) {
  PatternData *data = context.patternData;
  KernelTable &table = data->kernels;
  bindKernelSwitches(context);
  // The first model in effect (the default model without any; engineModels).
  const std::vector<Model *> models = engineModels(context, data);
  const bool mk = !models.empty() && models.front()->params.dataKind == kModelMk;
  const bool nucleotide = data->kind == kModelNucleotide;
  const bool single = isSinglePrecision(context);
  const bool vectorize = isVectorProcessingOn(context);

  table.updateNodeClv = updateNodeClv;
  table.likelihoodAtNode = likelihoodAtNode;
  table.rootedTreeLikelihood = rootedTreeLikelihood;
  table.sumScalers = sumScalers;
  table.addScalers = addScalers;
  choosePairKernelRunner(data);
  chooseDerivativeRunner(data);

  if (single)
    installSinglePrecisionKernels(&table);
  else if (nucleotide)
    installNucleotideKernels(&table);
  else
    installGeneralDoubleKernels(&table);
  // The vector sets handle both precisions, so they win over the single-precision set.
  if (vectorize) {
    if (nucleotide)
      installNucleotideVectorKernels(&table);
    else
      installGeneralVectorKernels(&table);
  }
  table.patternSegmentRows = !mk;
  if (mk) {
    installStandardDataKernels(&table);
    table.multiplyChildIntoClv = standardMultiplyChildIntoClv;
    table.rootedTreeLikelihood = rootedMkLikelihood;
  }

  table.conditioningHook = nullptr;
  table.conditioningDivisor = 1.0;
  table.conditioningFirst = 0.0;
  table.conditioningSecond = 0.0;
  if (data->conditioned && !data->variableStateSpaces)
    table.conditioningHook = single ? conditioningHookSingle : conditioningHookDouble;

  bool firstInEffect = true;
  const bool subsetRates = modelRatesInEffect(context);
  for (Model *m : models) {
    installTransitionFunctions(m, mk, vectorize, single, firstInEffect, subsetRates);
    firstInEffect = false;
  }
}
