// Tests of substitution models: the named-model list, building models from the lset settings
// for each kind of data, frequency and rate-class handling, parameter counts and the EstAll
// and FixAll actions.
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/data_set.h"
#include "data/generated_data.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/lset_command.h"
#include "likelihood/model_test_support.h"

namespace {

using testing_support::makeNucleotideModel;
using testing_support::ModelFixture;
using testing_support::Captured;
using testing_support::captured;

class NamedModels : public ModelFixture {};

// The default model holds index 0 of the list, so with nothing else stored both -1 and 1 are out
// of range and give null.
TEST_F(NamedModels, ListStartsWithDefaultAndRejectsIndicesOutOfRange) {
  EXPECT_EQ(getNamedModelCount(), 1);
  ASSERT_NE(getDefaultModel(), nullptr);
  EXPECT_STREQ(getModelName(getDefaultModel()), "default");
  EXPECT_EQ(getNamedModel(-1), nullptr);
  EXPECT_EQ(getNamedModel(1), nullptr);
  EXPECT_EQ(getNextNamedModel(getDefaultModel()), nullptr);
  EXPECT_STREQ(getModelName(nullptr), "default");
  // Freeing the list removes the default model too. After this call getDefaultModel returns null
  // until the list is set up again.
  freeNamedModels();
  EXPECT_EQ(getNamedModelCount(), 0);
  EXPECT_EQ(getDefaultModel(), nullptr);
}

TEST_F(NamedModels, NewModelHasNoPreviousEstimatesAndAnEmptyNameShowsAsDefault) {
  std::string longName(200, 'x');
  Model *m = createModel(longName.c_str());
  // A name is cut to 127 characters, not refused, so two long names that differ only beyond that
  // point end up the same.
  EXPECT_EQ(std::strlen(m->name), 127u);
  EXPECT_EQ(m->rateScaler, 1.0);
  // The value -1 means that no earlier estimate exists. FixAll relies on it to tell a usable
  // estimate from none.
  EXPECT_EQ(m->prevTiTv, -1.0);
  EXPECT_EQ(m->prevShape, -1.0);
  EXPECT_EQ(m->prevSubsetRate, -1.0);
  EXPECT_EQ(m->codonParams.kappaForm, 1);
  freeModel(m);
  Model *unnamed = createModel("");
  EXPECT_STREQ(getModelName(unnamed), "default");
  // freeModel accepts null and returned null in both calls, so a caller can write m = freeModel(m)
  // and keep no dangling pointer.
  EXPECT_EQ(freeModel(unnamed), nullptr);
  EXPECT_EQ(freeModel(nullptr), nullptr);
}

TEST_F(NamedModels, StoringNeedsADataMatrix) {
  // With no data and no generated-data mode in force, storing fails with a message and a null
  // result, and the list keeps just its default model.
  EXPECT_EQ(storeNamedModel(likelihoodSettingsFromOptions(), "mine", true, nullptr), nullptr);
  EXPECT_NE(captured().lastMessage.find("may not be specified in the"), std::string::npos);
  EXPECT_NE(captured().lastMessage.find("until after a data matrix has been read."), std::string::npos);
  EXPECT_EQ(getNamedModelCount(), 1);
}

TEST_F(NamedModels, StoringUnderAnExistingNameInAnyCaseReplacesItInPlace) {
  readDna();
  // Clears whatever reading the data printed, because the check below compares the whole captured
  // text and not a part of it.
  captured() = Captured{};
  Model *first = storeNamedModel(likelihoodSettingsFromOptions(), "mine", true, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(captured().printed, "\nCurrent model settings stored as named model 'mine'\n");
  EXPECT_EQ(first->namedIndex, 1u);
  // A second stored model takes index 2, so the replacement of "mine" can be seen to keep its
  // place and not move to the end.
  ASSERT_NE(storeNamedModel(likelihoodSettingsFromOptions(), "other", false, nullptr), nullptr);
  captured() = Captured{};
  Model *again = storeNamedModel(likelihoodSettingsFromOptions(), "MINE", true, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(captured().printed, "\nCurrent model settings stored as named model 'MINE'"
                                " (replacing existing model of same name)\n");
  // The count stays at 3: default, the replaced model and "other". Had the name been matched by
  // case, "MINE" would have made a fourth entry.
  EXPECT_EQ(getNamedModelCount(), 3);
  // The replacement takes over slot 1 and its namedIndex. Only the returned pointer is used from
  // here on, as the test does not rely on the earlier one staying valid.
  EXPECT_EQ(getNamedModel(1), again);
  EXPECT_EQ(again->namedIndex, 1u);
  EXPECT_EQ(findNamedModel("mInE", false), again);
  // The name "default" in any case is the default model.
  Model *def = storeNamedModel(likelihoodSettingsFromOptions(), "DEFAULT", false, nullptr);
  // Storing under the default name rewrites slot 0, and the count therefore does not change.
  EXPECT_EQ(getNamedModel(0), def);
  EXPECT_EQ(getNamedModelCount(), 3);
}

TEST_F(NamedModels, LookupIgnoresCaseAndReportsAnUnknownName) {
  EXPECT_EQ(findNamedModel("DeFaUlT", false), getDefaultModel());
  EXPECT_EQ(findNamedModel("nosuch", true), nullptr);
  const std::string &text = captured().lastMessage;
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with this text.
  EXPECT_EQ(text.rfind("Model 'nosuch' has not been defined.\tYou must define the model settings (e.g., using the '", 0),
            0u)
      << text;
  // The command and option names inside the message are not compared. Only the fixed text around
  // them is checked.
  EXPECT_NE(text.find("' command) and name it using '"), std::string::npos) << text;
  EXPECT_NE(text.find("=nosuch'."), std::string::npos) << text;
}

TEST_F(NamedModels, WithoutModelsInEffectTheDefaultModelStandsIn) {
  // An empty context has no models in effect. Only the OrDefault accessor falls back to the
  // default model; the others report 0 or null, so callers must choose which behaviour they want.
  const LikelihoodContext none{};
  EXPECT_EQ(getModelsInEffectCount(none), 0);
  EXPECT_EQ(getFirstModelInEffect(none), nullptr);
  EXPECT_EQ(getFirstModelOrDefault(none), getDefaultModel());
  EXPECT_EQ(getModelInEffect(none, 0), nullptr);
  EXPECT_EQ(getModelsBySubset(none), nullptr);
  clearModelsInEffect(nullptr);
}

// ---- Building from the settings ----

class ModelBuilding : public ModelFixture {};

TEST_F(ModelBuilding, DnaGivesFourNucleotideStatesAndRnaUsesU) {
  readDna();
  Model *m = getDefaultModel();
  // The build returns 0 on success and sets the built flag. It fills in the model passed to it, so
  // the default model can be built in place.
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_EQ(m->params.dataKind, kModelNucleotide);
  EXPECT_STREQ(m->stateSymbols, "ACGT");
  EXPECT_EQ(m->stateCount, 4u);
  EXPECT_EQ(m->params.nstKind, kNstTwo);  // the default NST=2
  EXPECT_EQ(m->params.tiTvRatio, 2.0);
  EXPECT_TRUE(m->params.freqsEmpirical);
  EXPECT_EQ(m->built, 1);
  // No data: taken as DNA.
  Model *none = createModel("none");
  ASSERT_EQ(buildModelFromSettings(none, likelihoodSettingsFromOptions(), nullptr, 2147483647u), 0);
  EXPECT_STREQ(none->stateSymbols, "ACGT");
  // A model from createModel belongs to the caller, who frees it; the default model is owned by
  // the named list and is not freed here.
  freeModel(none);
}

TEST_F(ModelBuilding, RnaDataGiveACGU) {
  read("dimensions ntax=3 nchar=4; format datatype=rna; matrix a ACGU b ACGA c AGGU; end;");
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_STREQ(m->stateSymbols, "ACGU");
}

TEST_F(ModelBuilding, PurinePyrimidineDataGiveATwoStateRYModel) {
  // N and the gap are present on purpose: neither counts as a single nucleotide, so the matrix
  // still contrasts only purines with pyrimidines.
  read("dimensions ntax=3 nchar=4; format datatype=dna gap=-; matrix a RRYY b RYRN c YY-R; end;");
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_EQ(m->params.dataKind, kModelPurinePyrimidine);
  EXPECT_STREQ(m->stateSymbols, "RY");
  EXPECT_EQ(m->stateCount, 2u);
  // A cell with A alone is still a purine; cells with A alone and G alone need four states.
  // (New data replace the data set, and the named models with it.)
  read("dimensions ntax=3 nchar=4; format datatype=dna; matrix a RRYY b RYRN c YYAR; end;");
  m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_EQ(m->params.dataKind, kModelPurinePyrimidine);
  read("dimensions ntax=3 nchar=4; format datatype=dna; matrix a RRYY b RYRN c YGAR; end;");
  m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_EQ(m->params.dataKind, kModelNucleotide);
  EXPECT_STREQ(m->stateSymbols, "ACGT");
}

TEST_F(ModelBuilding, ProteinAndStandardData) {
  read("dimensions ntax=3 nchar=3; format datatype=protein; matrix a ARN b ARD c WYV; end;");
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_EQ(m->params.dataKind, kModelAminoAcid);
  EXPECT_STREQ(m->stateSymbols, "ARNDCQEGHILKMFPSTWYV");
  // The matrix choice is copied from the options as an index, the same one that selects a row of
  // the amino-acid table.
  EXPECT_EQ(m->aaMatrixIndex, static_cast<uint32_t>(likelihoodOptions.aaRMatrixType));

  // New data replace the data set, and the named models with it.
  read("dimensions ntax=3 nchar=3; format symbols=\"01\"; matrix a 010 b 011 c 110; end;");
  m = getDefaultModel();
  // With condVar at 0 the likelihood is not conditioned on variable characters, and the plain
  // model for the number of symbols is chosen.
  likelihoodOptions.condVar = 0;
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_EQ(m->params.dataKind, kModelStandardTwoState);
  EXPECT_EQ(m->stateCount, 2u);
  likelihoodOptions.condVar = 2;  // auto: conditioned, the Mk model
  // The same model is built again without being freed first, so a rebuild must replace the kind
  // left by the earlier settings.
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_EQ(m->params.dataKind, kModelMk);

  read("dimensions ntax=3 nchar=3; format symbols=\"abc\"; matrix x abc y bca z cab; end;");
  m = getDefaultModel();
  likelihoodOptions.condVar = 0;
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  EXPECT_EQ(m->params.dataKind, kModelStandardMultiState);
  // The symbols were declared in lower case but are kept in upper case, so comparisons against
  // stateSymbols must use capitals.
  EXPECT_STREQ(m->stateSymbols, "ABC");
  EXPECT_TRUE(modelHasEqualRates(m));
  EXPECT_FALSE(modelUsesRateMatrix(m));
}

// Generated characters: a replicate that happens to show only purine/pyrimidine contrasts keeps
// the four nucleotide states, and standard data get the plain k-state model whatever condVar.
TEST_F(ModelBuilding, GeneratedDataKeepTheirStateSpace) {
  // Each case reads a block and then sets the generated data type, where -1 leaves the data as
  // ordinary read data. The pairs with the same block show that the type alone changes the kind:
  // ACAC, AACN, CCAA gives two states when read and four when generated.
  struct Case {
    const char *block;
    int32_t generatedType;
    uint32_t kind;
  } cases[] = {
      {"dimensions ntax=3 nchar=4; format datatype=dna; matrix a ACAC b AACN c CCAA; end;", -1, kModelPurinePyrimidine},
      {"dimensions ntax=3 nchar=4; format datatype=dna; matrix a ACAC b AACN c CCAA; end;", 2147483647,
       kModelNucleotide},
      {"dimensions ntax=3 nchar=3; format symbols=\"01\"; matrix a 010 b 011 c 110; end;", -1, kModelMk},
      {"dimensions ntax=3 nchar=3; format symbols=\"01\"; matrix a 010 b 011 c 110; end;", kDataTypeStandard,
       kModelStandardTwoState},
      {"dimensions ntax=3 nchar=3; format symbols=\"abc\"; matrix x abc y bca z cab; end;", kDataTypeStandard,
       kModelStandardMultiState},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    read(c.block);
    likelihoodOptions.condVar = 2;  // auto: read standard data without constant sites are conditioned
    // The mode is global and is consulted during the build, so it is set after reading and before
    // building, then reset before the next block is read.
    generatedDataMode().dataType = c.generatedType;
    Model *m = getDefaultModel();
    ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
    EXPECT_EQ(m->params.dataKind, c.kind);
    resetGeneratedDataMode();
  }
}

TEST_F(NamedModels, WhileDataAreGeneratedModelsAreNamedBeforeAnyMatrixForTheirType) {
  struct Case {
    int32_t generatedType;
    const char *symbols;
  } cases[] = {{2147483647, "ACGT"}, {kDataTypeStandard, "01"}};
  for (const Case &c : cases) {
    generatedDataMode().dataType = c.generatedType;
    // No data set is read here, yet storing succeeds because the generation mode supplies the
    // type, from which the state symbols are taken.
    Model *m = storeNamedModel(likelihoodSettingsFromOptions(), "later", false, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->stateSymbols, c.symbols);
    // The count is 2 on both passes, since the second "later" replaces the first one.
    EXPECT_EQ(getNamedModelCount(), 2);
    resetGeneratedDataMode();
  }
}

TEST_F(ModelBuilding, LeastSquaresStartingLengthsAreRefusedUnderTheMkModel) {
  read("dimensions ntax=3 nchar=3; format symbols=\"01\"; matrix a 010 b 011 c 110; end;");
  // Method 1 selects least-squares starting lengths, which the build refuses once the settings
  // condition the likelihood on variable characters.
  likelihoodOptions.initBrLenMethod = 1;
  Model *m = createModel("mk");
  EXPECT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 1);
  EXPECT_EQ(captured().lastMessage, "Least-squares branch-length initialization is not allowed when likelihoods "
                                    "are conditioned on character variability.");
  // A failed build returns 1 and leaves the built flag at 0, so a half-configured model cannot be
  // taken for a finished one.
  EXPECT_EQ(m->built, 0);
  freeModel(m);
}

TEST_F(ModelBuilding, SixTypesTakeTheExchangeabilitiesAndClassesOfTheSettings) {
  readDna();
  likelihoodOptions.NST = 2;  // the keyword index of "6"
  // Raising AG and CT together, at positions 1 and 4, gives the pattern 0,1,0,0,1,0: the two
  // transitions share class 1 and the four transversions share class 0.
  likelihoodOptions.rAG = 4;
  likelihoodOptions.rCT = 4;
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  ASSERT_TRUE(modelUsesRateMatrix(m));
  ASSERT_NE(m->params.rates, nullptr);
  EXPECT_EQ(m->params.rates[1], 4.0);
  // Fixed rates are classed by their values: two distinct values, two classes.
  EXPECT_EQ(m->params.rateClassCount, 2u);
  EXPECT_EQ(m->params.rateClass[4], 1u);
  ASSERT_NE(m->rateMatrix, nullptr);
  likelihoodOptions.estRmatrixDna = 1;
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  // When the rates are to be estimated, -1 replaces the fixed values, so the 4 set above no longer
  // decides the classes.
  EXPECT_EQ(m->params.rates[0], -1.0);
  // Six classes leave five free rates, because rates are relative and one serves as the reference.
  // The empirical frequencies add nothing to this count.
  EXPECT_EQ(countEstimatedParameters(m), 5);
}

TEST_F(ModelBuilding, PreparingAllocatesTheDataArraysOnce) {
  readDna();
  // An empty name selects the default model. One call both builds the model from the settings and
  // prepares its arrays.
  Model *m = getModelForSettings(likelihoodSettingsFromOptions(), "", ds(), false, nullptr);
  ASSERT_EQ(m, getDefaultModel());
  EXPECT_EQ(m->prepared, 1);
  ASSERT_NE(m->stateFreqs, nullptr);
  EXPECT_EQ(m->prevFreqs[0], -1.0);
  // The address is kept to show that a second preparation reuses the array; a new allocation would
  // leave holders of the old pointer behind.
  double *freqs = m->stateFreqs;
  EXPECT_EQ(prepareModelForData(m, likelihoodSettingsFromOptions(), false, ds(), ds()->dataType), 0);
  EXPECT_EQ(m->stateFreqs, freqs);
  // A named model is stored and prepared.
  Model *named = getModelForSettings(likelihoodSettingsFromOptions(), "fast", ds(), false, nullptr);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(findNamedModel("FAST", false), named);
  EXPECT_EQ(named->prepared, 1);
}

// ---- Frequencies and rate classes ----

TEST(ModelFrequencies, UserValuesCountAsEqualWithinATolerance) {
  // The tolerance lies between 5e-11, which still counts as equal, and 1e-7, which does not.
  // Leaving out the last value loses nothing for frequencies that sum to 1, as it follows from the
  // others.
  struct Case {
    double values[4];
    bool equal;
  } cases[] = {
      {{0.25, 0.25, 0.25, 0.25}, true},
      {{0.25, 0.25, 0.25 + 5e-11, 0.3}, true},  // the last value is not compared
      {{0.2500001, 0.25, 0.25, 0.2499999}, false},
      {{0.1, 0.2, 0.3, 0.4}, false},
  };
  for (const Case &c : cases) {
    // The model starts with unequal frequencies, so a true flag can come only from the values
    // passed in and not from the starting state.
    Model *m = makeNucleotideModel("f", kNstOne, {0.1, 0.1, 0.1, 0.7});
    setFrequencyMode(&m->params, 3, c.values);
    EXPECT_EQ(m->params.freqsEqual != 0, c.equal) << c.values[0];
    // The last value is stored even though the equality test leaves it out.
    EXPECT_EQ(m->params.freqs[3], c.values[3]);
    freeModel(m);
  }
  Model *m = makeNucleotideModel("f", kNstOne, {0.1, 0.1, 0.1, 0.7});
  // Mode 2 marks the frequencies as estimated and puts -1 in the array, so no user values are
  // needed and null may be passed.
  setFrequencyMode(&m->params, 2, nullptr);
  EXPECT_TRUE(m->params.freqsEstimated);
  EXPECT_EQ(m->params.freqs[0], -1.0);
  // Changing the mode must clear the flag of the previous one, otherwise the model would be both
  // estimated and empirical. The 0.0 is a placeholder until the data supply the frequencies.
  setFrequencyMode(&m->params, 0, nullptr);
  EXPECT_TRUE(m->params.freqsEmpirical);
  EXPECT_FALSE(m->params.freqsEstimated);
  EXPECT_EQ(m->params.freqs[0], 0.0);
  setFrequencyMode(&m->params, 4, nullptr);
  EXPECT_TRUE(m->params.freqsIntrinsic);
  freeModel(m);
}

TEST(ModelFrequencies, EngineFrequenciesHaveAFloorAndStillSumToOne) {
  Model *m = makeNucleotideModel("f", kNstOne, {0.0, 0.5, 0.2, 0.3});
  double out[4];
  getModelStateFrequencies(m, out);
  // A zero frequency is raised to 1e-5 in the output array, so the engine gets no state of
  // probability zero.
  EXPECT_EQ(out[0], 1e-5);
  // The absent state's share is taken evenly from the others.
  EXPECT_DOUBLE_EQ(out[1], 0.5 - 1e-5 / 3);
  // The 1e-5 given to the first state is split over the other three, so this value falls by about
  // 3.33e-6 to 0.29999667.
  EXPECT_DOUBLE_EQ(out[3], 0.3 - 1e-5 / 3);
  EXPECT_NEAR(out[0] + out[1] + out[2] + out[3], 1.0, 1e-15);
  // A state seen at every site: the three absent ones take 1e-5 each from it.
  const double allA[4] = {1.0, 0.0, 0.0, 0.0};
  // The frequencies are overwritten in the model itself, which is possible because it keeps its
  // own copy in params.freqs.
  std::copy(allA, allA + 4, m->params.freqs);
  getModelStateFrequencies(m, out);
  EXPECT_DOUBLE_EQ(out[0], 1.0 - 3e-5);
  EXPECT_EQ(out[2], 1e-5);
  // The equal flag takes precedence over the array: the stored values are still 1, 0, 0, 0, yet
  // each state is reported as 0.25.
  m->params.freqsEqual = 1;
  getModelStateFrequencies(m, out);
  EXPECT_EQ(out[2], 0.25);
  freeModel(m);
}

TEST(RateClasses, FromUserClasses) {
  // User classes are renumbered by first appearance, so 3,3,0,0,3,3 becomes 0,0,1,1,0,0. The zero
  // class keeps its special value and is left out of the count, which is why the last case has 3
  // classes. Fewer than six classes makes the rates restricted.
  struct Case {
    uint32_t user[6];
    uint32_t expected[6];
    uint32_t count;
    bool restricted, zero;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, 6, false, false},
      {{0, 1, 0, 0, 1, 0}, {0, 1, 0, 0, 1, 0}, 2, true, false},
      {{3, 3, 0, 0, 3, 3}, {0, 0, 1, 1, 0, 0}, 2, true, false},
      {{0, kZeroRateClass, 1, 1, kZeroRateClass, 2}, {0, kZeroRateClass, 1, 1, kZeroRateClass, 2}, 3, true, true},
  };
  for (const Case &c : cases) {
    Model *m = makeNucleotideModel("c", kNstSix, {}, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0});
    std::copy(c.user, c.user + 6, m->params.userClass);
    // Passing true takes the classes from userClass and ignores the rate values 1 to 6, which are
    // replaced by the estimate marker.
    classifyRateClasses(&m->params, true);
    for (int i = 0; i < 6; i++) EXPECT_EQ(m->params.rateClass[i], c.expected[i]) << i;
    EXPECT_EQ(m->params.rateClassCount, c.count);
    EXPECT_EQ(m->params.ratesRestricted != 0, c.restricted);
    EXPECT_EQ(m->params.hasZeroRates != 0, c.zero);
    EXPECT_EQ(m->params.rates[0], -1.0);
    freeModel(m);
  }
}

