// Tests of the parameter blocks: which blocks a set gets, that start values applied back give
// the values they came from, bounds and transformations under each optimiser, subset rates
// with a weighted mean of 1, frequency floors, and the log-scale derivatives.
#include "likelihood/parameter_optimisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/model_test_support.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"

namespace {

using testing_support::makeNucleotideModel;

// Builds a parameter set from the models in effect and drives each block's callback by hand, to
// see what passes between the set's values and the models. A fixture test adds its models, marks
// what is to be estimated, calls buildParameterSet and only then uses blocks and offsets, because
// the marks decide the set's layout. The callback's request argument selects start values,
// applying, bounds or the second bracketing point. The fixture keeps the context and models until
// TearDown. The last two tests use no fixture and check the numeric conversions directly.
class ParameterBlocks : public testing_support::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    readDna();
    context = createLikelihoodContext();
    ASSERT_NE(context, nullptr);
    context->multiDimOptimizer = 0;  // L-BFGS-B
    // The probe lives on the stack, so the list is cleared before SetUp ends, and the lookup
    // result is saved before that. A skip here stops the test body, but TearDown still runs.
    Model probe{};
    appendModelInEffect(*context, &probe);
    const bool held = getFirstModelInEffect(*context) == &probe;
    clearModelsInEffect(context);
    if (!held) GTEST_SKIP() << "the models in effect are not held by the likelihood context";
  }
  void TearDown() override {
    // A test's own pattern data has gone out of scope: freeing the models must not reach it.
    setCurrentPatternData(savedPatternData);
    // The list goes first, while the context and models still exist, so nothing in effect points
    // at a freed model.
    clearModelsInEffect(context);
    context->patternData = nullptr;  // a test's own record has gone out of scope
    destroyLikelihoodContext(context);
    for (Model *m : models) freeModel(m);
    ModelFixture::TearDown();
  }

  // A nucleotide model in effect with working frequencies and exchangeabilities.
  Model *addNucleotideModel(uint32_t nstKind, std::initializer_list<double> freqs) {
    Model *m = makeNucleotideModel("m", nstKind, freqs, {1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5});
    m->stateFreqs = allocateArrayOf<double>(4);
    // An empty list means equal working frequencies of 0.25. A list that is not empty must hold
    // four values, since all four indexes are read.
    for (int i = 0; i < 4; ++i) m->stateFreqs[i] = freqs.size() ? freqs.begin()[i] : 0.25;
    m->workRates[0] = allocateArrayOf<double>(6);
    // TearDown frees models from this vector, so a test may clear the models in effect without
    // losing one.
    models.push_back(m);
    appendModelInEffect(*context, m);
    return m;
  }

  std::vector<std::string> blockNames() {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < getParameterBlockCount(&context->primarySet); ++i)
      names.push_back(getParameterBlock(&context->primarySet, i)->name);
    return names;
  }

  // Start values of every block, then applied back.
  void startAndApply() {
    // Two passes, so every start value is read before any block is applied and can change a model.
    // Each callback sees only its own stretch, beginning at values + offset.
    ParameterSet *set = &context->primarySet;
    for (uint32_t i = 0; i < getParameterBlockCount(set); ++i) {
      ParameterBlock *b = getParameterBlock(set, i);
      b->callback(*context, set->values + b->offset, b->model, kParameterStartValues, false);
    }
    for (uint32_t i = 0; i < getParameterBlockCount(set); ++i) {
      ParameterBlock *b = getParameterBlock(set, i);
      b->callback(*context, set->values + b->offset, b->model, kParameterApply, false);
    }
  }

  LikelihoodContext *context = nullptr;
  std::vector<Model *> models;
  // Initialised when the fixture is constructed, before a test can install its own record, so
  // TearDown can put the earlier one back.
  PatternData *savedPatternData = getCurrentPatternData();
};

TEST_F(ParameterBlocks, NothingEstimatedGivesAnEmptySet) {
  addNucleotideModel(kNstOne, {});
  EXPECT_EQ(buildParameterSet(*context, &context->primarySet, nullptr, false), 0);
  EXPECT_EQ(context->primarySet.parameterCount, 0u);
  EXPECT_EQ(context->primarySet.values, nullptr);
}

