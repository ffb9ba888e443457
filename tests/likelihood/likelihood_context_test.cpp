// The likelihood context: getters without a context, flags and their setters, the thread
// count and thread steps, previous estimates, and the formatting and conversion helpers.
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
#include "support/interp_test_support.h"
#include "trees/tree.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

class LikelihoodContextTest : public ::testing::Test {
 protected:
  void SetUp() override { resetOptionSet(kLikelihoodSettingsOptions, true); }
  void TearDown() override {
    if (LikelihoodContext *c = getLikelihoodContext()) destroyLikelihoodContext(c);
    resetOptionSet(kLikelihoodSettingsOptions, true);
  }
  CapturedOutput output;
};

TEST_F(LikelihoodContextTest, GettersAnswerNothingWithoutAContext) {
  ASSERT_EQ(getLikelihoodContext(), nullptr);
  EXPECT_FALSE(isLikelihoodMultithreaded());
  EXPECT_FALSE(isMultiDimBranchOptimization());
  EXPECT_FALSE(isClockEnforced());
  EXPECT_FALSE(areBranchTransformsOn());
  EXPECT_FALSE(areDistanceStartValuesRequested());
  EXPECT_FALSE(isTwoTaxonDistanceMode());
  EXPECT_FALSE(areUserBranchLengthsOn());
  EXPECT_FALSE(isRescalingOn());
  EXPECT_FALSE(isIterationLogOn());
  EXPECT_FALSE(isVectorProcessingOn());
  EXPECT_FALSE(isSinglePrecision());
  EXPECT_FALSE(isModelPartitionOn());
  EXPECT_FALSE(isBeagleInUse());
  EXPECT_EQ(getMinimumBranchLength(), 0.0);
  EXPECT_EQ(getMaximumBranchLength(), 0.0);
  EXPECT_EQ(getRescalingThreshold(), 0.0);
  EXPECT_EQ(getLikelihoodTree(nullptr), nullptr);
  EXPECT_EQ(getLikelihoodThreadGroup(), nullptr);
  EXPECT_EQ(getLikelihoodThreadPool(), nullptr);
  EXPECT_FALSE(setLikelihoodMultithreading(true));
  EXPECT_FALSE(isLikelihoodMultithreaded());  // needs a context
  bool started = true;
  EXPECT_EQ(ensureLikelihoodThreads(&started), 0);
  EXPECT_FALSE(started);
  EXPECT_EQ(startLikelihoodThreads(), 0);
  stopLikelihoodThreads();
  int digits = 0, decimals = 0;
  getLikelihoodScoreDigits(&digits, &decimals);
  EXPECT_EQ(digits, 14);
  EXPECT_EQ(decimals, 5);
}

TEST_F(LikelihoodContextTest, CreateMakesCurrentAndDestroyClears) {
  LikelihoodContext *c = createLikelihoodContext();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(getLikelihoodContext(), c);
  EXPECT_EQ(getKernelLikelihoodContext(), c);
  EXPECT_EQ(c->flags, 0u);
  EXPECT_EQ(setLikelihoodContext(nullptr), c);
  EXPECT_EQ(setLikelihoodContext(c), nullptr);
  EXPECT_EQ(destroyLikelihoodContext(c), nullptr);
  EXPECT_EQ(getLikelihoodContext(), nullptr);
}

TEST_F(LikelihoodContextTest, FlagsAndSettersReturningThePreviousValue) {
  LikelihoodContext *c = createLikelihoodContext();
  ASSERT_NE(c, nullptr);
  setLikelihoodFlag(c, kLikeClock | kLikeRescaling, true);
  EXPECT_TRUE(isClockEnforced());
  EXPECT_TRUE(isRescalingOn());
  setLikelihoodFlag(c, kLikeClock, false);
  EXPECT_FALSE(isClockEnforced());
  EXPECT_TRUE(isRescalingOn());
  EXPECT_FALSE(setUserBranchLengthsOn(true));
  EXPECT_TRUE(setUserBranchLengthsOn(false));
  EXPECT_FALSE(setVectorProcessingOn(true));
  EXPECT_TRUE(isVectorProcessingOn());
  EXPECT_FALSE(setLikelihoodMultithreading(true));
  EXPECT_TRUE(isLikelihoodMultithreaded());
}