TEST(RateClasses, FromValues) {
  Model *m = makeNucleotideModel("v", kNstSix, {}, {1, 2.5, 1, 1, 2.5, 0.5}, {0, 0, 0, 0, 0, 0});
  // The flag is set beforehand to show that classing by value clears it when no zero class
  // results.
  m->params.hasZeroRates = 1;
  classifyRateClasses(&m->params, false);
  // Equal values share a class, numbered in order of first appearance: 1 becomes 0, 2.5 becomes 1
  // and 0.5 becomes 2.
  const uint32_t expected[6] = {0, 1, 0, 0, 1, 2};
  for (int i = 0; i < 6; i++) EXPECT_EQ(m->params.rateClass[i], expected[i]);
  EXPECT_EQ(m->params.rateClassCount, 3u);
  EXPECT_FALSE(m->params.hasZeroRates);
  // Classing by value keeps the fixed rates, unlike classing by user classes, which resets them to
  // -1.
  EXPECT_EQ(m->params.rates[0], 1.0);
  freeModel(m);
}

// ---- Kinds and counts ----

TEST(ModelKinds, RateMatrixAndEqualRatesByDataKind) {
  Model *m = createModel("k");
  // The two answers are not opposites. NST=2 and Mk have neither a rate matrix nor equal rates, so
  // code that branches on one must not infer the other. For amino acids the matrix index decides:
  // 0 gives equal rates and 3 uses a matrix.
  struct Case {
    uint32_t kind, nst, states, aa, std;
    bool matrix, equal;
  } cases[] = {
      {kModelNucleotide, kNstOne, 4, 0, 0, false, true},
      {kModelNucleotide, kNstTwo, 4, 0, 0, false, false},
      {kModelNucleotide, kNstSix, 4, 0, 0, true, false},
      {kModelAminoAcid, 0, 20, 0, 0, false, true},
      {kModelAminoAcid, 0, 20, 3, 0, true, false},
      {kModelStandardTwoState, 0, 2, 0, 5, false, true},
      {kModelStandardMultiState, 0, 3, 0, 0, false, true},
      {kModelStandardMultiState, 0, 3, 0, 2147483647u, true, false},
      {kModelCodon, 0, 61, 0, 0, true, false},
      {kModelMk, 0, 3, 0, 1, false, false},
  };
  for (const Case &c : cases) {
    m->params.dataKind = c.kind;
    m->params.nstKind = c.nst;
    // The state count is held both in the model and in its parameters, and the two are set
    // together so that whichever one is read agrees.
    m->stateCount = m->params.stateCount = c.states;
    m->aaMatrixIndex = c.aa;
    m->stdMatrixType = c.std;
    EXPECT_EQ(modelUsesRateMatrix(m), c.matrix) << c.kind << " " << c.nst;
    EXPECT_EQ(modelHasEqualRates(m), c.equal) << c.kind << " " << c.nst;
  }
  m->params.dataKind = kModelCodon;
  // A codon model still reads nucleotide data, so its data state count is 4 whatever its number of
  // codon states.
  EXPECT_EQ(getModelDataStateCount(m), 4u);
  freeModel(m);
}

