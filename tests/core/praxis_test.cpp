/*
 * Runs a minimizer that needs no derivatives on functions with known minima. A workspace is
 * created over the caller's array x; the minimizer gets only the workspace, yet leaves the best
 * point in x, so x must outlive it. The functions receive a Counter through the data pointer and
 * record each value there, which lets two runs be compared evaluation by evaluation. The tests
 * cover accuracy, repeatability, default settings, interruption and a function that goes flat.
 */
#include "core/praxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/random_generators.h"
#include "core/run_state.h"
#include "support/evaluation_counter.h"

namespace {

struct Counter : testing_support::EvaluationCounter {
  std::vector<double> trace;  // every value, to compare runs
};

// Goes through count(), which is what makes interruptAt work for runs on this function; quartic
// below raises the counter directly instead.
double rosenbrock(double *x, void *data) {
  auto *c = static_cast<Counter *>(data);
  c->count();
  double v = testing_support::rosenbrockValue(x);
  c->trace.push_back(v);
  return v;
}

// An ill-conditioned quadratic in four variables with its minimum at (1, 2, 3, 4).
double quartic(double *x, void *data) {
  auto *c = static_cast<Counter *>(data);
  c->evaluations++;
  const double w[4] = {1, 10, 100, 1000};
  double v = 0;
  for (int i = 0; i < 4; i++) v += w[i] * (x[i] - (i + 1)) * (x[i] - (i + 1));
  // The cross term tilts the axes of the bowl without moving its minimum: 4 * 1 * 10 = 40 is more
  // than 5 * 5 = 25, so the form stays positive and its lowest value is still 0.
  v += 5 * (x[0] - 1) * (x[1] - 2);
  c->trace.push_back(v);
  return v;
}

class Praxis : public ::testing::Test {
 protected:
  // The pending flag is global; left set, it could stop the minimization in the next test.
  void TearDown() override { setInterruptPending(0); }
};

TEST_F(Praxis, MinimizesRosenbrock) {
  double x[2] = {-1.2, 1.0};
  MinimizerWorkspace *ws = newMinimizerWorkspace(x, 2, false);
  ASSERT_NE(ws, nullptr);
  // This is 2^-52, the gap between 1 and the next double.
  EXPECT_EQ(ws->machep, 2.220446049250313e-16);
  EXPECT_EQ(ws->illConditioned, 0);
  Counter c;
  double value = minimizeWithoutDerivatives(ws, rosenbrock, 2, &c, 1e-8, 1.0);
  EXPECT_NEAR(x[0], 1.0, 1e-5);
  EXPECT_NEAR(x[1], 1.0, 1e-5);
  EXPECT_LT(value, 1e-10);
  EXPECT_EQ(ws->evaluations, c.evaluations);
  freeMinimizerWorkspace(ws);
}

TEST_F(Praxis, MinimizesAnIllConditionedQuadratic) {
  double x[4] = {0, 0, 0, 0};
  MinimizerWorkspace *ws = newMinimizerWorkspace(x, 4, false);
  Counter c;
  double value = minimizeWithoutDerivatives(ws, quartic, 4, &c, 1e-9, 0);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(x[i], i + 1, 1e-5);
  EXPECT_LT(value, 1e-10);
  freeMinimizerWorkspace(ws);
}

TEST_F(Praxis, RunsFromTheSameStartRepeatExactly) {
  // Declared ill-conditioned, the run takes random steps from its first pass.
  std::vector<double> traces[2];
  // Final points are kept besides the traces and compared with EXPECT_EQ, since a repeated run
  // must match to the last bit and not merely come close.
  double results[2][4];
  for (int run = 0; run < 2; run++) {
    double x[4] = {3, -1, 0.5, 7};
    MinimizerWorkspace *ws = newMinimizerWorkspace(x, 4, false);
    // Must be set between creating the workspace and starting the run.
    ws->illConditioned = 1;
    Counter c;
    minimizeWithoutDerivatives(ws, quartic, 4, &c, 0, 0);  // defaults 1e-5 and 1.0
    traces[run] = c.trace;
    for (int i = 0; i < 4; i++) results[run][i] = x[i];
    freeMinimizerWorkspace(ws);
  }
  EXPECT_EQ(traces[0], traces[1]);
  for (int i = 0; i < 4; i++) EXPECT_EQ(results[0][i], results[1][i]);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(results[0][i], i + 1, 1e-3);
}

TEST_F(Praxis, RandomStepsFollowTheRngSetting) {
  // Each kind repeats itself; the two kinds take different random steps.
  auto run = [](int kind) {
    // The generator kind is a global setting, so it is put back before the lambda returns.
    int saved = getRngSetting();
    setRngSetting(kind);
    double x[4] = {3, -1, 0.5, 7};
    MinimizerWorkspace *ws = newMinimizerWorkspace(x, 4, false);
    ws->illConditioned = 1;
    Counter c;
    minimizeWithoutDerivatives(ws, quartic, 4, &c, 0, 0);
    freeMinimizerWorkspace(ws);
    setRngSetting(saved);
    return c.trace;
  };
  std::vector<double> legacy = run(kRngLegacy), kiss = run(kRngKiss);
  // This legacy run comes after the KISS run and must still match the first one, so nothing
  // carries over from one run to the next.
  EXPECT_EQ(legacy, run(kRngLegacy));
  EXPECT_NE(legacy, kiss);
}

// A negative tolerance and step select the same defaults as zero does, 1e-5 and 1.0, so both runs
// must evaluate the same points in the same order.
TEST_F(Praxis, DefaultsForToleranceAndStep) {
  std::vector<double> traces[2];
  for (int run = 0; run < 2; run++) {
    double x[2] = {-1.2, 1.0};
    MinimizerWorkspace *ws = newMinimizerWorkspace(x, 2, false);
    Counter c;
    if (run == 0)
      minimizeWithoutDerivatives(ws, rosenbrock, 2, &c, -3, -1);
    else
      minimizeWithoutDerivatives(ws, rosenbrock, 2, &c, 1e-5, 1.0);
    traces[run] = c.trace;
    freeMinimizerWorkspace(ws);
  }
  EXPECT_EQ(traces[0], traces[1]);
}

TEST_F(Praxis, OneDimension) {
  double x = 5;
  MinimizerWorkspace *ws = newMinimizerWorkspace(&x, 1, false);
  Counter c;
  double value = minimizeWithoutDerivatives(
      ws, [](double *p, void *) { return (p[0] + 3) * (p[0] + 3) + 1; }, 1, &c, 1e-8, 1);
  // The parabola (x + 3)^2 + 1 has its lowest value, 1, at -3; a single double serves as the array
  // of one variable.
  EXPECT_NEAR(x, -3.0, 1e-6);
  EXPECT_NEAR(value, 1.0, 1e-12);
  freeMinimizerWorkspace(ws);
}

TEST_F(Praxis, InterruptionReturns1e37) {
  double x[2] = {-1.2, 1.0};
  MinimizerWorkspace *ws = newMinimizerWorkspace(x, 2, false);
  Counter c;
  c.interruptAt = 25;
  // 1e37 comes back in place of a function value, so a caller can tell a stopped run from a
  // finished one.
  EXPECT_EQ(minimizeWithoutDerivatives(ws, rosenbrock, 2, &c, 1e-8, 1.0), 1e37);
  // The run stops at once: the 25th evaluation raises the interrupt and no other follows.
  EXPECT_EQ(c.evaluations, 25);
  EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
  freeMinimizerWorkspace(ws);
}

// A function exactly flat beyond a point (log(1 + e^x) is 0 in doubles below x = -37; the second
// variable does nothing), as a likelihood whose parameters stop mattering: the line searches
// step to equal values without end, so the run ends after a few iterations that better
// nothing, not after millions of evaluations.
TEST_F(Praxis, EndsOnAPlateau) {
  double x[2] = {0, 0};
  MinimizerWorkspace *ws = newMinimizerWorkspace(x, 2, false);
  Counter c;
  // A backstop: a run that never settled would be interrupted here and return 1e37, failing the
  // test instead of hanging it.
  c.interruptAt = 100000;
  const double value = minimizeWithoutDerivatives(
      ws,
      [](double *p, void *data) {
        static_cast<Counter *>(data)->count();
        return std::log(1.0 + std::exp(p[0]));
      },
      2, &c, 0.01, 0.0);
  EXPECT_EQ(value, 0.0);
  EXPECT_LT(c.evaluations, 2000);
  freeMinimizerWorkspace(ws);
}

TEST_F(Praxis, SinglePrecisionWorkspace) {
  double x[2] = {0, 0};
  MinimizerWorkspace *ws = newMinimizerWorkspace(x, 2, true);
  EXPECT_EQ(ws->machep, 1.1920928955078125e-06);
  EXPECT_EQ(freeMinimizerWorkspace(ws), 0);
  EXPECT_EQ(freeMinimizerWorkspace(nullptr), 0);
}

}  // namespace
