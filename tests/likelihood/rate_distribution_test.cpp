// Among-site rate variation: discrete gamma rates (means against phangorn, medians against R's
// qgamma), invariable sites folded in or kept apart, the cut-point table, the distribution
// record and its accessors, site-rate normalisation and the Gauss-Laguerre rates.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "core/memory.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/rate_distribution.h"
#include "support/print_capture.h"

namespace {

// An analysis without models in effect, under the settings the options hold now.
LikelihoodContext analysisUnderOptions() {
  // The options are copied at the moment of the call, so a test must set them first and call this
  // again after each change.
  LikelihoodContext context{};
  context.settings = likelihoodSettingsFromOptions();
  return context;
}

// The sum is not divided by the total of the probabilities. When invariable sites are folded in,
// the probabilities add up to less than 1, and the missing share counts as sites of rate 0.
double weightedMean(const std::vector<double> &rates, const std::vector<double> &probs) {
  double s = 0;
  for (size_t i = 0; i < rates.size(); i++) s += rates[i] * probs[i];
  return s;
}

// phangorn: discrete.gamma(alpha, k)
TEST(DiscreteGamma, MeanRatesMatchPhangorn) {
  struct Case {
    double shape;
    std::vector<double> rates;
  };
  // The number of categories is the length of each list: four, ten for shape 0.05 and eight for
  // shape 0.3. Small shapes spread the rates over many orders of magnitude, large ones draw them
  // towards 1.
  const Case cases[] = {
      {0.5, {0.033387753383599554, 0.251915917593438066, 0.820268481973650543, 2.894427847049311886}},
      {1.0, {0.13695378264465730, 0.47675185623545213, 1.00000000000000022, 2.38629436111989035}},
      {0.2, {0.00053119888500457665, 0.03377548156198435791, 0.38365799988721893676, 3.58203531966579191703}},
      {2.5, {0.34645662854649317, 0.69945466290331049, 1.07862768153811128, 1.87546102701208506}},
      {200.0, {0.91160438698985236, 0.97563604494638445, 1.02150704846257101, 1.09125251960119218}},
      {0.05, {5.5663162450348272e-21, 1.1673405679590934e-14, 5.8213960551992884e-11, 2.4422692183955006e-08,
              2.6297462237991943e-06, 1.1945505043233450e-04, 2.9876411837187690e-03, 4.8400132208779076e-02,
              5.7996090113038390e-01, 9.3685292161995442e+00}},
      {0.3, {0.00052394564073417703, 0.01006666717045703874, 0.05131835076354001463, 0.15767186640533809028,
             0.37968622133207863278, 0.81191945389109798636, 1.70252275236012695636, 4.88629074243662664401}},
  };
  for (const Case &c : cases) {
    uint32_t k = uint32_t(c.rates.size());
    std::vector<double> rates(k), probs(k);
    // The false asks for means rather than medians, and the null pointer says that no cut points
    // are wanted. Note the nonzero result here, where computeCategoryRates returns 0.
    EXPECT_NE(computeDiscreteGammaRates(k, false, rates.data(), probs.data(), nullptr, c.shape, 0.0), 0);
    for (uint32_t i = 0; i < k; i++) {
      // Relative, because the smallest rate is about 5.6e-21 and an absolute tolerance would
      // accept a plain 0 for it.
      EXPECT_NEAR(rates[i], c.rates[i], 1e-8 * c.rates[i]) << c.shape << " " << i;
      EXPECT_DOUBLE_EQ(probs[i], 1.0 / k);
    }
    // Equal probabilities of 1 / k and a mean of 1 mean that the rates add up to k.
    EXPECT_NEAR(weightedMean(rates, probs), 1.0, 1e-12);
  }
}

// R: r <- qgamma((2 * (0:3) + 1) / 8, a, a); r * 4 / sum(r)
TEST(DiscreteGamma, MedianRatesMatchQgamma) {
  struct Case {
    double shape;
    double rates[4];
  };
  const Case cases[] = {
      {0.5, {0.029077754761925846, 0.280714537139975351, 0.924773065114209869, 2.765434642983888747}},
      {2.5, {0.37534544678242049, 0.72432885659447588, 1.10997226708018326, 1.79035342954292021}}};
  for (const Case &c : cases) {
    std::vector<double> rates(4), probs(4);
    // The quantiles at 1/8, 3/8, 5/8 and 7/8 do not average to 1 by themselves, so they are scaled
    // to add up to 4, as the R line above does.
    computeDiscreteGammaRates(4, true, rates.data(), probs.data(), nullptr, c.shape, 0.0);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(rates[i], c.rates[i], 1e-9) << c.shape << " " << i;
  }
  // At the smallest shape every median underflows (qgamma(7/8, 1e-4, 1e-4) is about
  // exp(-1335) / 1e-4): each is vanishingly small beside the next, so the normalised rates are
  // the mean rates' limit, 0 0 0 k (over the variable share, with invariable sites).
  const struct {
    double pinvar, top;
  } tiny[] = {{0.0, 4.0}, {0.2, 5.0}};
  // With a single nonzero rate the mean of 1 fixes its value: the top category has probability (1
  // - pinvar) / 4, so the rate is 1 / 0.25 = 4 without invariable sites and 1 / 0.2 = 5 with a
  // fifth of them.
  for (const auto &t : tiny) {
    std::vector<double> rates(4), probs(4), mean(4), meanProbs(4);
    computeDiscreteGammaRates(4, true, rates.data(), probs.data(), nullptr, 1e-4, t.pinvar);
    computeDiscreteGammaRates(4, false, mean.data(), meanProbs.data(), nullptr, 1e-4, t.pinvar);
    // Compared exactly: the medians must give true zeros and no NaN from dividing one underflowed
    // value by another. The means are held to the same limit within 1e-12.
    EXPECT_EQ(rates, (std::vector<double>{0.0, 0.0, 0.0, t.top})) << t.pinvar;
    for (int i = 0; i < 4; i++) EXPECT_NEAR(mean[i], rates[i], 1e-12) << t.pinvar << " " << i;
  }
}

TEST(DiscreteGamma, InvariableSitesFoldIntoTheCategories) {
  std::vector<double> rates(4), probs(4), plain(4), plainProbs(4);
  computeDiscreteGammaRates(4, false, plain.data(), plainProbs.data(), nullptr, 0.5, 0.0);
  computeDiscreteGammaRates(4, false, rates.data(), probs.data(), nullptr, 0.5, 0.2);
  for (int i = 0; i < 4; i++) {
    // The four categories share the variable 0.8, and dividing the rates by 0.8 makes up for the
    // lost probability, so the mean over all sites stays 1. The first rate goes from 0.03339 to
    // 0.04173.
    EXPECT_DOUBLE_EQ(probs[i], 0.8 / 4);
    EXPECT_NEAR(rates[i], plain[i] / 0.8, 1e-12);
  }
  EXPECT_NEAR(weightedMean(rates, probs), 1.0, 1e-12);
}

TEST(DiscreteGamma, LargeShapesGiveEqualRatesAndCutPointsComeOut) {
  std::vector<double> rates(4), probs(4), cuts(4);
  // At shape 200 the rates above still run from 0.91 to 1.09; at 500 they are expected to be
  // equal, so the gamma is treated as having no spread. What remains is the factor 1 / 0.75 for
  // the invariable quarter.
  computeDiscreteGammaRates(4, false, rates.data(), probs.data(), nullptr, 500.0, 0.25);
  for (int i = 0; i < 4; i++) {
    EXPECT_DOUBLE_EQ(rates[i], 1.0 / 0.75);
    EXPECT_DOUBLE_EQ(probs[i], 0.75 / 4);
  }
  // R: qgamma((1:3) / 4, 0.5, 0.5)
  computeDiscreteGammaRates(4, true, rates.data(), probs.data(), cuts.data(), 0.5, 0.0);
  // Place i holds the lower bound of category i, so k categories need k values: the first is 0,
  // and the upper bound of the last, infinity, has no place.
  EXPECT_EQ(cuts[0], 0.0);
  EXPECT_NEAR(cuts[1], 0.10153104426762159, 1e-9);
  EXPECT_NEAR(cuts[2], 0.45493642311957283, 1e-9);
  EXPECT_NEAR(cuts[3], 1.32330369693146688, 1e-9);
  EXPECT_NEAR(rates[0], 0.029077754761925846, 1e-9);  // the medians stay the rates
}

// Owns one record and frees it at the end of the scope, also when a failed ASSERT leaves the test
// early. Keep one such object for each record.
struct Distribution {
  RateDistribution *d;
  explicit Distribution(RateDistribution *dist) : d(dist) {}
  ~Distribution() { freeRateDistribution(d); }
  // Two pointers in braces select the vector's range constructor, as pointers cannot form a list
  // of doubles. The result is a copy, so it keeps its values if the record is recomputed.
  std::vector<double> rates() const { return {d->rates, d->rates + d->categoryCount}; }
  std::vector<double> probs() const { return {d->probs, d->probs + d->categoryCount}; }
};

TEST(CategoryRates, InvariableSitesWithAndWithoutACategoryOfTheirOwn) {
  {
    // Invariable sites alone, compact: one category.
    Distribution x(createRateDistribution(1, 1, kRateInvariable));
    // The last two arguments are the proportion of invariable sites and the gamma shape; the shape
    // has no use without the gamma flag.
    ASSERT_EQ(computeCategoryRates(false, x.d, 0.3, 0.0), 0);
    EXPECT_EQ(x.d->categoryCount, 1u);
    EXPECT_DOUBLE_EQ(x.d->rates[0], 1.0 / 0.7);
    // In the compact form the probabilities add up to 0.7, not 1: the invariable 0.3 is kept just
    // in pInvar, and 0.7 * (1 / 0.7) still gives a mean of 1.
    EXPECT_DOUBLE_EQ(x.d->probs[0], 0.7);
    EXPECT_DOUBLE_EQ(x.d->pInvar, 0.3);
  }
  {
    // fullStore: {rate 0, probability p} and {1 / (1 - p), 1 - p}.
    Distribution x(createRateDistribution(1, 1, kRateInvariable | kRateInvariableCategory));
    // Created with a count of 1, but the flag for a category of its own adds a place in front, for
    // values as well as categories.
    EXPECT_EQ(x.d->categoryCount, 2u);
    EXPECT_EQ(x.d->valueCount, 2u);
    computeCategoryRates(false, x.d, 0.3, 0.0);
    EXPECT_EQ(x.rates(), (std::vector<double>{0.0, 1.0 / 0.7}));
    EXPECT_EQ(x.probs(), (std::vector<double>{0.3, 0.7}));
  }
  {
    // Gamma with its own invariable category: place 0 then the 4 gamma categories.
    Distribution x(createRateDistribution(4, 4, kRateGamma | kRateInvariable | kRateInvariableCategory));
    EXPECT_EQ(x.d->categoryCount, 5u);
    computeCategoryRates(false, x.d, 0.2, 0.5);
    EXPECT_EQ(x.d->rates[0], 0.0);
    EXPECT_EQ(x.d->probs[0], 0.2);
    EXPECT_NEAR(x.d->rates[1], 0.033387753383599554 / 0.8, 1e-9);
    // The four gamma categories share 0.8, so each gets 0.2, which happens to equal the invariable
    // category's probability at place 0.
    EXPECT_DOUBLE_EQ(x.d->probs[4], 0.2);
    EXPECT_NEAR(weightedMean(x.rates(), x.probs()), 1.0, 1e-12);
    double total = std::accumulate(x.d->probs, x.d->probs + 5, 0.0);
    // With the invariable category among them the probabilities do add up to 1, unlike the compact
    // form.
    EXPECT_NEAR(total, 1.0, 1e-15);
  }
  {
    // Neither: one category of rate 1.
    Distribution x(createRateDistribution(1, 1, 0));
    computeCategoryRates(false, x.d, 0.0, 0.0);
    EXPECT_EQ(x.d->rates[0], 1.0);
    EXPECT_EQ(x.d->probs[0], 1.0);
  }
}

TEST(CategoryRates, GammaNeedsTwoCategoriesUnlessContinuous) {
  Distribution one(createRateDistribution(1, 1, kRateGamma));
  // A single category cannot describe a discrete gamma, so creation drops the flag instead of
  // failing; callers must look at the flags of the record, not at those they passed.
  EXPECT_EQ(one.d->flags & kRateGamma, 0u);
  Distribution continuous(createRateDistribution(1, 1, kRateGamma | kRateContinuousGamma));
  EXPECT_NE(continuous.d->flags & kRateGamma, 0u);
  Distribution site(createRateDistribution(3, 3, kRateSiteSpecific));
  // Site-specific rates need a weight for each value and a subset index, and creation sets up both
  // arrays.
  EXPECT_NE(site.d->valueWeights, nullptr);
  EXPECT_NE(site.d->valueSubset, nullptr);
  // Null is accepted, and the result is null, so a pointer can be freed and cleared in one
  // assignment, as the tests below do.
  EXPECT_EQ(freeRateDistribution(nullptr), nullptr);
}

TEST(CategoryRates, CutPointTableIsPrinted) {
  // Has to exist before the first call that prints, since the text is read from what it collects.
  testing_support::PrintCapture capture;
  Distribution x(createRateDistribution(4, 4, kRateGamma));
  // The first argument asks for the table. Each upper bound repeats as the next lower bound, and
  // the last one is printed as the word infinity.
  computeCategoryRates(true, x.d, 0.0, 0.5);
  const std::string expected =
      "\nCut-points and category rates for discrete gamma approximation\n\n"
      "          ------ cut-points ------\n"
      "category      lower        upper      rate (mean)\n"
      "-------------------------------------------------\n"
      "    1      0.00000000   0.10153104     0.03338775\n"
      "    2      0.10153104   0.45493642     0.25191592\n"
      "    3      0.45493642   1.32330370     0.82026848\n"
      "    4      1.32330370     infinity     2.89442785\n";
  EXPECT_EQ(testing_support::printed, expected);
  // Emptied so that the next check sees just the output of the second call, which must print
  // nothing.
  testing_support::printed.clear();
  computeCategoryRates(false, x.d, 0.0, 0.5);
  EXPECT_EQ(testing_support::printed, "");
}

TEST(ModelRateDistribution, FlagsFollowTheSettings) {
  // These two options choose the median flag and the separate invariable category. The settings
  // are read afresh for each record below, so the later change to 0 affects b and c but not a.
  likelihoodOptions.repRate = 1;
  likelihoodOptions.invarSiteMem = 1;
  Distribution a(createModelRateDistribution(likelihoodSettingsFromOptions(), true, 4, true, false, true, 0.5, 0.1));
  ASSERT_NE(a.d, nullptr);
  EXPECT_EQ(a.d->flags, uint32_t(kRateGamma | kRateMedian | kRateInvariable | kRateInvariableCategory));
  // Four gamma categories and the invariable one in front of them, which is why place 0 has rate
  // 0.
  EXPECT_EQ(a.d->categoryCount, 5u);
  EXPECT_EQ(a.d->rates[0], 0.0);
  EXPECT_NEAR(weightedMean(a.rates(), a.probs()), 1.0, 1e-12);
  likelihoodOptions.repRate = 0;
  likelihoodOptions.invarSiteMem = 0;
  Distribution b(createModelRateDistribution(likelihoodSettingsFromOptions(), true, 4, false, true, false, 0.5, 0.0));
  EXPECT_EQ(b.d->flags, uint32_t(kRateGamma | kRateContinuousGamma));
  // A continuous gamma keeps one category although four were asked for.
  EXPECT_EQ(b.d->categoryCount, 1u);
  Distribution c(createModelRateDistribution(likelihoodSettingsFromOptions(), false, 4, true, false, true, 0.0, 0.25));
  EXPECT_EQ(c.d->flags, uint32_t(kRateInvariable));
  // Without gamma the requested four categories are ignored, and the invariable sites alone leave
  // one category with rate 1 / 0.75.
  EXPECT_EQ(c.d->categoryCount, 1u);
  EXPECT_DOUBLE_EQ(c.d->rates[0], 1.0 / 0.75);
  EXPECT_DOUBLE_EQ(c.d->gammaShape, 0.0);
}

TEST(ModelRateDistribution, AccessorsWithoutADistribution) {
  // Value-initialised, so rateDist is null. The counts then fall back to 1 and the category rates
  // to a null pointer, which a caller must expect for a model with equal rates.
  Model model{};
  EXPECT_EQ(getRateCategoryCount(&model), 1u);
  EXPECT_EQ(getRateValueCount(&model), 1u);
  EXPECT_EQ(getSiteRateCategories(&model), nullptr);
  model.rateDist = createModelRateDistribution(likelihoodSettingsFromOptions(), true, 6, false, false, true, 1.0, 0.0);
  EXPECT_EQ(getRateCategoryCount(&model), 6u);
  // The optimiser's hook recomputes the categories from the stored shape.
  model.rateDist->gammaShape = 0.5;
  LikelihoodContext context{};
  // The shape was changed by hand from 1.0 to 0.5 without touching the rates, so they are out of
  // date until the hook runs. A result of 0 means success.
  EXPECT_EQ(updateSiteRateCategoriesHook(context, &model, 0), 0);
  std::vector<double> rates(6), probs(6);
  computeDiscreteGammaRates(6, false, rates.data(), probs.data(), nullptr, 0.5, 0.0);
  EXPECT_DOUBLE_EQ(model.rateDist->rates[0], rates[0]);
  model.rateDist = freeRateDistribution(model.rateDist);
}

TEST(SiteRates, NormalisedToAWeightedMeanOfOne) {
  Model model{};
  model.rateDist = createRateDistribution(2, 2, kRateSiteSpecific);
  model.rateDist->rates[0] = 2.0;
  model.rateDist->rates[1] = 0.5;
  model.rateDist->valueWeights[0] = 10;
  model.rateDist->valueWeights[1] = 10;
  // With equal weights of 10 the mean is (10 * 2.0 + 10 * 0.5) / 20 = 1.25, and dividing by it
  // gives rates of 1.6 and 0.4. The ratio between the rates stays 4.
  normalizeSiteRates(&model);
  EXPECT_DOUBLE_EQ(model.rateDist->rates[0], 2.0 / 1.25);
  EXPECT_DOUBLE_EQ(model.rateDist->rates[1], 0.5 / 1.25);
  double mean = (10 * model.rateDist->rates[0] + 10 * model.rateDist->rates[1]) / 20;
  EXPECT_DOUBLE_EQ(mean, 1.0);
  model.rateDist = freeRateDistribution(model.rateDist);
}

TEST(Laguerre, PolynomialsAndQuadrature) {
  // The arguments are degree, parameter a and point x. The recurrence starts from L_0 = 1 and L_1
  // = 1 + a - x, so these two values are checked first.
  EXPECT_EQ(laguerrePolynomial(0, 0.3, 2.0), 1.0);
  EXPECT_DOUBLE_EQ(laguerrePolynomial(1, 0.3, 2.0), 1.3 - 2.0);
  // L_2^(a)(x) = x^2/2 - (a + 2) x + (a + 2)(a + 1)/2
  double a = 0.3, x = 2.0;
  EXPECT_NEAR(laguerrePolynomial(2, a, x), x * x / 2 - (a + 2) * x + (a + 2) * (a + 1) / 2, 1e-14);
  for (double shape : {0.5, 1.0, 2.7}) {
    for (uint32_t n : {1u, 4u, 8u}) {
      std::vector<double> rates(n), weights(n);
      ASSERT_EQ(computeLaguerreRates(n, rates.data(), weights.data(), shape), 0);
      // The weights' total and the first two moments of the rates show whether the quadrature
      // stands for a gamma distribution with mean 1.
      double w = 0, mean = 0, second = 0;
      for (uint32_t k = 0; k < n; k++) {
        w += weights[k];
        mean += weights[k] * rates[k];
        second += weights[k] * rates[k] * rates[k];
        // The rates must come out in strictly ascending order, which also shows that no root was
        // found twice. The first has nothing before it to compare with.
        if (k) {
          EXPECT_LT(rates[k - 1], rates[k]);
        }
      }
      EXPECT_NEAR(w, 1.0, 1e-7) << shape << " " << n;
      EXPECT_NEAR(mean, 1.0, 1e-7) << shape << " " << n;
      // The variance of a mean-1 gamma is 1 / shape; exact from two points on.
      if (n >= 2) {
        // The second moment is the variance plus the squared mean, 1 / shape + 1. An n-point Gauss
        // rule is exact up to degree 2n - 1, so a single point gets the mean right but not this
        // moment.
        EXPECT_NEAR(second, 1.0 + 1.0 / shape, 1e-6) << shape << " " << n;
      }
    }
  }
  // The smallest and largest rates and their weights to full double precision, from mpmath 1.3.0
  // (gauss_quadrature(n, "glaguerre", alpha = shape - 1) at 60 digits, the nodes divided by the
  // shape and the weights by gamma(shape)). A small shape puts the first root close to 0, where
  // an absolute tolerance on the root leaves its weight off in the sixth digit.
  struct Case {
    double shape;
    uint32_t n;
    double firstRate, lastRate, firstWeight, lastWeight;
  };
  const Case cases[] = {
      {0.05, 2, 0.50609846808080323, 41.493901531919197, 0.98795003647426659, 0.01204996352573341},
      {0.05, 5, 0.20394148456695082, 220.80424006244359, 0.95761375566155154, 5.7956774183290914e-7},
      {0.05, 16, 0.063949976091248462, 998.7930002387734, 0.90987356563722338, 2.993836935776645e-24},
      {0.3, 2, 0.5327485830028734, 8.1339180836637933, 0.93852900965351461, 0.061470990346485393},
      {0.3, 5, 0.22211747694485897, 38.228090872959119, 0.78841157870743328, 4.4199176597925197e-6},
      {0.3, 16, 0.070812418492709046, 168.01896864055063, 0.58493132253623184, 3.2393300147935777e-23},
      {1, 2, 0.58578643762690495, 3.414213562373095, 0.85355339059327376, 0.14644660940672624},
      {1, 5, 0.26356031971814091, 12.640800844275783, 0.52175561058280865, 2.3369972385776228e-5},
      {1, 16, 0.08764941047892784, 51.701160339543318, 0.20615171495780099, 4.1614623703728552e-22},
      {2.7, 2, 0.65794873845661686, 2.0827920022841239, 0.75993762245501817, 0.24006237754498183},
      {2.7, 5, 0.33391733886732578, 5.6898476633689734, 0.28169614713808933, 0.00011120207399438661},
      {2.7, 16, 0.12074722561442912, 20.294075691120598, 0.031798894339913578, 1.1267818249245324e-20},
      {20, 2, 0.820871215252208, 1.279128784747792, 0.60910894511799619, 0.39089105488200381},
      {20, 5, 0.57412707689867061, 1.965712105687471, 0.05971855730146062, 0.0015765786450763065},
      {20, 16, 0.29731179190833507, 4.1770097430095124, 2.7405821859813374e-5, 1.9979957324296018e-16},
  };
  for (const Case &c : cases) {
    std::vector<double> rates(c.n), weights(c.n);
    ASSERT_EQ(computeLaguerreRates(c.n, rates.data(), weights.data(), c.shape), 0);
    const double expected[] = {c.firstRate, c.lastRate, c.firstWeight, c.lastWeight};
    const double found[] = {rates.front(), rates.back(), weights.front(), weights.back()};
    // Checked as ratios, because the last weights go down to about 1e-24, where a difference would
    // pass for nearly any wrong value.
    for (int k = 0; k < 4; k++)
      EXPECT_NEAR(found[k] / expected[k], 1.0, 1e-12) << "shape " << c.shape << " n " << c.n << " value " << k;
  }
  std::vector<double> r(2), w(2);
  // No categories, or a shape that is not positive such as 0, is refused with the result 1.
  EXPECT_EQ(computeLaguerreRates(0, r.data(), w.data(), 1.0), 1);
  EXPECT_EQ(computeLaguerreRates(2, r.data(), w.data(), 0.0), 1);
}

}  // namespace

