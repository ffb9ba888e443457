// Branch-length optimisation: the Newton rule of one iteration for every result code, the
// decision after a pass, and the pass loop (tolerances, reverting a slightly worse pass,
// rejection against a bound) with its iteration log, on a scripted objective, and the choice
// between the loop and the extra pass of conditioned likelihoods.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "likelihood/branch_length_optimisation.h"
#include "likelihood/separable_objective_support.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/local_branch_optimisation.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/services.h"
#include "likelihood/tree_likelihood.h"
#include "support/print_capture.h"

namespace {

constexpr double kMin = 1e-8, kMax = 10.0;
const NewtonStepLimits kLimits{kMin, kMax, 1e-6, false};

struct StepCase {
  const char *what;
  double t, d, h;
  int iteration;
  double previousGradient;
  bool terminal;
  int code;
  double length, gradient;
};

TEST(NewtonStepTest, EachRuleGivesItsCodeLengthAndGradient) {
  const StepCase cases[] = {
      {"no derivatives", 0.3, DBL_MAX, 1.0, 0, 0.0, false, kBranchNoDerivatives, 0.3, 0.0},
      {"negative curvature, rising: halve", 0.1, 2.0, -1.0, 0, 0.0, false, kBranchNegativeCurvature, 0.05, 0.0},
      {"negative curvature, halving stops at the minimum", 1.5e-8, 2.0, -1.0, 0, 0.0, false,
       kBranchNegativeCurvature, kMin, 0.0},
      {"negative curvature, falling: double", 0.1, -2.0, -1.0, 0, 0.0, false, kBranchNegativeCurvature, 0.2, 0.0},
      {"negative curvature, doubling stops at the maximum", 8.0, -2.0, -1.0, 0, 0.0, false,
       kBranchNegativeCurvature, kMax, 0.0},
      {"zero curvature", 0.3, 1.0, 0.0, 0, 0.0, false, kBranchZeroCurvature, 0.3, 0.0},
      {"gradient grew: step not taken", 0.3, 2.0, 10.0, 1, 1.5, false, kBranchGradientGrew, 0.3, 2.0},
      {"first iteration ignores the previous gradient", 0.3, 2.0, 10.0, 0, 1.5, false, kBranchStepTaken, 0.1, 2.0},
      {"negative Newton value halves an internal branch", 0.1, 1.0, 1.0, 0, 0.0, false, kBranchNegativeStep, 0.05,
       0.0},
      {"negative Newton value keeps a terminal branch at the minimum", 1.5e-8, 1.0, 1.0, 0, 0.0, true,
       kBranchNegativeStep, kMin, 0.0},
      {"Newton value above 100", 1.0, -200.0, 1.0, 0, 0.0, false, kBranchStepTooLong, kMax, 200.0},
      {"converged below the tolerance", 0.2, 5e-7, 10.0, 2, 1.0, false, kBranchConverged, 0.2 - 5e-8, 5e-7},
      {"ordinary step", 0.2, -0.5, 10.0, 2, 1.0, false, kBranchStepTaken, 0.25, 0.5},
  };
  for (const StepCase &c : cases) {
    NewtonStep step = chooseNewtonStep(c.t, c.d, c.h, c.iteration, c.previousGradient, c.terminal, kLimits);
    EXPECT_EQ(step.code, c.code) << c.what;
    EXPECT_DOUBLE_EQ(step.length, c.length) << c.what;
    EXPECT_DOUBLE_EQ(step.gradient, c.gradient) << c.what;
  }
}

TEST(NewtonStepTest, LogTransformStepsOnTheLogarithmOfTheLength) {
  NewtonStepLimits limits = kLimits;
  limits.logTransform = true;
  NewtonStep step = chooseNewtonStep(0.1, -0.5, 1.0, 0, 0.0, false, limits);
  EXPECT_EQ(step.code, kBranchStepTaken);
  EXPECT_DOUBLE_EQ(step.length, std::exp(std::log(0.1) + 0.5));
  // A zero length is floored before its logarithm is taken, so the step stays finite.
  step = chooseNewtonStep(0.0, -1.0, 1.0, 0, 0.0, false, limits);
  EXPECT_TRUE(std::isfinite(step.length));
  EXPECT_GT(step.length, 0.0);
}

// A Newton value above the maximum length gives that length, wherever it lands below 100 too:
// on saturated data the optimum lies beyond any length, and lengths left between the maximum
// and 100 kept the passes from converging. A value at the maximum itself is an ordinary step.
TEST(NewtonStepTest, ValuesAboveTheMaximumGiveTheMaximum) {
  struct Case {
    const char *what;
    bool logTransform, terminal;
    double t, d, h;
    int code;
    double length;
  };
  const double log20 = std::log(20.0);
  const Case cases[] = {
      {"plain, internal, just above", false, false, 1.0, -9.5, 1.0, kBranchStepTooLong, kMax},
      {"plain, terminal, well above", false, true, 2.0, -50.0, 1.0, kBranchStepTooLong, kMax},
      {"plain, internal, at 100", false, false, 1.0, -99.0, 1.0, kBranchStepTooLong, kMax},
      {"plain, from a length already above", false, false, 40.0, 10.0, 1.0, kBranchStepTooLong, kMax},
      {"plain, at the maximum: taken", false, false, 1.0, -9.0, 1.0, kBranchStepTaken, kMax},
      {"log-transformed, internal", true, false, 1.0, -log20, 1.0, kBranchStepTooLong, kMax},
      {"log-transformed, terminal", true, true, 5.0, -log20, 1.0, kBranchStepTooLong, kMax},
      {"log-transformed, below the maximum: taken", true, true, 0.25, -log20, 1.0, kBranchStepTaken,
       0.25 * 20.0},
  };
  for (const Case &c : cases) {
    NewtonStepLimits limits = kLimits;
    limits.logTransform = c.logTransform;
    NewtonStep step = chooseNewtonStep(c.t, c.d, c.h, 0, 0.0, c.terminal, limits);
    EXPECT_EQ(step.code, c.code) << c.what;
    EXPECT_NEAR(step.length, c.length, 1e-12) << c.what;
    EXPECT_DOUBLE_EQ(step.gradient, std::fabs(c.d)) << c.what;
  }
  // The bound is the context's maximum, not a fixed one: above 100 a value below it is taken.
  NewtonStepLimits wide = kLimits;
  wide.maxLength = 200.0;
  NewtonStep step = chooseNewtonStep(1.0, -149.0, 1.0, 0, 0.0, false, wide);
  EXPECT_EQ(step.code, kBranchStepTaken);
  EXPECT_DOUBLE_EQ(step.length, 150.0);
  step = chooseNewtonStep(1.0, -299.0, 1.0, 0, 0.0, false, wide);
  EXPECT_EQ(step.code, kBranchStepTooLong);
  EXPECT_DOUBLE_EQ(step.length, 200.0);
}

struct DecisionCase {
  const char *what;
  double prev, v, bound;
  int pass, limit;
  PassDecision decision;
};

TEST(PassDecisionTest, DecisionsInTheirOrder) {
  const double none = kNoLikelihoodScore;
  const DecisionCase cases[] = {
      {"first pass without a start goes on", none, 120.0, none, 1, 20, kPassContinue},
      {"first pass without a start at a limit of one", none, 120.0, none, 1, 1, kPassLimit},
      {"a gain goes on", 120.0, 110.0, none, 2, 20, kPassContinue},
      {"a gain below the relative tolerance converges", 110.0, 110.0 - 1e-9, none, 3, 20, kPassConverged},
      {"slightly worse converges", 110.0, 110.0005, none, 3, 20, kPassConverged},
      {"worse by 0.001 or more goes on", 110.0, 110.001, none, 3, 20, kPassContinue},
      {"worse by 0.001 or more at the limit stops there", 110.0, 110.002, none, 20, 20, kPassLimit},
      {"cannot beat the bound even gaining as much every pass", 200.0, 199.0, 100.0, 1, 20, kPassRejected},
      {"could still beat the bound", 200.0, 190.0, 100.0, 1, 20, kPassContinue},
      {"convergence comes before rejection", 200.0, 200.0, 100.0, 1, 20, kPassConverged},
      {"the pass limit", 120.0, 110.0, none, 20, 20, kPassLimit},
      {"a failed pass after a score stops", 110.0, kInfiniteLikelihoodScore, none, 3, 20, kPassConverged},
      {"a pass of no number after a score stops", 110.0, std::nan(""), none, 3, 20, kPassConverged},
      {"a failed pass with no score before it goes on", none, kInfiniteLikelihoodScore, none, 1, 20, kPassContinue},
  };
  for (const DecisionCase &c : cases)
    EXPECT_EQ(decidePassOutcome(c.prev, c.v, c.bound, c.pass, c.limit, 1e-10), c.decision) << c.what;
}

TEST(ExtraPassTest, KeptOnlyWhenItEndsWithABetterScore) {
  const struct {
    const char *what;
    double loop, extra;
    bool keep;
  } cases[] = {
      {"better", 110.0, 109.5, true},
      {"equal keeps the loop's lengths", 110.0, 110.0, false},
      {"worse", 110.0, 110.5, false},
      {"failed", 110.0, kInfiniteLikelihoodScore, false},
      {"no number", 110.0, std::nan(""), false},
      {"after a loop with no number", std::nan(""), 120.0, true},
      {"after a failed loop", kInfiniteLikelihoodScore, 120.0, true},
      {"both failed", kInfiniteLikelihoodScore, kInfiniteLikelihoodScore, false},
  };
  for (const auto &c : cases) EXPECT_EQ(keepExtraPass(c.loop, c.extra), c.keep) << c.what;
}

// A scripted objective: each pass returns the next value and reports the next gradient.
struct ScriptedPasses {
  ScriptedPasses(std::vector<double> v, std::vector<double> g) : values(std::move(v)), gradients(std::move(g)) {}
  std::vector<double> values;
  std::vector<double> gradients;
  std::vector<double> tolerancesSeen;
  int saves = 0, restores = 0;
  size_t next = 0;
};

PassLoopSteps stepsFor(ScriptedPasses &script) {
  return PassLoopSteps{
      &script,
      [](void *data, double tolerance, double *largest) {
        auto *s = static_cast<ScriptedPasses *>(data);
        s->tolerancesSeen.push_back(tolerance);
        *largest = s->next < s->gradients.size() ? s->gradients[s->next] : 0.0;
        return s->values[s->next++];
      },
      [](void *data) { static_cast<ScriptedPasses *>(data)->saves++; },
      [](void *data) { static_cast<ScriptedPasses *>(data)->restores++; },
      [](void *) { return false; },
  };
}

TEST(PassLoopTest, SlightlyWorsePassIsRevertedAndTheLogShowsEveryPass) {
  testing_support::PrintCapture capture;
  ScriptedPasses script{{120.0, 110.0, 110.0005}, {5.0, 1e-9, 0.0}};
  PassLoopResult result = runPassLoop(stepsFor(script), kNoLikelihoodScore, kNoLikelihoodScore, 20, 20, 1e-10, true);
  EXPECT_EQ(result.passes, 3);
  EXPECT_DOUBLE_EQ(result.lnL, 110.0);
  EXPECT_FALSE(result.rejected);
  EXPECT_EQ(script.saves, 3);
  EXPECT_EQ(script.restores, 1);
  // The tolerance starts at 100, follows the largest gradient and never drops below 1e-6.
  EXPECT_EQ(script.tolerancesSeen, (std::vector<double>{100.0, 5.0, 1e-6}));
  // Pass p is indented by p % 50 + 1 blanks; the value follows the colon directly.
  EXPECT_EQ(testing_support::printed,
            "  pass 1:120.00000000\n"
            "   pass 2:110.00000000 (delta=1.0000e+01)\n"
            "    pass 3:110.00050000 (delta=-5.0000e-04, converged)\n");
}

// A pass that fails after one with a score (seen as a swing between the two for the rest of
// the pass limit) ends the loop with the lengths before it restored.
TEST(PassLoopTest, FailedPassRestoresTheLastScoredLengths) {
  testing_support::PrintCapture capture;
  ScriptedPasses script{{120.0, 110.0, std::nan(""), 110.0, std::nan("")}, {5.0, 1.0, 1.0, 1.0, 1.0}};
  PassLoopResult result = runPassLoop(stepsFor(script), kNoLikelihoodScore, kNoLikelihoodScore, 20, 20, 1e-10, true);
  EXPECT_EQ(result.passes, 3);
  EXPECT_DOUBLE_EQ(result.lnL, 110.0);
  EXPECT_EQ(script.restores, 1);
  EXPECT_NE(testing_support::printed.find("pass 3:Infinite"), std::string::npos);
  EXPECT_NE(testing_support::printed.find("converged)\n"), std::string::npos);
}

TEST(PassLoopTest, RejectionAgainstTheBoundAfterTheFirstPass) {
  testing_support::PrintCapture capture;
  ScriptedPasses script{{199.0, 150.0}, {1.0, 1.0}};
  PassLoopResult result = runPassLoop(stepsFor(script), 100.0, 200.0, 20, 20, 1e-10, true);
  EXPECT_TRUE(result.rejected);
  EXPECT_EQ(result.passes, 1);
  EXPECT_DOUBLE_EQ(result.lnL, 199.0);
  EXPECT_EQ(testing_support::printed, "  pass 1:199.00000000 (delta=1.0000e+00, rejected)\n");
}

TEST(PassLoopTest, PassLimitWithoutStartScore) {
  testing_support::PrintCapture capture;
  ScriptedPasses script{{120.0, 110.0}, {1.0, 1.0}};
  PassLoopResult result = runPassLoop(stepsFor(script), kNoLikelihoodScore, kNoLikelihoodScore, 1, 1, 1e-10, true);
  EXPECT_EQ(result.passes, 1);
  EXPECT_DOUBLE_EQ(result.lnL, 120.0);
  EXPECT_EQ(testing_support::printed, "  pass 1:120.00000000 (pass-limit reached)\n");
}

// Passes that reach the limit still gaining at least as much as the pass before are sliding
// along a ridge, whole units above the optimum (on 11 taxa the gains grew to 0.3 a pass at the
// limit of 20, 1.5 units short): they go on until converged, to the extended limit at most.
// Gains that shrink stop at the limit as before, and so does a limit that is not extended.
TEST(PassLoopTest, PassesStillGainingAsMuchAtTheLimitGoOn) {
  const struct {
    const char *what;
    int limit, extended;
    std::vector<double> values;
    int passes;
    double lnL;
    const char *lastMessage;
  } cases[] = {
      {"gains growing at the limit", 3, 9, {100.0, 99.5, 98.5, 97.5, 97.4, 97.4}, 6, 97.4, "converged)\n"},
      {"equal gains at the limit", 3, 9, {100.0, 99.0, 98.0, 97.0, 96.99, 96.99}, 6, 96.99, "converged)\n"},
      {"gains shrinking at the limit", 3, 9, {100.0, 99.0, 98.5, 98.4}, 3, 98.5, "pass-limit reached)\n"},
      {"gains growing to the extended limit", 3, 9, {100.0, 99.5, 98.5, 97.0, 95.0, 92.0, 88.0, 83.0, 77.0, 70.0}, 9,
       77.0, "pass-limit reached)\n"},
      {"gains growing at a limit not extended", 3, 3, {100.0, 99.5, 98.5, 97.5}, 3, 98.5, "pass-limit reached)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::PrintCapture capture;
    ScriptedPasses script{c.values, std::vector<double>(c.values.size(), 1.0)};
    PassLoopResult result =
        runPassLoop(stepsFor(script), kNoLikelihoodScore, kNoLikelihoodScore, c.limit, c.extended, 1e-10, true);
    EXPECT_EQ(result.passes, c.passes);
    EXPECT_DOUBLE_EQ(result.lnL, c.lnL);
    const std::string &log = testing_support::printed;
    const std::string last = c.lastMessage;
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
  }
}

TEST(PassLoopTest, NothingIsPrintedWithoutLogging) {
  testing_support::PrintCapture capture;
  ScriptedPasses script{{120.0, 120.0}, {1.0, 1.0}};
  PassLoopResult result = runPassLoop(stepsFor(script), kNoLikelihoodScore, kNoLikelihoodScore, 20, 20, 1e-10, false);
  EXPECT_EQ(result.passes, 2);
  EXPECT_EQ(testing_support::printed, "");
}

TEST(LikelihoodValueTextTest, InfiniteAndFixedForms) {
  testing_support::PrintCapture capture;
  printLikelihoodValue(9e36);
  printLikelihoodValue(std::nan(""));
  printLikelihoodValue(1234.5);
  printIterationHeader(kNoLikelihoodScore);
  printIterationHeader(2.5);
  EXPECT_EQ(testing_support::printed,
            "InfiniteInfinite1234.50000000"
            "\nMaximum-likelihood iterations (target=Infinite):\n"
            "\nMaximum-likelihood iterations (target=2.50000000):\n");
}

} // namespace

// ---- The optimiser on the vector engine, with an objective whose optimum is known ----

namespace {

using namespace testing_support;

TEST_F(SeparableOptimisationTest, NewtonPassesReachEveryBranchOptimumAndReleaseTheVectors) {
  int passes = 0;
  bool rejectedA = true, rejectedB = true;
  double shortest = 0.0;
  double v = runBranchLengthPasses(*context_, tree_.get(), records_.get(), kNoLikelihoodScore, -1, kNoLikelihoodScore, &passes,
                                   &rejectedA, &rejectedB, &shortest);
  for (uint32_t s = 2; s <= 8; s++) EXPECT_NEAR(tree_->nodes[s].length, objective_.optimum(s), 1e-9) << s;
  EXPECT_NEAR(v, lnLAtOptimum(), 1e-9);
  EXPECT_GE(passes, 2);
  EXPECT_LT(passes, 20);
  EXPECT_FALSE(rejectedA);
  EXPECT_FALSE(rejectedB);
  EXPECT_NEAR(shortest, 0.01, 1e-12);
  EXPECT_EQ(countHeldClvs(tree_.get()), 0u);
}

// The conditioned likelihood's extra pass from lengths scaled by 0.001: the scaled lengths are
// made to look better than the loop's result, then the extra pass ends as scripted.
struct ExtraPassLure {
  bool trapped = false;
  double offset = 0.0;  // added to the score of every evaluation after the lure
};
ExtraPassLure *extraPassLure = nullptr;
double luredLnL(TreeNode *node, PatternData *data) {
  bool allShort = true;
  for (TreeNode *x = getFirstOptimizationNode(separableObjective->tree); x; x = getNextOptimizationNode(x))
    allShort = allShort && x->length < 0.001;
  if (allShort) {
    extraPassLure->trapped = true;
    return 1.0;
  }
  double v = separableLnL(node, data);
  return extraPassLure->trapped ? v + extraPassLure->offset : v;
}

TEST_F(SeparableOptimisationTest, ConditionedExtraPassKeepsTheBetterOfTheTwoScores) {
  const struct {
    const char *what;
    double offset;
    bool keep;
  } cases[] = {
      {"ends better", -5.0, true},
      {"ends worse", 5.0, false},
      {"fails", kInfiniteLikelihoodScore, false},
      {"gives no number", std::nan(""), false},
  };
  ExtraPassLure lure;
  extraPassLure = &lure;
  records_.get()->kernels.likelihoodAtNode = luredLnL;
  // The loop's result alone, for comparison.
  double loopShortest = 0.0;
  double loop = runBranchLengthPasses(*context_, tree_.get(), records_.get(), kNoLikelihoodScore, -1,
                                      kNoLikelihoodScore, nullptr, nullptr, nullptr, &loopShortest);
  std::vector<double> loopLengths;
  for (uint32_t s = 2; s <= 8; s++) loopLengths.push_back(tree_->nodes[s].length);
  ASSERT_FALSE(lure.trapped);
  records_.get()->conditioned = true;
  for (const auto &c : cases) {
    for (uint32_t s = 2; s <= 8; s++) tree_->nodes[s].length = 0.1;
    lure = ExtraPassLure{false, c.offset};
    double shortest = 0.0;
    double v = runBranchLengthPasses(*context_, tree_.get(), records_.get(), kNoLikelihoodScore, -1,
                                     kNoLikelihoodScore, nullptr, nullptr, nullptr, &shortest);
    EXPECT_TRUE(lure.trapped) << c.what;
    if (c.keep) {
      EXPECT_LT(v, loop) << c.what;
      EXPECT_DOUBLE_EQ(v, separableLnL(nullptr, nullptr) + c.offset) << c.what;
    } else {
      EXPECT_EQ(v, loop) << c.what;
      EXPECT_EQ(shortest, loopShortest) << c.what;
      for (uint32_t s = 2; s <= 8; s++) EXPECT_EQ(tree_->nodes[s].length, loopLengths[s - 2]) << c.what << " " << s;
    }
    EXPECT_EQ(countHeldClvs(tree_.get()), 0u) << c.what;
  }
  extraPassLure = nullptr;
}

TEST_F(SeparableOptimisationTest, BrentLineSearchFindsTheSameLengths) {
  context_.get()->branchLengthOptimizer = 1;
  double v = runBranchLengthPasses(*context_, tree_.get(), records_.get(), kNoLikelihoodScore, -1, kNoLikelihoodScore, nullptr,
                                   nullptr, nullptr, nullptr);
  for (uint32_t s = 2; s <= 8; s++) EXPECT_NEAR(tree_->nodes[s].length, objective_.optimum(s), 1e-6) << s;
  EXPECT_NEAR(v, lnLAtOptimum(), 1e-6);
  EXPECT_EQ(objective_.derivativeCalls, 0);
}

TEST_F(SeparableOptimisationTest, AFixedNodeStaysAtZero) {
  int32_t fixed = tree_->nodes[7].number;
  double v = runBranchLengthPasses(*context_, tree_.get(), records_.get(), kNoLikelihoodScore, fixed, kNoLikelihoodScore, nullptr,
                                   nullptr, nullptr, nullptr);
  EXPECT_EQ(tree_->nodes[7].length, 0.0);
  for (uint32_t s : {2u, 3u, 4u, 5u, 6u, 8u}) EXPECT_NEAR(tree_->nodes[s].length, objective_.optimum(s), 1e-9) << s;
  EXPECT_NEAR(v, lnLAtOptimum(7), 1e-9);
}

TEST_F(SeparableOptimisationTest, NegativeOptimaStopAtTheBounds) {
  // Optimum below zero: each pass halves the branch once (a negative Newton value ends its
  // iterations), a tip never below the minimum length, an internal branch towards 0.
  objective_.k[3] = objective_.k[8] = 0.5;  // optimum 0.005 - 0.01 < 0
  tree_->nodes[3].length = 1e-6;
  int passes = 0;
  runBranchLengthPasses(*context_, tree_.get(), records_.get(), kNoLikelihoodScore, -1, kNoLikelihoodScore, &passes, nullptr,
                        nullptr, nullptr);
  EXPECT_GT(passes, 7);
  EXPECT_DOUBLE_EQ(tree_->nodes[3].length, 1e-8);
  EXPECT_DOUBLE_EQ(tree_->nodes[8].length, 0.1 / std::ldexp(1.0, passes));
}

TEST_F(SeparableOptimisationTest, PassLimitZeroScoresTheLengthsAsTheyStand) {
  context_.get()->passLimit = 0;
  double v = runBranchLengthPasses(*context_, tree_.get(), records_.get(), kNoLikelihoodScore, -1, kNoLikelihoodScore, nullptr,
                                   nullptr, nullptr, nullptr);
  for (uint32_t s = 2; s <= 8; s++) EXPECT_EQ(tree_->nodes[s].length, 0.1);
  EXPECT_NEAR(v, separableLnL(nullptr, nullptr), 1e-12);
}

TEST_F(SeparableOptimisationTest, BranchTestsGiveZeroLengthCostsAndStandardErrors) {
  double v = runBranchLengthPasses(*context_, tree_.get(), records_.get(), kNoLikelihoodScore, -1, kNoLikelihoodScore, nullptr,
                                   nullptr, nullptr, nullptr);
  context_.get()->settings.zeroLenTest = kZeroLengthTestCrude;
  ASSERT_EQ(runBranchTests(*context_, tree_.get(), records_.get(), v), 0);
  EXPECT_EQ(getZeroLengthTestMode(), kZeroLengthTestCrude);
  for (uint32_t s = 2; s <= 8; s++) {
    TreeNode *x = &tree_->nodes[s];
    double t = objective_.optimum(s);
    double cost = -objective_.k[s] * std::log(kSeparableOffset) - (objective_.c[s] * t - objective_.k[s] * std::log(t + kSeparableOffset));
    EXPECT_NEAR(getLnLDifference(x), cost, 1e-8) << s;
    EXPECT_NEAR(getBranchLengthSE(x), (t + kSeparableOffset) / std::sqrt(objective_.k[s]), 1e-9) << s;
    EXPECT_NEAR(x->length, t, 1e-9) << s;  // the lengths are put back
  }
  EXPECT_EQ(countHeldClvs(tree_.get()), 0u);
}

TEST_F(SeparableOptimisationTest, TipInsertionOptimisesItsThreeBranchesAndRestoresTheTree) {
  // (A,B,(C,D)) hung from A; E (slot 5) goes on C's branch with the spare node 8.
  linkTree(tree_.get(), 5, 1, {{6, 1}, {2, 6}, {7, 6}, {3, 7}, {4, 7}});
  buildTraversal(tree_.get(), 0);
  for (uint32_t s = 2; s <= 8; s++) tree_->nodes[s].length = 0.1;
  records_.get()->kernels.likelihoodAtNode = attachedLnL;
  orderTreeForLikelihood(tree_.get());
  TreeNode *c = &tree_->nodes[3], *e = &tree_->nodes[5], *spare = &tree_->nodes[8];
  updateClvsTowardNode(c, records_.get());
  const ConditionalLikelihoodVector *upOfC = getUpVector(c);
  ASSERT_NE(upOfC, nullptr);
  uint32_t held = countHeldClvs(tree_.get());
  std::vector<TreeNode> before(tree_->nodes, tree_->nodes + tree_->slotCount);

  auto cost = [&](uint32_t s, double t) { return objective_.c[s] * t - objective_.k[s] * std::log(t + kSeparableOffset); };
  double fixed = 0.0;
  for (uint32_t s : {2u, 4u, 6u, 7u}) fixed += cost(s, 0.1);
  // C's and E's branches optimised; the spare's at its optimum or, given up, at its start (half
  // C's old length).
  const double atTip = fixed + cost(3, objective_.optimum(3)) + cost(5, objective_.optimum(5));
  const double optimised = atTip + cost(8, objective_.optimum(8));
  const double givenUp = atTip + cost(8, 0.05);
  ASSERT_GT(givenUp, optimised + 1e-3);
  struct Case {
    const char *name;
    double giveUpAbove;
    double expected;
    double spareLength;
  };
  const Case cases[] = {
      {"no bound", kNoLikelihoodScore, optimised, objective_.optimum(8)},
      {"the bound just above the score with the tip's branch optimised", givenUp + 1e-6, optimised,
       objective_.optimum(8)},
      {"the bound below it: given up", givenUp - 1e-3, givenUp, 0.05},
      {"the bound far below", 0.0, givenUp, 0.05},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TipInsertionRule rule;
    rule.giveUpAbove = k.giveUpAbove;
    double lengths[3] = {0, 0, 0};
    const double v = scoreTipInsertion(*context_, tree_.get(), e, c, spare, rule, lengths);
    EXPECT_NEAR(v, k.expected, 1e-6);
    EXPECT_NEAR(lengths[0], objective_.optimum(5), 1e-6);
    EXPECT_NEAR(lengths[1], objective_.optimum(3), 1e-6);
    EXPECT_NEAR(lengths[2], k.spareLength, 1e-6);
    // The tree is as it was: links, lengths and vectors.
    for (uint32_t s = 0; s < tree_->slotCount; s++) {
      const TreeNode &a = before[s], &b = tree_->nodes[s];
      EXPECT_EQ(a.parent, b.parent) << s;
      EXPECT_EQ(a.firstChild, b.firstChild) << s;
      EXPECT_EQ(a.nextSibling, b.nextSibling) << s;
      if (s != 5 && s != 8) {
        EXPECT_EQ(a.length, b.length) << s;
      }
    }
    EXPECT_EQ(getUpVector(c), upOfC);
    EXPECT_EQ(countHeldClvs(tree_.get()), held);
  }
}

} // namespace

// ---- Whole-tree passes on the nine mammals: the vectors a pass makes ----

#include <map>

#include "likelihood/initialisation_fixture.h"

namespace {

// The nine mammals, hung so that subtrees of two and three internal nodes finish before their
// siblings' (the vectors of a finished subtree are wanted again by its parent's).
const char *const kMammals =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Tenrec,((Elephant,Aardvark),Armadillo)));";

