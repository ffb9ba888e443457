// Site-specific rates of a model built from the data: one value per distinct rate of a rate set
// (normalised to a weighted mean of 1) or per subset of a character partition that holds
// included sites, with each site's value index.
#include <gtest/gtest.h>

#include <vector>

#include "data/data_block_fixture.h"
#include "data/data_commands.h"
#include "data/named_sets.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"

namespace {

// Checks how a model gets its site-specific rates from a small DNA matrix of four taxa and six
// sites. Most tests define a named set with a command, point `model_` at it, call
// `setupModelSiteRates`, then read `rateDist` together with the per-site indices from
// `siteValues()`; the last one checks only the step that fills the model from the settings. The
// global `likelihoodOptions` is shared with other code, so the fixture saves it before each test
// and restores it afterwards.
class SiteRatesTest : public testing_support::DataBlockFixture {
 protected:
  void SetUp() override {
    DataBlockFixture::SetUp();
    saved_ = likelihoodOptions;
    read("dimensions ntax=4 nchar=6; format datatype=dna; matrix "
         "a ACGTAC b ACGTTC c AGGTAC d ACGAAC; end;");
    initBuiltinSets(ds());
    ASSERT_EQ(initDataFlags(ds()), 0);
    model_.rateScaler = 1.0;
  }
  void TearDown() override {
    model_.rateDist = freeRateDistribution(model_.rateDist);
    releaseNamedSets(false);
    likelihoodOptions = saved_;
    DataBlockFixture::TearDown();
  }
  // Copies one value index per site, excluded sites included. A null array becomes an empty
  // vector, so a comparison fails instead of reading through null.
  std::vector<uint32_t> siteValues() const {
    const uint32_t *v = getSiteRateCategories(&model_);
    return v ? std::vector<uint32_t>(v, v + ds()->charCount) : std::vector<uint32_t>{};
  }
  LikelihoodOptions saved_;
  LikelihoodContext noModels_{};  // an analysis without models in effect
  Model model_{};
};

TEST_F(SiteRatesTest, RateSetValuesInOrderOfFirstAppearanceNormalised) {
  ASSERT_EQ(run("r = 2: 1 3 5, 0.5: 2 4 6;", rateSetCommand), 0);
  model_.siteRateSet = findSetByName("r", getAssumptionsState()->rateSets);
  ASSERT_NE(model_.siteRateSet, nullptr);
  ASSERT_EQ(setupModelSiteRates(noModels_, &model_, false), 0);
  const RateDistribution *d = model_.rateDist;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(getRateValueCount(&model_), 2u);
  EXPECT_EQ(getRateCategoryCount(&model_), 1u);  // each site has its one rate
  // Three sites at 2 and three at 0.5 have the mean (3 * 2 + 3 * 0.5) / 6 = 1.25, so the rates
  // become 1.6 and 0.4.
  EXPECT_DOUBLE_EQ(d->rates[0], 2.0 / 1.25);
  EXPECT_DOUBLE_EQ(d->rates[1], 0.5 / 1.25);
  EXPECT_EQ(d->valueWeights[0], 3.0);
  EXPECT_EQ(d->probs[1], 1.0);
  EXPECT_EQ(siteValues(), (std::vector<uint32_t>{0, 1, 0, 1, 0, 1}));
}

TEST_F(SiteRatesTest, PartitionSubsetsWithIncludedSites) {
  ASSERT_EQ(run("p = one: 1-2, two: 3-4, three: 5-6;", charPartitionCommand), 0);
  excludeCharRange(ds(), 2, 3);  // the whole of subset "two"
  // Ranges here count from 0: this drops site 6 and leaves subset "three" with site 5 alone.
  excludeCharRange(ds(), 5, 5);
  model_.siteRatePartition = findSetByName("p", getAssumptionsState()->charPartitions);
  ASSERT_NE(model_.siteRatePartition, nullptr);
  model_.estimateSiteRates = 1;
  ASSERT_EQ(setupModelSiteRates(noModels_, &model_, false), 0);
  const RateDistribution *d = model_.rateDist;
  ASSERT_EQ(getRateValueCount(&model_), 2u);
  EXPECT_EQ(d->valueSubset[0], 0u);
  // Values are numbered without gaps, so value 1 stands for subset 2 once subset 1 has no included
  // site.
  EXPECT_EQ(d->valueSubset[1], 2u);
  EXPECT_EQ(d->valueWeights[0], 2.0);
  EXPECT_EQ(d->valueWeights[1], 1.0);
  EXPECT_EQ(d->rates[1], 1.0);
  const uint32_t none = 0xffffffffu;
  EXPECT_EQ(siteValues(), (std::vector<uint32_t>{0, 0, none, none, 1, none}));

  // Fixed rates from the previous estimates, normalised.
  double previous[2] = {3.0, 1.0};
  // Indexed by value, not by subset: two entries suffice although the partition has three subsets.
  // The weighted mean is (2 * 3 + 1 * 1) / 3 = 7/3, giving rates 9/7 and 3/7.
  model_.prevSiteRates = previous;
  model_.estimateSiteRates = 0;
  ASSERT_EQ(setupModelSiteRates(noModels_, &model_, false), 0);
  // `previous` is local to this test, so the model must not keep its address. The checks below go
  // through `model_.rateDist` because `d` was taken before the second setup.
  model_.prevSiteRates = nullptr;
  double mean = (2.0 * model_.rateDist->rates[0] + 1.0 * model_.rateDist->rates[1]) / 3.0;
  EXPECT_DOUBLE_EQ(mean, 1.0);
  EXPECT_DOUBLE_EQ(model_.rateDist->rates[0] / model_.rateDist->rates[1], 3.0);
}

TEST_F(SiteRatesTest, UnderAModelPartitionOnlyTheModelsSitesCount) {
  ASSERT_EQ(run("r = 2: 1 2, 0.5: 3 4, 4: 5 6;", rateSetCommand), 0);
  ASSERT_EQ(run("m = first: 1-3, second: 4-6;", modPartitionCommand), 0);
  LikelihoodContext *context = createLikelihoodContext();
  ASSERT_NE(context, nullptr);
  setLikelihoodFlag(context, kLikeModelPartition, true);
  context->settings.modelPartition = "m";
  // Counted from 0, so this is subset "second", sites 4 to 6.
  model_.subsetIndex = 1;
  model_.siteRateSet = findSetByName("r", getAssumptionsState()->rateSets);
  ASSERT_EQ(setupModelSiteRates(*context, &model_, false), 0);
  destroyLikelihoodContext(context);
  // Sites 4 to 6: the values 0.5 (one site) and 4 (two sites), in order of first appearance.
  ASSERT_EQ(getRateValueCount(&model_), 2u);
  EXPECT_EQ(model_.rateDist->valueWeights[0], 1.0);
  EXPECT_EQ(model_.rateDist->valueWeights[1], 2.0);
  // Normalising scales both rates alike, so the ratio stays 4 / 0.5 = 8.
  EXPECT_DOUBLE_EQ(model_.rateDist->rates[1] / model_.rateDist->rates[0], 8.0);
  const uint32_t none = 0xffffffffu;
  // Sites 1 to 3 are included in the data but belong to the other subset, so they get the same
  // marker as excluded sites.
  EXPECT_EQ(siteValues(), (std::vector<uint32_t>{none, none, none, 0, 1, 1}));
}

TEST_F(SiteRatesTest, SettingsChooseThePartition) {
  ASSERT_EQ(run("p = one: 1-3, two: 4-6;", charPartitionCommand), 0);
  NamedSet *p = findSetByName("p", getAssumptionsState()->charPartitions);
  likelihoodOptions.rates = 2;
  likelihoodOptions.estSiteRates = 1;
  SiteRateChoice choice{p, nullptr, false};
  EXPECT_EQ(setupSiteRateOptions(&model_, likelihoodSettingsFromOptions(), ds(), &choice), 0);
  EXPECT_EQ(model_.siteRatePartition, p);
  EXPECT_EQ(model_.estimateSiteRates, 1);
  // Previous rates of another partition are refused.
  likelihoodOptions.estSiteRates = 0;
  choice.previous = true;
  testing_support::CapturedOutput quiet;
  // The partition is still `p`; only the two switches differ from the accepted call above.
  EXPECT_EQ(setupSiteRateOptions(&model_, likelihoodSettingsFromOptions(), ds(), &choice), 1);
}

}  // namespace
