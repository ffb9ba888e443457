// Tests of the kernel selection: which kernel set an analysis gets by precision, vector
// processing and the Mk model, the conditioning hook, the runners, the pattern and row ranges
// of thread segments, the equal-frequency tests and the start distance.
#include <gtest/gtest.h>

#include "core/memory.h"

#include <vector>

#include "clv_test_support.h"
#include "distance/distance_types.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/rescaling.h"
#include "likelihood/standard_kernels.h"

using namespace testing_support;

namespace {

// ---- Segments ------------------------------------------------------------------------------

TEST(SegmentRanges, RowsSplitEvenlyWithTheRemainderLast) {
  TestPatternData records(4, 4, {10}, {nullptr});
  PatternData *d = records.get();
  d->clv.rowCount = 10;
  d->work.segmentCount = 3;
  d->work.patternsPerSegment = 4;
  const std::vector<std::pair<int64_t, int64_t>> rows{{0, 2}, {3, 5}, {6, 9}};
  // Segments hold whole blocks of the sums: ten patterns are one block, all in the last segment.
  const std::vector<std::pair<int64_t, int64_t>> patterns{{0, -1}, {0, -1}, {0, 9}};
  for (int s = 0; s < 3; s++) {
    IndexRange r = rowRangeOfSegment(s, d);
    EXPECT_EQ(std::make_pair(r.first, r.last), rows[s]) << s;
    IndexRange p = patternRangeOfSegment(s, d);
    EXPECT_EQ(std::make_pair(p.first, p.last), patterns[s]) << s;
  }
  IndexRange all = rowRangeOfSegment(-1, d);
  EXPECT_EQ(all.first, 0);
  EXPECT_EQ(all.last, 9);
  all = patternRangeOfSegment(-1, d);
  EXPECT_EQ(all.last, 9);
}

// Segments start and end on the sums' blocks, so that each block is summed by one segment.
// The segment counts change faster than the pattern counts and the other way round, since the
// bounds of the last counts asked for are kept; past 64 segments they are computed each time.
TEST(SegmentRanges, PatternSegmentsHoldWholeBlocks) {
  std::vector<std::pair<uint32_t, uint32_t>> cases;
  for (uint32_t patterns : {17u, 64u, 100u, 1282u})
    for (uint32_t segments : {2u, 3u, 4u, 8u, 100u}) cases.emplace_back(patterns, segments);
  for (uint32_t segments : {4u, 100u})
    for (uint32_t patterns : {100u, 1282u, 100u, 6500u}) cases.emplace_back(patterns, segments);
  for (const auto &[patterns, segments] : cases) {
    SCOPED_TRACE(testing::Message() << patterns << " patterns, " << segments << " segments");
    TestPatternData records(4, 4, {patterns}, {nullptr});
    PatternData *d = records.get();
    d->work.segmentCount = segments;
    int64_t next = 0;
    for (uint32_t s = 0; s < segments; s++) {
      const IndexRange r = patternRangeOfSegment(static_cast<int>(s), d);
      if (r.first > r.last) continue;
      EXPECT_EQ(r.first, next);
      EXPECT_EQ(r.first % kSumBlockPatterns, 0);
      EXPECT_TRUE((r.last + 1) % kSumBlockPatterns == 0 || r.last + 1 == patterns);
      next = r.last + 1;
    }
    EXPECT_EQ(next, patterns);
  }
}

// Terms summed by blocks give the same total, to the bit, over the whole range at once and over
// any split into segments whose blocks are added afterwards; a failed block's sentinel is the
// result either way.
TEST(BlockSums, TheTotalDoesNotDependOnTheSplit) {
  const uint32_t B = kSumBlockPatterns;
  const uint32_t patterns = 12 * B + B / 2;  // a last block not full
  std::vector<double> terms(patterns);
  uint64_t x = 12345;
  for (double &t : terms) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    t = static_cast<double>(x >> 11) * 0x1.0p-53 * 1000.0 - 300.0;
  }
  auto walk = [&](BlockedSums &b, int64_t first, int64_t last, int64_t failAt) {
    for (int64_t p = first; p <= last; p++) {
      LikelihoodSums *s = b.at(static_cast<uint32_t>(p));
      if (p == failAt) {
        *s = LikelihoodSums{-2.0, 1e300, 1e300};
        b.fail();
        return;
      }
      s->negLnL += terms[p];
      s->first += terms[p] * 0.5;
      s->second -= terms[p] * terms[p];
    }
  };
  for (int64_t failAt : {int64_t(-1), int64_t(9 * B + 5)}) {
    BlockedSums whole(nullptr, 0, IndexRange{0, patterns - 1});
    walk(whole, 0, patterns - 1, failAt);
    const LikelihoodSums expected = whole.finish();
    // Splits on block bounds, as the segments are cut.
    for (const std::vector<int64_t> &bounds :
         {std::vector<int64_t>{0, patterns}, {0, 6 * B, patterns}, {0, 4 * B, 8 * B, patterns},
          {0, B, 2 * B, 3 * B, 4 * B, patterns}}) {
      std::vector<BlockSums> blocks(sumBlockCount(patterns));
      for (size_t k = 0; k + 1 < bounds.size(); k++) {
        BlockedSums part(blocks.data(), 0, IndexRange{bounds[k], bounds[k + 1] - 1});
        walk(part, bounds[k], bounds[k + 1] - 1, failAt);
        part.finish();
      }
      const LikelihoodSums total = addBlockSums(blocks.data(), blocks.size());
      EXPECT_EQ(total.negLnL, expected.negLnL);
      EXPECT_EQ(total.first, expected.first);
      EXPECT_EQ(total.second, expected.second);
    }
    if (failAt >= 0) {
      EXPECT_EQ(expected.negLnL, -2.0);
    }
  }
}

