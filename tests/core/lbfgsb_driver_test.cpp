#include "core/lbfgsb_driver.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/numeric_derivatives.h"
#include "core/run_state.h"
#include "support/evaluation_counter.h"

namespace {

// f(x) = (x0 - 3)^2 + 10 (x1 + 1)^2 + (x0 - 3)(x1 + 1), unconstrained minimum (3, -1).
double quadratic(double *x, void *) {
  double a = x[0] - 3, b = x[1] + 1;
  return a * a + 10 * b * b + a * b;
}

struct RunData : testing_support::EvaluationCounter {
  bool numeric = false;
};

double objective(uint32_t n, LbfgsbWorkspace *ws, void *data) {
  auto *run = static_cast<RunData *>(data);
  run->count();
  double f = quadratic(ws->x, nullptr);
  for (uint32_t i = 0; i < n; i++) {
    if (run->numeric) {
      ws->gradient[i] = numericDerivativeInBounds(ws, i, quadratic, 0, nullptr, f);
    } else {
      double a = ws->x[0] - 3, b = ws->x[1] + 1;
      ws->gradient[i] = i == 0 ? 2 * a + b : 20 * b + a;
    }
  }
  return f;
}

class Lbfgsb : public ::testing::Test {
 protected:
  void TearDown() override { setInterruptPending(0); }
};

TEST_F(Lbfgsb, FreshWorkspace) {
  double x[3] = {0, 0, 0};
  LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 3, 5, false);
  ASSERT_NE(ws, nullptr);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(ws->boundKind[i], 0);
    EXPECT_EQ(ws->lower[i], -DBL_MAX);
    EXPECT_EQ(ws->upper[i], DBL_MAX);
  }
  EXPECT_EQ(ws->eps, 2.220446049250313e-16);
  EXPECT_EQ(freeLbfgsbWorkspace(ws), 0);
  LbfgsbWorkspace *single = newLbfgsbWorkspace(x, 3, 5, true);
  EXPECT_EQ(single->eps, 1.1920928955078125e-07);
  freeLbfgsbWorkspace(single);
  EXPECT_EQ(freeLbfgsbWorkspace(nullptr), 0);
}

TEST_F(Lbfgsb, ConvergesUnbounded) {
  double x[2] = {0, 0};
  LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 2, 5, false);
  RunData run;
  double f = -1;
  EXPECT_TRUE(minimizeLbfgsb(ws, objective, &run, 2, 5, &f, 1e7, 1e-10, -1));
  EXPECT_NEAR(x[0], 3.0, 1e-6);
  EXPECT_NEAR(x[1], -1.0, 1e-6);
  EXPECT_NEAR(f, 0.0, 1e-10);
  EXPECT_EQ(ws->evaluations, uint32_t(run.evaluations));
  freeLbfgsbWorkspace(ws);
}

TEST_F(Lbfgsb, ConvergesWithAnActiveBound) {
  // With x0 <= 2 the minimum is on the bound: x0 = 2, x1 = -1 + 1/20.
  for (bool numeric : {false, true}) {
    double x[2] = {0, 5};
    LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 2, 5, false);
    ws->boundKind[0] = 2;
    ws->lower[0] = -10;
    ws->upper[0] = 2;
    RunData run;
    run.numeric = numeric;
    double f = 0;
    testing::internal::CaptureStdout();
    bool converged = minimizeLbfgsb(ws, objective, &run, 2, 5, &f, 10.0, 1e-8, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // iprint -1 prints nothing
    EXPECT_TRUE(converged) << "numeric " << numeric;
    EXPECT_EQ(x[0], 2.0);
    EXPECT_NEAR(x[1], -0.95, 1e-6);
    EXPECT_NEAR(f, quadratic(x, nullptr), 1e-15);
    if (numeric) {
      EXPECT_GT(ws->derivativeEvaluations, 0u);
    } else {
      EXPECT_EQ(ws->derivativeEvaluations, 0u);
    }
    freeLbfgsbWorkspace(ws);
  }
}

// The quadratic above 100 with a deterministic jitter of up to 1e-6 (a score computed with
// rounding noise), and its central-difference gradient.
double noisyQuadratic(double *x, void *) {
  uint64_t bits[2];
  std::memcpy(bits, x, sizeof bits);
  const uint64_t h = (bits[0] * 0x9e3779b97f4a7c15ull) ^ (bits[1] * 0xc2b2ae3d27d4eb4full);
  return 100.0 + quadratic(x, nullptr) + 1e-6 * static_cast<double>(h >> 40) / static_cast<double>(1ull << 24);
}

double noisyObjective(uint32_t n, LbfgsbWorkspace *ws, void *data) {
  static_cast<RunData *>(data)->count();
  double f = noisyQuadratic(ws->x, nullptr);
  for (uint32_t i = 0; i < n; i++) ws->gradient[i] = numericDerivativeInBounds(ws, i, noisyQuadratic, 0, nullptr, f);
  return f;
}

