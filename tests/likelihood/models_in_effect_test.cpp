// Tests of the models in effect under a likelihood context: the default model alone, model
// partitions that name stored models (and one that names an undefined or repeated model),
// counts over the models in effect, and models built with among-site rates and amino-acid
// matrices from the settings.
#include "likelihood/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/eigen_system.h"
#include "data/codon_usage.h"

#include "data/data_commands.h"
#include "data/named_sets.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/lset_command.h"
#include "likelihood/model_tables.h"
#include "likelihood/model_test_support.h"
#include "support/interp_test_support.h"

namespace {

using testing_support::Captured;
using testing_support::captured;
using testing_support::printIntoCaptured;
using testing_support::label;

// Gives each test a likelihood context of its own, on top of the fresh model list and data block
// of ModelFixture. Writing settings.modelPartition only names a partition; the list of models in
// effect changes when setModelPartition is called on the context, and the getters then read that
// list.
class ModelsInEffect : public testing_support::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    context_ = createLikelihoodContext();
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    // The list of models in effect runs through the named models, so it is emptied while both the
    // context and the models still exist. ModelFixture::TearDown frees the models and therefore
    // comes last.
    clearModelsInEffect(context_);
    destroyLikelihoodContext(context_);
    releaseNamedSets(false);
    ModelFixture::TearDown();
  }

  // Runs the text as a model-partition command and returns the last set of the linked list, taking
  // the newest definition to be at the end. The result is null when the list is empty. A failed
  // command is recorded without ending the test, because a function that returns a value cannot
  // use ASSERT; callers check the pointer themselves.
  NamedSet *definePartition(const std::string &text) {
    EXPECT_EQ(run(text, modPartitionCommand), 0) << captured().lastMessage;
    NamedSet *set = getAssumptionsState()->modelPartitions;
    while (set && set->next) set = set->next;
    return set;
  }

  LikelihoodContext *context_ = nullptr;
};

TEST_F(ModelsInEffect, WithoutAPartitionTheDefaultModelIsAlone) {
  readDna();
  // Both subset-rate settings are switched on here so that the checks below show that the request
  // alone has no effect while a single model is in effect.
  context_->settings.estModelRates = 1;
  context_->settings.modelRatesFromPrevious = true;
  EXPECT_EQ(setModelPartition(*context_, ds()), 0);
  EXPECT_EQ(getModelsInEffectCount(*context_), 1);
  EXPECT_EQ(getFirstModelInEffect(*context_), getDefaultModel());
  EXPECT_EQ(getModelInEffect(*context_, 0), getDefaultModel());
  // With one model in effect, index 1 is past the end, which gives null and not an error.
  EXPECT_EQ(getModelInEffect(*context_, 1), nullptr);
  EXPECT_EQ(getNextModelInEffect(getDefaultModel()), nullptr);
  // Subset rates need a model partition: the engine takes them as off and leaves its settings
  // (and the options) as they were.
  EXPECT_FALSE(areModelRatesEstimated(*context_));
  EXPECT_FALSE(modelRatesInEffect(*context_));
  EXPECT_EQ(context_->settings.estModelRates, 1);
}

TEST_F(ModelsInEffect, APartitionNamedButGoneIsReportedAndTheDefaultModelStands) {
  readDna();
  context_->settings.modelPartition = "vanished";
  // Clears what the set-up may have captured, so the message compared below can only come from
  // setModelPartition.
  captured() = Captured{};
  // A return of 1 reports the failure, yet the list is still filled with the default model, so a
  // caller that goes on has one model to work with.
  EXPECT_EQ(setModelPartition(*context_, ds()), 1);
  EXPECT_EQ(captured().lastMessage, "Model partition \"vanished\" has not been defined.");
  EXPECT_EQ(getModelsInEffectCount(*context_), 1);
  EXPECT_EQ(getFirstModelInEffect(*context_), getDefaultModel());
}