TEST(ModelKinds, PlainJukesCantor) {
  Model *m = makeNucleotideModel("jc", kNstOne);
  // Plain Jukes-Cantor needs one rate type, equal frequencies and no rate variation among sites.
  // The steps below break one condition at a time.
  EXPECT_TRUE(isPlainJukesCantor(m));
  m->params.gammaShape = 0.5;
  EXPECT_FALSE(isPlainJukesCantor(m));
  EXPECT_TRUE(hasAmongSiteRateVariation(&m->params));
  // The shape is put back to 0 first, so the unequal frequencies are the only reason for the next
  // refusal.
  m->params.gammaShape = 0;
  m->params.freqsEqual = 0;
  EXPECT_FALSE(isPlainJukesCantor(m));
  freeModel(m);
}

TEST(ParameterCounts, EstimatedAndForInformationCriteria) {
  // HKY85 with estimated frequencies, ratio and gamma shape.
  Model *hky = makeNucleotideModel("hky", kNstTwo, {0.1, 0.2, 0.3, 0.4});
  hky->params.freqs[0] = -1;
  hky->params.freqsEstimated = 1;
  hky->params.tiTvRatio = -1;
  hky->params.gammaShape = -1;
  // Four frequencies that sum to 1 leave 3 free; the ratio and the shape add one each, giving 5.
  EXPECT_EQ(countEstimatedParameters(hky), 5);
  EXPECT_EQ(countModelParameters(hky), 3 + 1 + 1);
  // A value of 0.2 is not the -1 marker, so it is not counted as estimated, but it still raises
  // the count for the criteria from 5 to 6.
  hky->params.pInvar = 0.2;  // fixed but counted for the criteria
  EXPECT_EQ(countEstimatedParameters(hky), 5);
  EXPECT_EQ(countModelParameters(hky), 6);
  freeModel(hky);

  // GTR with two classes, user frequencies: 1 free exchangeability.
  Model *gtr = makeNucleotideModel("gtr", kNstSix, {0.1, 0.2, 0.3, 0.4}, {-1, 1, 1, 1, 1, 1}, {0, 1, 0, 0, 1, 0});
  // makeNucleotideModel receives the class pattern but the number of classes is set by hand; it
  // must match, because the free rates are counted as classes less one.
  gtr->params.rateClassCount = 2;
  EXPECT_EQ(countEstimatedParameters(gtr), 1);
  EXPECT_EQ(countModelParameters(gtr), 1);
  // Empirical frequencies come from the data, so the criteria count 3 more, 1 + 3 = 4. User-given
  // frequencies counted as none.
  gtr->params.freqsEmpirical = 1;
  EXPECT_EQ(countModelParameters(gtr), 4);
  freeModel(gtr);

  // JC69: nothing free.
  Model *jc = makeNucleotideModel("jc", kNstOne);
  EXPECT_EQ(countEstimatedParameters(jc), 0);
  EXPECT_EQ(countModelParameters(jc), 0);
  freeModel(jc);

  // Codon models count their frequency parameters by mode.
  Model *codon = createModel("codon");
  codon->params.dataKind = kModelCodon;
  codon->params.stateCount = 61;
  codon->omega = -1;
  EXPECT_EQ(countEstimatedParameters(codon), 1);
  // Each pair is a frequency mode and its number of free frequencies. The 60 is the 61 codon
  // states less one, and the 9 is three times the 3 free nucleotide frequencies.
  const std::pair<uint32_t, int> modes[] = {{0, 3}, {1, 3}, {2, 9}, {3, 9}, {4, 60}, {5, 60}, {6, 3}, {7, 0}};
  for (auto [mode, count] : modes) {
    codon->codonFreqMode = mode;
    EXPECT_EQ(countModelParameters(codon), count) << mode;
  }
  freeModel(codon);
}