// Line searches that meet only the noise end the run at the last iterate, x and f as they
// were there, sooner than setulb's own tests would; on a smooth objective the window changes
// nothing.
TEST_F(Lbfgsb, LineSearchWithinTheNoiseEndsAtTheLastIterate) {
  struct Case {
    LbfgsbObjective objective;
    MinimizerObjective value;
    double window;
  };
  auto run = [](const Case &c, double *x, uint32_t *evaluations, bool *converged) {
    LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 2, 5, c.objective == noisyObjective);
    ws->lineSearchNoise = c.window;
    RunData counter;
    double f = 0;
    *converged = minimizeLbfgsb(ws, c.objective, &counter, 2, 5, &f, 0.1, 1e-12, -1);
    *evaluations = ws->evaluations;
    freeLbfgsbWorkspace(ws);
    return f;
  };
  for (const Case &c : {Case{noisyObjective, noisyQuadratic, 1e-7}, Case{objective, quadratic, 1e-7}}) {
    const bool noisy = c.objective == noisyObjective;
    SCOPED_TRACE(noisy ? "noisy" : "smooth");
    double plain[2] = {0, 5}, windowed[2] = {0, 5};
    uint32_t plainCount = 0, windowedCount = 0;
    bool plainConverged = false, windowedConverged = false;
    const double fPlain = run({c.objective, c.value, 0.0}, plain, &plainCount, &plainConverged);
    const double fWindowed = run(c, windowed, &windowedCount, &windowedConverged);
    EXPECT_EQ(fWindowed, c.value(windowed, nullptr));
    EXPECT_NEAR(windowed[0], 3.0, 1e-2);
    EXPECT_NEAR(windowed[1], -1.0, 1e-2);
    if (noisy) {
      EXPECT_FALSE(windowedConverged);
      EXPECT_LT(windowedCount, plainCount);
      EXPECT_NEAR(fWindowed, 100.0, 1e-4);
    } else {
      EXPECT_EQ(windowedConverged, plainConverged);
      EXPECT_EQ(windowedCount, plainCount);
      EXPECT_EQ(fWindowed, fPlain);
    }
  }
}

TEST_F(Lbfgsb, InterruptionReturnsFalseWith1e37) {
  double x[2] = {0, 0};
  LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 2, 5, false);
  RunData run;
  run.interruptAt = 3;
  double f = 0;
  EXPECT_FALSE(minimizeLbfgsb(ws, objective, &run, 2, 5, &f, 1e7, 1e-10, -1));
  EXPECT_EQ(f, 1e37);
  EXPECT_EQ(ws->evaluations, 2u);
  freeLbfgsbWorkspace(ws);
}

TEST_F(Lbfgsb, BadArgumentsEndWithoutConvergence) {
  double x[2] = {0, 0};
  LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 2, 5, false);
  ws->boundKind[0] = 2;
  ws->lower[0] = 1;
  ws->upper[0] = -1;  // an empty interval is an error of setulb
  RunData run;
  double f = 0;
  EXPECT_FALSE(minimizeLbfgsb(ws, objective, &run, 2, 5, &f, 1e7, 1e-10, -1));
  EXPECT_EQ(run.evaluations, 0);
  freeLbfgsbWorkspace(ws);
}

TEST_F(Lbfgsb, PrintState) {
  double x[2] = {1.5, -2};
  LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 2, 3, false);
  ws->gradient[0] = 0.25;
  testing::internal::CaptureStdout();
  printLbfgsbState(ws, "step %d", 4);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "step 4\n  x        =\v          1.5           -2\n  gradient =\v         0.25            0\n");
  freeLbfgsbWorkspace(ws);
}

}  // namespace

namespace {

// The quadratic inside a box of bounds, but defined only where x0 <= 4 and -3 <= x1 <= 2:
// outside, the value `wall` with a null gradient (the likelihood's infinite score, or an
// infinity or NaN).
struct WallRun : RunData {
  double wall = 9e36;
  std::vector<double> trialValues;
};

double walledQuadratic(uint32_t, LbfgsbWorkspace *ws, void *data) {
  auto *run = static_cast<WallRun *>(data);
  run->count();
  const double a = ws->x[0] - 3, b = ws->x[1] + 1;
  double f = a * a + 10 * b * b + a * b;
  ws->gradient[0] = 2 * a + b;
  ws->gradient[1] = 20 * b + a;
  if (ws->x[0] > 4 || ws->x[1] > 2 || ws->x[1] < -3) {
    f = run->wall;
    ws->gradient[0] = ws->gradient[1] = 0.0;
  }
  run->trialValues.push_back(f);
  return f;
}

// With every parameter bounded, setulb's first trial is the whole step to the bounds, here
// beyond the wall: the run backs off from it and goes on to the minimum, where it took the
// wall for one and reported convergence at the start (f 75).
TEST_F(Lbfgsb, InfeasibleTrialIsBackedOffFrom) {
  for (double wall : {9e36, HUGE_VAL, std::nan("")}) {
    SCOPED_TRACE(wall);
    double x[2] = {-2, 1.5};
    LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 2, 5, false);
    for (int i = 0; i < 2; i++) {
      ws->boundKind[i] = 2;
      ws->lower[i] = -100;
      ws->upper[i] = 100;
    }
    WallRun run;
    run.wall = wall;
    double f = 0;
    EXPECT_TRUE(minimizeLbfgsb(ws, walledQuadratic, &run, 2, 5, &f, 10.0, 1e-8, -1));
    EXPECT_NEAR(x[0], 3.0, 1e-6);
    EXPECT_NEAR(x[1], -1.0, 1e-6);
    EXPECT_NEAR(f, 0.0, 1e-10);
    EXPECT_EQ(ws->evaluations, uint32_t(run.evaluations));
    EXPECT_TRUE(std::isnan(run.trialValues[1]) || run.trialValues[1] >= 1e36) << "no trial beyond the wall";
    freeLbfgsbWorkspace(ws);
  }
}

// A start outside the domain ends the run at once, not converged, with the value there.
TEST_F(Lbfgsb, InfeasibleStartIsNotConvergence) {
  double x[2] = {5, 0};
  LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 2, 5, false);
  WallRun run;
  double f = 0;
  EXPECT_FALSE(minimizeLbfgsb(ws, walledQuadratic, &run, 2, 5, &f, 10.0, 1e-8, -1));
  EXPECT_EQ(f, 9e36);
  EXPECT_EQ(x[0], 5.0);
  EXPECT_EQ(run.evaluations, 1);
  freeLbfgsbWorkspace(ws);
}

} // namespace