TEST_F(ModelsInEffect, APartitionPutsItsNamedModelsInEffectInSubsetOrder) {
  readDna();
  // NST is the index of a choice and not a number of substitution types: 0 leaves jc without a
  // ratio parameter, 1 gives two types and 2 gives six.
  likelihoodOptions.NST = 0;
  Model *jc = storeNamedModel(likelihoodSettingsFromOptions(), "jc", false, context_);
  likelihoodOptions.NST = 1;
  Model *hky = storeNamedModel(likelihoodSettingsFromOptions(), "hky", false, context_);
  ASSERT_TRUE(jc && hky);
  // The subsets are named in the opposite order to that in which the models were stored, and HKY
  // is in capitals. Subset index 0 for hky therefore shows that the order comes from the partition
  // and that model names match without regard to case.
  NamedSet *genes = definePartition("genes = HKY: 3-4, jc: 1-2;");
  ASSERT_NE(genes, nullptr);
  context_->settings.modelPartition = "genes";
  ASSERT_EQ(setModelPartition(*context_, ds()), 0) << captured().lastMessage;
  EXPECT_EQ(getModelsInEffectCount(*context_), 2);
  EXPECT_EQ(getFirstModelInEffect(*context_), hky);
  EXPECT_EQ(getNextModelInEffect(hky), jc);
  EXPECT_EQ(getModelInEffect(*context_, 1), jc);
  EXPECT_EQ(hky->subsetIndex, 0u);
  EXPECT_EQ(jc->subsetIndex, 1u);
  // Empirical frequencies count 3 each, HKY's ratio 1 more.
  EXPECT_EQ(countAllModelParameters(*context_), 3 + (3 + 1));
  // Four frequencies that sum to one leave three free, and the ratio makes four. With the three of
  // jc the total over both models is seven.
  EXPECT_EQ(hky->paramCount, 4);
  context_->settings.estModelRates = 1;
  EXPECT_TRUE(modelRatesInEffect(*context_));
  // The subset rate line appears once two models are in effect.
  captured() = Captured{};
  printModel(likelihoodSettingsFromOptions(), context_, jc, nullptr, false, false, false, printIntoCaptured);
  // The label is 17 characters long, so label() puts 17 spaces before it to fill 34 columns. The
  // \b is a character of the captured text itself and has to be part of the expected string.
  EXPECT_NE(captured().printed.find(label("Model-subset rate") + "\bestimated\n"), std::string::npos);
}

TEST_F(ModelsInEffect, AnUndefinedModelLeavesTheDefaultModelAloneAndIsReportedOnce) {
  readDna();
  ASSERT_NE(storeNamedModel(likelihoodSettingsFromOptions(), "known", false, context_), nullptr);
  // The defined model comes first, so a list built subset by subset and then abandoned would still
  // hold "known". The checks below require the default model instead.
  NamedSet *set = definePartition("bad = known: 1-2, unknown: 3-4;");
  ASSERT_NE(set, nullptr);
  captured() = Captured{};
  context_->settings.modelPartition = "bad";
  EXPECT_EQ(setModelPartition(*context_, ds()), 1);
  EXPECT_EQ(captured().errors.size(), 1u);
  // Calling rfind with position 0 tests for a prefix: the message must start with this text, and
  // whatever follows the opening quote is left open.
  EXPECT_EQ(captured().lastMessage.rfind("Model \"unknown\" referenced in model-partition \"bad\" has not been defined."
                                         "\tModel names used in model-partition definitions must be defined using the '",
                                         0),
            0u)
      << captured().lastMessage;
  EXPECT_EQ(getModelsInEffectCount(*context_), 1);
  EXPECT_EQ(getFirstModelInEffect(*context_), getDefaultModel());
  EXPECT_EQ(getModelInEffect(*context_, 0), getDefaultModel());
}

TEST_F(ModelsInEffect, AModelNamedByTwoSubsetsIsRefused) {
  // The list of models in effect runs through the models: twice would make it a loop.
  readDna();
  ASSERT_NE(storeNamedModel(likelihoodSettingsFromOptions(), "same", false, context_), nullptr);
  // The definition itself is accepted with the repeated name, which differs only in case; the
  // refusal comes later, from setModelPartition.
  NamedSet *set = definePartition("twice = same: 1-2, SAME: 3-4;");
  ASSERT_NE(set, nullptr);
  context_->settings.modelPartition = "twice";
  EXPECT_EQ(setModelPartition(*context_, ds()), 1);
  EXPECT_EQ(getModelsInEffectCount(*context_), 1);
  EXPECT_EQ(getNextModelInEffect(getFirstModelInEffect(*context_)), nullptr);
}

TEST_F(ModelsInEffect, ReplacingAModelClearsTheModelsInEffect) {
  readDna();
  ASSERT_EQ(setModelPartition(*context_, ds()), 0);
  // Storing under the name "default" replaces the very model that the list refers to. The list is
  // left empty, without even the default model, so setModelPartition has to run again before the
  // models in effect are used.
  ASSERT_NE(storeNamedModel(likelihoodSettingsFromOptions(), "default", false, context_), nullptr);
  EXPECT_EQ(getFirstModelInEffect(*context_), nullptr);
  EXPECT_EQ(getModelsInEffectCount(*context_), 0);
}

