#include "core/numeric_derivatives.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

constexpr double kEps = 2.220446049250313e-16;

struct Probe {
  std::vector<double> points;  // the values of x[0] evaluated
};

// f(x) = x0^3 + 2 x0 x1: df/dx0 = 3 x0^2 + 2 x1, d2f/dx0^2 = 6 x0, d2f/dx0dx1 = 2.
double cubic(double *x, void *data) {
  if (data) static_cast<Probe *>(data)->points.push_back(x[0]);
  return x[0] * x[0] * x[0] + 2 * x[0] * x[1];
}

TEST(NumericDerivatives, CentralStepIsTakenBothWays) {
  double x[2] = {0.5, 1};
  Probe probe;
  uint32_t counter = 0;
  double first = boundedDerivatives(0, x, 0, cubic, &probe, nullptr, -DBL_MAX, DBL_MAX,
                                    cubic(x, nullptr), kEps, &counter);
  EXPECT_NEAR(first, 3 * 0.25 + 2, 1e-9);
  ASSERT_EQ(probe.points.size(), 2u);
  double step = std::cbrt(kEps);  // max(1, 0.5) x cbrt(2^-52), about 6.06e-6
  // The step is the exact difference of the stepped value, within rounding of 0.5.
  EXPECT_NEAR(probe.points[0] - 0.5, step, 1e-16);
  EXPECT_NEAR(0.5 - probe.points[1], step, 1e-16);
  EXPECT_NEAR(step, 6.055454452393343e-06, 1e-20);
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(x[0], 0.5);
}

TEST(NumericDerivatives, UpperBoundGivesBackwardDifference) {
  for (int sidedness : {0, 1}) {
    double x[2] = {2.0, 1};
    Probe probe;
    uint32_t counter = 0;
    double second = 0;
    double first = boundedDerivatives(sidedness, x, 0, cubic, &probe, &second, -10, 2.0,
                                      cubic(x, nullptr), kEps, &counter);
    for (double p : probe.points) EXPECT_LT(p, 2.0);
    // A one-sided quotient with the central step (sidedness 0) is accurate to about 1e-4.
    EXPECT_NEAR(first, 3 * 4 + 2, sidedness == 0 ? 1e-4 : 1e-6);
    EXPECT_NEAR(second, 12, 1e-2);
    EXPECT_EQ(x[0], 2.0);  // restored exactly
    EXPECT_EQ(counter, 3u);  // one for the first derivative, two for the second
  }
}

TEST(NumericDerivatives, SecondDerivativeBothSides) {
  double x[2] = {1.5, -1};
  uint32_t counter = 0;
  double second = 0;
  double first = boundedDerivatives(0, x, 0, cubic, nullptr, &second, -DBL_MAX, DBL_MAX,
                                    cubic(x, nullptr), kEps, &counter);
  EXPECT_NEAR(first, 3 * 2.25 - 2, 1e-9);
  EXPECT_NEAR(second, 9, 1e-6);
  EXPECT_EQ(counter, 4u);
  x[1] = 3;
  EXPECT_NEAR(mixedSecondDerivative(x, 0, 1, cubic, nullptr, &counter, kEps), 2, 1e-6);
  EXPECT_EQ(counter, 8u);
  EXPECT_EQ(x[0], 1.5);
  EXPECT_EQ(x[1], 3.0);
}

TEST(NumericDerivatives, NoRoomForAFullStepUsesHalfTheGap) {
  // Bounds 1e-9 apart: no full step fits. The derivative is still finite and close.
  double x[2] = {1.0, 0};
  Probe probe;
  uint32_t counter = 0;
  double first = boundedDerivatives(0, x, 0, cubic, &probe, nullptr, 1.0 - 1e-9, 1.0 + 1e-9,
                                    cubic(x, nullptr), kEps, &counter);
  EXPECT_FALSE(std::isnan(first));
  EXPECT_NEAR(first, 3.0, 1e-5);
  ASSERT_EQ(probe.points.size(), 1u);
  EXPECT_NEAR(std::fabs(probe.points[0] - 1.0), 0.5e-9, 1e-16);

  // Backward only, sitting on the lower bound: no room at all gives 0, not NaN.
  probe.points.clear();
  double second = -1;
  first = boundedDerivatives(-1, x, 0, cubic, &probe, &second, 1.0, 5.0, cubic(x, nullptr), kEps,
                             &counter);
  EXPECT_EQ(first, 0.0);
  EXPECT_EQ(second, 0.0);
  EXPECT_TRUE(probe.points.empty());
  EXPECT_EQ(x[0], 1.0);
}

TEST(NumericDerivatives, WorkspaceVersionCountsItsEvaluations) {
  double x[2] = {0.5, 1};
  LbfgsbWorkspace *ws = newLbfgsbWorkspace(x, 2, 3, false);
  ws->lower[0] = 0.5;  // at the lower bound: the central difference becomes forward
  double d = numericDerivativeInBounds(ws, 0, cubic, 0, nullptr, cubic(x, nullptr));
  EXPECT_NEAR(d, 2.75, 1e-5);
  EXPECT_EQ(ws->derivativeEvaluations, 1u);
  freeLbfgsbWorkspace(ws);
}

}  // namespace
