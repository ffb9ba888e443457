// The likelihood context: what a new one asks for, flags and their setters, what the kernels of
// its record follow, the thread count and thread steps, previous estimates, and the formatting
// and conversion helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "core/thread_group.h"
#include "data/data_set.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/site_patterns.h"
#include "support/interp_test_support.h"
#include "support/processor_affinity.h"
#include "trees/tree.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

// Checks the likelihood context through its public functions, mostly by writing a field or setter
// and reading the effect back through a getter. Each test makes at most one context through
// makeContext() and TearDown() destroys it. A second call would overwrite context_ and leave the
// first context without an owner. Pattern records and models hung on a context live on the test's
// own stack, so they must be detached, or the context destroyed, before the test body returns.
class LikelihoodContextTest : public ::testing::Test {
 protected:
  // The settings options are reset both before and after each test, so a value changed by one test
  // cannot reach the next, whatever order they run in.
  void SetUp() override { resetOptionSet(kLikelihoodSettingsOptions, true); }
  void TearDown() override {
    // Null is accepted here, which covers tests that never make a context and the one that
    // destroys its own and clears context_.
    destroyLikelihoodContext(context_);
    resetOptionSet(kLikelihoodSettingsOptions, true);
  }
  // A context of the test's own, destroyed afterwards.
  LikelihoodContext *makeContext() {
    context_ = createLikelihoodContext();
    return context_;
  }
  CapturedOutput output;
  LikelihoodContext *context_ = nullptr;
};

TEST_F(LikelihoodContextTest, ANewContextAsksForNothing) {
  LikelihoodContext *c = makeContext();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags, 0u);
  EXPECT_FALSE(isLikelihoodMultithreaded(*c));
  EXPECT_FALSE(isMultiDimBranchOptimization(*c));
  EXPECT_FALSE(isClockEnforced(*c));
  EXPECT_FALSE(areBranchTransformsOn(*c));
  EXPECT_FALSE(areDistanceStartValuesRequested(*c));
  EXPECT_FALSE(isTwoTaxonDistanceMode(*c));
  EXPECT_FALSE(areUserBranchLengthsOn(*c));
  EXPECT_FALSE(isRescalingOn(*c));
  EXPECT_FALSE(isIterationLogOn(*c));
  EXPECT_FALSE(isVectorProcessingOn(*c));
  EXPECT_FALSE(isSinglePrecision(*c));
  EXPECT_FALSE(isModelPartitionOn(*c));
  EXPECT_FALSE(isBeagleInUse());
  EXPECT_EQ(getMinimumBranchLength(*c), 0.0);
  EXPECT_EQ(getMaximumBranchLength(*c), 0.0);
  EXPECT_EQ(getRescalingThreshold(*c), 0.0);
  EXPECT_EQ(getLikelihoodTree(nullptr), nullptr);
  EXPECT_EQ(getLikelihoodTree(c), nullptr);
  EXPECT_EQ(c->patternData, nullptr);
  // Without a pattern record there is nothing to start threads for.
  bool started = true;
  // started begins as true, so the false checked below proves that the call writes its result even
  // when it starts nothing.
  EXPECT_EQ(ensureLikelihoodThreads(*c, &started), 0);
  EXPECT_FALSE(started);
  EXPECT_EQ(startLikelihoodThreads(*c), 0);
  stopLikelihoodThreads(*c);
  int digits = 0, decimals = 0;
  getLikelihoodScoreDigits(0, false, &digits, &decimals);
  EXPECT_EQ(digits, 14);
  EXPECT_EQ(decimals, 5);
  EXPECT_EQ(destroyLikelihoodContext(nullptr), nullptr);
}

TEST_F(LikelihoodContextTest, FlagsAndSettersReturningThePreviousValue) {
  LikelihoodContext *c = makeContext();
  ASSERT_NE(c, nullptr);
  // One call may carry several flags in its mask. Clearing the clock flag afterwards must leave
  // the rescaling flag as it was.
  setLikelihoodFlag(c, kLikeClock | kLikeRescaling, true);
  EXPECT_TRUE(isClockEnforced(*c));
  EXPECT_TRUE(isRescalingOn(*c));
  setLikelihoodFlag(c, kLikeClock, false);
  EXPECT_FALSE(isClockEnforced(*c));
  EXPECT_TRUE(isRescalingOn(*c));
  // The returned value is the state before the call: false from the new context, then true from
  // the call just made.
  EXPECT_FALSE(setUserBranchLengthsOn(*c, true));
  EXPECT_TRUE(setUserBranchLengthsOn(*c, false));
  EXPECT_FALSE(setLikelihoodMultithreading(*c, true));
  EXPECT_TRUE(isLikelihoodMultithreaded(*c));
}