TEST_F(ModelsInEffect, GammaSettingsAndTheirDescription) {
  readDna();
  likelihoodOptions.rates = 1;  // gamma
  likelihoodOptions.userGammaShape = 0.5;
  // With estimation off, the user's shape of 0.5 goes into the model parameters unchanged, and the
  // description prints it as a number.
  likelihoodOptions.estGammaShape = 0;
  likelihoodOptions.ncat = 4;
  likelihoodOptions.repRate = 0;
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_EQ(m->params.gammaShape, 0.5);
  EXPECT_EQ(m->params.gammaCategories, 4u);
  captured() = Captured{};
  printModel(likelihoodSettingsFromOptions(), context_, m, nullptr, false, false, false, printIntoCaptured);
  EXPECT_NE(captured().printed.find(label("Rates at variable sites") + "\bgamma, shape=0.5 (\b4 categories [mean])\n"),
            std::string::npos)
      << captured().printed;
  // No model name is set in this test: the description derives it from the parameters. Two
  // substitution types with unequal frequencies are HKY85, and gamma rates add "+G".
  EXPECT_NE(captured().printed.find(label("Model correspondence") + "HKY85+G\n"), std::string::npos);
}

TEST_F(ModelsInEffect, AminoAcidModelsTakeTheChosenMatrix) {
  read("dimensions ntax=3 nchar=3; format datatype=protein; matrix a ARN b ARD c WYV; end;");
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  ASSERT_NE(m->aaMatrixIndex, 0u);
  EXPECT_TRUE(modelUsesRateMatrix(m));
  ASSERT_NE(m->params.rates, nullptr);
  // A positive first exchangeability shows that the array has been filled and not merely
  // allocated.
  EXPECT_GT(m->params.rates[0], 0.0);
  captured() = Captured{};
  printModel(likelihoodSettingsFromOptions(), context_, m, nullptr, false, false, false, printIntoCaptured);
  // The expected name is looked up from the index stored in the model, so the check holds for
  // whichever matrix the settings select.
  EXPECT_NE(captured().printed.find(label("Data type") + "amino-acid\n" + label("Rate matrix") + "\b" +
                                    getAminoAcidMatrixName(m->aaMatrixIndex) + "\n"),
            std::string::npos)
      << captured().printed;
}

} // namespace

namespace {

using testing_support::Captured;
using testing_support::captured;
using testing_support::printIntoCaptured;
using testing_support::label;

class CodonModels : public testing_support::ModelFixture {
 protected:
  void TearDown() override {
    // likelihoodOptions is shared by the tests and outlives the fixture; a codon choice left in it
    // could reach the next model built from the options.
    likelihoodOptions.mtype = 0;
    ModelFixture::TearDown();
  }
};

TEST_F(CodonModels, SenseCodonsAreTheStatesAndUserFrequenciesAreNormalisedOverThem) {
  read("dimensions ntax=3 nchar=6; format datatype=dna; matrix a ACGTTT b ACGTTA c AGGTTT; end;");
  likelihoodOptions.mtype = 2;  // codon
  likelihoodOptions.NST = 1;
  likelihoodOptions.estOmega = 1;
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0) << captured().lastMessage;
  EXPECT_EQ(m->params.dataKind, kModelCodon);
  EXPECT_EQ(m->stateCount, 61u);  // the standard code has three stop codons
  // One symbol per sense codon: 26 capitals, 26 small letters and the 9 digits 0 to 8 make 61.
  EXPECT_EQ(std::string(m->stateSymbols), std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz012345678"));
  // The nucleotide level inside the codon model keeps its four states, while the model as a whole
  // has 61.
  EXPECT_EQ(m->codonParams.stateCount, 4u);
  // The value -1 marks a parameter to be estimated; omega is the one that the next line counts.
  EXPECT_EQ(m->omega, -1.0);
  EXPECT_EQ(countEstimatedParameters(m), 1);

  std::vector<double> freqs(61);
  m->codonFreqMode = 6;
  // The user values give each codon 1/64, stops included. The 61 sense codons then sum to 61/64,
  // and dividing by that sum gives (1/64) / (61/64) = 1/61.
  std::fill(std::begin(likelihoodUserValues.codonFreqs), std::end(likelihoodUserValues.codonFreqs), 1.0 / 64);
  getModelStateFrequencies(m, freqs.data());
  EXPECT_NEAR(freqs[0], 1.0 / 61, 1e-15);
  m->codonFreqMode = kCodonFreqEqual;
  getModelStateFrequencies(m, freqs.data());
  // Index 60 is the last sense codon, so this also shows that the vector is filled to its end.
  EXPECT_EQ(freqs[60], 1.0 / 61);

  captured() = Captured{};
  printModel(likelihoodSettingsFromOptions(), nullptr, m, nullptr, false, false, false, printIntoCaptured);
  const std::string &text = captured().printed;
  EXPECT_EQ(text.rfind(label("Data type") + "codon\n" + label("Genetic code"), 0), 0u) << text;
  // 1/61 is 0.01639, printed as 0.0164.
  EXPECT_NE(text.find(label("Codon frequencies") + "all equal (0.0164)\n"), std::string::npos) << text;
  EXPECT_NE(text.find(label("DNA substitution types") + "2\n" + label("Kappa (ti/tv rate ratio)")), std::string::npos)
      << text;
  EXPECT_NE(text.find(label("Omega (dN/dS)") + "estimated\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Model correspondence"), std::string::npos);
}

} // namespace

