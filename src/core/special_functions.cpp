// Guarded elementary functions and the incomplete gamma and beta integrals.
#include "core/special_functions.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/console_writer.h"
#include "core/distributions.h"
#include "core/print_hooks.h"

namespace {
constexpr double kLogFloor = 2.4977275669e-122;
}  // namespace

double expDifference(double a, double b) {
  double d = a - b;
  if (d < kExpClampFloor) return 0.0;
  if (d > kExpClampCeiling) return DBL_MAX;
  return std::exp(d);
}

double logFloored(double x) { return std::log(std::fmax(x, kLogFloor)); }

double powGuarded(double base, double power) {
  if (base == 0.0 && power < 0.0) return DBL_MAX;
  if (base < 0.0 && power != std::floor(power)) return base > -1e-6 ? 0.0 : -DBL_MAX;
  return std::pow(base, power);
}

int compareWithTolerance(double a, double b, double relativeTolerance) {
  double tol = relativeTolerance * std::fmax(std::fabs(a), std::fabs(b));
  double d = a - b;
  if (d > tol) return 1;
  if (d < -tol) return -1;
  return 0;
}

double wrapAngleSigned(double a) {
  if ((a >= -M_PI && a < M_PI) || std::isnan(a)) return a;
  return (a + M_PI) - 2.0 * M_PI * std::floor((a + M_PI) / (2.0 * M_PI)) - M_PI;
}

double wrapAngle(double x) {
  if (x >= 0.0 && x < 2.0 * M_PI) return x;
  return x - 2.0 * M_PI * std::floor(x / (2.0 * M_PI));
}

uint32_t factorialSmall(uint32_t n) {
  if (n > 12) return 0;
  uint32_t f = 1;
  for (uint32_t i = 2; i <= n; i++) f *= i;
  return f;
}

double logFactorial(double x) { return std::lgamma(x + 1.0); }

double lowerGammaSeriesSum(double x, double shape) {
  constexpr double kTolerance = 1e-14;
  double term = 1.0, sum = 1.0, a = shape;
  do {
    a += 1.0;
    term *= x / a;
    sum += term;
  } while (term > kTolerance);
  return sum;
}

double incompleteGamma(int *error, double x, double shape) {
  constexpr double kTolerance = 1e-14;
  constexpr double kOverflow = 1e30;
  if (error) *error = 0;
  if (shape <= 0.0 || x < 0.0) {
    if (error) *error = 1;
    return 0.0;
  }
  if (x == 0.0) return 0.0;
  // Wilson-Hilferty only for the largest shapes: its error falls as 1/shape, 5e-6 at 1000 (the
  // eighth decimal of a chi-square P of 2,000 degrees of freedom is printed), while the rounding
  // of the series and fraction below grows with the shape; the two meet near 3e6.
  if (shape > 1e6) {
    double z = 3.0 * std::sqrt(shape) *
               (powGuarded(x / shape, 1.0 / 3.0) + 1.0 / (9.0 * shape) - 1.0);
    return normalCdf(z);
  }
  if (x > 1e8) return 1.0;

  if (x <= 1.0 || x < shape) {  // series
    double sum = lowerGammaSeriesSum(x, shape);
    return expClamped(shape * std::log(x) - x - std::lgamma(shape + 1.0) + std::log(sum));
  }

  // Continued fraction; the iteration cap only guards against a NaN that never settles.
  double a = 1.0 - shape, b = a + x + 1.0, c = 0.0;
  double pn1 = 1.0, pn2 = x, pn3 = x + 1.0, pn4 = x * b;
  double value = pn3 / pn4;
  for (int i = 0; i < 100000; i++) {
    a += 1.0;
    b += 2.0;
    c += 1.0;
    double an = a * c;
    double pn5 = b * pn3 - an * pn1;
    double pn6 = b * pn4 - an * pn2;
    if (pn6 != 0.0) {
      double rn = pn5 / pn6;
      if (std::fabs(value - rn) <= std::fmin(kTolerance, kTolerance * rn)) {
        value = rn;
        break;
      }
      value = rn;
    }
    pn1 = pn3;
    pn2 = pn4;
    pn3 = pn5;
    pn4 = pn6;
    if (std::fabs(pn5) >= kOverflow) {
      pn1 /= kOverflow;
      pn2 /= kOverflow;
      pn3 /= kOverflow;
      pn4 /= kOverflow;
    }
  }
  return 1.0 - expClamped(std::log(value) + shape * std::log(x) - x - std::lgamma(shape));
}

double betaCF(double a, double b, double x, int *error) {
  constexpr double kTiny = 1e-30;
  // Near the switch point the fraction converges in about sqrt(a + b) / 2 terms, each changing
  // it very little: the t and sign tests of a long alignment (a, b in the tens of thousands and
  // up) stopped at a change of 1e-8 with the fourth decimal of P wrong, or ran out of terms. It
  // stops at a change near the rounding, and has terms enough for counts to 2^32.
  constexpr double kTolerance = 1e-15;
  constexpr int kMaxTerms = 100000;
  if (error) *error = 0;
  if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - betaCF(b, a, 1.0 - x, error);

  double front = std::exp(a * std::log(x) + b * std::log(1.0 - x) - logBetaFunction(a, b)) / a;
  double f = 1.0, c = 1.0, d = 0.0;
  for (int i = 0; i <= kMaxTerms; i++) {
    int m = i / 2;
    double numerator;
    if (i == 0)
      numerator = 1.0;
    else if (i % 2 == 0)
      numerator = (m * (b - m) * x) / ((a + 2.0 * m - 1.0) * (a + 2.0 * m));
    else
      numerator = -((a + m) * (a + b + m) * x) / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
    d = 1.0 + numerator * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    d = 1.0 / d;
    c = 1.0 + numerator / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    f *= c * d;
    if (std::fabs(1.0 - c * d) < kTolerance) return front * (f - 1.0);
  }
  beepOnError();
  printHooks.print("Internal error: betaCF(%g, %g, %g) failed to converge\n", a, b, x);
  if (error) *error = 1;
  return std::numeric_limits<double>::quiet_NaN();
}

double betaFunction(double a, double b) { return std::exp(logBetaFunction(a, b)); }

double logBetaFunction(double a, double b) { return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b); }
