// Probability distributions: the normal distribution, chi-square and its percentage
// points, Student's t and the sign test, the densities of the gamma, beta,
// inverse-gamma and exponential families, and gamma, beta and ball-uniform deviates.
// Bad arguments never stop the program; each function answers with a sentinel.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/special_functions.h"

// What a log density answers outside its domain: far below any real log density, so
// that it can never read as the most likely value. The densities then answer 0.
inline constexpr double kInvalidLogDensity = -DBL_MAX;

// Normal distribution.
double normalCdf(double x);
double normalTail(int kind, double x);  // < 0 lower, > 0 upper, 0 two-tailed
double normalQuantile(double p);        // -1e37 for p <= 0, 1e37 for p >= 1
double normalDensity(double x);

// Chi-square, Student's t and the sign test.
double chiSquarePValue(uint32_t df, double x);
// Chi-square quantile (AS 91) for probability p, v degrees of freedom and
// g = lgamma(v/2). *error: 0 ok, 1 p outside (0, 1), 2 v <= 0, 3 incomplete gamma
// failed, 4 no convergence (the last value is returned); -1 for codes 1 to 3.
double ppChi2(int *error, double p, double v, double g);
// Two-tailed p-values; NaN when the beta integral fails to converge.
double studentTPValue(uint32_t df, double t);
double signTestPValue(uint32_t n, uint32_t k);

// Densities.
double betaLogDensity(double x, double a, double b);
double betaDensity(double x, double a, double b);
double gammaLogDensity(double x, double shape, double mean);
double gammaDensity(double x, double shape, double mean);
double exponentialLogDensity(double x, double rate);
double exponentialDensity(double x, double rate);
double inverseGammaLogDensity(double alpha, double beta, double x);
double inverseGammaDensity(double alpha, double beta, double x);
double inverseGammaLogDensityDerivative(double alpha, double beta, double x);
// Parameter conversions of the inverse-gamma priors.
void inverseGammaParameters(double mean, double cv, double *shape, double *scale);
void inverseGammaFromMeanVariance(double mean, double variance, double *shape, double *scale);
void inverseGammaMeanVariance(double alpha, double beta, double *mean, double *variance);
void inverseGammaMeanCv(double alpha, double beta, double *mean, double *cv);

// Deviates. They take any generator g for which randomUniform(g) gives a uniform
// draw in (0, 1), found by argument-dependent lookup (the program's RandomGenerator).
template <class Generator> double normalDeviate(Generator &&g) {
  return normalQuantile(randomUniform(g));
}

template <class Generator> double randomNormal(Generator &&g, double mean, double sd) {
  return mean + sd * normalDeviate(g);
}

template <class Generator>
void randomPointInBall(double *values, uint32_t n, Generator &&g, double radius) {
  if (n == 0) {
    randomUniform(g);
    return;
  }
  double s = 0.0;
  for (uint32_t i = 0; i < n; i++) {
    values[i] = normalDeviate(g);
    s += values[i] * values[i];
  }
  double r = std::pow(randomUniform(g), 1.0 / n);
  double factor = r * radius / std::sqrt(s);
  for (uint32_t i = 0; i < n; i++) values[i] *= factor;
}

// Gamma deviate of shape a > 0 and scale 1, by a ratio-of-uniforms method on the log scale.
template <class Generator> double randomGammaUnitScale(Generator &&g, double a) {
  double L = std::log(a), s = std::sqrt(a);
  double c;
  if (L < 0.20931492)
    c = (a - L) / 2.0 - 0.30685281944005466;
  else if (L < 0.52122324)
    c = -0.13546023 * L + 0.12789964;
  else if (L < 1.76421669)
    c = -0.08476353 * L + 0.10147534;
  else
    c = -0.048065894062201076;
  double d;
  if (L <= -3.33318991)
    d = 0.306253 * L + 0.27127295;
  else if (L <= 1.44893155)
    d = 0.1246518 * L - 0.33403833;
  else
    d = -0.15342640972002736;
  double E = std::exp(d), F = std::exp(c);
  double u, v, X;
  do {
    u = randomUniform(g);
    v = ((E + F) * randomUniform(g) - F) / u;
    X = std::exp(v / s + L);
  } while (v * s + a - X < 2.0 * std::log(u));
  return X;
}

template <class Generator> double randomGamma(Generator &&g, double shape, double scale) {
  return randomGammaUnitScale(g, shape) * scale;
}

template <class Generator> double randomGammaWithMean(Generator &&g, double mean, double shape) {
  return (mean / shape) * randomGammaUnitScale(g, shape);
}

template <class Generator> double randomBeta(Generator &&g, double a, double b) {
  double x = randomGammaUnitScale(g, a);
  double y = randomGammaUnitScale(g, b);
  return x / (x + y);
}