// How often each node's vector in each direction is made, counted by the pair kernels.
std::map<std::pair<const TreeNode *, int>, int> madeVectors;
PairKernelFunction realInternalInternal, realTipInternal, realTipTip;
bool countInternalInternal(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *data, int segment) {
  madeVectors[{node, direction}]++;
  return realInternalInternal(node, a, b, direction, data, segment);
}
bool countTipInternal(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *data, int segment) {
  madeVectors[{node, direction}]++;
  return realTipInternal(node, a, b, direction, data, segment);
}
bool countTipTip(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *data, int segment) {
  madeVectors[{node, direction}]++;
  return realTipTip(node, a, b, direction, data, segment);
}

class PassVectorsTest : public testing_support::InitialisationRunTest {
 protected:
  void SetUp() override {
    InitialisationRunTest::SetUp();
    readNineMammals();
    tree_ = readTree(kMammals);
    ASSERT_TRUE(setLikelihoodOptions("nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical rates=gamma "
                                     "shape=0.4 ncat=4 pinvar=0 precision=double;"));
    ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, tree_.get()), 0);
    orderTreeForLikelihood(tree_.get());
    context_ = sessionLikelihoodContext();
    data_ = context_->patternData;
    KernelTable &k = data_->kernels;
    realInternalInternal = k.pairKernelInternalInternal;
    realTipInternal = k.pairKernelTipInternal;
    realTipTip = k.pairKernelTipTip;
  }
  void TearDown() override {
    KernelTable &k = data_->kernels;
    k.pairKernelInternalInternal = realInternalInternal;
    k.pairKernelTipInternal = realTipInternal;
    k.pairKernelTipTip = realTipTip;
    tree_.reset();
    releaseLikelihoodEngine(false, true);
    InitialisationRunTest::TearDown();
  }
  void countVectors() {
    KernelTable &k = data_->kernels;
    k.pairKernelInternalInternal = countInternalInternal;
    k.pairKernelTipInternal = countTipInternal;
    k.pairKernelTipTip = countTipTip;
    madeVectors.clear();
  }
  // Every branch at 0.1, no vector held.
  void startLengths() {
    releaseAllTreeClvs(tree_.get(), data_);
    for (TreeNode *x = getFirstOptimizationNode(tree_.get()); x; x = getNextOptimizationNode(x)) x->length = 0.1;
  }
  std::vector<double> lengths() {
    std::vector<double> out;
    for (TreeNode *x = getFirstOptimizationNode(tree_.get()); x; x = getNextOptimizationNode(x))
      out.push_back(x->length);
    return out;
  }

  testing_support::TreePtr tree_;
  LikelihoodContext *context_ = nullptr;
  PatternData *data_ = nullptr;
};