TEST_F(LikelihoodContextTest, BranchLengthsAndThresholds) {
  LikelihoodContext *c = createLikelihoodContext();
  c->minimumBranchLength = 1e-8;
  c->maximumBranchLength = 10;
  c->globalRateScaler = 2.5;
  EXPECT_EQ(getMinimumBranchLength(), 1e-8);
  EXPECT_EQ(getMaximumBranchLength(), 10.0);
  TreeNode node{};
  node.length = 0.2;
  EXPECT_EQ(getScaledBranchLength(&node), 0.2);
  setLikelihoodFlag(c, kLikeUserBranchLengths, true);
  EXPECT_DOUBLE_EQ(getScaledBranchLength(&node), 0.5);
  // Under single precision the threshold is held as a 32-bit value.
  float narrow = 1e-20f;
  std::memcpy(&c->rescaleThreshold, &narrow, sizeof narrow);
  setLikelihoodFlag(c, kLikeSinglePrecision, true);
  EXPECT_EQ(getRescalingThreshold(), static_cast<double>(1e-20f));
  c->approximationLimit = 5;
  EXPECT_DOUBLE_EQ(resetApproxLimitFactor(), 1.05);
  setApproxLimitFactor(20);
  EXPECT_DOUBLE_EQ(c->approximationFactor, 1.2);
}

TEST_F(LikelihoodContextTest, ThreadCountFromTheSetting) {
  LikelihoodContext *c = createLikelihoodContext();
  likelihoodOptions.nthreads = 4;
  chooseLikelihoodThreadCount(c);
  EXPECT_EQ(c->threadCount, 4);
  EXPECT_TRUE(isLikelihoodMultithreaded());
  likelihoodOptions.nthreads = 1;
  chooseLikelihoodThreadCount(c);
  EXPECT_EQ(c->threadCount, 1);
  EXPECT_FALSE(isLikelihoodMultithreaded());
  likelihoodOptions.nthreads = 0;  // auto: the physical cores, at least one
  chooseLikelihoodThreadCount(c);
  EXPECT_GE(c->threadCount, 1);
}

// Every member's slot carries the step's data, buffer and value; each member writes its own.
TEST_F(LikelihoodContextTest, ThreadStepFillsEverySlot) {
  LikelihoodContext *c = createLikelihoodContext();
  ThreadGroup *group = newThreadGroup(3, nullptr, 0, c, sizeof(LikelihoodThreadSlot));
  ASSERT_NE(group, nullptr);
  int data = 7;
  double buffer[3] = {0, 0, 0};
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
  freeThreadGroup(group);
}

TEST_F(LikelihoodContextTest, ConditioningNeedsNoIncludedConstantCharacters) {
  DataSet ds;
  ds.dataType = kDataTypeStandard;
  ds.charStatus = {0x2, 0x2 | kCharConstant | kCharExcluded, 0x2};
  likelihoodOptions.condVar = 2;  // auto
  EXPECT_TRUE(isConditionedOnVariability(&ds));
  EXPECT_TRUE(isConditioningApplicable(&ds));
  ds.dataType = kDataTypeDna;
  EXPECT_TRUE(isConditionedOnVariability(&ds));
  EXPECT_FALSE(isConditioningApplicable(&ds));
  ds.charStatus[0] |= kCharConstant;
  EXPECT_FALSE(isConditionedOnVariability(&ds));
  ds.charStatus[0] = 0x2;
  likelihoodOptions.condVar = 0;  // no
  EXPECT_FALSE(isConditionedOnVariability(&ds));
  EXPECT_FALSE(isConditionedOnVariability(nullptr));
}

