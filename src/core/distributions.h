// Probability distributions: the normal distribution, chi-square and its percentage
// points, Student's t and the sign test, the densities of the gamma, beta,
// inverse-gamma and exponential families, and gamma, beta and ball-uniform deviates.
// Bad arguments never stop the program; each function answers with a sentinel.
#pragma once

#include <cfloat>
#include <cstdint>

#include "core/special_functions.h"

struct RandomGenerator;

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
// Probabilities at or below kLowerTailProbability are solved on the log scale.
inline constexpr double kLowerTailProbability = 1e-10;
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

// Deviates, drawn from the caller's generator.
double normalDeviate(RandomGenerator *g);
double randomNormal(RandomGenerator *g, double mean, double sd);
// A point uniformly distributed in the n-dimensional ball of the radius.
void randomPointInBall(double *values, uint32_t n, RandomGenerator *g, double radius);
// Gamma deviate of shape a > 0 and scale 1.
double randomGammaUnitScale(RandomGenerator *g, double a);
double randomGamma(RandomGenerator *g, double shape, double scale);
double randomGammaWithMean(RandomGenerator *g, double mean, double shape);
double randomBeta(RandomGenerator *g, double a, double b);
