// Tests of the printed description of a model: every line of the nucleotide, standard,
// amino-acid and Mk forms, and the named model of the nucleotide family the settings match.
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"

#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "core/string_utils.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model_test_support.h"
#include "support/interp_test_support.h"

namespace {

using testing_support::captured;
using testing_support::printIntoCaptured;
using testing_support::label;
using testing_support::makeNucleotideModel;

// A label followed by the hanging-indent mark.
std::string labelB(const char *text) { return label(text) + "\b"; }
// The exchangeability label: "=" and the mark, no blank.
std::string exchangeabilities() { return std::string(34 - 17, ' ') + "Exchangeabilities =\b"; }

// Starts from a fresh capture on each call, because the printer hands its text to
// printIntoCaptured, which collects it in shared state; without the reset a second call in the
// same test would also return the first description. The settings are rebuilt from
// likelihoodOptions each time, so a test can change an option between two calls and see its
// effect.
std::string printed(const Model *m, bool heading = false, bool values = false, bool continuous = false) {
  captured() = testing_support::Captured{};
  printModel(likelihoodSettingsFromOptions(), nullptr, m, nullptr, heading, values, continuous, printIntoCaptured);
  return captured().printed;
}

// The last line of the description.
std::string correspondence(const Model *m) {
  // Takes everything after the label up to the end of the text, newline included, so it relies on
  // the correspondence being printed last. When the label is absent the whole description is
  // returned, which makes a failed comparison show what was printed instead.
  std::string text = printed(m);
  size_t at = text.find(label("Model correspondence"));
  return at == std::string::npos ? text : text.substr(at + label("Model correspondence").size());
}

class ModelPrinting : public ::testing::Test {
 protected:
  // likelihoodOptions is global and one test sets repRate to 1, so it is put back before each
  // test. With 0 the gamma categories print as "[mean]", with 1 as "[median]".
  void SetUp() override { likelihoodOptions.repRate = 0; }
};

TEST_F(ModelPrinting, HkyWithEqualFrequenciesIsK80) {
  Model *m = makeNucleotideModel("", kNstTwo);
  m->params.tiTvRatio = 2;
  // The whole text is compared, so the order of the lines and the place of every indent mark are
  // fixed too. The heading flag adds the blank line and the model's name; an empty name prints as
  // 'default'.
  EXPECT_EQ(printed(m, true), "\nModel 'default':\n" + label("Data type") + "nucleotide\n" +
                                  label("DNA substitution types") + "2\n" + label("Ti/tv ratio") + "2\n" +
                                  label("State frequencies") + "equal\n" + label("Proportion of invariable sites") +
                                  "none\n" + labelB("Rates at variable sites") + "equal\n" +
                                  label("Model correspondence") + "K80\n");
  // With equal frequencies each base has one transition and two transversions, so a ratio of 1/2
  // means that all changes have the same rate, and K80 collapses to JC69.
  m->params.tiTvRatio = 0.5;
  EXPECT_EQ(correspondence(m), "JC69\n");
  // A negative ratio marks it as estimated. It can then not be taken to equal 0.5, so the name
  // goes back to K80.
  m->params.tiTvRatio = -1;
  EXPECT_EQ(correspondence(m), "K80\n");
  EXPECT_NE(printed(m).find(label("Ti/tv ratio") + "estimated\n"), std::string::npos);
  freeModel(m);
}

TEST_F(ModelPrinting, TwoTypesWithUnequalFrequenciesNameTheVariant) {
  Model *m = makeNucleotideModel("v", kNstTwo, {0.1, 0.2, 0.3, 0.4});
  m->params.tiTvRatio = 2;
  EXPECT_EQ(correspondence(m), "HKY85\n");
  // The variant is named in parentheses only when the frequencies differ; the equal-frequency
  // model above prints a bare "2", since HKY85 and F84 coincide there.
  EXPECT_NE(printed(m).find(label("DNA substitution types") + "2 (HKY85 variant)\n"), std::string::npos);
  m->params.f84Variant = 1;
  EXPECT_EQ(correspondence(m), "F84\n");
  EXPECT_NE(printed(m).find(label("DNA substitution types") + "2 (F84 variant)\n"), std::string::npos);
  freeModel(m);
}

TEST_F(ModelPrinting, OneTypeIsJC69OrF81) {
  Model *m = makeNucleotideModel("one", kNstOne);
  EXPECT_EQ(correspondence(m), "JC69\n");
  EXPECT_NE(printed(m).find(label("DNA substitution types") + "1\n"), std::string::npos);
  m->params.freqsEqual = 0;
  m->params.freqs[0] = 0.4;
  EXPECT_EQ(correspondence(m), "F81\n");
  freeModel(m);
}

TEST_F(ModelPrinting, RestrictedSixTypesWithGammaAreAnHkySubmodelOfGtr) {
  // The six rates and classes run in the order AC, AG, AT, CG, CT, GT. Class 1 therefore holds AG
  // and CT, the two transitions, and class 0 the four transversions, which with unequal
  // frequencies is the HKY85 pattern.
  Model *m = makeNucleotideModel("r", kNstSix, {0.1, 0.2, 0.3, 0.4}, {1, 4, 1, 1, 4, 1}, {0, 1, 0, 0, 1, 0});
  // Set by hand because this test does not call classifyRateClasses; the printed "restricted to 2
  // distinct rates" depends on it.
  m->params.rateClassCount = 2;
  m->params.gammaShape = 0.5;
  m->params.gammaCategories = 4;
  EXPECT_EQ(printed(m), label("Data type") + "nucleotide\n" + label("DNA substitution types") +
                            "6 (restricted to 2 distinct rates)\n" + exchangeabilities() +
                            " AC=1 AG=4 AT=1 CG=1 CT=4 GT=1\n" + label("State frequencies") +
                            "user-specified: \bA=0.1 C=0.2 G=0.3 T=0.4\n" + label("Proportion of invariable sites") +
                            "none\n" + labelB("Rates at variable sites") + "gamma, shape=0.5 (\b4 categories [mean])\n" +
                            label("Model correspondence") + "HKY85+G submodel of GTR+G\n");
  likelihoodOptions.repRate = 1;
  EXPECT_NE(printed(m).find("gamma, shape=0.5 (\b4 categories [median])\n"), std::string::npos);
  // The continuous flag replaces the category count in the parentheses, although gammaCategories
  // is still 4.
  EXPECT_NE(printed(m, false, false, true).find("gamma, shape=0.5 (continuous)\n"), std::string::npos);
  freeModel(m);
}

TEST_F(ModelPrinting, EstimatedSixTypesShowTheirClassification) {
  // The leading -1 marks the whole matrix as estimated, so the ones behind it are not printed. AG
  // and CT have classes of their own here, which makes the pattern TN93 instead of HKY85.
  Model *m = makeNucleotideModel("e", kNstSix, {0.1, 0.2, 0.3, 0.4}, {-1, 1, 1, 1, 1, 1}, {0, 1, 0, 0, 2, 0});
  m->params.freqsEmpirical = 1;
  // Turns userClass into the classes that are printed: 0, 1 and 2 become a, b and c, with a
  // holding AC, AT, CG and GT. It has to run before the description is made.
  classifyRateClasses(&m->params, true);
  m->params.pInvar = -1;
  m->params.gammaShape = -1;
  m->params.gammaCategories = 4;
  EXPECT_EQ(printed(m), label("Data type") + "nucleotide\n" + label("DNA substitution types") +
                            "6 (restricted to 3 distinct rates)\n" + exchangeabilities() + " estimated\n" +
                            std::string(34 - 27, ' ') + "GTR submodel classification = a:AC,AT,CG,GT b:AG c:CT\n" +
                            label("State frequencies") + "empirical\n" + label("Proportion of invariable sites") +
                            "estimated\n" + labelB("Rates at variable sites") +
                            "gamma, shape=estimated (\b4 categories [mean])\n" + label("Model correspondence") +
                            "TN93+I+G submodel of GTR+I+G\n");
  freeModel(m);
}

TEST_F(ModelPrinting, ZeroRatesAndAnUnrestrictedMatrix) {
  // Pairs in the zero-rate class get a line of their own, labelled 0, and are not counted among
  // the distinct rates: AC,GT and AT,CG make two classes, while AG,CT are left out of the count.
  Model *m = makeNucleotideModel("z", kNstSix, {}, {-1, 1, 1, 1, 1, 1}, {0, kZeroRateClass, 1, 1, kZeroRateClass, 0});
  classifyRateClasses(&m->params, true);
  std::string text = printed(m);
  EXPECT_NE(text.find("GTR submodel classification = a:AC,GT b:AT,CG\n" + std::string(34, ' ') + "   0:AG,CT\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("6 (restricted to 2 distinct rates)\n"), std::string::npos);
  const uint32_t all[6] = {0, 1, 2, 3, 4, 5};
  std::copy(all, all + 6, m->params.userClass);
  // The classification is derived from userClass, so it must be redone after the copy; otherwise
  // the old two-class grouping would still be described.
  classifyRateClasses(&m->params, true);
  text = printed(m);
  EXPECT_NE(text.find("GTR submodel classification = unrestricted\n"), std::string::npos) << text;
  EXPECT_EQ(correspondence(m), "SYM\n");
  // Only the flag changes, with the frequencies left as they were, and that alone moves the name
  // from SYM to GTR.
  m->params.freqsEqual = 0;
  EXPECT_EQ(correspondence(m), "GTR\n");
  freeModel(m);
}

TEST_F(ModelPrinting, SixTypeCorrespondenceByClasses) {
  struct Case {
    uint32_t classes[6];
    bool equal;
    const char *expected;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, true, "JC69 submodel of SYM\n"},
      {{0, 0, 0, 0, 0, 0}, false, "F81 submodel of GTR\n"},
      {{0, 1, 0, 0, 1, 0}, true, "K80 submodel of SYM\n"},
      {{0, 1, 0, 0, 2, 0}, true, "submodel of SYM\n"},
      {{0, 1, 0, 0, 2, 0}, false, "TN93 submodel of GTR\n"},
      {{0, 1, 2, 2, 1, 0}, true, "K81 submodel of SYM\n"},
      {{0, 1, 2, 2, 1, 0}, false, "submodel of GTR\n"},
      {{0, 1, 2, 3, 1, 0}, true, "SYM submodel of SYM\n"},
  };
  // Each case gets a new model whose classes are overwritten before classification, so no grouping
  // carries over. For example {0,1,2,2,1,0} puts the transitions together and pairs AC with GT and
  // AT with CG, which is K81 under equal frequencies but has no name of its own under unequal
  // ones.
  for (const Case &c : cases) {
    Model *m = makeNucleotideModel("c", kNstSix, {0.1, 0.2, 0.3, 0.4}, {-1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0});
    std::copy(c.classes, c.classes + 6, m->params.userClass);
    classifyRateClasses(&m->params, true);
    // All cases are built with the same unequal frequencies; this flag, not the values, decides
    // between the SYM and GTR families.
    m->params.freqsEqual = c.equal;
    EXPECT_EQ(correspondence(m), c.expected) << c.expected;
    freeModel(m);
  }
}

TEST_F(ModelPrinting, FrequencyLines) {
  Model *m = makeNucleotideModel("f", kNstOne, {0.1, 0.2, 0.3, 0.4});
  m->params.freqsEmpirical = 1;
  m->stateFreqs = allocateArrayOf<double>(4);
  const double observed[4] = {0.125, 0.25, 0.375, 0.25};
  std::copy(observed, observed + 4, m->stateFreqs);
  // With values requested, the empirical line shows the observed frequencies in stateFreqs, not
  // those in params: C is 0.25 here, while params holds 0.2.
  EXPECT_NE(printed(m, false, true).find(label("State frequencies") + "empirical: \bA=0.125 C=0.25 G=0.375 T=0.25\n"),
            std::string::npos);
  EXPECT_NE(printed(m, false, false).find(label("State frequencies") + "empirical\n"), std::string::npos);
  // The empirical flag is cleared first so that the negative first frequency, which marks the
  // frequencies as estimated, decides the line.
  m->params.freqsEmpirical = 0;
  m->params.freqs[0] = -1;
  EXPECT_NE(printed(m).find(label("State frequencies") + "estimated\n"), std::string::npos);
  // The test allocated this array, so it releases it and overwrites the pointer before freeModel
  // is given the model.
  m->stateFreqs = static_cast<double *>(freeMemory(m->stateFreqs));
  freeModel(m);
}

TEST_F(ModelPrinting, PurinePyrimidineModel) {
  Model *m = makeNucleotideModel("ry", kNstOne, {0.4, 0.6});
  m->params.dataKind = kModelPurinePyrimidine;
  m->stateCount = m->params.stateCount = 2;
  // Three characters are copied so that the terminating null comes along with "RY".
  std::copy_n("RY", 3, m->stateSymbols);
  // The two-state form has no line for substitution types, and its frequencies are printed as the
  // sums A+G and C+T with five decimals.
  EXPECT_EQ(printed(m), label("Data type") + "nucleotide (R/Y)\n" + label("State frequencies") +
                            "user-specified: \b A+G=0.40000 C+T=0.60000\n" + label("Proportion of invariable sites") +
                            "none\n" + labelB("Rates at variable sites") + "equal\n" + label("Model correspondence") +
                            "GTR2\n");
  m->params.freqsEqual = 1;
  EXPECT_EQ(correspondence(m), "SYM2\n");
  freeModel(m);
}

TEST_F(ModelPrinting, StandardMkAndAminoAcidForms) {
  Model *m = createModel("s");
  m->params.dataKind = kModelStandardMultiState;
  m->stateCount = m->params.stateCount = 3;
  std::copy_n("012", 4, m->stateSymbols);
  EXPECT_EQ(printed(m), label("Data type") + "standard\n" + exchangeabilities() +
                            " Poisson/proportional model (OneST)\n" + label("State frequencies") + "equal\n" +
                            label("Proportion of invariable sites") + "none\n" + labelB("Rates at variable sites") +
                            "equal\n");

  m->params.dataKind = kModelMk;
  likelihoodOptions.mkStateSpace = 0;
  // The Mk form adds the lines on constant characters and state space, and leaves out those on
  // exchangeabilities and invariable sites.
  EXPECT_EQ(printed(m), label("Data type") + "standard\n" + labelB("Constant-character handling") +
                            "likelihoods conditioned on assumption that only variable characters are observed "
                            "(\"Mkv\" model)\n" +
                            labelB("State space") + "variable\n" + label("State frequencies") +
                            "equal (required by model)\n" + labelB("Rates at variable sites") + "equal\n");
  likelihoodOptions.mkStateSpace = 1;
  EXPECT_NE(printed(m).find(labelB("State space") + "fixed (all characters assumed to have 3 possible states)\n"),
            std::string::npos);
  // Put back by hand, since the fixture resets only repRate.
  likelihoodOptions.mkStateSpace = 0;

  m->params.dataKind = kModelAminoAcid;
  m->stateCount = m->params.stateCount = 20;
  m->aaMatrixIndex = 0;
  EXPECT_NE(printed(m).find(label("Data type") + "amino-acid\n" + labelB("Rate matrix") +
                            "OneST (Poisson/proportional)\n"),
            std::string::npos);
  // This value in place of a matrix index makes the rate matrix print as estimated, where index 0
  // named a fixed one.
  m->aaMatrixIndex = 2147483647u;
  EXPECT_NE(printed(m).find(labelB("Rate matrix") + "estimated\n"), std::string::npos);
  freeModel(m);
}

// A k-state model with an estimated-type matrix over the given symbols and rates.
Model *makeKStateModel(const char *symbols, std::initializer_list<double> rates) {
  Model *m = createModel("k");
  m->params.dataKind = kModelStandardMultiState;
  // The state count follows from the symbols, and the caller must pass one rate for each pair of
  // states, k(k-1)/2 in the order 01, 02 and so on: three for "012", ten for "01234".
  m->stateCount = m->params.stateCount = static_cast<uint32_t>(std::string(symbols).size());
  m->stdMatrixType = 2147483647u;
  copyStringBounded(m->stateSymbols, symbols, sizeof m->stateSymbols);
  m->params.rates = allocateArrayOf<double>(static_cast<uint32_t>(rates.size()));
  std::copy(rates.begin(), rates.end(), m->params.rates);
  return m;
}

TEST_F(ModelPrinting, LargeRateMatricesArePaddedToTheWidestItem) {
  Model *m = makeKStateModel("01234", {1, 2, 3, 4, 5, 6, 7, 8, 9, 1e10});
  std::string text = printed(m);
  // The widest value, 1.000000e+10, has 12 characters and 1.000000 has 8, so the shorter ones get
  // four blanks of padding plus the one that separates items. The widest is followed by the
  // separating blank alone.
  EXPECT_NE(text.find(exchangeabilities() + "01=1.000000     02=2.000000     "), std::string::npos) << text;
  EXPECT_NE(text.find("34=1.000000e+10 \n"), std::string::npos) << text;
  freeModel(m);
}

TEST_F(ModelPrinting, AnEstimatedKStateMatrixShowsNoPlaceholderValues) {
  Model *m = makeKStateModel("012", {-1, 0, 0});
  // Matching straight on to the next label shows that nothing, such as the zeros behind the -1, is
  // printed after "estimated".
  EXPECT_NE(printed(m).find(exchangeabilities() + " estimated\n" + label("State frequencies")), std::string::npos)
      << printed(m);
  freeModel(m);
}

} // namespace