TEST_F(LikelihoodContextTest, InvalidationClearsTheValidityFlags) {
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
  EXPECT_EQ(getLikelihoodDecimals(0, 1234.5), 5);
  EXPECT_EQ(getLikelihoodDecimals(8, 1234.5), 3);   // 8 - 2 - 3
  EXPECT_EQ(getLikelihoodDecimals(8, 1e9), 1);      // would be -3
  EXPECT_EQ(getLikelihoodDecimals(6, 12.0), 3);     // 6 - 2 - 1
  for (int digits = 0; digits < 20; digits++)
    for (double x : {1e-3, 0.5, 1.0, 99.0, 1e5, 1e12}) {
      int d = getLikelihoodDecimals(digits, x);
      EXPECT_GE(d, 1);
      EXPECT_LE(d, 5);
    }
}

TEST_F(LikelihoodContextTest, ScoreDigitsFollowPrecisionAndSetting) {
  LikelihoodContext *c = createLikelihoodContext();
  int digits, decimals;
  setLikelihoodFlag(c, kLikeSinglePrecision, true);
  getLikelihoodScoreDigits(&digits, &decimals);
  EXPECT_EQ(digits, 8);
  EXPECT_EQ(decimals, 3);
  likelihoodOptions.scoreDigits = 10;
  getLikelihoodScoreDigits(&digits, &decimals);
  EXPECT_EQ(digits, 10);
  EXPECT_EQ(decimals, 2147483647);
}

TEST_F(LikelihoodContextTest, ParameterValuesTrimTrailingZeros) {
  char text[64];
  formatParameterValue(false, 0.5, text, sizeof text);
  EXPECT_STREQ(text, "0.5");
  formatParameterValue(false, 12.125, text, sizeof text);
  EXPECT_STREQ(text, "12.125");
  formatParameterValue(false, 2.0, text, sizeof text);
  EXPECT_STREQ(text, "2.0");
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
  LikelihoodContext *c = createLikelihoodContext();
  Model model{};
  double rates[6] = {kEstimateParameter, 1, 1, 1, 1, 1};
  double work[6] = {2, 3, 4, 5, 6, 1};
  double freqs[4] = {0.25, 0.25, 0.25, 0.25};
  double stateFreqs[4] = {0.1, 0.2, 0.3, 0.4};
  double prevRates[6] = {};
  double prevFreqs[4] = {};
  RateDistribution dist{};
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
  model.workPInvar = 0.3;
  model.prevRates = prevRates;
  model.prevFreqs = prevFreqs;
  c->firstModelInEffect = &model;
  c->modelCount = 1;
  savePreviousEstimates();
  EXPECT_EQ(prevRates[0], 2.0);
  EXPECT_EQ(prevRates[4], 6.0);
  EXPECT_EQ(prevFreqs[0], -1.0);
  EXPECT_EQ(model.prevShape, 0.75);
  EXPECT_EQ(model.prevPInvar, -1.0);
  EXPECT_EQ(model.prevTiTv, -1.0);
  EXPECT_EQ(getPreviousRateScaler(), -1.0);
  EXPECT_FALSE(werePreviousSubsetRatesEstimated());
  c->firstModelInEffect = nullptr;
}

} // namespace

namespace {

TEST(OptimizationOrderTest, FirstNodeBelowTheRootHolder) {
  TreeNode nodes[3] = {};
  Tree tree{};
  tree.root = &nodes[0];
  nodes[0].firstChild = &nodes[1];
  setLikelihoodFirstChild(&nodes[1], &nodes[2]);
  EXPECT_EQ(getFirstOptimizationNode(&tree), &nodes[1]);
  tree.flags |= kTreeRooted;  // the basal node's first child in the likelihood order
  EXPECT_EQ(getFirstOptimizationNode(&tree), &nodes[2]);
  EXPECT_EQ(getFirstOptimizationNode(nullptr), nullptr);
}

} // namespace
