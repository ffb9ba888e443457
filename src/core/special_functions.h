// Guarded elementary functions that the numerics build on (clamped exponentials, a
// floored logarithm, a guarded power, angle wrapping, tolerant comparison, small
// factorials) and the incomplete gamma and beta integrals.
#pragma once

#include <cmath>
#include <cstdint>

// The exponentials' guards: below the floor the result is taken as 0, above the ceiling the
// exponent is cut.
inline constexpr double kExpClampFloor = -280.0;
inline constexpr double kExpClampCeiling = 280.0;
// 0 below the floor, the exponent cut at the ceiling; a NaN passes through to exp. In line: the
// transition probabilities call it four times a matrix.
inline double expClamped(double x) {
  if (x < kExpClampFloor) return 0.0;
  return std::exp(x > kExpClampCeiling ? kExpClampCeiling : x);
}
// expClamped(x) - 1 to full relative precision near 0.
inline double expm1Clamped(double x) {
  if (x < kExpClampFloor) return -1.0;
  return std::expm1(x > kExpClampCeiling ? kExpClampCeiling : x);
}
double expDifference(double a, double b);  // exp(a - b), clamped the same way
double logFloored(double x);            // log(max(x, 2.4977275669e-122))
double powGuarded(double base, double power);
int compareWithTolerance(double a, double b, double relativeTolerance);
double wrapAngleSigned(double a);       // into [-pi, pi)
double wrapAngle(double x);             // into [0, 2 pi)
uint32_t factorialSmall(uint32_t n);    // n! for n <= 12, else 0
double logFactorial(double x);

// P(shape, x), the regularised lower incomplete gamma integral (AS 239). On bad
// arguments (shape <= 0 or x < 0) *error is set to 1 and the result is 0.
double incompleteGamma(int *error, double x, double shape);
// The series of P(shape, x) = x^shape e^-x / Gamma(shape + 1) * sum, without its factor, so
// that a caller can work with log P where P itself is below a double's range.
double lowerGammaSeriesSum(double x, double shape);

// I_x(a, b), the regularised incomplete beta integral by its continued fraction. When
// the fraction does not converge a message is printed, *error (when given) is set to 1
// and the result is NaN, so that a p-value built on it cannot pass for a valid one.
double betaCF(double a, double b, double x, int *error = nullptr);

// B(a, b) and its logarithm.
double betaFunction(double a, double b);
double logBetaFunction(double a, double b);