// What the kernels of the context's pattern record run under follows the context: the scale of
// user branch lengths, the threads, vector processing; a destroyed context leaves none behind.
TEST_F(LikelihoodContextTest, TheKernelsOfItsRecordFollowTheContext) {
  LikelihoodContext *c = makeContext();
  // The record is a local that the context merely points to, so the context has to be destroyed
  // inside this test while the record still exists.
  PatternData data{};
  c->patternData = &data;
  TreeNode node{};
  node.length = 0.2;
  // The scaler alone changes nothing while user branch lengths are off, so the length stays 0.2.
  // Once they are on, it is 0.2 x 2.5 = 0.5, and then 0.2 x 4 = 0.8. These setters update the
  // record's switches themselves, with no call to bindKernelSwitches().
  setGlobalRateScaler(*c, 2.5);
  EXPECT_EQ(getScaledBranchLength(&node, &data), 0.2);
  setUserBranchLengthsOn(*c, true);
  EXPECT_DOUBLE_EQ(getScaledBranchLength(&node, &data), 0.5);
  setGlobalRateScaler(*c, 4.0);
  EXPECT_DOUBLE_EQ(getScaledBranchLength(&node, &data), 0.8);
  setLikelihoodFlag(c, kLikeVectorProcessing, true);
  EXPECT_FALSE(data.kernels.switches.vectorProcessing);  // a flag set directly waits for the binding
  bindKernelSwitches(*c);
  EXPECT_TRUE(data.kernels.switches.vectorProcessing);
  // A group made while multithreading is off is not the kernels' to use.
  ThreadGroup *group = newThreadGroup(2, nullptr, 0, c, sizeof(LikelihoodThreadSlot));
  ASSERT_NE(group, nullptr);
  // From here the group belongs to the context: stopLikelihoodThreads() takes it down and clears
  // both this pointer and the kernels' copy, so the test does not free it.
  c->threadGroup = group;
  bindKernelSwitches(*c);
  EXPECT_EQ(data.kernels.switches.threads, nullptr);
  setLikelihoodMultithreading(*c, true);
  EXPECT_EQ(data.kernels.switches.threads, group);
  EXPECT_TRUE(data.kernels.switches.multithreaded);
  stopLikelihoodThreads(*c);
  EXPECT_EQ(c->threadGroup, nullptr);
  EXPECT_EQ(data.kernels.switches.threads, nullptr);
  setLikelihoodMultithreading(*c, false);
  destroyLikelihoodContext(c);
  // Without this, TearDown() would destroy the same context a second time.
  context_ = nullptr;
  EXPECT_FALSE(data.kernels.switches.scaleLengths);
  EXPECT_FALSE(data.kernels.switches.vectorProcessing);
}

TEST_F(LikelihoodContextTest, BranchLengthsAndThresholds) {
  LikelihoodContext *c = makeContext();
  c->minimumBranchLength = 1e-8;
  c->maximumBranchLength = 10;
  EXPECT_EQ(getMinimumBranchLength(*c), 1e-8);
  EXPECT_EQ(getMaximumBranchLength(*c), 10.0);
  // Under single precision the threshold is held as a 32-bit value.
  float narrow = 1e-20f;
  // Copies the four bytes of the float into the field. A plain assignment would convert the value
  // to the field's own type and store different bytes from those the single-precision getter
  // reads.
  std::memcpy(&c->rescaleThreshold, &narrow, sizeof narrow);
  setLikelihoodFlag(c, kLikeSinglePrecision, true);
  EXPECT_EQ(getRescalingThreshold(*c), static_cast<double>(1e-20f));
  // The setter stores the threshold in the form the precision in force reads.
  setRescalingThreshold(*c, 1e-30);
  EXPECT_EQ(getRescalingThreshold(*c), static_cast<double>(1e-30f));
  setLikelihoodFlag(c, kLikeSinglePrecision, false);
  // The threshold is stored again after the precision changes, because the bytes left by the
  // previous call are in the single-precision form.
  setRescalingThreshold(*c, 1e-30);
  EXPECT_EQ(getRescalingThreshold(*c), 1e-30);
  // The limit is a percentage and the factor is 1 + limit / 100, so 5 gives 1.05 and 20 gives 1.2.
  c->approximationLimit = 5;
  EXPECT_DOUBLE_EQ(resetApproxLimitFactor(*c), 1.05);
  setApproxLimitFactor(*c, 20);
  EXPECT_DOUBLE_EQ(c->approximationFactor, 1.2);
}