namespace {

// Starting values: fixed parameters reach the working values and the closed forms or the rate
// matrix are made from them; estimated ones are left to the optimiser.
class StartingValues : public testing_support::ModelFixture {};

TEST_F(StartingValues, FixedTwoTypeRatioGivesKappaWithEqualFrequencies) {
  readDna();
  likelihoodOptions.NST = 1;
  likelihoodOptions.userTratio = 2;
  likelihoodOptions.estTratio = 0;
  Model *m = getModelForSettings(likelihoodSettingsFromOptions(), "", ds(), false, sessionLikelihoodContext());
  ASSERT_NE(m, nullptr);
  // Set before initModelParameters, which derives kappa from these frequencies. In general R =
  // kappa (fA fG + fC fT) / ((fA + fG)(fC + fT)); at 0.25 each this is kappa × 0.125 / 0.25, so a
  // ratio of 2 gives a kappa of 4.
  std::fill(m->stateFreqs, m->stateFreqs + 4, 0.25);
  ASSERT_EQ(initModelParameters(m, likelihoodSettingsFromOptions(), getCurrentPatternData()), 0);
  EXPECT_EQ(m->workTiTv, 2.0);
  EXPECT_DOUBLE_EQ(m->workKappa, 4.0);  // R = kappa/2 under equal frequencies
  // An estimated ratio is left for the optimiser.
  m->params.tiTvRatio = -1;
  // Wipes the 4 of the first call; a kappa that is still 0 afterwards shows that the second call
  // did not compute one.
  m->workKappa = 0;
  ASSERT_EQ(initModelParameters(m, likelihoodSettingsFromOptions(), getCurrentPatternData()), 0);
  EXPECT_EQ(m->workKappa, 0.0);
}

TEST_F(StartingValues, FixedExchangeabilitiesBuildTheRateMatrix) {
  readDna();
  likelihoodOptions.NST = 2;  // six types
  likelihoodOptions.rAG = likelihoodOptions.rCT = 4;
  Model *m = getModelForSettings(likelihoodSettingsFromOptions(), "", ds(), false, sessionLikelihoodContext());
  ASSERT_NE(m, nullptr);
  std::fill(m->stateFreqs, m->stateFreqs + 4, 0.25);
  // Fixed exchangeabilities make initModelParameters build the rate matrix, so the eigen system is
  // put in place before the call.
  m->eigen = newEigenSystem(4, true, true);
  ASSERT_EQ(initModelParameters(m, likelihoodSettingsFromOptions(), getCurrentPatternData()), 0);
  // The pairs run AC, AG, AT, CG, CT, GT, so index 1 is AG.
  EXPECT_EQ(m->workRates[0][1], 4.0);
  for (int i = 0; i < 4; i++) {
    double row = 0;
    for (int j = 0; j < 4; j++) row += m->rateMatrix[i][j];
    EXPECT_NEAR(row, 0.0, 1e-12) << i;
  }
  // The transition entries are four times the transversions.
  EXPECT_NEAR(m->rateMatrix[0][2] / m->rateMatrix[0][1], 4.0, 1e-12);
  // Estimated rates with estimated frequencies: copied for the optimiser, no matrix yet.
  m->params.rates[0] = -1;
  m->params.freqsEstimated = 1;
  m->workRates[0][0] = 0;
  // A marker that must survive the call: a rebuilt matrix would overwrite it.
  m->rateMatrix[0][1] = 123;
  ASSERT_EQ(initModelParameters(m, likelihoodSettingsFromOptions(), getCurrentPatternData()), 0);
  // The -1 is copied as it stands, so the working rates are not usable until the optimiser has
  // given them values.
  EXPECT_EQ(m->workRates[0][0], -1.0);
  EXPECT_EQ(m->rateMatrix[0][1], 123.0);
}

} // namespace