// A segment's row runs are the rows of its patterns in every category when the rows are
// category blocks of one subset, so that every row belongs to the segment of its pattern;
// otherwise (one segment, several subsets) the one range of rowRangeOfSegment. Asked for all
// at once they are the same runs.
TEST(SegmentRanges, RowRunsFollowTheSegmentsPatterns) {
  struct Case {
    const char *name;
    std::vector<uint32_t> subsets;
    uint32_t segments;
    bool byPattern;
  };
  for (const Case &c : {Case{"one subset", {10}, 3, true}, Case{"one segment", {10}, 1, false},
                        Case{"two subsets", {6, 4}, 3, false}}) {
    SCOPED_TRACE(c.name);
    TestPatternData records(4, 4, c.subsets, {nullptr});
    PatternData *d = records.get();
    d->clv.rowCount = 40;
    d->work.segmentCount = c.segments;
    d->work.patternsPerSegment = c.segments > 1 ? 4 : 10;
    EXPECT_EQ(segmentsOwnPatternRows(d), c.byPattern);
    std::vector<int> owner(40, -1);
    for (int s = 0; s < static_cast<int>(c.segments); s++) {
      const uint32_t runs = segmentRowRunCount(s, d);
      EXPECT_EQ(runs, c.byPattern ? 4u : 1u);
      // All at once, as a kernel asks for them: the same runs, none written past the capacity.
      for (uint32_t capacity : {0u, 2u, 8u}) {
        std::vector<IndexRange> atOnce(9, IndexRange{-5, -7});
        EXPECT_EQ(segmentRowRuns(s, d, atOnce.data(), capacity), runs);
        for (uint32_t k = 0; k < 9; k++) {
          const IndexRange want = k < runs && k < capacity ? segmentRowRun(s, d, k) : IndexRange{-5, -7};
          EXPECT_EQ(std::make_pair(atOnce[k].first, atOnce[k].last), std::make_pair(want.first, want.last))
              << "segment " << s << " run " << k << " capacity " << capacity;
        }
      }
      for (uint32_t k = 0; k < runs; k++) {
        const IndexRange r = segmentRowRun(s, d, k);
        if (!c.byPattern) {
          const IndexRange whole = rowRangeOfSegment(s, d);
          EXPECT_EQ(std::make_pair(r.first, r.last), std::make_pair(whole.first, whole.last));
        }
        for (int64_t row = r.first; row <= r.last; row++) {
          EXPECT_EQ(owner[row], -1) << "row " << row << " in two segments";
          owner[row] = s;
          if (c.byPattern) {
            const IndexRange p = patternRangeOfSegment(s, d);
            EXPECT_GE(row % 10, p.first);
            EXPECT_LE(row % 10, p.last);
          }
        }
      }
    }
    for (int row = 0; row < 40; row++) EXPECT_GE(owner[row], 0) << "row " << row << " in no segment";
  }
}

