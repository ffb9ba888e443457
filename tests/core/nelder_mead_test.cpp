/*
 * Runs the minimizer through its C-style interface on functions whose minima are known, and checks
 * the result code, the point, its value and the evaluation count. Each test creates a state, sets
 * its options, runs it and frees it; the pointer given at creation comes back to the objective as
 * its data argument, which lets an objective count calls or record points. Two limits matter
 * throughout: a run that reaches its evaluation limit returns -1, and an interrupted one returns
 * 2. The reported value is compared exactly with the function at the reported point, so the two
 * must never drift apart.
 */
#include "core/nelder_mead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/run_state.h"
#include "support/evaluation_counter.h"

namespace {

using Calls = testing_support::EvaluationCounter;

// Accepts null data, so a test can recompute the value at the best point without adding to the
// count it is about to compare.
double rosenbrock(double *x, void *data) {
  if (auto *c = static_cast<Calls *>(data)) c->count();
  return testing_support::rosenbrockValue(x);
}

class NelderMead : public ::testing::Test {
 protected:
  // Clears the interrupt flag after each test; the interrupted run would otherwise be able to stop
  // the runs of later tests.
  void TearDown() override { setInterruptPending(0); }
};

TEST_F(NelderMead, DefaultsOfANewState) {
  NelderMeadState *s = newNelderMead(nullptr, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ftol, 1e-12);
  EXPECT_EQ(s->xtol, 0.0001);
  EXPECT_EQ(s->verifyStep, 0.0001);
  EXPECT_EQ(s->maxEvaluations, 100000u);
  EXPECT_EQ(s->maxIterations, 1000u);
  EXPECT_EQ(s->simplexKind, 0);
  // Neither pointer is set in a new state, and freeing it in that condition must still return 0,
  // as must freeing null.
  EXPECT_EQ(s->steps, nullptr);
  EXPECT_EQ(s->order, nullptr);
  EXPECT_EQ(freeNelderMead(s), 0);
  EXPECT_EQ(freeNelderMead(nullptr), 0);
}

TEST_F(NelderMead, MinimizesRosenbrockSilently) {
  for (bool ordered : {false, true})
    for (bool restartRule : {false, true}) {
      Calls calls;
      NelderMeadState *s = newNelderMead(&calls, 2);
      ASSERT_EQ(setNelderMeadOrderedShrink(s, ordered), 0);
      setNelderMeadRestartRule(s, restartRule);
      double start[2] = {-1, 1}, best[2], value;
      testing::internal::CaptureStdout();
      int rc = runNelderMead(s, rosenbrock, start, best, &value);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(rc, 0);
      EXPECT_NEAR(best[0], 1.0, 1e-3) << ordered << restartRule;
      // Near the minimum the valley follows y = x * x, so an error of 1e-3 in x goes with about
      // 2e-3 in y.
      EXPECT_NEAR(best[1], 1.0, 2e-3);
      EXPECT_LT(value, 1e-6);
      EXPECT_EQ(value, rosenbrock(best, nullptr));
      EXPECT_EQ(nelderMeadEvaluations(s), uint32_t(calls.evaluations));
      freeNelderMead(s);
    }
}

TEST_F(NelderMead, EvaluationLimit) {
  Calls calls;
  NelderMeadState *s = newNelderMead(&calls, 2);
  setNelderMeadMaxEvaluations(s, 10);
  double start[2] = {-1, 1}, best[2], value;
  EXPECT_EQ(runNelderMead(s, rosenbrock, start, best, &value), -1);
  // The count may pass the limit, because an iteration under way can add several evaluations
  // before the limit is looked at.
  EXPECT_GE(nelderMeadEvaluations(s), 10u);
  EXPECT_EQ(value, rosenbrock(best, nullptr));
  freeNelderMead(s);
}

// Stores the points in the order they are evaluated, so the first three entries are the starting
// simplex. The data must be a vector; unlike rosenbrock, null is not accepted.
double recordSimplex(double *x, void *data) {
  auto *points = static_cast<std::vector<std::pair<double, double>> *>(data);
  points->emplace_back(x[0], x[1]);
  return x[0] * x[0] + x[1] * x[1];
}

// Kind 0 adds 1 to one coordinate per vertex. Kind 1 enlarges a nonzero coordinate by 5% (2
// becomes 2.1) and sets a zero one to 7.5e-4. Kind 2 adds the factor times the largest absolute
// coordinate: 0.5 * 4 = 2 for (3, -4).
TEST_F(NelderMead, InitialSimplexKinds) {
  struct Case {
    int kind;
    double start[2];
    std::pair<double, double> expected[3];
  } cases[] = {
      {0, {0, 0}, {{0, 0}, {1, 0}, {0, 1}}},
      {1, {2, 0}, {{2, 0}, {2.1, 0}, {2, 7.5e-4}}},
      {2, {3, -4}, {{3, -4}, {3 + 0.5 * 4, -4}, {3, -4 + 0.5 * 4}}},
  };
  for (const Case &c : cases) {
    std::vector<std::pair<double, double>> points;
    NelderMeadState *s = newNelderMead(&points, 2);
    if (c.kind == 1) setNelderMeadPerturbedSimplex(s);
    if (c.kind == 2) setNelderMeadScaledSimplex(s, 0.5);
    EXPECT_EQ(s->simplexKind, c.kind);
    // Three evaluations cover the three vertices of a two-dimensional simplex; points recorded
    // after them are ignored.
    setNelderMeadMaxEvaluations(s, 3);
    double start[2] = {c.start[0], c.start[1]}, best[2], value;
    runNelderMead(s, recordSimplex, start, best, &value);
    ASSERT_GE(points.size(), 3u);
    for (int i = 0; i < 3; i++) {
      EXPECT_DOUBLE_EQ(points[i].first, c.expected[i].first) << "kind " << c.kind << " vertex " << i;
      EXPECT_DOUBLE_EQ(points[i].second, c.expected[i].second) << "kind " << c.kind << " vertex " << i;
    }
    freeNelderMead(s);
  }
  // A step vector and factor.
  std::vector<std::pair<double, double>> points;
  NelderMeadState *s = newNelderMead(&points, 2);
  double steps[2] = {0.25, 4};
  // The offsets are twice the steps: 1 + 0.25 * 2 = 1.5 and 1 + 4 * 2 = 9. These numbers are exact
  // in binary, so plain equality works below.
  setNelderMeadStepSimplex(s, steps, 1.0, 2.0);
  setNelderMeadMaxEvaluations(s, 3);
  double start[2] = {1, 1}, best[2], value;
  runNelderMead(s, recordSimplex, start, best, &value);
  EXPECT_EQ(points[1], std::make_pair(1.5, 1.0));
  EXPECT_EQ(points[2], std::make_pair(1.0, 9.0));
  freeNelderMead(s);
}

TEST_F(NelderMead, TiesPickTheFirstLowestAndTheLastHighest) {
  NelderMeadState *s = newNelderMead(nullptr, 2);
  setNelderMeadMaxEvaluations(s, 3);
  double start[2] = {0, 0}, best[2], value;
  // With a constant function every vertex ties. Taking the first as lowest and the last as highest
  // keeps the two indices different.
  runNelderMead(s, [](double *, void *) { return 1.0; }, start, best, &value);
  EXPECT_EQ(s->best, 0u);
  EXPECT_EQ(s->worst, 2u);
  freeNelderMead(s);
}

double shiftedSquare(double *x, void *) { return (x[0] - 5) * (x[0] - 5); }

TEST_F(NelderMead, VerifyStepThatImprovesKeepsPointAndValueTogether) {
  // One iteration per cycle: vertices 0 (25) and 1 (16), reflection 2 (9), expansion 3
  // (4) replaces vertex 0 after 4 evaluations. The check's first step, to 3.0001, is lower
  // (3.99960001): the fifth evaluation fails the check and reaches the limit, so the run
  // reports the changed vertex, which must come with its own value.
  NelderMeadState *s = newNelderMead(nullptr, 1);
  setNelderMeadMaxIterations(s, 1);
  setNelderMeadMaxEvaluations(s, 5);
  double start[1] = {0}, best[1], value;
  EXPECT_EQ(runNelderMead(s, shiftedSquare, start, best, &value), -1);
  EXPECT_EQ(nelderMeadEvaluations(s), 5u);
  EXPECT_DOUBLE_EQ(best[0], 3.0001);
  EXPECT_EQ(value, shiftedSquare(best, nullptr));

  // Without the limit the restarts go on from the changed vertex to the minimum.
  setNelderMeadMaxEvaluations(s, 100000);
  // The limit of one iteration per cycle still holds, and the first cycle gets no further than
  // about 3, so reaching 5 takes restarts.
  start[0] = 0;
  EXPECT_EQ(runNelderMead(s, shiftedSquare, start, best, &value), 0);
  EXPECT_NEAR(best[0], 5.0, 1e-3);
  EXPECT_EQ(value, shiftedSquare(best, nullptr));
  EXPECT_GT(nelderMeadRestarts(s), 0u);
  freeNelderMead(s);
}

TEST_F(NelderMead, InterruptedRunKeepsTheLastFinishedCycle) {
  Calls calls;
  calls.interruptAt = 30;
  NelderMeadState *s = newNelderMead(&calls, 2);
  // The odd initial values of best and value show that the run itself wrote the results checked
  // below.
  double start[2] = {-1, 1}, best[2] = {9, 9}, value = 0;
  EXPECT_EQ(runNelderMead(s, rosenbrock, start, best, &value), 2);
  EXPECT_EQ(value, 1.7976931348623157e308);  // no cycle had finished
  EXPECT_EQ(best[0], -1.0);                  // the start point copied at the start of the run
  EXPECT_EQ(nelderMeadEvaluations(s), 29u);  // the interrupted evaluation is not counted
  freeNelderMead(s);
}

TEST_F(NelderMead, TraceLevelsPrint) {
  NelderMeadState *s = newNelderMead(nullptr, 2);
  setNelderMeadVerbosity(s, 2);
  setNelderMeadMaxEvaluations(s, 12);
  double start[2] = {-1, 1}, best[2], value;
  testing::internal::CaptureStdout();
  runNelderMead(s, rosenbrock, start, best, &value);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\nStarting Nelder-Mead algorithm\n\n---------- initial simplex -->\n", 0), 0u);
  // The start has the value 4, against 101 at (0, 1) and 104 at (-1, 2), hence the mark for the
  // best vertex.
  EXPECT_NE(out.find("       0 |   -1.00000000    1.00000000 |  4.00000000000000000 b"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nChecking stopping rule(s):\n    nFxnEvals        = "), std::string::npos);
  // The worst vertex (-1, 2) is reflected through (-0.5, 1) to (0, 0), where the value 1 beats 4.
  // Going twice as far gives (0.5, -1), with 100 * 1.25 * 1.25 + 0.25 = 156.5.
  EXPECT_NE(out.find("expansion v_e -->    0.50000000   -1.00000000\nf_e = 156.5\n"), std::string::npos);
  // The shrink of the fourth iteration takes the count from 11 past the limit.
  EXPECT_NE(out.find("\nNumber of function evaluations (13) equals or exceeds the limit of 12\n"),
            std::string::npos);
  freeNelderMead(s);
}

}  // namespace