TEST_F(LikelihoodContextTest, ThreadCountFromTheSettings) {
  LikelihoodContext *c = makeContext();
  // An explicit count is expected back exactly, whatever the machine has. The multithreading flag
  // follows the count: on for 4, off for 1.
  c->settings.nthreads = 4;
  chooseLikelihoodThreadCount(c);
  EXPECT_EQ(c->threadCount, 4);
  EXPECT_TRUE(isLikelihoodMultithreaded(*c));
  c->settings.nthreads = 1;
  chooseLikelihoodThreadCount(c);
  EXPECT_EQ(c->threadCount, 1);
  EXPECT_FALSE(isLikelihoodMultithreaded(*c));
  c->settings.nthreads = 0;  // auto: the physical cores, at least one
  chooseLikelihoodThreadCount(c);
  EXPECT_GE(c->threadCount, 1);
}

// An automatic count takes no more threads than the processors the process may run on.
TEST_F(LikelihoodContextTest, AutomaticThreadCountFollowsTheAffinityMask) {
  LikelihoodContext *c = makeContext();
  c->settings.nthreads = 0;
  testing_support::OneProcessorAffinity one;
  // If the mask could not be narrowed, the count would depend on the machine and the check for 1
  // would mean nothing, so the test stops here.
  ASSERT_TRUE(one.narrowed());
  chooseLikelihoodThreadCount(c);
  EXPECT_EQ(c->threadCount, 1);
  EXPECT_FALSE(isLikelihoodMultithreaded(*c));
}

// Every member's slot carries the step's data, buffer and value; each member writes its own.
TEST_F(LikelihoodContextTest, ThreadStepFillsEverySlot) {
  LikelihoodContext *c = makeContext();
  ThreadGroup *group = newThreadGroup(3, nullptr, 0, c, sizeof(LikelihoodThreadSlot));
  ASSERT_NE(group, nullptr);
  int data = 7;
  double buffer[3] = {0, 0, 0};
  // Each member computes 7 x 10 + 3 + 0.5 = 73.5 from the slot's data and value, the 0.5 showing
  // that the group's shared pointer arrived. Members write separate elements of the buffer, so no
  // lock is needed, and the results are read as soon as the step returns.
  runLikelihoodThreadStep(
      [](uint32_t member, void *shared, void *slotData) {
        auto *slot = static_cast<LikelihoodThreadSlot *>(slotData);
        auto *out = static_cast<double *>(slot->buffer);
        out[member] = *static_cast<int *>(slot->data) * 10 + slot->value + (shared != nullptr ? 0.5 : 0);
        slot->negLnL = member;
      },
      group, &data, buffer, 3);
  EXPECT_EQ(buffer[0], 73.5);
  EXPECT_EQ(buffer[1], 73.5);
  EXPECT_EQ(buffer[2], 73.5);
  EXPECT_EQ(static_cast<LikelihoodThreadSlot *>(getThreadGroupData(group, 2))->negLnL, 2.0);
  // This group was never given to the context, so the test frees it, and only after reading the
  // last slot.
  freeThreadGroup(group);
}

TEST_F(LikelihoodContextTest, ConditioningNeedsNoIncludedConstantCharacters) {
  DataSet ds;
  ds.dataType = kDataTypeStandard;
  // The second character is constant but also excluded, so it does not count against conditioning.
  ds.charStatus = {0x2, 0x2 | kCharConstant | kCharExcluded, 0x2};
  const int32_t autoCondition = 2, noCondition = 0;
  EXPECT_TRUE(isConditionedOnVariability(&ds, autoCondition));
  EXPECT_TRUE(isConditioningApplicable(&ds, autoCondition));
  ds.dataType = kDataTypeDna;
  // The data type affects only whether conditioning is applicable; the variability test itself
  // gives the same answer for DNA.
  EXPECT_TRUE(isConditionedOnVariability(&ds, autoCondition));
  EXPECT_FALSE(isConditioningApplicable(&ds, autoCondition));
  ds.charStatus[0] |= kCharConstant;
  EXPECT_FALSE(isConditionedOnVariability(&ds, autoCondition));
  // The constant flag is removed again so that the next false can come only from the condition
  // setting.
  ds.charStatus[0] = 0x2;
  EXPECT_FALSE(isConditionedOnVariability(&ds, noCondition));
  EXPECT_FALSE(isConditionedOnVariability(nullptr, autoCondition));
}