namespace {

// The options are global, so a test that changes them saves a copy first. The destructor puts them
// back on each way out of the test, an ASSERT included; declare the guard before the first change.
struct SettingsGuard {
  LikelihoodOptions saved = likelihoodOptions;
  ~SettingsGuard() { likelihoodOptions = saved; }
};

TEST(SiteRateSettings, EqualAndGammaCopyTheSettings) {
  SettingsGuard guard;
  Model model{};
  model.rateScaler = 1.0;
  // In these tests rates is 0 for equal rates, 1 for gamma and 2 for site-specific rates.
  likelihoodOptions.rates = 1;
  likelihoodOptions.estGammaShape = 0;
  likelihoodOptions.userGammaShape = 0.7;
  likelihoodOptions.ncat = 6;
  likelihoodOptions.estPInvar = 1;
  // The set-up has two steps: this one turns the settings into the model's parameters, and
  // setupModelSiteRates builds the distribution from them. After changed options both have to run
  // again, in this order.
  EXPECT_EQ(setupSiteRateOptions(&model, likelihoodSettingsFromOptions(), nullptr), 0);
  EXPECT_EQ(model.params.gammaShape, 0.7);
  EXPECT_EQ(model.params.gammaCategories, 6u);
  // An estimated proportion is stored as a marker, not as a number, so code that reads pInvar must
  // test for it before calculating with it.
  EXPECT_EQ(model.params.pInvar, kEstimateParameter);
  // The proportion is estimated: the categories wait for the optimiser.
  EXPECT_EQ(setupModelSiteRates(analysisUnderOptions(), &model, false), 0);
  ASSERT_NE(model.rateDist, nullptr);
  EXPECT_EQ(getRateCategoryCount(&model), 6u);
  EXPECT_EQ(model.rateScaler, 1.0);

  likelihoodOptions.rates = 0;
  likelihoodOptions.estPInvar = 0;
  likelihoodOptions.userPInvar = 0.0;
  EXPECT_EQ(setupSiteRateOptions(&model, likelihoodSettingsFromOptions(), nullptr), 0);
  // With equal rates the shape of 0.7 from the first set-up must not linger, so it is reset to 0.
  EXPECT_EQ(model.params.gammaShape, 0.0);
  EXPECT_EQ(setupModelSiteRates(analysisUnderOptions(), &model, false), 0);
  // The distribution of the earlier gamma set-up is gone from the model, and the count falls back
  // to 1 through the accessor.
  EXPECT_EQ(model.rateDist, nullptr);
  EXPECT_EQ(getRateCategoryCount(&model), 1u);

  likelihoodOptions.rates = 1;
  likelihoodOptions.estGammaShape = 0;
  likelihoodOptions.userGammaShape = 0.5;
  likelihoodOptions.ncat = 4;
  likelihoodOptions.userPInvar = 0.2;
  setupSiteRateOptions(&model, likelihoodSettingsFromOptions(), nullptr);
  EXPECT_EQ(setupModelSiteRates(analysisUnderOptions(), &model, false), 0);
  ASSERT_NE(model.rateDist, nullptr);
  // Shape and proportion are both fixed now, so nothing waits for the optimiser and the rates are
  // ready at once: the first mean rate for shape 0.5, divided by the variable share 0.8.
  EXPECT_NEAR(model.rateDist->rates[0], 0.033387753383599554 / 0.8, 1e-9);
  model.rateDist = freeRateDistribution(model.rateDist);
}

TEST(SiteRateSettings, InvariableSiteTermsOnlyWhileInvariableSitesAreCompact) {
  SettingsGuard guard;
  Model model{};
  // Set directly on the model, without setupSiteRateOptions, since just the second step is of
  // interest here.
  model.params.pInvar = 0.2;
  likelihoodOptions.invarSiteMem = 0;
  // The checks look at the pointer alone, so the contents of the four values do not matter.
  model.invariantTerms = static_cast<double *>(allocateMemory(4 * sizeof(double)));
  ASSERT_EQ(setupModelSiteRates(analysisUnderOptions(), &model, false), 0);
  EXPECT_NE(model.invariantTerms, nullptr);  // compact: the terms stay
  // Kept as a category of their own, the terms would count invariable sites twice.
  likelihoodOptions.invarSiteMem = 1;
  ASSERT_EQ(setupModelSiteRates(analysisUnderOptions(), &model, false), 0);
  EXPECT_EQ(model.invariantTerms, nullptr);
  // One category of rate 0 for the invariable sites and one for the variable rest.
  EXPECT_EQ(getRateCategoryCount(&model), 2u);
  model.rateDist = freeRateDistribution(model.rateDist);
}

TEST(SiteRateSettings, SiteSpecificRatesNeedAPartitionOrARateSet) {
  SettingsGuard guard;
  testing_support::PrintCapture capture;
  Model model{};
  likelihoodOptions.rates = 2;
  likelihoodOptions.estSiteRates = 1;
  // Estimated site rates need a character partition and fixed ones a rate set. Neither is given,
  // so estSiteRates decides which of the two errors is reported.
  EXPECT_EQ(setupSiteRateOptions(&model, likelihoodSettingsFromOptions(), nullptr), 1);
  EXPECT_NE(testing_support::printed.find("error 829: No character-partition has been specified"), std::string::npos);
  likelihoodOptions.estSiteRates = 0;
  testing_support::printed.clear();
  EXPECT_EQ(setupSiteRateOptions(&model, likelihoodSettingsFromOptions(), nullptr), 1);
  EXPECT_NE(testing_support::printed.find("error 830: No rate-set has been specified"), std::string::npos);
  testing_support::printed.clear();
  // An earlier choice is passed in this time. The options are the same as for error 830, yet 833
  // is reported, so the comparison with the earlier choice comes before the search for a rate set.
  SiteRateChoice previous{nullptr, nullptr, true};
  EXPECT_EQ(setupSiteRateOptions(&model, likelihoodSettingsFromOptions(), nullptr, &previous), 1);
  EXPECT_NE(testing_support::printed.find("error 833: Partition for site-specific rates has been changed"),
            std::string::npos);
  // After three refused calls the model's shape and proportion are still 0.
  EXPECT_EQ(model.params.gammaShape, 0.0);
  EXPECT_EQ(model.params.pInvar, 0.0);
}

}  // namespace