TEST(SegmentRanges, SinglePatternMode) {
  TestPatternData records(4, 4, {10}, {nullptr});
  PatternData *d = records.get();
  d->clv.rowCount = 10;
  d->work.singlePattern = 7 + 1;
  IndexRange p = patternRangeOfSegment(-1, d);
  EXPECT_EQ(p.first, 7);
  EXPECT_EQ(p.last, 7);
  IndexRange r = rowRangeOfSegment(0, d);
  EXPECT_EQ(r.first, 7);
  EXPECT_EQ(r.last, 7);
  // With several categories a pattern's rows are not one range: all rows are computed.
  d->clv.rowCount = 40;
  r = rowRangeOfSegment(-1, d);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.last, 39);
}

TEST(SegmentRanges, NoPatternsGiveAnEmptyRange) {
  TestPatternData records(4, 4, {}, {});
  IndexRange p = patternRangeOfSegment(-1, records.get());
  EXPECT_GT(p.first, p.last);
}

TEST(SegmentEntry, NegativeSegmentsUseTheFirstEntry) {
  int perSegment[3] = {10, 11, 12};
  EXPECT_EQ(segmentEntry(-1, perSegment), 10);
  EXPECT_EQ(segmentEntry(2, perSegment), 12);
}

// ---- Frequencies and the start distance -----------------------------------------------------

TEST(EqualFrequencies, UserValuesCompareAllButTheLast) {
  const double nearly[4] = {0.25, 0.25, 0.25, 0.2500000001};
  const double off[4] = {0.25, 0.25, 0.2500001, 0.2499999};
  const double lastOff[4] = {0.25, 0.25, 0.25, 0.3};
  EXPECT_TRUE(frequenciesAreEqual(3, nearly, 4, false));
  EXPECT_FALSE(frequenciesAreEqual(3, off, 4, false));
  EXPECT_TRUE(frequenciesAreEqual(3, lastOff, 4, false));
  // Declared only, or another kind: the kind decides.
  EXPECT_FALSE(frequenciesAreEqual(3, nearly, 4, true));
  EXPECT_TRUE(frequenciesAreEqual(1, off, 4, false));
  EXPECT_FALSE(frequenciesAreEqual(2, nearly, 4, false));
  // The setting form: equal is 0, user values 6.
  EXPECT_TRUE(settingFrequenciesAreEqual(6, nearly, 4, false));
  EXPECT_FALSE(settingFrequenciesAreEqual(6, off, 4, false));
  EXPECT_TRUE(settingFrequenciesAreEqual(0, off, 4, false));
  EXPECT_FALSE(settingFrequenciesAreEqual(1, nearly, 4, false));
}

TEST(StartDistance, MlThenPThenJc) {
  TestPatternData records(4, 4, {1}, {nullptr});
  uint8_t saved = likelihoodOptions.mlDistforLS;
  likelihoodOptions.mlDistforLS = 0;
  EXPECT_EQ(startDistanceType(records.get(), likelihoodOptions.mlDistforLS != 0), kDistanceJC);
  records.get()->conditioned = 1;
  EXPECT_EQ(startDistanceType(records.get(), likelihoodOptions.mlDistforLS != 0), kDistanceP);
  likelihoodOptions.mlDistforLS = 1;
  EXPECT_EQ(startDistanceType(records.get(), likelihoodOptions.mlDistforLS != 0), kDistanceML);
  likelihoodOptions.mlDistforLS = saved;
}

// ---- Kernel sets ---------------------------------------------------------------------------

// The six slots a kernel set fills: the multiply slot too, so that the children of a node of
// many children are multiplied in by the family's rows (the vector rows where they are chosen),
// not by the scalar general form.
struct KernelSet {
  MultiplyChildFunction multiply;
  PairKernelFunction ii, ti, tt;
  EdgeKernelFunction edge, rootEdge;
  bool operator==(const KernelSet &) const = default;
};
KernelSet setOf(const KernelTable &t) {
  return {t.multiplyChildIntoClv, t.pairKernelInternalInternal, t.pairKernelTipInternal, t.pairKernelTipTip,
          t.edgeKernel, t.rootEdgeKernel};
}
KernelSet setInstalledBy(void (*install)(KernelTable *)) {
  KernelTable t{};
  install(&t);
  return setOf(t);
}

struct SelectionCase {
  const char *name;
  uint32_t flags;
  uint32_t kind;
  bool mk;
  void (*expected)(KernelTable *);
};

class KernelSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(KernelSelection, ChoosesTheSet) {
  const SelectionCase &c = GetParam();
  TestContext context(c.flags);
  TestModel model(4, {});
  model.get()->params.dataKind = c.mk ? kModelMk : c.kind;
  context.addModel(model.get());
  TestPatternData records(4, 4, {2}, {model.get()});
  PatternData *d = records.get();
  context.bind(d);
  d->kind = c.kind;
  installLikelihoodKernels(*context);
  const KernelTable &t = d->kernels;
  KernelSet expected = setInstalledBy(c.expected);
  if (c.mk) expected.multiply = &standardMultiplyChildIntoClv;
  EXPECT_TRUE(setOf(t) == expected);
  EXPECT_EQ(t.updateNodeClv, &updateNodeClv);
  EXPECT_EQ(t.sumScalers, &sumScalers);
  EXPECT_EQ(t.addScalers, &addScalers);
  EXPECT_EQ(t.runPairKernel, &runPairKernelSequential);
  EXPECT_EQ(t.branchDerivatives, &branchDerivativesSequential);
  EXPECT_EQ(t.rootedTreeLikelihood, c.mk ? &rootedMkLikelihood : &rootedTreeLikelihood);
  EXPECT_EQ(t.likelihoodAtNode, &likelihoodAtNode);
  EXPECT_EQ(t.conditioningHook, nullptr);
  EXPECT_EQ(t.conditioningDivisor, 1.0);
  model.get()->stateFreqs = static_cast<double *>(freeMemory(model.get()->stateFreqs));  // given by the installation
}

INSTANTIATE_TEST_SUITE_P(
    Sets, KernelSelection,
    ::testing::Values(
        SelectionCase{"generalDouble", 0, kModelAminoAcid, false, installGeneralDoubleKernels},
        SelectionCase{"nucleotide", 0, kModelNucleotide, false, installNucleotideKernels},
        SelectionCase{"single", kLikeSinglePrecision, kModelNucleotide, false, installSinglePrecisionKernels},
        SelectionCase{"singleVectorGivesVector", kLikeSinglePrecision | kLikeVectorProcessing, kModelAminoAcid, false,
                      installGeneralVectorKernels},
        SelectionCase{"nucleotideVector", kLikeVectorProcessing, kModelNucleotide, false, installNucleotideVectorKernels},
        SelectionCase{"mkOverVector", kLikeVectorProcessing, kModelStandardMultiState, true, installStandardDataKernels},
        SelectionCase{"mkOverSingle", kLikeSinglePrecision, kModelStandardMultiState, true, installStandardDataKernels}),
    [](const ::testing::TestParamInfo<SelectionCase> &info) { return std::string(info.param.name); });

TEST(KernelSelectionHook, ConditioningHookByPrecisionAndStateSpaces) {
  for (bool single : {false, true}) {
    TestContext context(single ? uint32_t{kLikeSinglePrecision} : 0u);
    TestModel model(4, {});
    context.addModel(model.get());
    TestPatternData records(4, 4, {2}, {model.get()});
    PatternData *d = records.get();
    context.bind(d);
    d->kind = kModelNucleotide;
    d->conditioned = 1;
    d->kernels.conditioningDivisor = 0.5;
    installLikelihoodKernels(*context);
    EXPECT_EQ(d->kernels.conditioningHook, single ? &conditioningHookSingle : &conditioningHookDouble);
    EXPECT_EQ(d->kernels.conditioningDivisor, 1.0);
    // Standard data with variable state spaces condition in their own kernels.
    d->variableStateSpaces = 1;
    installLikelihoodKernels(*context);
    EXPECT_EQ(d->kernels.conditioningHook, nullptr);
    model.get()->stateFreqs = static_cast<double *>(freeMemory(model.get()->stateFreqs));
  }
}

TEST(KernelRunners, ThreadedOnlyWithMultithreadingAndFixedStateSpaces) {
  TestContext context(kLikeMultithreaded);
  TestPatternData records(4, 4, {2}, {nullptr});
  PatternData *d = records.get();
  context.bind(d);
  choosePairKernelRunner(d);
  chooseDerivativeRunner(d);
  EXPECT_EQ(d->kernels.runPairKernel, &runPairKernelThreaded);
  EXPECT_EQ(d->kernels.branchDerivatives, &branchDerivativesThreaded);
  d->variableStateSpaces = 1;
  choosePairKernelRunner(d);
  chooseDerivativeRunner(d);
  EXPECT_EQ(d->kernels.runPairKernel, &runPairKernelSequential);
  EXPECT_EQ(d->kernels.branchDerivatives, &branchDerivativesSequential);
}

} // namespace