TEST_F(LikelihoodContextTest, InvalidationClearsTheValidityFlags) {
  // All three flags are raised first, so the false values below must come from the invalidation.
  // They are reached without a context and are therefore shared by all contexts.
  setLikelihoodInitialised(true);
  setMLDistancesValid(true);
  setAncestralResultsValid(true);
  invalidateLikelihoodResults();
  EXPECT_FALSE(isLikelihoodInitialised());
  EXPECT_FALSE(areMLDistancesValid());
  EXPECT_FALSE(areAncestralResultsValid());
}

TEST_F(LikelihoodContextTest, BranchTestsFlag) {
  setBranchTestsRequested(true);
  EXPECT_TRUE(areBranchTestsRequested());
  setBranchTestsRequested(false);
  EXPECT_FALSE(areBranchTestsRequested());
}

TEST_F(LikelihoodContextTest, ResetPreviousEstimatesKeepsRateSetRates) {
  Model model{};
  double prevRates[6] = {2, 1, 1, 1, 1, 1};
  double prevFreqs[4] = {0.1, 0.2, 0.3, 0.4};
  model.prevRates = prevRates;
  model.prevFreqs = prevFreqs;
  // Every value starts away from -1, the mark for having no previous estimate, so each check sees
  // a real change.
  model.prevTiTv = model.prevShape = model.prevPInvar = model.prevKappa = model.prevOmega = 3;
  resetPreviousEstimates(&model);
  EXPECT_EQ(model.prevTiTv, -1.0);
  EXPECT_EQ(model.prevShape, -1.0);
  EXPECT_EQ(model.prevPInvar, -1.0);
  EXPECT_EQ(model.prevOmega, -1.0);
  EXPECT_EQ(prevRates[0], -1.0);
  EXPECT_EQ(prevFreqs[0], -1.0);
}

TEST_F(LikelihoodContextTest, LikelihoodDecimalsStayBetweenOneAndFive) {
  EXPECT_EQ(getLikelihoodDecimals(0, 1234.5, false), 5);
  EXPECT_EQ(getLikelihoodDecimals(8, 1234.5, false), 3);   // 8 - 2 - 3
  EXPECT_EQ(getLikelihoodDecimals(8, 1e9, false), 1);      // would be -3
  EXPECT_EQ(getLikelihoodDecimals(6, 12.0, false), 3);     // 6 - 2 - 1
  EXPECT_EQ(getLikelihoodDecimals(0, 12.0, true), 5);      // single precision: 8 digits at most
  EXPECT_EQ(getLikelihoodDecimals(0, 1234.5, true), 3);
  // The sweep reaches both limits: large values such as 1e12 leave no room for decimals, while
  // small ones such as 1e-3 would allow more than five.
  for (int digits = 0; digits < 20; digits++)
    for (double x : {1e-3, 0.5, 1.0, 99.0, 1e5, 1e12}) {
      int d = getLikelihoodDecimals(digits, x, false);
      EXPECT_GE(d, 1);
      EXPECT_LE(d, 5);
    }
}

TEST_F(LikelihoodContextTest, ScoreDigitsFollowPrecisionAndSetting) {
  int digits, decimals;
  getLikelihoodScoreDigits(0, true, &digits, &decimals);
  EXPECT_EQ(digits, 8);
  EXPECT_EQ(decimals, 3);
  // A digit count that is set is kept even above the 8 used for single precision, and the decimals
  // become the largest 32-bit integer, so they no longer limit the output.
  getLikelihoodScoreDigits(10, true, &digits, &decimals);
  EXPECT_EQ(digits, 10);
  EXPECT_EQ(decimals, 2147483647);
}

TEST_F(LikelihoodContextTest, ParameterValuesTrimTrailingZeros) {
  char text[64];
  formatParameterValue(false, 0.5, text, sizeof text);
  EXPECT_STREQ(text, "0.5");
  formatParameterValue(false, 12.125, text, sizeof text);
  EXPECT_STREQ(text, "12.125");
  // Trimming stops at one decimal, so a whole number still shows its point.
  formatParameterValue(false, 2.0, text, sizeof text);
  EXPECT_STREQ(text, "2.0");
  // With the first argument true, the value is put in parentheses and rounded to four decimals.
  formatParameterValue(true, 0.123456, text, sizeof text);
  EXPECT_STREQ(text, "(0.1235)");
  captured() = {};
  printParameterValue(false, 0.25);
  EXPECT_EQ(captured().printed, "     0.25");
}