// Free model parameters against the degrees of freedom of R phangorn 2.11 less its 15 edge
// lengths on the 9-taxon NJ tree of tests/e2e/cases/lscores_models/l9.nex:
//   optim.pml(pml(tr, dat, k=4, shape=0.5, inv=0.2), optQ=TRUE, optBf=TRUE, optGamma=TRUE,
//             optInv=TRUE)$df = 25;  optim.pml(pml(tr, dat), model="HKY")$df = 19;  pml(tr, dat)$df = 15.
TEST(ParameterCounts, AgreeWithPhangornsDegreesOfFreedom) {
  Model *gtr = makeNucleotideModel("gtr", kNstSix, {0.1, 0.2, 0.3, 0.4}, {-1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5});
  gtr->params.freqs[0] = -1;
  gtr->params.freqsEstimated = 1;
  gtr->params.gammaShape = -1;
  gtr->params.pInvar = -1;
  // Five free rates, three frequencies, the shape and the invariable proportion make 10.
  EXPECT_EQ(countModelParameters(gtr), 25 - 15);
  freeModel(gtr);
  Model *hky = makeNucleotideModel("hky", kNstTwo, {0.3, 0.2, 0.2, 0.3});
  hky->params.freqsEmpirical = 1;
  hky->params.tiTvRatio = -1;
  // Three empirical frequencies and the transition/transversion ratio make 4, so frequencies count
  // here without being marked as estimated.
  EXPECT_EQ(countModelParameters(hky), 19 - 15);
  freeModel(hky);
  Model *jc = makeNucleotideModel("jc", kNstOne);
  EXPECT_EQ(countModelParameters(jc), 15 - 15);
  freeModel(jc);
}