const double kPassTolerances[] = {100.0, 1.0, 0.01};

// The passes keep the vectors that still hold: each branch sees the same vectors as when every
// vector is made afresh for it, so the lengths and -lnL are the same to the bit.
TEST_F(PassVectorsTest, PassesEndAsWithEveryVectorMadeAfreshForEachBranch) {
  startLengths();
  std::vector<double> passLnL;
  for (double tolerance : kPassTolerances) {
    double largest = 0.0, shortest = 0.0;
    passLnL.push_back(branchLengthPass(*context_, tree_.get(), -1, data_, &largest, &shortest, tolerance));
  }
  const std::vector<double> kept = lengths();

  startLengths();
  std::vector<double> freshLnL;
  for (double tolerance : kPassTolerances) {
    double v = 0.0;
    for (TreeNode *x = getFirstOptimizationNode(tree_.get()); x; x = getNextOptimizationNode(x)) {
      releaseAllTreeClvs(tree_.get(), data_);
      updateClvsTowardNode(x, data_);
      double gradient = 0.0;
      v = optimizeBranchLength(*context_, x, data_, getNextOptimizationNode(x) == nullptr, &gradient, tolerance).lnL;
    }
    freshLnL.push_back(v);
  }
  releaseAllTreeClvs(tree_.get(), data_);
  EXPECT_EQ(lengths(), kept);
  EXPECT_EQ(freshLnL, passLnL);
}