namespace {

using testing_support::Captured;
using testing_support::captured;

class SettingsActions : public testing_support::ModelFixture {
 protected:
  void TearDown() override {
    // The session context is closed before ModelFixture::TearDown frees the named models that it
    // may still have in effect.
    closeSessionLikelihoodContext(false);
    releaseNamedSets(false);
    ModelFixture::TearDown();
  }
};

TEST_F(SettingsActions, EstAllWritesTheDefaultModelsChoicesIntoTheSettings) {
  readDna();
  // Mode 3 takes the frequencies from baseFreqs. Estimating all parameters changes the mode to 2,
  // and fixing them returns it to 3 with new values.
  likelihoodUserValues.baseFreqMode = 3;
  const double user[4] = {0.1, 0.2, 0.3, 0.4};
  std::copy(user, user + 4, likelihoodUserValues.baseFreqs);
  Model *m = getModelForSettings(likelihoodSettingsFromOptions(), "", ds(), false, sessionLikelihoodContext());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->params.freqs[3], 0.4);
  ASSERT_EQ(estimateAllParameters(), 0);
  EXPECT_EQ(m->params.freqs[0], -1.0);
  EXPECT_EQ(likelihoodUserValues.baseFreqMode, 2);
  EXPECT_EQ(likelihoodOptions.estTratio, 1);
  // FixAll brings back a previous estimate of the frequencies as user values.
  const double previous[4] = {0.4, 0.3, 0.2, 0.1};
  // Stands in for the result of an earlier optimisation. The order is the reverse of the user
  // values, so a first frequency of 0.4 can come only from here and not from the old setting,
  // which was 0.1.
  std::copy(previous, previous + 4, m->prevFreqs);
  ASSERT_EQ(fixAllParameters(), 0);
  EXPECT_EQ(m->params.freqs[0], 0.4);
  EXPECT_EQ(likelihoodUserValues.baseFreqMode, 3);
  // Fixing also writes back to the settings: the last user value was 0.4 and is now the 0.1 of the
  // previous estimate.
  EXPECT_EQ(likelihoodUserValues.baseFreqs[3], 0.1);
}

TEST_F(SettingsActions, EstAllMarksSubsetRatesWhenTwoModelsAreInEffect) {
  readDna();
  LikelihoodContext &c = openSessionLikelihoodContext();
  Model *a = storeNamedModel(likelihoodSettingsFromOptions(), "a", false, &c);
  Model *b = storeNamedModel(likelihoodSettingsFromOptions(), "b", false, &c);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(run("halves = a: 1-2, b: 3-4;", modPartitionCommand), 0);
  c.settings.modelPartition = "halves";
  ASSERT_EQ(setModelPartition(c, ds()), 0);
  likelihoodUserValues.modelRatesFromPrevious = 1;
  // A scaler other than 1 shows that estimating all parameters resets it along with marking the
  // subset rate as -1.
  b->rateScaler = 2.5;
  estimateAllParameters();
  EXPECT_EQ(likelihoodOptions.estModelRates, 1);
  EXPECT_EQ(b->subsetRate, -1.0);
  EXPECT_EQ(b->rateScaler, 1.0);
  // Only b receives a previous estimate, so the two checks below cover both outcomes of fixing: a
  // rate restored and a rate left to be estimated.
  b->prevSubsetRate = 0.75;
  fixAllParameters();
  EXPECT_EQ(b->subsetRate, 0.75);
  EXPECT_EQ(a->subsetRate, -1.0);  // no previous estimate: still "estimate"
}

TEST_F(SettingsActions, ShowMPartitionWithNoneDefinedSaysSoAndFails) {
  readDna();
  // Having nothing to show counts as failure in the return value, although the message goes to the
  // ordinary printed output.
  EXPECT_EQ(run(";", showMPartitionCommand), 1);
  EXPECT_EQ(captured().printed, "\nNo model-partitions have been defined.\n");
}

} // namespace