TEST_F(ParameterBlocks, BlocksComeInTheirOrderWithTheirSizes) {
  Model *m = addNucleotideModel(kNstSix, {0.1, 0.2, 0.3, 0.4});
  // Marking the first element asks for the whole group: rates[0] yields five parameters and
  // freqs[0] three.
  m->params.rates[0] = kEstimateParameter;
  m->params.freqs[0] = kEstimateParameter;
  m->params.gammaShape = kEstimateParameter;
  m->params.pInvar = kEstimateParameter;
  ShapePinvarOffsets offsets;
  // Six rates leave five free with one fixed as reference, and four frequencies summing to 1 leave
  // three. Rates take places 0 to 4 and frequencies 5 to 7, so the shape is at 8 and the
  // invariable proportion at 9.
  ASSERT_EQ(buildParameterSet(*context, &context->primarySet, &offsets, false), 5 + 3 + 1 + 1);
  EXPECT_EQ(blockNames(), (std::vector<std::string>{"Substitution-rate matrix", "StateFreqs", "Shape", "Pinv"}));
  EXPECT_EQ(context->primarySet.modelParameterCount, 10u);
  ASSERT_EQ(offsets.shape.size(), 1u);
  EXPECT_EQ(offsets.shape[0], 8);
  EXPECT_EQ(offsets.pinv[0], 9);
  // More than one parameter under L-BFGS-B: it drives the set.
  EXPECT_TRUE(context->flags & kLikeLbfgsbInUse);
  EXPECT_NE(context->primarySet.lbfgsb, nullptr);
}

TEST_F(ParameterBlocks, TiTvBlockForTwoSubstitutionTypes) {
  Model *m = addNucleotideModel(kNstTwo, {});
  m->params.tiTvRatio = kEstimateParameter;
  ASSERT_EQ(buildParameterSet(*context, &context->primarySet, nullptr, false), 1);
  EXPECT_EQ(blockNames(), std::vector<std::string>{"Ti/tv ratio"});
  // A single parameter is not L-BFGS-B's: the line search takes it.
  EXPECT_FALSE(context->flags & kLikeLbfgsbInUse);
  startAndApply();
  EXPECT_DOUBLE_EQ(m->workTiTv, 2.0);
}

TEST_F(ParameterBlocks, NucleotideFrequenciesSurviveTheRoundTrip) {
  // Both optimiser settings are tried because the scale of the values may differ between them,
  // while the frequencies that come back must not.
  for (int optimizer : {0, 1}) {
    context->multiDimOptimizer = optimizer;
    Model *m = addNucleotideModel(kNstOne, {0.1, 0.2, 0.3, 0.4});
    m->params.freqs[0] = kEstimateParameter;
    ASSERT_EQ(buildParameterSet(*context, &context->primarySet, nullptr, false), 3);
    startAndApply();
    const double expected[4] = {0.1, 0.2, 0.3, 0.4};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(m->stateFreqs[i], expected[i], 1e-9) << i;
    // Takes this round's model out of effect, so the next build again finds one model and three
    // parameters.
    clearModelsInEffect(context);
  }
}

