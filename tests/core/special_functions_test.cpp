/*
 * Compares numeric helpers with exact or high-precision values. The guarded elementary functions
 * must return finite limits where the plain ones would overflow or be undefined. The incomplete
 * gamma and beta functions report success through an error code as well as a value, and callers
 * need the code, since a returned 0 can be either a result or a refusal.
 */
#include "core/special_functions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

TEST(SpecialFunctions, GuardedElementaryFunctions) {
  EXPECT_EQ(expClamped(-281), 0.0);
  // Arguments above 280 are held at 280, so the result stays finite; far below, it drops to
  // exactly 0.
  EXPECT_EQ(expClamped(1000), std::exp(280.0));
  EXPECT_EQ(expClamped(1.0), std::exp(1.0));
  EXPECT_TRUE(std::isnan(expClamped(NAN)));
  EXPECT_EQ(expDifference(0, 300), 0.0);
  // Overflow gives DBL_MAX here, not the exp(280) ceiling of expClamped.
  EXPECT_EQ(expDifference(300, 0), DBL_MAX);
  EXPECT_DOUBLE_EQ(expDifference(3, 1), std::exp(2.0));
  EXPECT_EQ(logFloored(0), std::log(2.4977275669e-122));
  EXPECT_EQ(logFloored(-5), std::log(2.4977275669e-122));
  EXPECT_EQ(logFloored(2), std::log(2.0));
  // A negative base with a fractional exponent has no real power in std::pow and would give NaN.
  // It yields -DBL_MAX, unless the base is as close to zero as -1e-7, which counts as 0.
  EXPECT_EQ(powGuarded(-8, 1.0 / 3.0), -DBL_MAX);
  EXPECT_EQ(powGuarded(-1e-7, 0.5), 0.0);
  EXPECT_EQ(powGuarded(0, -1), DBL_MAX);
  EXPECT_EQ(powGuarded(-2, 3), -8.0);
  EXPECT_EQ(compareWithTolerance(1.0, 1.0 + 1e-12, 1e-9), 0);
  EXPECT_EQ(compareWithTolerance(1.1, 1.0, 1e-9), 1);
  EXPECT_EQ(compareWithTolerance(1.0, 1.1, 1e-9), -1);
  // The range is half-open, from -pi up to but excluding pi, so pi itself wraps to -pi.
  EXPECT_EQ(wrapAngleSigned(M_PI), -M_PI);
  EXPECT_EQ(wrapAngleSigned(1.0), 1.0);
  EXPECT_NEAR(wrapAngleSigned(-4.0), 2 * M_PI - 4.0, 1e-15);
  EXPECT_DOUBLE_EQ(wrapAngle(-0.5), 2 * M_PI - 0.5);
  EXPECT_NEAR(wrapAngle(7.0), 7.0 - 2 * M_PI, 1e-15);
  EXPECT_EQ(factorialSmall(0), 1u);
  EXPECT_EQ(factorialSmall(12), 479001600u);
  // 13! is 6227020800, beyond 32 bits; 0 marks that, as no factorial is 0.
  EXPECT_EQ(factorialSmall(13), 0u);
  EXPECT_NEAR(logFactorial(5), std::log(120.0), 1e-13);
}

TEST(SpecialFunctions, IncompleteGamma) {
  // Reference values: mpmath.gammainc(a, 0, x, regularized=True) at 40 digits.
  struct Case {
    double shape, x, expected, tolerance;
  } cases[] = {
      {0.5, 0.1, 0.34527915398142295, 1e-13},   // series
      {1, 2, 0.8646647167633873, 1e-13},        // 1 - exp(-x)
      {2.5, 1, 0.15085496391539036, 1e-13},
      {2.5, 7, 0.9843905838997331, 1e-13},      // continued fraction
      {10, 3, 0.0011024881301154798, 1e-15},
      {10, 15, 0.9301463393005902, 1e-13},
      {100, 90, 0.15822098918643016, 1e-12},
      {0.1, 5, 0.9998560610341533, 1e-13},
      {2000, 1990, 0.41428973515016027, 1e-4},  // Wilson-Hilferty approximation
  };
  for (const Case &c : cases) {
    // Starting at -1 proves that success is written and not merely left alone.
    int error = -1;
    // x comes before the shape in the call, the reverse of the table's order.
    EXPECT_NEAR(incompleteGamma(&error, c.x, c.shape), c.expected, c.tolerance)
        << "shape " << c.shape << " x " << c.x;
    EXPECT_EQ(error, 0);
  }
  // Shape 1 reduces to 1 - exp(-x), and a null error pointer is accepted.
  for (double x : {0.3, 4.0, 40.0}) EXPECT_NEAR(incompleteGamma(nullptr, x, 1.0), 1 - std::exp(-x), 1e-14);
  int error = 0;
  EXPECT_EQ(incompleteGamma(&error, 1.0, 0.0), 0.0);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(incompleteGamma(&error, -1.0, 2.0), 0.0);
  EXPECT_EQ(error, 1);
  // x = 0 is valid and also returns 0, so only the error code separates it from the refused inputs
  // above.
  EXPECT_EQ(incompleteGamma(&error, 0.0, 2.0), 0.0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(incompleteGamma(&error, 2e8, 2.0), 1.0);
}

TEST(SpecialFunctions, IncompleteBeta) {
  // Reference values: mpmath.betainc(a, b, 0, x, regularized=True) at 40 digits.
  struct Case {
    double a, b, x, expected;
  } cases[] = {
      {2, 3, 0.4, 0.5248},
      {0.5, 0.5, 0.2, 0.2951672353008665},
      {5, 1, 0.9, 0.59049},
      {10, 20, 0.3, 0.36400408107194426},
      {30, 2, 0.95, 0.5365969098573439},
  };
  for (const Case &c : cases) {
    int error = -1;
    // Despite its name, betaCF returns the complete regularized value: for a = 5, b = 1 it is
    // 0.9^5 = 0.59049.
    EXPECT_NEAR(betaCF(c.a, c.b, c.x, &error), c.expected, 1e-8) << c.a << " " << c.b << " " << c.x;
    EXPECT_EQ(error, 0);
  }
  EXPECT_NEAR(betaFunction(2, 3), 1.0 / 12.0, 1e-15);
}

TEST(SpecialFunctions, IncompleteBetaFailureIsReportedNotZero) {
  // Huge shapes near the mean need millions of terms, far more than the fraction is given.
  testing::internal::CaptureStdout();
  int error = 0;
  double value = betaCF(1e14, 1e14, 0.4999999999, &error);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, 1);
  EXPECT_TRUE(std::isnan(value));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("Internal error: betaCF(", 0), 0u) << out;
  EXPECT_NE(out.find("failed to converge\n"), std::string::npos);
}

}  // namespace