// Amino-acid models against IQ-TREE 2.0.7 (iqtree2 -s stewart.phy -te tree -m M on the six
// lysozymes of PAML's stewart.aa, 9 branches): "Number of free parameters (#branches + #model
// parameters)" is 9 for WAG, 28 for WAG+F, 10 for WAG+G4, 29 for WAG+F+G4, 30 for WAG+F+I+G4 and
// 10 for LG+I. A built-in matrix is fixed by its table; a user-given or estimated one has 189
// free exchangeabilities (fixed values count, as for nucleotides).
TEST(ParameterCounts, AminoAcidMatricesAgreeWithIqtree) {
  struct Case {
    uint32_t matrix;
    bool empirical;
    double shape, pInvar;
    // Expected counts are written as the published total less 9 branches. WAG with empirical
    // frequencies, shape and invariable sites gives 19 + 1 + 1 = 21, which is 30 - 9.
    int count;
  };
  const Case cases[] = {{5, false, 0, 0, 9 - 9},       {5, true, 0, 0, 28 - 9},
                        {5, false, 0.5, 0, 10 - 9},    {5, true, 0.5, 0, 29 - 9},
                        {5, true, 0.5, 0.2, 30 - 9},   {7, false, 0, 0.2, 10 - 9},
                        {1, false, 0, 0, 0},           {0, false, 0, 0, 0},
                        {kUserAminoAcidMatrix, false, 0, 0, 189},
                        {kUserAminoAcidMatrix + 1, true, 0, 0, 189 + 19}};
  for (const Case &c : cases) {
    Model *m = createModel("aa");
    ASSERT_NE(m, nullptr);
    // The frequencies live on the stack and are only lent to the model, whose count depends on the
    // flags and not on these zeros.
    double freqs[20] = {};
    m->params.dataKind = kModelAminoAcid;
    m->params.stateCount = m->stateCount = 20;
    m->params.freqs = freqs;
    m->params.freqsIntrinsic = !c.empirical;
    m->params.freqsEmpirical = c.empirical;
    // The class count is 190 in each case, also for built-in matrices that must add nothing, so
    // the matrix index has to decide whether the 189 free rates are counted.
    m->params.rateClassCount = 190;
    m->aaMatrixIndex = c.matrix;
    m->params.gammaShape = c.shape;
    m->params.pInvar = c.pInvar;
    EXPECT_EQ(countModelParameters(m), c.count) << c.matrix << " " << c.empirical;
    // The borrowed array must be detached before freeModel, which would otherwise try to free
    // stack memory.
    m->params.freqs = nullptr;
    freeModel(m);
  }
}