TEST_F(ParameterBlocks, NucleotideFrequenciesNeverFallBelowTheFloor) {
  Model *m = addNucleotideModel(kNstOne, {0.25, 0.25, 0.25, 0.25});
  m->params.freqs[0] = kEstimateParameter;
  ASSERT_EQ(buildParameterSet(*context, &context->primarySet, nullptr, false), 3);
  ParameterBlock *b = getParameterBlock(&context->primarySet, 0);
  for (double x0 : {-60.0, 0.0, 60.0}) {
    // The callback works on whatever array it is given, so extreme points can be tried without
    // touching the set's own values.
    double x[3] = {x0, -60.0, 60.0};
    b->callback(*context, x, m, kParameterApply, false);
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
      // The slack of 1e-18 allows for rounding only: neighbouring doubles near 1e-5 are about
      // 1.7e-21 apart.
      EXPECT_GE(m->stateFreqs[i], 1e-5 - 1e-18) << x0 << " " << i;
      sum += m->stateFreqs[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST_F(ParameterBlocks, RateMatrixStartsAtOneAndKeepsTheLastClassAtOne) {
  Model *m = addNucleotideModel(kNstSix, {});
  m->params.rates[0] = kEstimateParameter;
  ASSERT_EQ(buildParameterSet(*context, &context->primarySet, nullptr, false), 5);
  startAndApply();
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(m->workRates[0][k], 1.0, 1e-12) << k;
  ParameterSet *set = &context->primarySet;
  // Moves the first and last of the five values. The sixth class has no value in the set, so it
  // must still be exactly 1 after the apply.
  set->values[0] = 0.3;
  set->values[4] = 1.2;
  ParameterBlock *b = getParameterBlock(set, 0);
  b->callback(*context, set->values, m, kParameterApply, false);
  EXPECT_DOUBLE_EQ(m->workRates[0][5], 1.0);
  for (int k = 0; k < 6; ++k) EXPECT_GT(m->workRates[0][k], 0.0);
}

TEST_F(ParameterBlocks, ProportionOfInvariableSitesStaysInItsRange) {
  Model *m = addNucleotideModel(kNstOne, {});
  m->params.pInvar = kEstimateParameter;
  m->params.gammaShape = kEstimateParameter;
  // L-BFGS-B: bounded [0, 0.99] and untransformed.
  ASSERT_EQ(buildParameterSet(*context, &context->primarySet, nullptr, false), 2);
  ParameterBlock *pinv = getParameterBlock(&context->primarySet, 1);
  ASSERT_STREQ(pinv->name, "Pinv");
  // Both start outside the expected range, so a callback that wrote nothing would fail the checks
  // below.
  double low = -1, high = -1;
  pinv->callback(*context, &low, m, kParameterLowerBounds, false);
  pinv->callback(*context, &high, m, kParameterUpperBounds, false);
  EXPECT_EQ(low, 0.0);
  EXPECT_EQ(high, 0.99);
  // Praxis: sine-squared keeps it in [0, 1] whatever the optimiser tries.
  context->multiDimOptimizer = 1;
  ASSERT_EQ(buildParameterSet(*context, &context->primarySet, nullptr, false), 2);
  // The block is fetched again after the rebuild instead of relying on the pointer from the
  // earlier layout.
  pinv = getParameterBlock(&context->primarySet, 1);
  // The sine squared of 1.5 is about 0.995, so the limit checked here is 1 and not the 0.99 of the
  // bounded case.
  for (double x : {-7.0, 0.3, 1.5, 40.0}) {
    pinv->callback(*context, &x, m, kParameterApply, false);
    EXPECT_GE(m->workPInvar, 0.0);
    EXPECT_LE(m->workPInvar, 1.0);
  }
}

TEST_F(ParameterBlocks, SubsetRatesKeepAWeightedMeanOfOne) {
  Model *a = addNucleotideModel(kNstOne, {});
  Model *b = addNucleotideModel(kNstOne, {});
  // Three patterns of the first subset (weight 30) and one of the second (weight 10).
  PatternData data{};
  double weights[4] = {10, 15, 5, 10};
  uint32_t subsets[4] = {0, 0, 0, 1};
  Model *bySubset[2] = {a, b};
  data.patternCount = 4;
  data.patternWeights = weights;
  data.patternSubset = subsets;
  data.subsetModels = bySubset;
  setCurrentPatternData(&data);
  context->patternData = &data;
  context->settings.estModelRates = 1;
  context->settings.modelPartition = "halves";  // subset rates need a model partition
  // Two subsets give one parameter, since the weighted mean fixes the second rate once the ratio
  // is known.
  ASSERT_EQ(buildParameterSet(*context, &context->primarySet, nullptr, false), 1);
  EXPECT_EQ(blockNames(), std::vector<std::string>{"Relative subset rate"});
  ParameterSet *set = &context->primarySet;
  ParameterBlock *block = getParameterBlock(set, 0);
  block->callback(*context, set->values, nullptr, kParameterStartValues, false);
  for (double x : {-3.0, 0.0, 1.7}) {
    set->values[0] = x;
    block->callback(*context, set->values, nullptr, kParameterApply, false);
    // For x = 0 the ratio is 1.0001, so b gets 40 / (30 * 1.0001 + 10), about 0.999925, and a
    // about 1.000025.
    EXPECT_NEAR((30 * a->rateScaler + 10 * b->rateScaler) / 40, 1.0, 1e-14) << x;
    // The added 1e-4 keeps the ratio above zero however small exp(x) gets; at x = -3 it is about
    // 0.0498 + 0.0001.
    EXPECT_NEAR(a->rateScaler / b->rateScaler, std::exp(x) + 1e-4, 1e-12) << x;
  }
}

TEST_F(ParameterBlocks, GlobalRateScalerStartsAtOneAndBracketsDownward) {
  addNucleotideModel(kNstOne, {});
  context->settings.estRateScaler = 1;
  setLikelihoodFlag(context, kLikeUserBranchLengths, true);
  ASSERT_TRUE(isRateScalerEstimated(*context));
  ASSERT_EQ(buildParameterSet(*context, &context->primarySet, nullptr, false), 1);
  EXPECT_EQ(blockNames(), std::vector<std::string>{"Global rate scaler"});
  ParameterSet *set = &context->primarySet;
  ParameterBlock *b = getParameterBlock(set, 0);
  b->callback(*context, set->values, nullptr, kParameterStartValues, false);
  // The value is a logarithm, so 0 stands for a scaler of 1.
  EXPECT_DOUBLE_EQ(set->values[0], 0.0);
  // The second point is the callback's return value, also a logarithm: -0.5 means a scaler of
  // about 0.607, below the start.
  EXPECT_DOUBLE_EQ(std::exp(b->callback(*context, set->values, nullptr, kParameterSecondPoint, false)), std::exp(-0.5));
}

TEST(TiTvStart, KimuraEstimateFromPairCounts) {
  // 1000 pairs: transitions P = 0.1, transversions Q = 0.05 (rows and columns A C G T).
  const double counts[16] = {200, 10, 30, 5,  //
                             5, 200, 5, 25,   //
                             20, 5, 225, 5,   //
                             5, 25, 10, 225};
  Model model{};
  model.stateCount = 4;
  double equal[4] = {0.25, 0.25, 0.25, 0.25};
  // The frequencies are a local array and the model is never passed to freeModel, so nothing tries
  // to free them.
  model.stateFreqs = equal;
  model.params.freqsEqual = 1;
  // R: a <- -0.5*log(1-2*P-Q) + 0.25*log(1-2*Q); b <- -0.25*log(1-2*Q); a/b/2 (K80 ratio).
  EXPECT_NEAR(titvFromPairCounts(&model, counts), 2.23045429452975, 1e-12);
  // The HKY ratio with frequencies .1 .2 .3 .4: kappa f / ((piA+piG)(piC+piT)).
  double freqs[4] = {0.1, 0.2, 0.3, 0.4};
  model.stateFreqs = freqs;
  model.params.freqsEqual = 0;
  // Here kappa = a/b is about 4.46091 and f = 0.1 * 0.3 + 0.2 * 0.4 = 0.11, so the ratio is
  // 4.46091 * 0.11 / (0.4 * 0.6). Equal frequencies make the same factor 0.5, which gives the
  // value above.
  EXPECT_NEAR(titvFromPairCounts(&model, counts), 2.04458310331894, 1e-12);
}

TEST(LogScaleDerivatives, ConvertToDerivativesInTheLogarithm) {
  double first = 3.0, second = 5.0;
  // By the chain rule the first derivative becomes x * f' = 0.5 * 3 = 1.5 and the second x * x *
  // f'' + x * f' = 1.25 + 1.5 = 2.75. Both are overwritten in place, and the second needs x * f'
  // added just once.
  logScaleDerivatives(&second, 0.5, &first);
  EXPECT_DOUBLE_EQ(first, 1.5);
  EXPECT_DOUBLE_EQ(second, 5.0 * 0.25 + 1.5);
  double onlyFirst = -2.0;
  // A null second derivative is allowed, and the first is still converted: 0.25 * -2 = -0.5.
  logScaleDerivatives(nullptr, 0.25, &onlyFirst);
  EXPECT_DOUBLE_EQ(onlyFirst, -0.5);
}

} // namespace