// kappa and the ti/tv ratio: with equal frequencies HKY's kappa is twice the ratio and F84's
// is the ratio minus 1/2 (pi_A pi_G / pi_R = 1/8 on both sides); the conversions invert.
TEST_F(LikelihoodContextTest, TiTvRatioAndKappaConversions) {
  const double equal[4] = {0.25, 0.25, 0.25, 0.25};
  EXPECT_DOUBLE_EQ(convertTiTvRatioToKappa(equal, false, 2.0), 4.0);
  EXPECT_DOUBLE_EQ(convertTiTvRatioToKappa(equal, true, 2.0), 1.5);
  // With unequal frequencies the terms no longer cancel. For HKY the ratio is kappa x (0.1 x 0.3 +
  // 0.2 x 0.4) / (0.4 x 0.6), so a ratio of 2 needs a kappa of about 4.36.
  const double freqs[4] = {0.1, 0.2, 0.3, 0.4};
  for (bool f84 : {false, true})
    for (double r : {0.5, 2.0, 7.5}) {
      double k = convertTiTvRatioToKappa(freqs, f84, r);
      EXPECT_NEAR(convertKappaToTiTvRatio(freqs, f84, k), r, 1e-12);
    }
}

} // namespace

namespace {

// What an analysis estimated becomes the "previous" value of its model; fixed values do not.
TEST_F(LikelihoodContextTest, SavePreviousEstimatesKeepsWhatWasEstimated) {
  LikelihoodContext *c = makeContext();
  Model model{};
  // The marker in the first rate makes the whole set count as estimated; the values saved come
  // from the working rates, not from this array.
  double rates[6] = {kEstimateParameter, 1, 1, 1, 1, 1};
  double work[6] = {2, 3, 4, 5, 6, 1};
  double freqs[4] = {0.25, 0.25, 0.25, 0.25};
  double stateFreqs[4] = {0.1, 0.2, 0.3, 0.4};
  double prevRates[6] = {};
  double prevFreqs[4] = {};
  RateDistribution dist{};
  // The estimated shape is read from the rate distribution, since the parameter itself holds only
  // the marker.
  dist.gammaShape = 0.75;
  model.params.dataKind = kModelNucleotide;
  model.params.nstKind = kNstSix;
  model.params.rates = rates;
  model.params.freqs = freqs;  // fixed: not saved
  model.params.gammaShape = kEstimateParameter;
  model.params.pInvar = 0.1;   // fixed: not saved
  model.stateCount = 4;
  model.workRates[0] = work;
  model.stateFreqs = stateFreqs;
  model.rateDist = &dist;
  // Differs from the fixed 0.1 on purpose: the check for -1 shows that the parameter, not the
  // working value, decides whether anything is saved.
  model.workPInvar = 0.3;
  model.prevRates = prevRates;
  model.prevFreqs = prevFreqs;
  c->firstModelInEffect = &model;
  c->modelCount = 1;
  savePreviousEstimates(*c);
  EXPECT_EQ(prevRates[0], 2.0);
  EXPECT_EQ(prevRates[4], 6.0);
  EXPECT_EQ(prevFreqs[0], -1.0);
  EXPECT_EQ(model.prevShape, 0.75);
  EXPECT_EQ(model.prevPInvar, -1.0);
  EXPECT_EQ(model.prevTiTv, -1.0);
  EXPECT_EQ(getPreviousRateScaler(), -1.0);
  EXPECT_FALSE(werePreviousSubsetRatesEstimated());
  // The model is a local and TearDown() runs after it has gone, so the context must let go of it
  // here.
  c->firstModelInEffect = nullptr;
}

} // namespace

namespace {

TEST(OptimizationOrderTest, FirstNodeBelowTheRootHolder) {
  TreeNode nodes[3] = {};
  Tree tree{};
  tree.root = &nodes[0];
  // The node held by tree.root is only a holder; the basal node is its first child. An unrooted
  // tree starts at the basal node, a rooted one a level further down.
  nodes[0].firstChild = &nodes[1];
  setLikelihoodFirstChild(&nodes[1], &nodes[2]);
  EXPECT_EQ(getFirstOptimizationNode(&tree), &nodes[1]);
  tree.flags |= kTreeRooted;  // the basal node's first child in the likelihood order
  EXPECT_EQ(getFirstOptimizationNode(&tree), &nodes[2]);
  EXPECT_EQ(getFirstOptimizationNode(nullptr), nullptr);
}

} // namespace
