#include "core/distributions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/random_generators.h"

namespace {

TEST(Distributions, NormalCdfAgainstReference) {
  // Reference values: mpmath.ncdf at 40 digits. The approximation has a relative error of
  // about 1e-15 (1e-11 just above |x| = 4).
  struct Case {
    double x, expected;
  } cases[] = {
      {-38, 2.88542835e-316},
      {-8, 6.220960574271784e-16},
      {-5, 2.866515718791939e-07},
      {-4.5, 3.3976731247300603e-06},
      {-3, 0.0013498980316300946},
      {-1.5, 0.06680720126885807},
      {-0.5, 0.3085375387259869},
      {0.3, 0.6179114221889527},
      {0.6629, 0.7463026991317632},
      {1, 0.8413447460685429},
      {1.959963984540054, 0.975},
      {2.5, 0.9937903346742238},
      {4.2, 0.9999866542509841},
      {6, 0.9999999990134123},
  };
  for (const Case &c : cases) {
    double tolerance = std::fabs(c.x) > 4 ? 1e-11 * c.expected : 2e-15 * c.expected;
    if (c.x < -30) tolerance = 1e-320;
    EXPECT_NEAR(normalCdf(c.x), c.expected, tolerance) << "x = " << c.x;
  }
  EXPECT_EQ(normalCdf(0), 0.5);
  EXPECT_EQ(normalCdf(-1e37), 0.0);
  EXPECT_EQ(normalCdf(2e37), 1.0);
  EXPECT_NEAR(normalTail(0, 1.96), 0.04999579029644087, 1e-15);  // 2 (1 - ncdf(1.96))
  EXPECT_EQ(normalTail(-1, 0.3), normalCdf(0.3));
  EXPECT_EQ(normalTail(1, 0.3), normalCdf(-0.3));
  EXPECT_NEAR(normalDensity(0), 0.3989422804014327, 1e-16);
}

TEST(Distributions, NormalQuantileAgainstReference) {
  // Reference values: mpmath.findroot on mpmath.ncdf at 40 digits.
  struct Case {
    double p, expected;
  } cases[] = {
      {1e-10, -6.361340902404057}, {0.001, -3.0902323061678136}, {0.02, -2.053748910631823},
      {0.025, -1.9599639845400543}, {0.3, -0.5244005127080408}, {0.5, 0.0},
      {0.8, 0.8416212335729142},   {0.975, 1.959963984540054},  {0.999, 3.0902323061678136},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(normalQuantile(c.p), c.expected, 2e-15 * std::fmax(1.0, std::fabs(c.expected)))
        << "p = " << c.p;
  EXPECT_EQ(normalQuantile(0), -1e37);
  EXPECT_EQ(normalQuantile(-0.5), -1e37);
  EXPECT_EQ(normalQuantile(1), 1e37);
}

TEST(Distributions, ChiSquare) {
  // Upper tails from mpmath (1 - regularised gammainc) at 40 digits.
  EXPECT_NEAR(chiSquarePValue(1, 3.841458820694124), 0.05, 1e-10);
  EXPECT_NEAR(chiSquarePValue(2, 1.0), 0.6065306597126334, 1e-13);
  EXPECT_NEAR(chiSquarePValue(5, 11.0705), 0.049999955428043634, 1e-13);
  EXPECT_NEAR(chiSquarePValue(10, 2.5), 0.9908757207816047, 1e-13);
  EXPECT_NEAR(chiSquarePValue(30, 40.0), 0.10486428110798467, 1e-13);
  EXPECT_EQ(chiSquarePValue(3, 0.0), 1.0);
  EXPECT_EQ(chiSquarePValue(3, -2.0), 1.0);
  EXPECT_TRUE(std::isnan(chiSquarePValue(3, NAN)));
}

TEST(Distributions, ChiSquarePercentagePoints) {
  // Quantiles: bisection on mpmath's regularised gammainc at 40 digits. The 95% point
  // with 1 df is 1.959963984540054^2 = 3.8414588206941260; AS 91 converges to 5e-7.
  struct Case {
    double p, v, expected;
  } cases[] = {
      {0.95, 1, 3.841458820694126},   {0.95, 2, 5.991464547107982},
      {0.05, 1, 0.003932140000019522}, {0.5, 5, 4.351460191095527},
      {0.99, 10, 23.20925115895436},   {0.01, 0.5, 1.3499395859116935e-08},
      {0.9, 100, 118.4980038110621},   {1e-10, 3, 5.20939762143448e-07},
  };
  for (const Case &c : cases) {
    int error = -1;
    double q = ppChi2(&error, c.p, c.v, std::lgamma(c.v / 2));
    EXPECT_EQ(error, 0) << c.p << " " << c.v;
    EXPECT_NEAR(q, c.expected, 1e-6 * c.expected) << c.p << " " << c.v;
  }
  // Far in the lower tail with many degrees of freedom the series step overflows or jumps
  // below zero (the quantile came out -1 with code 3, or NaN), and below 1e-30 it failed to
  // converge (code 4) or settled on a wrong point (1e-300 with 400 df gave 8.43 with code 0);
  // R 4.2.2 qchisq gives these.
  const Case lowerTail[] = {
      {1e-20, 50, 3.446715461276234},
      {1e-12, 50, 7.831891714119779},
      {1e-20, 100, 18.611349164449138},
      {1e-30, 100, 10.889437699733421},
      {1e-50, 150, 13.540077389591408},
      {1e-150, 50, 2.0354291637012356e-05},
      {1e-300, 400, 4.7939483734659074},
      {1e-300, 1000, 103.26569817584321},
      {1e-200, 5000, 2554.0891621173942},
      // Beyond two million degrees of freedom through the normal approximation.
      {1e-300, 1e9, 998344117.68529582},
      {1e-300, 1e20, 9.9999999476074938e+19},
  };
  for (const Case &c : lowerTail) {
    int error = -1;
    double q = ppChi2(&error, c.p, c.v, std::lgamma(c.v / 2));
    EXPECT_EQ(error, 0) << c.p << " " << c.v;
    EXPECT_NEAR(q, c.expected, 1e-9 * c.expected) << c.p << " " << c.v;
  }
  int error = -1;
  // Below 5e-7 the starting value is returned at once.
  EXPECT_NEAR(ppChi2(&error, 0.001, 0.2, std::lgamma(0.1)), 1.2146096724815766e-30, 1e-36);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ppChi2(&error, 0.0, 1, std::lgamma(0.5)), -1.0);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(ppChi2(&error, 1.0, 1, std::lgamma(0.5)), -1.0);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(ppChi2(&error, 0.5, 0, 0), -1.0);
  EXPECT_EQ(error, 2);
}

TEST(Distributions, StudentTAndSignTest) {
  // Two-tailed t from mpmath's regularised betainc; sign tests from exact binomial sums.
  struct Case {
    uint32_t df;
    double t, expected;
  } cases[] = {
      {1, 1.0, 0.5},
      {5, 2.015, 0.10000617232680635},
      {10, 0.5, 0.6278936057429729},
      {30, -2.75, 0.009999894526931183},
      {3, 10.0, 0.0021283990584141503},
  };
  for (const Case &c : cases) EXPECT_NEAR(studentTPValue(c.df, c.t), c.expected, 1e-8 * c.expected);
  EXPECT_EQ(studentTPValue(10, 0), 1.0);
  EXPECT_EQ(signTestPValue(10, 5), 1.0);
  EXPECT_NEAR(signTestPValue(10, 9), 2 * 11.0 / 1024, 1e-12);
  EXPECT_NEAR(signTestPValue(10, 0), 0.001953125, 1e-12);
  EXPECT_NEAR(signTestPValue(20, 14), 0.11531829833984375, 1e-9);
  EXPECT_NEAR(signTestPValue(7, 2), 0.453125, 1e-9);
}

TEST(Distributions, SignTestAgainstBinomTest) {
  // R binom.test(k, n)$p.value. Where the counts differ by one the two tails hold every outcome:
  // P is 1 exactly, never a little above it.
  struct Case {
    uint32_t n, k;
    double expected;
  } cases[] = {
      {1, 0, 1.0},
      {2, 0, 0.5},
      {3, 1, 1.0},
      {3, 3, 0.25000000000000006},
      {5, 1, 0.37499999999999994},
      {5, 3, 1.0},
      {11, 1, 0.011718750000000002},
      {11, 5, 1.0},
      {11, 6, 1.0},
      {25, 12, 1.0},
      {25, 24, 1.5497207641601605e-06},
      {101, 50, 1.0},
      {101, 51, 1.0},
      {101, 100, 8.0463812332542532e-29},
      {1001, 500, 1.0},
      {1001, 501, 1.0},
      {1001, 1000, 9.3513014574031391e-299},
  };
  for (const Case &c : cases) {
    const double p = signTestPValue(c.n, c.k);
    if (c.expected == 1.0)
      EXPECT_EQ(p, 1.0) << c.n << " " << c.k;
    else
      EXPECT_NEAR(p, c.expected, 1e-9 * c.expected) << c.n << " " << c.k;
  }
}

TEST(Distributions, ChiSquareOfManyDegreesOfFreedom) {
  // The homogeneity test of state frequencies has (taxa - 1)(states - 1) degrees of freedom:
  // thousands for a few hundred taxa, and its P is printed to eight decimals. The
  // Wilson-Hilferty approximation was off by up to 5e-6 just above 1000 (half the degrees).
  // R: pchisq(x, df, lower.tail = FALSE); pgamma(x, shape).
  struct Case {
    uint32_t df;
    double x, expected;
  } cases[] = {
      {2002, 2050, 0.22270086811280282},   {2997, 3100.5, 0.091701815136684808},
      {2997, 2800, 0.99525482333540127},   {10000, 10300, 0.017638117447345399},
      {200000, 201000, 0.057103269976028721},
  };
  for (const Case &c : cases) EXPECT_NEAR(chiSquarePValue(c.df, c.x), c.expected, 1e-10) << c.df << " " << c.x;
  EXPECT_NEAR(incompleteGamma(nullptr, 1450, 1500), 0.097316719030094326, 1e-11);
  EXPECT_NEAR(incompleteGamma(nullptr, 1500, 1500), 0.50343356116034865, 1e-11);
}

TEST(Distributions, TAndSignTestsOfLongAlignments) {
  // Many sites: the continued fraction converges slowly there, and a loose stopping rule or a
  // short term limit moved the fourth printed decimal or gave no P at all. R: 2 * pt(-t, df)
  // and binom.test(k, n)$p.value. What remains is the rounding of lgamma of the large counts.
  struct Case {
    uint32_t n;
    double x, expected;
  } tCases[] = {
      {30000, 1.7, 0.089141291279930604},
      {100000, 2.0, 0.045502963457506464},
      {1000000, 1.96, 0.049996067585269796},
      {10000000, 2.5, 0.012419346536578455},
  },
    signCases[] = {
        {80000, 40002, 0.99153732373655801},     {100000, 50002, 0.99243072228044005},
        {100000, 50500, 0.0015823598788515954},  {1000000, 500103, 0.83757213781131523},
        {1000000, 499000, 0.045608299865382104}, {10000000, 5003000, 0.057821285315837564},
    };
  for (const Case &c : tCases) EXPECT_NEAR(studentTPValue(c.n, c.x), c.expected, 1e-7) << c.n << " " << c.x;
  for (const Case &c : signCases) {
    testing::internal::CaptureStdout();
    const double p = signTestPValue(c.n, static_cast<uint32_t>(c.x));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NEAR(p, c.expected, 1e-7) << c.n << " " << c.x;
  }
}

TEST(Distributions, LogDensities) {
  // Values from mpmath at 40 digits.
  EXPECT_NEAR(betaLogDensity(0.3, 2.5, 4.0), 0.7101356818510662, 1e-14);
  EXPECT_NEAR(gammaLogDensity(1.7, 3.0, 2.0), -0.9654953541111114, 1e-14);
  EXPECT_NEAR(inverseGammaLogDensity(3.0, 2.0, 0.8), -0.22113143362327037, 1e-14);
  EXPECT_NEAR(betaDensity(0.3, 2.5, 4.0), std::exp(0.7101356818510662), 1e-13);
  EXPECT_DOUBLE_EQ(betaDensity(0.0, 1.0, 3.0), 3.0);  // (a - 1) log 0 with a = 1 is 0
  EXPECT_NEAR(exponentialLogDensity(2.0, 0.5), std::log(0.5) - 1.0, 1e-15);
  EXPECT_NEAR(exponentialDensity(2.0, 0.5), 0.5 * std::exp(-1.0), 1e-15);
  EXPECT_EQ(exponentialDensity(-1.0, 0.5), 0.0);
  EXPECT_EQ(inverseGammaDensity(3.0, 2.0, 0.0), 0.0);
  EXPECT_NEAR(inverseGammaLogDensityDerivative(3.0, 2.0, 0.8), -4.0 / 0.8 + 2.0 / 0.64, 1e-14);
}

TEST(Distributions, InvalidArgumentsNeverReadAsMostLikely) {
  // Every valid log density below is finite; an invalid one must compare below all of them.
  double valid = betaLogDensity(0.5, 2, 2);
  struct {
    double logDensity, density;
  } invalid[] = {
      {betaLogDensity(1.5, 2, 2), betaDensity(1.5, 2, 2)},
      {betaLogDensity(0.5, -1, 2), betaDensity(0.5, -1, 2)},
      {gammaLogDensity(-1, 2, 1), gammaDensity(-1, 2, 1)},
      {gammaLogDensity(1, 0, 1), gammaDensity(1, 0, 1)},
      {exponentialLogDensity(-1, 2), exponentialDensity(-1, 2)},
  };
  for (const auto &c : invalid) {
    EXPECT_EQ(c.logDensity, kInvalidLogDensity);
    EXPECT_LT(c.logDensity, valid);
    EXPECT_EQ(c.density, 0.0);
  }
}

TEST(Distributions, InverseGammaConversionsRoundTrip) {
  double shape, scale, mean, cv, variance;
  inverseGammaParameters(2.0, 0.5, &shape, &scale);
  EXPECT_DOUBLE_EQ(shape, 6.0);
  EXPECT_DOUBLE_EQ(scale, 10.0);
  inverseGammaMeanCv(shape, scale, &mean, &cv);
  EXPECT_DOUBLE_EQ(mean, 2.0);
  EXPECT_DOUBLE_EQ(cv, 0.5);
  inverseGammaFromMeanVariance(2.0, 1.0, &shape, &scale);
  inverseGammaMeanVariance(shape, scale, &mean, &variance);
  EXPECT_DOUBLE_EQ(mean, 2.0);
  EXPECT_DOUBLE_EQ(variance, 1.0);
}

RandomGenerator seeded(uint32_t seed) {
  RandomGenerator g;
  seedRandomGenerator(&g, seedFromInteger(seed), 0);
  return g;
}

TEST(Distributions, GammaAndBetaDeviatesHaveTheirMoments) {
  RandomGenerator g = seeded(7);
  const int draws = 40000;
  for (double a : {0.05, 0.5, 1.0, 2.5, 10.0, 100.0}) {
    double sum = 0, sumSq = 0;
    for (int i = 0; i < draws; i++) {
      double x = randomGammaUnitScale(&g, a);
      sum += x;
      sumSq += x * x;
    }
    double mean = sum / draws, var = sumSq / draws - mean * mean;
    // Mean a and variance a; 6 standard errors.
    EXPECT_NEAR(mean, a, 6 * std::sqrt(a / draws)) << "shape " << a;
    EXPECT_NEAR(var, a, 6 * std::sqrt((2 * a * a + 6 * a) / draws)) << "shape " << a;
  }
  double sum = 0;
  for (int i = 0; i < draws; i++) sum += randomBeta(&g, 2.0, 6.0);
  EXPECT_NEAR(sum / draws, 0.25, 0.005);
  sum = 0;
  for (int i = 0; i < draws; i++) sum += randomGammaWithMean(&g, 3.0, 2.0);
  EXPECT_NEAR(sum / draws, 3.0, 0.05);
}

TEST(Distributions, PointsInBallStayInsideAndFillIt) {
  RandomGenerator g = seeded(11);
  double v[3];
  int inner = 0;
  for (int i = 0; i < 20000; i++) {
    randomPointInBall(v, 3, &g, 2.0);
    double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    ASSERT_LE(r, 2.0 + 1e-12);
    if (r < 1.0) inner++;
  }
  EXPECT_NEAR(inner / 20000.0, 0.125, 0.01);  // the inner ball holds (1/2)^3 of the volume
  EXPECT_NEAR(randomNormal(&g, 5.0, 0.0), 5.0, 0.0);
}

}  // namespace
