/*
 * Tests the search for the minimum of a function of one variable. localMin narrows a given
 * interval, bracketMinimum walks downhill until it has an interval around a minimum, and
 * minimizeLine brackets first and then calls localMin. The objective reaches them as the function
 * recorded with a Recorder behind the void pointer, and the points it collects show how a search
 * went. The interrupt flag outlasts a single test, so the fixture lowers it after each one.
 */
#include "core/line_minimizers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/run_state.h"

namespace {

// An objective that records its evaluations and can raise the interrupt flag.
struct Recorder {
  explicit Recorder(double (*fn)(double)) : f(fn) {}
  double (*f)(double);
  std::vector<double> points;
  size_t interruptAt = 0;  // raise the flag at this evaluation (1-based); 0 never
  int interruptValue = -1;
};

double recorded(double *x, void *data) {
  auto *r = static_cast<Recorder *>(data);
  r->points.push_back(*x);
  // The point is already stored, so the size is the 1-based number of this evaluation; its value
  // is still returned with the flag up.
  if (r->interruptAt && r->points.size() == r->interruptAt) setInterruptPending(r->interruptValue);
  return r->f(*x);
}

double shiftedSquare(double x) { return (x - 2) * (x - 2); }
double farSquare(double x) { return (x - 10) * (x - 10); }

class LineMinimizers : public ::testing::Test {
 protected:
  void TearDown() override { setInterruptPending(0); }
};

TEST_F(LineMinimizers, LocalMinFindsTheMinimumAndReturnsTheLowestValue) {
  Recorder r{shiftedSquare};
  double xmin = -1;
  double value = localMin(recorded, &r, &xmin, 0, 5, 0, 0);
  EXPECT_NEAR(xmin, 2.0, 1e-7);
  double lowest = 1e300;
  for (double x : r.points) lowest = std::fmin(lowest, shiftedSquare(x));
  // The result must be the best of all points tried, not the last one. Exact comparison works
  // since the same function is applied to the same x.
  EXPECT_EQ(value, lowest);
  EXPECT_EQ(value, shiftedSquare(xmin));
  EXPECT_LE(r.points.size(), 51u);
}

TEST_F(LineMinimizers, LocalMinNeverEvaluatesMoreThan51Times) {
  Recorder r{[](double x) { return std::fabs(std::sin(50 * x)) + 0.01 * x; }};
  double xmin;
  // Tolerances of 1e-300 are too small to end the search, so the cap on evaluations does.
  localMin(recorded, &r, &xmin, 0, 100, 1e-300, 1e-300);
  EXPECT_EQ(r.points.size(), 51u);
}

TEST_F(LineMinimizers, LocalMinInterruptedLeavesXminAlone) {
  Recorder r{shiftedSquare};
  r.interruptAt = 3;
  double xmin = 42;
  // 0.0 is also the true minimum of this function, so the flag, not the value, tells an
  // interrupted search.
  EXPECT_EQ(localMin(recorded, &r, &xmin, 0, 5, 0, 0), 0.0);
  EXPECT_EQ(xmin, 42.0);
  EXPECT_EQ(r.points.size(), 3u);
}

TEST_F(LineMinimizers, BracketRunsDownhillFromEitherOrder) {
  for (auto [x0, x1] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
    Recorder r{farSquare};
    LineBracket b = bracketMinimum(recorded, &r, x0, x1, 0);
    EXPECT_EQ(b.status, kBracketFound);
    EXPECT_LT(b.low, 10.0);
    EXPECT_GT(b.high, 10.0);
    EXPECT_GT(r.points[2], 1.0);  // the third point already lies past 1, towards 10
  }
}

TEST_F(LineMinimizers, BracketGivesUpOnAnEndlessSlope) {
  Recorder r{[](double x) { return -x; }};
  LineBracket b = bracketMinimum(recorded, &r, 0, 1, 0);
  EXPECT_EQ(b.status, kBracketStepLimit);
  EXPECT_LT(r.points.size(), size_t(3 * kMaxBracketSteps + 10));
  EXPECT_EQ(b.bestValue, -b.best);
  double xmin = 0;
  int status = -1;
  double value = minimizeLine(recorded, &r, &xmin, 0, 1, 0, 0, 0, &status);
  EXPECT_EQ(status, kBracketStepLimit);
  EXPECT_EQ(value, -xmin);
  // Without a bracket xmin still gets a point far down the slope, so a caller has to look at the
  // status before using it.
  EXPECT_GT(xmin, 1e6);
}

TEST_F(LineMinimizers, BracketInterrupted) {
  Recorder r{farSquare};
  r.interruptAt = 2;
  LineBracket b = bracketMinimum(recorded, &r, 0, 1, 0);
  EXPECT_EQ(b.status, kBracketInterrupted);
  EXPECT_EQ(b.low, 0.0);
  EXPECT_EQ(b.high, 0.0);
}

TEST_F(LineMinimizers, MinimizeLineUsesDefaultsAndReportsInterruption) {
  Recorder r{farSquare};
  double xmin = 0;
  int status = -1;
  double value = minimizeLine(recorded, &r, &xmin, 0, 1, 0, 0, 0, &status);
  EXPECT_EQ(status, kBracketFound);
  EXPECT_NEAR(xmin, 10.0, 1e-6);
  EXPECT_LT(value, 1e-12);

  // The same run with the defaults written out gives the same evaluations.
  Recorder explicitDefaults{farSquare};
  double xmin2 = 0;
  minimizeLine(recorded, &explicitDefaults, &xmin2, 0, 1, 1.4901161193847656e-08, 1e-10, 100.0);
  EXPECT_EQ(explicitDefaults.points, r.points);
  EXPECT_EQ(xmin2, xmin);

  for (size_t at : {2u, 8u}) {  // during the bracketing, and during localMin
    Recorder interrupted{farSquare};
    interrupted.interruptAt = at;
    double untouched = -5;
    EXPECT_EQ(minimizeLine(recorded, &interrupted, &untouched, 0, 1, 0, 0, 0), 1e37);
    EXPECT_EQ(untouched, -5.0);
    // Lowered here because TearDown runs only after both rounds.
    setInterruptPending(0);
  }
}

TEST_F(LineMinimizers, PositiveFlagStopsWhenNoSearchAsksForConfirmation) {
  // A positive flag with the stop-confirmation level at 0 stops without asking.
  Recorder r{shiftedSquare};
  r.interruptAt = 4;
  r.interruptValue = 1;
  double xmin = 7;
  EXPECT_EQ(localMin(recorded, &r, &xmin, 0, 5, 0, 0), 0.0);
  EXPECT_EQ(xmin, 7.0);
}

}  // namespace