// ---- EstAll and FixAll ----

class EstimateAndFix : public ModelFixture {};

TEST_F(EstimateAndFix, EstAllMarksRatesFrequenciesAndExistingRateVariation) {
  readDna();
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  likelihoodOptions.aaFreqMode = 0;
  // Empirical frequencies are left alone by EstAll, so the flag is cleared to let the frequencies
  // be marked for estimation.
  m->params.freqsEmpirical = 0;
  m->params.freqs[0] = 0.3;
  m->params.gammaShape = 0;
  m->params.pInvar = 0;
  EXPECT_EQ(estimateAllParameters(), 0);
  EXPECT_EQ(m->params.tiTvRatio, -1.0);
  // The built default model mirrors its new state into the options, so a later rebuild from the
  // settings keeps the estimate.
  EXPECT_EQ(likelihoodOptions.estTratio, 1);
  EXPECT_EQ(m->params.freqs[0], -1.0);
  // Rate variation is not added where the model has none.
  EXPECT_EQ(m->params.gammaShape, 0.0);
  EXPECT_EQ(m->params.pInvar, 0.0);
  EXPECT_EQ(likelihoodOptions.estGammaShape, 0);
  // With nonzero values the model now has rate variation, so the second EstAll marks both
  // parameters and sets both options.
  m->params.gammaShape = 0.5;
  m->params.pInvar = 0.1;
  estimateAllParameters();
  EXPECT_EQ(m->params.gammaShape, -1.0);
  EXPECT_EQ(m->params.pInvar, -1.0);
  EXPECT_EQ(likelihoodOptions.estGammaShape, 1);
  EXPECT_EQ(likelihoodOptions.estPInvar, 1);
}