// A pass after the first makes each node's vector in each direction at most once: a vector is
// made again only after a branch it looks through has changed, and within one pass that branch
// changes once. (Dropping a finished subtree's down vectors made them all again for its parent.)
TEST_F(PassVectorsTest, APassMakesEachVectorAtMostOnce) {
  startLengths();
  double largest = 0.0, shortest = 0.0;
  branchLengthPass(*context_, tree_.get(), -1, data_, &largest, &shortest, kPassTolerances[0]);
  for (double tolerance : {kPassTolerances[1], kPassTolerances[2]}) {
    countVectors();
    branchLengthPass(*context_, tree_.get(), -1, data_, &largest, &shortest, tolerance);
    ASSERT_FALSE(madeVectors.empty());
    for (const auto &[slot, count] : madeVectors)
      EXPECT_EQ(count, 1) << "node " << slot.first->number << (slot.second == kClvDown ? " down" : " up");
  }
  releaseAllTreeClvs(tree_.get(), data_);
}

// A branch taken up again at once after a step halved, doubled or capped its length: the later
// calls read the eigen sum table the first call built (the vectors at the branch's ends do not
// depend on its length), and end where calls that each build their own table end, to the bit.
// Under a closed-form model the edge kernels serve and no table is built, so none may be read
// (the scratch then holds another branch's table).
TEST_F(PassVectorsTest, LaterCallsOnABranchEndAsWithATableOfTheirOwn) {
  for (const char *model : {"nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical rates=gamma shape=0.4 ncat=4",
                            "nst=2 tratio=3.5 basefreq=empirical rates=gamma shape=0.4 ncat=4"}) {
    SCOPED_TRACE(model);
    releaseLikelihoodEngine(false, true);
    ASSERT_TRUE(setLikelihoodOptions((std::string(model) + " pinvar=0 precision=double;").c_str()));
    ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, tree_.get()), 0);
    context_ = sessionLikelihoodContext();
    data_ = context_->patternData;
    startLengths();
    double largest = 0.0, shortest = 0.0;
    branchLengthPass(*context_, tree_.get(), -1, data_, &largest, &shortest, kPassTolerances[0]);
    const std::vector<double> passed = lengths();
    int repeated = 0;
    for (double start : {8.0, 1e-6}) {
      for (TreeNode *x = getFirstOptimizationNode(tree_.get()); x; x = getNextOptimizationNode(x)) {
        // Each way from the same lengths and vectors; another branch's table built last.
        auto from = [&] {
          setLengthsInOptimisationOrder(tree_.get(), passed);
          x->length = start;
          releaseAllTreeClvs(tree_.get(), data_);
          TreeNode *other = x == getFirstOptimizationNode(tree_.get()) ? getNextOptimizationNode(x)
                                                                       : getFirstOptimizationNode(tree_.get());
          updateClvsTowardNode(other, data_);
          double g = 0.0;
          optimizeBranchLength(*context_, other, data_, false, &g, 0.01);
          updateClvsTowardNode(x, data_);
        };
        from();
        double g = 0.0;
        const BranchOptimisation calls = optimizeBranchLengthCalls(*context_, x, data_, true, &g, 0.01, 6);
        const double callsLength = x->length, callsGradient = g;
        from();
        g = 0.0;
        BranchOptimisation own{};
        int made = 0;
        for (int call = 0; call < 6; call++) {
          const double before = x->length;
          own = optimizeBranchLength(*context_, x, data_, true, &g, 0.01);
          made++;
          if (own.code != kBranchNegativeCurvature && own.code != kBranchNegativeStep && own.code != kBranchStepTooLong)
            break;
          if (x->length == before) break;
        }
        if (made > 1) repeated++;
        EXPECT_EQ(callsLength, x->length) << "node " << x->number << " from " << start;
        EXPECT_EQ(calls.lnL, own.lnL) << "node " << x->number << " from " << start;
        EXPECT_EQ(calls.code, own.code);
        EXPECT_EQ(callsGradient, g);
      }
    }
    releaseAllTreeClvs(tree_.get(), data_);
    EXPECT_GT(repeated, 4);
  }
}

} // namespace
