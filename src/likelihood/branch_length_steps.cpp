// The rules of branch-length optimisation that need no engine: the Newton step of one
// iteration, the decision after a pass, the pass loop with its iteration log, and the printed
// form of -lnL in that log.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/print_hooks.h"
#include "core/special_functions.h"
#include "likelihood/branch_length_optimisation.h"

namespace {

// Starting gradient tolerance of a pass loop, and its floor.
constexpr double kLoosePassTolerance = 100.0;
constexpr double kTightestPassTolerance = 1e-6;
// A pass that worsens -lnL by at least this much is not taken as convergence.
constexpr double kWorseningAllowance = 0.001;

} // namespace

NewtonStep chooseNewtonStep(double t, double d, double h, int iteration, double previousGradient,
                            bool terminal, const NewtonStepLimits &limits) {
  if (d == DBL_MAX) return {kBranchNoDerivatives, t, 0.0};
  if (h < 0.0) {
    double length = d > 0.0 ? std::max(0.5 * t, limits.minLength) : std::min(2.0 * t, limits.maxLength);
    return {kBranchNegativeCurvature, length, 0.0};
  }
  if (h == 0.0) return {kBranchZeroCurvature, t, 0.0};
  double u = limits.logTransform ? expClamped(logFloored(t) - d / h) : t - d / h;
  double a = std::fabs(d);
  if (iteration > 0 && a > previousGradient) return {kBranchGradientGrew, t, a};
  if (u < 0.0) return {kBranchNegativeStep, terminal ? std::max(0.5 * t, limits.minLength) : 0.5 * t, 0.0};
  // A step beyond the largest length stops there, as doubling under negative curvature does:
  // on saturated data the optimum runs out to infinity and lengths must not wander above it.
  if (u > limits.maxLength) return {kBranchStepTooLong, limits.maxLength, a};
  return {a < limits.tolerance ? kBranchConverged : kBranchStepTaken, u, a};
}

PassDecision decidePassOutcome(double prev, double v, double bound, int pass, int passLimit,
                               double relTolerance) {
  double delta = prev - v;
  PassDecision decision = kPassContinue;
  if (!(v < kInfiniteLikelihoodScore) && prev < kInfiniteLikelihoodScore) {
    // The pass failed (no likelihood, or not a number) after one that had a score: going on
    // from there only swings between the failure and the lengths before it; stop at those.
    decision = kPassConverged;
  } else if (delta <= -kWorseningAllowance) {
    // Worse by more than the allowance: go on, hoping the next pass recovers.
  } else if (delta < prev * relTolerance) {
    decision = kPassConverged;
  } else if (bound != kNoLikelihoodScore && v - (passLimit - pass) * delta > bound) {
    decision = kPassRejected;
  }
  if (decision == kPassContinue && pass == passLimit) decision = kPassLimit;
  return decision;
}

bool keepExtraPass(double loopScore, double extraScore) {
  // A loop that ended without a number loses to any extra pass that has a score.
  return extraScore < kInfiniteLikelihoodScore && !(extraScore >= loopScore);
}

const char *passDecisionText(PassDecision decision) {
  switch (decision) {
  case kPassConverged: return "converged";
  case kPassRejected: return "rejected";
  case kPassLimit: return "pass-limit reached";
  default: return "";
  }
}

void printLikelihoodValue(double value) {
  if (std::isnan(value) || value >= kInfiniteLikelihoodScore)
    printHooks.print("Infinite");
  else
    printHooks.print("%.8f", value);
}

void printIterationHeader(double target) {
  printHooks.print("\nMaximum-likelihood iterations (target=");
  printLikelihoodValue(target);
  printHooks.print("):\n");
}

PassLoopResult runPassLoop(const PassLoopSteps &steps, double bound, double start, int passLimit,
                           int extendedLimit, double relTolerance, bool logging) {
  PassLoopResult result{0.0, 0, false, false, kLoosePassTolerance};
  double tolerance = kLoosePassTolerance, prev = start, v = 0.0;
  double lastGain = std::nan("");
  int pass = 1, limit = passLimit;
  while (pass <= limit) {
    double largest = 0.0;
    steps.save(steps.data);
    v = steps.pass(steps.data, tolerance, &largest);
    if (steps.stopped(steps.data)) {
      result.interrupted = true;
      result.passes = pass;
      return result;
    }
    double delta = prev - v;
    if (logging) {
      printHooks.print("%*spass %u:", pass % 50 + 1, " ", static_cast<unsigned>(pass));
      printLikelihoodValue(v);
      if (prev != kNoLikelihoodScore) printHooks.print(" (delta=%.4e", delta);
    }
    PassDecision decision = decidePassOutcome(prev, v, bound, pass, limit, relTolerance);
    if (decision == kPassLimit && limit < extendedLimit && delta >= lastGain) {
      // Still gaining at least as much as the pass before: the lengths are sliding along a
      // ridge (branches trading length a few percent a pass), not settling, and the score at
      // the limit can lie whole units above the optimum. Go on until converged.
      limit = extendedLimit;
      decision = kPassContinue;
    }
    if (decision == kPassConverged && !(delta >= 0.0)) {
      steps.restore(steps.data);
      v = prev;
    }
    if (decision == kPassRejected) result.rejected = true;
    if (logging) {
      if (decision != kPassContinue)
        printHooks.print("%s%s", prev == kNoLikelihoodScore ? " (" : ", ", passDecisionText(decision));
      if (!(prev == kNoLikelihoodScore && decision != kPassLimit)) printHooks.print(")");
      printHooks.print("\n");
    }
    if (decision != kPassContinue) break;
    tolerance = std::max(std::min(tolerance, largest), kTightestPassTolerance);
    if (prev != kNoLikelihoodScore) lastGain = delta;
    prev = v;
    pass++;
  }
  result.lnL = v;
  result.passes = pass;
  result.tolerance = tolerance;
  return result;
}