TEST_F(EstimateAndFix, EstAllLeavesEmpiricalFrequenciesAndNamedModelsKeepTheSettings) {
  readDna();
  Model *named = storeNamedModel(likelihoodSettingsFromOptions(), "other", false, nullptr);
  ASSERT_NE(named, nullptr);
  ASSERT_TRUE(named->params.freqsEmpirical);
  estimateAllParameters();
  // The 0.0 is the placeholder of empirical mode. It must not become -1, which would ask for
  // estimation, even though the ratio of the same model is marked.
  EXPECT_EQ(named->params.freqs[0], 0.0);
  EXPECT_EQ(named->params.tiTvRatio, -1.0);
  // Only the default model writes into the settings.
  EXPECT_EQ(likelihoodOptions.estTratio, 0);
}

TEST_F(EstimateAndFix, FixAllTakesPreviousEstimatesOnlyForEstimatedValues) {
  readDna();
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  m->params.tiTvRatio = -1;
  // An earlier estimate together with the -1 in the ratio is what FixAll needs; the two cases
  // below each lack one of these conditions.
  m->prevTiTv = 3.5;
  m->params.gammaShape = -1;  // no previous estimate: stays "estimate"
  m->params.pInvar = 0.2;     // not estimated: unchanged
  m->prevPInvar = 0.4;
  EXPECT_EQ(fixAllParameters(), 0);
  EXPECT_EQ(m->params.tiTvRatio, 3.5);
  // Fixing the default model writes both the value and the cleared flag into the options; changing
  // only one would leave the settings at odds with the model.
  EXPECT_EQ(likelihoodOptions.userTratio, 3.5);
  EXPECT_EQ(likelihoodOptions.estTratio, 0);
  EXPECT_EQ(m->params.gammaShape, -1.0);
  EXPECT_EQ(m->params.pInvar, 0.2);
}

