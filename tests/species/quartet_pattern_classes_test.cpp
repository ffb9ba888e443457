// Exact Jukes-Cantor class probabilities of a rooted lineage quartet under the coalescent:
// against an independent numerical integration over coalescent gene trees
// (bench/qage/exact_patterns_reference.py), their sums, derivatives and the moment estimator
// that inverts them; pattern classes, categories and the quartet log-likelihood.
#include "species/quartet_pattern_classes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numeric>
#include <string>

namespace {

// The fifteen arrangements of equal states, each with its first pattern (x=0, y=1, z=2, q=3 over
// the positions d, c, a, b).
const char *const kArrangements[15] = {"xxxx", "xxxy", "xxyx", "xyxx", "xyyy", "xxyy", "xyxy", "xyyx",
                                       "xxyz", "xyzz", "xyxz", "xyzx", "xyyz", "xyzy", "xyzq"};
// Reads an arrangement as a base-4 number with the first letter as the highest digit, so "xyxx" is
// 0·64 + 1·16 + 0 + 0 = 16 and "yxyy" is 64 + 4 + 1 = 69. The argument needs four letters out of
// x, y, z and q, because the position in "xyzq" is the digit.
uint32_t patternOf(const char *arrangement) {
  uint32_t p = 0;
  for (int k = 0; k < 4; k++) p = p * 4 + static_cast<uint32_t>(std::string("xyzq").find(arrangement[k]));
  return p;
}

// One set of ages and theta with the expected probability of a single pattern of each arrangement,
// not of the whole class. The order of perPattern has to follow kArrangements, since the test
// pairs the two by index.
struct ReferenceCase {
  bool balanced;
  double x, y, z, theta;
  double perPattern[15];  // by arrangement, from the numerical integration (24-point rules)
};

// The caterpillar cases keep x < y < z. The last balanced case has x > y, which is possible there
// because the two pairs join independently of each other.
const ReferenceCase kReference[] = {
    {false, 0.2, 0.5, 1.1, 0.3,
     {1.032441058358581e-01, 5.146875612759534e-03, 5.146875612759534e-03, 6.982189887635734e-03,
      1.400372388418016e-02, 3.845940407696939e-03, 2.053943342629304e-03, 2.053943342629304e-03,
      5.152828480213227e-04, 1.398664193254585e-03, 4.936242431170424e-04, 4.936242431170424e-04,
      8.822842983011660e-04, 8.822842983011660e-04, 1.768055247660692e-04}},
    {true, 0.2, 0.5, 1.1, 0.3,
     {1.006670889548208e-01, 6.005881239771976e-03, 6.005881239771974e-03, 7.841195514648173e-03,
      7.841195514648172e-03, 9.486349882976586e-03, 1.091751062369552e-03, 1.091751062369552e-03,
      1.165002350331612e-03, 1.659723640380751e-03, 5.452175697406996e-04, 5.452175697406995e-04,
      5.452175697406995e-04, 5.452175697406996e-04, 2.012194795767135e-04}},
    {false, 0.05, 0.3, 2.5, 0.03,
     {2.186026444488322e-01, 8.702967561262072e-04, 8.702967561262072e-04, 1.152301804518209e-03,
      6.102872212963361e-03, 5.893407085700159e-04, 3.077733755151141e-04, 3.077733755151140e-04,
      6.549821472846932e-06, 4.867605417601643e-05, 6.330963804300850e-06, 6.330963804300850e-06,
      3.207625315059144e-05, 3.207625315059143e-05, 5.247876354910406e-07}},
    {true, 0.7, 0.1, 0.9, 0.05,
     {2.133541205882346e-01, 2.844036107958610e-03, 2.844036107958609e-03, 1.746528566813007e-03,
      1.746528566813007e-03, 2.064326753158638e-03, 2.528753871532108e-04, 2.528753871532108e-04,
      8.365918140509854e-05, 4.005266430689584e-05, 2.668435751616080e-05, 2.668435751616081e-05,
      2.668435751616081e-05, 2.668435751616081e-05, 1.593854346791711e-06}},
};

// Spreads each class probability evenly over the patterns of the class, so a class of 24 patterns
// gives each of them 1/24. This makes the two tree shapes comparable pattern by pattern although
// their class tables differ.
std::vector<double> perPatternProbabilities(bool balanced, double x, double y, double z, double theta) {
  double classes[kMaxPatternClasses];
  exactJCClassProbabilities(balanced, x, y, z, theta, classes);
  std::vector<double> p(256);
  for (uint32_t i = 0; i < 256; i++) {
    // The class table and the size table must use the same numbering; otherwise the 256 shares no
    // longer add up to 1.
    uint8_t k = patternClassTable(balanced)[i];
    p[i] = classes[k] / patternClassSizes(balanced)[k];
  }
  return p;
}

TEST(QuartetPatternClasses, TablesPartitionThePatterns) {
  for (bool balanced : {true, false}) {
    const uint32_t n = patternClassCount(balanced);
    std::vector<uint32_t> counted(n, 0);
    for (uint32_t p = 0; p < 256; p++) counted[patternClassTable(balanced)[p]]++;
    // The histogram of the class table has to reproduce the size table, which the per-pattern
    // division relies on.
    for (uint32_t k = 0; k < n; k++) EXPECT_EQ(counted[k], patternClassSizes(balanced)[k]) << k;
    double counts[256], pooled[kMaxPatternClasses];
    // Every pattern gets a different count, so one that is dropped or pooled twice shifts the
    // total, which is 0 + 1 + ... + 255 = 32640. Pattern 0 is the exception, as it adds nothing.
    for (uint32_t p = 0; p < 256; p++) counts[p] = p;
    poolPatternClasses(balanced, counts, pooled);
    EXPECT_DOUBLE_EQ(std::accumulate(pooled, pooled + n, 0.0), 255.0 * 128);
  }
  // Categories: the one-taxon-differs arrangements, the rest only through their sum.
  const uint8_t *category = patternCategoryTable();
  // The first four checks fix the codes where a single taxon differs: b gives 1, c gives 2, a
  // gives 9 and d gives 10.
  EXPECT_EQ(category[patternOf("xxxy")], 1);
  EXPECT_EQ(category[patternOf("xyxx")], 2);
  EXPECT_EQ(category[patternOf("xxyx")], 9);
  EXPECT_EQ(category[patternOf("xyyy")], 10);
  EXPECT_EQ(category[patternOf("xyxz")], 7);
  EXPECT_EQ(category[patternOf("xyzx")], 12);
  EXPECT_EQ(category[patternOf("xyyz")], 13);
  EXPECT_EQ(category[patternOf("xyzy")], 14);
  EXPECT_EQ(category[patternOf("yxyy")], 2);  // 1-0-1-1: the same arrangement as xyxx
}

TEST(QuartetPatternClasses, ExactProbabilitiesMatchNumericalIntegration) {
  for (const ReferenceCase &c : kReference) {
    std::vector<double> p = perPatternProbabilities(c.balanced, c.x, c.y, c.z, c.theta);
    // One pattern stands for each arrangement. The tolerance is relative for large values, about
    // 2e-10 at 0.22, and the absolute 1e-12 takes over for those near 1e-7.
    for (int k = 0; k < 15; k++)
      EXPECT_NEAR(p[patternOf(kArrangements[k])], c.perPattern[k], 1e-12 + 1e-9 * c.perPattern[k])
          << (c.balanced ? "balanced " : "caterpillar ") << kArrangements[k];
    // The sum runs over all 256 patterns and so also covers those that the fifteen representatives
    // leave out.
    EXPECT_NEAR(std::accumulate(p.begin(), p.end(), 0.0), 1.0, 1e-13);
  }
}

TEST(QuartetPatternClasses, SumToOneAndAgreeAtZeroAges) {
  for (double theta : {0.001, 0.0225, 0.4, 3.0})
    for (bool balanced : {true, false}) {
      double classes[kMaxPatternClasses];
      exactJCClassProbabilities(balanced, 0.3, 0.45, 2.0, theta, classes);
      EXPECT_NEAR(std::accumulate(classes, classes + patternClassCount(balanced), 0.0), 1.0, 1e-13);
    }
  // With all ages 0 the four lineages enter the ancestral population together, so the shape of the
  // species tree can no longer matter and both formulas must give the same value for each pattern.
  std::vector<double> b = perPatternProbabilities(true, 0, 0, 0, 0.0225);
  std::vector<double> c = perPatternProbabilities(false, 0, 0, 0, 0.0225);
  for (uint32_t p = 0; p < 256; p++) EXPECT_NEAR(b[p], c[p], 1e-15) << p;
  EXPECT_NEAR(b[0], 0.2400, 5e-5);
}

// Compares each derivative with a central difference. The columns of d follow the argument order
// x, y, z, theta, and the rows are classes.
TEST(QuartetPatternClasses, DerivativesMatchFiniteDifferences) {
  for (bool balanced : {true, false}) {
    double v[4] = {0.25, 0.6, 1.3, 0.05};
    double p[kMaxPatternClasses], d[kMaxPatternClasses][4];
    exactJCClassProbabilitiesWithDerivatives(balanced, v[0], v[1], v[2], v[3], p, d);
    for (int j = 0; j < 4; j++) {
      double up[4] = {v[0], v[1], v[2], v[3]}, down[4] = {v[0], v[1], v[2], v[3]};
      // The step keeps theta positive and the ages in order. Rounding error divided by 2h stays
      // far below the 1e-7 tolerance.
      const double h = 1e-6;
      // Both copies start from v in every round, so only variable j is displaced.
      up[j] += h;
      down[j] -= h;
      double pu[kMaxPatternClasses], pd[kMaxPatternClasses];
      exactJCClassProbabilities(balanced, up[0], up[1], up[2], up[3], pu);
      exactJCClassProbabilities(balanced, down[0], down[1], down[2], down[3], pd);
      for (uint32_t k = 0; k < patternClassCount(balanced); k++)
        EXPECT_NEAR(d[k][j], (pu[k] - pd[k]) / (2 * h), 1e-7) << "class " << k << " variable " << j;
    }
  }
}

TEST(QuartetPatternClasses, MomentsInvertTheExactProbabilities) {
  for (bool balanced : {true, false}) {
    // The ages are the unknowns to recover, while theta is handed to the estimator as known. The
    // counts are left unrounded, which is why agreement to 1e-9 can be asked for.
    const double x = 0.2, y = balanced ? 0.35 : 0.5, z = 0.9, theta = 0.04;
    double classes[kMaxPatternClasses], t[3];
    exactJCClassProbabilities(balanced, x, y, z, theta, classes);
    // Counts proportional to the probabilities.
    for (double &c : classes) c *= 1e6;
    ASSERT_TRUE(quartetMomentEstimates(balanced, classes, theta, t));
    EXPECT_NEAR(t[0], x, 1e-9);
    EXPECT_NEAR(t[1], y, 1e-9);
    EXPECT_NEAR(t[2], z, 1e-9);
  }
}

TEST(QuartetPatternClasses, MomentsOfUniformFrequenciesAreFloored) {
  for (bool balanced : {true, false}) {
    double counts[kMaxPatternClasses], t[3];
    // A count equal to the class size puts one count on each of the 256 patterns, the frequencies
    // that infinitely old splits would give.
    for (uint32_t k = 0; k < patternClassCount(balanced); k++) counts[k] = patternClassSizes(balanced)[k];
    // The logarithm of the floor is -280 and L is 0.01333, so each of the three estimates must
    // come out at 280 / 0.01333 = 21000 instead of infinity.
    const double theta = 0.01, L = 4 * theta / 3;
    EXPECT_TRUE(quartetMomentEstimates(balanced, counts, theta, t));
    for (double e : t) EXPECT_NEAR(e, -std::log(2.4977275669e-122) / L, 1e-6);
  }
  // Only constant sites: identical sequences sit closer than age 0, so the quartet is infeasible.
  double counts[kCaterpillarClasses] = {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  double t[3];
  EXPECT_FALSE(quartetMomentEstimates(false, counts, 0.01, t));
}

TEST(QuartetPatternClasses, LogLikelihoodRefusesNonPositiveProbabilities) {
  const double p[3] = {0.5, 0.5, 0.0}, zeroCount[3] = {3, 1, 0};
  // The class of probability 0 has no observations, yet it still makes the whole result -DBL_MAX.
  // The next call passes only two classes and gets (3 + 1) ln 0.5.
  EXPECT_EQ(quartetLogLikelihood(p, zeroCount, 3), -DBL_MAX);
  EXPECT_DOUBLE_EQ(quartetLogLikelihood(p, zeroCount, 2), 4 * std::log(0.5));
}

} // namespace