TEST_F(EstimateAndFix, SiteSpecificRatesAreReportedAndTheNextModelStillHandled) {
  readDna();
  Model *named = storeNamedModel(likelihoodSettingsFromOptions(), "other", false, nullptr);
  ASSERT_NE(named, nullptr);
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  // Only the default model gets site-specific rates, so the loop over the list meets a refusal
  // first and an ordinary model after it.
  m->estimateSiteRates = 1;
  m->siteRatesFromPrevious = 1;
  estimateAllParameters();
  EXPECT_NE(captured().lastMessage.find("\"EstAll\" does not work with site-specific rates."), std::string::npos);
  // The ratio of the later model is marked, which shows that the refusal skips one model and does
  // not end the loop.
  EXPECT_EQ(named->params.tiTvRatio, -1.0);
  // Clears the EstAll message so that the FixAll check below cannot pass on old text.
  captured() = Captured{};
  named->prevTiTv = 1.5;
  fixAllParameters();
  EXPECT_NE(captured().lastMessage.find("\"FixAll\" does not work with site-specific rates."), std::string::npos);
  // The second model still takes its previous estimate of 1.5, so FixAll also continues after the
  // message.
  EXPECT_EQ(named->params.tiTvRatio, 1.5);
}

// ---- Observed states ----

TEST_F(NamedModels, ObservedStatesOfCellsAndOfTheData) {
  // A alone and G alone: four states (A and C alone would be purines and pyrimidines).
  read("dimensions ntax=3 nchar=3; format datatype=dna gap=-; matrix a AC? b R-C c AGC; end;");
  Model *m = getDefaultModel();
  ASSERT_EQ(buildModelFromSettings(m, likelihoodSettingsFromOptions(), ds(), ds()->dataType), 0);
  // State masks use one bit for each state in the order of the symbols: A is 1, C is 2, G is 4 and
  // T is 8.
  EXPECT_EQ(getObservedStateMask(0, ds(), nullptr, m), 0x1u);             // A
  // The code equal to symbolCount stands for missing data, just past the real symbols, and its
  // mask is 1 + 2 + 4 + 8 = 0xf.
  EXPECT_EQ(getObservedStateMask(ds()->symbolCount, ds(), nullptr, m), 0xfu);  // missing: all
  // R (A or G): the combination's states.
  CellCode r = getCellCode(ds(), 1, 0);
  // The cell is the first character of the second taxon, R. Its mask is 1 + 4 = 5, the bits of A
  // and G.
  EXPECT_EQ(getObservedStateMask(r, ds(), nullptr, m), 0x5u);
  // Missing cells and gaps must not contribute, or their full mask would add T. The result is 1 +
  // 2 + 4 = 7.
  EXPECT_EQ(collectObservedStates(m, ds()), 0x7u);  // A, C, G (through R); no T
}

} // namespace
