// The composite lset values: parsing, the text they show, the errors of bad values (which
// leave every setting as it was) and the post-set hooks.
#include <gtest/gtest.h>

#include <string>

#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "data/data_block_fixture.h"
#include "support/interp_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

// Every test works on the global option records, so the fixture resets them first and holds the
// CapturedOutput for the whole test. A test feeds lset text through parse, then checks the stored
// fields, the text from shown and the error from lastError.
class LsetOptionTest : public ::testing::Test {
 protected:
  // The settings are globals that outlive a test; without both resets a value set by one test
  // would become the starting point of the next.
  void SetUp() override {
    resetOptionSet(kLikelihoodSettingsOptions, true);
    resetOptionSet(kLsetModelNameOptions, true);
  }
  // Parses lset options; true on success.
  bool parse(const std::string &text) {
    // The closing semicolon is added here, so callers pass the options alone. The parser returning
    // that same character is what counts as success.
    MemoryInput input(text + ";");
    return parseCommandOptions(kLsetOptions, ";", nullptr) == ';';
  }
  // The value text of an option of set 89.
  std::string shown(const char *name) {
    // The list is built anew on each call, and a name without a descriptor gives "?", so a
    // misspelt name fails the comparison instead of passing unnoticed.
    OptionListHolder holder(newOptionList(kLikelihoodSettingsOptions));
    // Descriptors may have a null name, and building a std::string from null is undefined, so the
    // null test must come first.
    for (auto &d : holder.list->descriptors)
      if (d.name != nullptr && std::string(d.name) == name) {
        std::string text;
        // The std::string returned is made before the local text is destroyed, so a result that
        // points into text can still be copied.
        return optionValueText(&d, false, text);
      }
    return "?";
  }
  // No error gives -1, because 0 is itself a recorded value: that of errors without a number, as
  // for omega=-1.
  int lastError() { return captured().errors.empty() ? -1 : captured().errors.back(); }
  CapturedOutput output;
};

TEST_F(LsetOptionTest, ParameterOptionsTakeNumbersAndEstimate) {
  ASSERT_TRUE(parse("tratio=3.5 shape=estimate pinvar=0.25 omega=0.3 kappa=4"));
  EXPECT_DOUBLE_EQ(likelihoodOptions.userTratio, 3.5);
  // A number and "estimate" exclude each other: the value goes into the user field and the
  // estimate flag is 0.
  EXPECT_EQ(likelihoodOptions.estTratio, 0);
  EXPECT_EQ(likelihoodOptions.estGammaShape, 1);
  EXPECT_EQ(shown("shape"), "estimate");
  EXPECT_EQ(shown("tratio"), "3.5");
  EXPECT_EQ(shown("pinvar"), "0.25");
  EXPECT_EQ(shown("omega"), "0.3");
  EXPECT_EQ(shown("kappa"), "4");
  // A number given later clears "estimate".
  ASSERT_TRUE(parse("shape=0.7"));
  EXPECT_EQ(likelihoodOptions.estGammaShape, 0);
  EXPECT_EQ(shown("shape"), "0.7");
}

TEST_F(LsetOptionTest, InvalidParameterValuesFailAndRestoreEverything) {
  // The cases cover both ends of a range (shape=0 and shape=500.1), "previous" with no earlier
  // estimate, and a word that is no value at all.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"tratio=previous", 836}, {"tratio=0", 832},       {"shape=500.1", 806}, {"shape=0", 805},
      {"pinvar=1", 818},        {"pinvar=previous", 838}, {"shape=previous", 837}, {"tratio=bogus", 141},
      {"omega=-1", 0},          {"gRateScale=previous", 854},
  };
  for (const Case &c : cases) {
    // Clearing the capture ties lastError to this case; otherwise an error left by the case before
    // could satisfy the check.
    captured() = {};
    // The valid nst=6 comes first so that it has already been parsed when the second option fails,
    // which gives the rollback something to undo.
    EXPECT_FALSE(parse(std::string("nst=6 ") + c.text)) << c.text;
    EXPECT_EQ(lastError(), c.error) << c.text;
    // The earlier option of the same command is put back too.
    EXPECT_EQ(likelihoodOptions.NST, 1) << c.text;
  }
  // The upper limit is inclusive: 500 is accepted although 500.1 was refused above.
  EXPECT_TRUE(parse("shape=500"));
  EXPECT_DOUBLE_EQ(likelihoodOptions.userGammaShape, 500);
}

TEST_F(LsetOptionTest, ShapeMaximumIsShownInTheMessage) {
  EXPECT_FALSE(parse("shape=500.1"));
  EXPECT_EQ(captured().lastMessage, "Gamma shape parameter exceeds maximum allowed (=500)");
}

TEST_F(LsetOptionTest, BaseFrequencyLists) {
  // Three values are enough, as the fourth is what remains: 1 - (0.1 + 0.2 + 0.3) = 0.4. The shown
  // text repeats the three that were given.
  ASSERT_TRUE(parse("baseFreq=(0.1 0.2 0.3)"));
  EXPECT_EQ(likelihoodUserValues.baseFreqMode, 3);
  EXPECT_DOUBLE_EQ(likelihoodUserValues.baseFreqs[3], 0.4);
  EXPECT_EQ(shown("baseFreq"), "(0.1 0.2 0.3)");
  // Four values must sum to 1 within 0.001; they are then scaled to sum exactly 1.
  ASSERT_TRUE(parse("baseFreq=(0.25 0.25 0.25 0.2505)"));
  double sum = 0;
  for (double f : likelihoodUserValues.baseFreqs) sum += f;
  EXPECT_NEAR(sum, 1.0, 1e-15);
  EXPECT_NEAR(likelihoodUserValues.baseFreqs[3], 0.2505 / 1.0005, 1e-15);
  ASSERT_TRUE(parse("baseFreq=equal"));
  EXPECT_EQ(shown("baseFreq"), "equal");
  // "est" is long enough to pick estimate, while the bare "e" among the cases below also begins
  // "equal" and fails with 142.
  ASSERT_TRUE(parse("baseFreq=est"));
  EXPECT_EQ(shown("baseFreq"), "estimate");

  // Three values summing to 1.1 leave nothing for the fourth, and four summing to 1.01 miss the
  // tolerance; both give 834. Too few values give 206, too many 205, and a value above 1 gives
  // 848.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"baseFreq=(0.5 0.5 0.1)", 834}, {"baseFreq=(0.25 0.25 0.25 0.26)", 834}, {"baseFreq=(0.1 0.2)", 206},
      {"baseFreq=(0.1 0.2 0.3 0.4 0.5)", 205}, {"baseFreq=(0.1 1.2 0.3)", 848}, {"baseFreq=e", 142},
      {"baseFreq=0.25", 141}, {"baseFreq=previous", 841},
  };
  for (const Case &c : cases) {
    captured() = {};
    EXPECT_FALSE(parse(c.text)) << c.text;
    EXPECT_EQ(lastError(), c.error) << c.text;
    EXPECT_EQ(likelihoodUserValues.baseFreqMode, 2) << c.text;  // still "estimate"
  }
}

// A later error in the same command puts lists and matrices back as they were.
TEST_F(LsetOptionTest, FailedCommandRestoresListsAndMatrices) {
  ASSERT_TRUE(parse("baseFreq=(0.1 0.2 0.3) rmatrix=(1 2 3 4 5) rclass=(a b a a c a)"));
  // The bad genCode stands last, so all three lists have been read with new values before the
  // command fails and must be put back.
  EXPECT_FALSE(parse("baseFreq=(0.4 0.3 0.2) rmatrix=(5 4 3 2 1) rclass=(a a a a a a) genCode=bogus"));
  EXPECT_DOUBLE_EQ(likelihoodUserValues.baseFreqs[0], 0.1);
  EXPECT_DOUBLE_EQ(likelihoodOptions.rAC, 1);
  // The classes run in the order AC, AG, AT, CG, CT, GT and letters count from 0, so the fifth
  // letter, c, makes cCT 2.
  EXPECT_EQ(likelihoodOptions.cCT, 2);
  EXPECT_EQ(shown("rclass"), "'(abaaca)'");
}

TEST_F(LsetOptionTest, ResetRestoresEmpiricalFrequencies) {
  ASSERT_TRUE(parse("baseFreq=(0.1 0.2 0.3) aaFreq=equal"));
  resetOptionSet(kLikelihoodSettingsOptions, true);
  // Mode 0 is empirical. The stored frequencies go back to 0.25 as well, so nothing of the user's
  // list remains.
  EXPECT_EQ(likelihoodUserValues.baseFreqMode, 0);
  EXPECT_EQ(likelihoodOptions.aaFreqMode, 0);
  EXPECT_DOUBLE_EQ(likelihoodUserValues.baseFreqs[0], 0.25);
}

TEST_F(LsetOptionTest, NucleotideRateMatrixIsScaledToALastRateOfOne) {
  // With six values, all are divided by the last one: 1/2, 2/2, 1/2, 1/2, 4/2 and 2/2. The shown
  // list leaves out the final rate, since it is 1 by then.
  ASSERT_TRUE(parse("rmatrix=(1 2 1 1 4 2)"));
  const double expected[6] = {0.5, 1, 0.5, 0.5, 2, 1};
  const double actual[6] = {likelihoodOptions.rAC, likelihoodOptions.rAG, likelihoodOptions.rAT,
                            likelihoodOptions.rCG, likelihoodOptions.rCT, likelihoodOptions.rGT};
  for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(actual[i], expected[i]) << i;
  EXPECT_EQ(shown("rmatrix"), "(0.5 1 0.5 0.5 2)");
  // Five values imply a last rate of 1 and are stored unscaled, so rAC stays 3.
  ASSERT_TRUE(parse("rmatrix=(3 3 3 3 3)"));
  EXPECT_DOUBLE_EQ(likelihoodOptions.rGT, 1);
  EXPECT_DOUBLE_EQ(likelihoodOptions.rAC, 3);
  ASSERT_TRUE(parse("rmatrix=estimate"));
  EXPECT_EQ(shown("rmatrix"), "estimate");
  captured() = {};
  EXPECT_FALSE(parse("rmatrix=(1 -2 1 1 4 2)"));
  EXPECT_EQ(lastError(), 847);
  // The last rate is the divisor, so a list ending in 0 has to be refused.
  EXPECT_FALSE(parse("rmatrix=(1 2 1 1 4 0)"));  // cannot be scaled to a last rate of 1
  EXPECT_FALSE(parse("rmatrix=previous"));
  EXPECT_EQ(lastError(), 840);
  // The flag still comes from the accepted "rmatrix=estimate"; none of the three refused commands
  // cleared it.
  EXPECT_EQ(likelihoodOptions.estRmatrixDna, 1);
}

TEST_F(LsetOptionTest, AminoAcidMatrixNames) {
  ASSERT_TRUE(parse("aaRMatrix=WAG"));
  EXPECT_EQ(shown("aaRMatrix"), "WAG");
  ASSERT_TRUE(parse("aaRMatrix=estimate"));
  // The largest 32-bit integer marks an estimated matrix, in the same field that otherwise tells
  // which named matrix is used.
  EXPECT_EQ(likelihoodOptions.aaRMatrixType, 2147483647);
  EXPECT_EQ(shown("aaRMatrix"), "estimate");
}

TEST_F(LsetOptionTest, SubstitutionClasses) {
  ASSERT_TRUE(parse("rclass=(a b a a c a)"));
  EXPECT_EQ(likelihoodOptions.cAG, 1);
  EXPECT_EQ(likelihoodOptions.cCT, 2);
  EXPECT_EQ(shown("rclass"), "'(abaaca)'");
  // The digit 0 in place of a letter is stored as -1, which keeps it apart from class a, stored as
  // 0.
  ASSERT_TRUE(parse("rclass=(a b 0 a c a)"));
  EXPECT_EQ(likelihoodOptions.cAT, -1);
  captured() = {};
  // Six pairs can have at most six classes, a to f (0 to 5, as FullRev assigns them), so g is out
  // of range.
  EXPECT_FALSE(parse("rclass=(a b a a g a)"));
  EXPECT_EQ(lastError(), 842);
  EXPECT_FALSE(parse("rclass=bogus"));
  EXPECT_EQ(lastError(), 0);
  ASSERT_TRUE(parse("rclass=FullRev"));
  EXPECT_EQ(likelihoodOptions.cGT, 5);
  char buffer[64];
  const int32_t classes[6] = {0, 1, 0, -1, 2, 0};
  // The third argument chooses the form: spaced letters within parentheses, or a compact quoted
  // text like the one shown for rclass.
  EXPECT_STREQ(formatSubstitutionClasses(classes, true, true, buffer, sizeof buffer), "( a b a 0 c a )");
  EXPECT_STREQ(formatSubstitutionClasses(classes, true, false, buffer, sizeof buffer), "'(aba0ca)'");
}

TEST_F(LsetOptionTest, ApproximationLimit) {
  ASSERT_TRUE(parse("approxLim=none"));
  EXPECT_EQ(likelihoodOptions.useApproxLim, 0);
  EXPECT_EQ(shown("approxLim"), "none");
  // "none" switches the limit off through a flag of its own; after the reset the flag is 1 and the
  // default limit of 5 is shown.
  resetOptionSet(kLikelihoodSettingsOptions, true);
  EXPECT_EQ(likelihoodOptions.useApproxLim, 1);
  EXPECT_EQ(shown("approxLim"), "5");
  ASSERT_TRUE(parse("approxLim=2.5"));
  EXPECT_EQ(shown("approxLim"), "2.5");
  captured() = {};
  EXPECT_FALSE(parse("approxLim=0"));
  EXPECT_EQ(lastError(), 147);
  EXPECT_FALSE(parse("approxLim=lots"));
  EXPECT_EQ(lastError(), 859);
  // Both refused values leave the last accepted limit in place.
  EXPECT_DOUBLE_EQ(likelihoodUserValues.approxLim, 2.5);
}

TEST_F(LsetOptionTest, InitialBranchLengths) {
  ASSERT_TRUE(parse("initBrLen=0.05"));
  // A number selects method 2 and is itself the shown text; the named methods below are matched
  // without regard to case and shown in their standard spelling.
  EXPECT_EQ(likelihoodOptions.initBrLenMethod, 2);
  EXPECT_EQ(shown("initBrLen"), "0.05");
  ASSERT_TRUE(parse("initBrLen=LS"));
  EXPECT_EQ(shown("initBrLen"), "LS");
  ASSERT_TRUE(parse("initBrLen=acctran"));
  EXPECT_EQ(shown("initBrLen"), "AccTran");
  ASSERT_TRUE(parse("initBrLen=rogers"));
  EXPECT_EQ(shown("initBrLen"), "Rogers");
  captured() = {};
  EXPECT_FALSE(parse("initBrLen=-1"));
  EXPECT_EQ(lastError(), 849);
}

TEST_F(LsetOptionTest, GlobalRateScaler) {
  ASSERT_TRUE(parse("gRateScale=2"));
  EXPECT_DOUBLE_EQ(likelihoodOptions.userRateScaler, 2);
  ASSERT_TRUE(parse("gRateScale=estimate"));
  EXPECT_EQ(shown("gRateScale"), "estimate");
  // "no" ends the estimation but keeps the stored scaler, so the 2 given earlier is shown again.
  ASSERT_TRUE(parse("gRateScale=no"));
  EXPECT_EQ(shown("gRateScale"), "2");
  // "previous" needs a kept estimate; with none it fails with 854, as in the table of invalid
  // values.
  setPreviousRateScaler(1.5);
  ASSERT_TRUE(parse("gRateScale=previous"));
  EXPECT_DOUBLE_EQ(likelihoodOptions.userRateScaler, 1.5);
  // The previous scaler is set back by hand to -1, meaning none, so that tests expecting
  // "previous" to fail do not find 1.5.
  setPreviousRateScaler(-1);
}

TEST_F(LsetOptionTest, SiteRatesNeedAChosenSet) {
  captured() = {};
  // Without a name the option relies on a set chosen before, and there is none (830 and 829); an
  // unknown name after the colon has errors of its own (846 and 844).
  EXPECT_FALSE(parse("siteRates=rateset"));
  EXPECT_EQ(lastError(), 830);
  EXPECT_FALSE(parse("siteRates=partition"));
  EXPECT_EQ(lastError(), 829);
  EXPECT_FALSE(parse("siteRates=rateset:nothing"));
  EXPECT_EQ(lastError(), 846);
  EXPECT_FALSE(parse("siteRates=partition:nothing"));
  EXPECT_EQ(lastError(), 844);
  EXPECT_FALSE(parse("siteRates=previous"));
  EXPECT_EQ(lastError(), 839);
  EXPECT_EQ(shown("siteRates"), "(none)");
}

TEST_F(LsetOptionTest, ModelRatesPreviousNeedsEstimates) {
  captured() = {};
  EXPECT_FALSE(parse("modelRates=previous"));
  EXPECT_EQ(lastError(), 0);
  ASSERT_TRUE(parse("modelRates=estimate"));
  EXPECT_EQ(likelihoodOptions.estModelRates, 1);
  EXPECT_EQ(shown("modelRates"), "estimate");
  ASSERT_TRUE(parse("modelRates=equal"));
  EXPECT_EQ(likelihoodOptions.estModelRates, 0);
  EXPECT_EQ(shown("modelRates"), "(none)");
}

// Only "no" is taken: a device or resource number asks for the accelerator library, which this
// build lacks; anything else is not a resource at all. Both are unnumbered errors.
TEST_F(LsetOptionTest, AcceleratorOnlyNo) {
  EXPECT_TRUE(parse("useBeagle=no"));
  const char *const unsupported = "BEAGLE is not supported in the currrent executable.\tUse a BEAGLE-enabled "
                                  "version of the program, or do 'lset usebeagle=no;'";
  struct Case {
    const char *value;
    std::string message;
  } cases[] = {
      {"GPU", unsupported},
      {"cpu", unsupported},
      {"3", unsupported},
      {"fast", "'fast' is not a valid option for 'beagleResource'.\tValid options are 'GPUdefault', 'CPUdefault', or "
               "an integer resource ID."},
  };
  for (const Case &c : cases) {
    captured() = {};
    EXPECT_FALSE(parse(std::string("useBeagle=") + c.value)) << c.value;
    EXPECT_EQ(lastError(), 0) << c.value;
    EXPECT_EQ(captured().lastMessage, c.message) << c.value;
  }
  // None of the refused values replaced the "no" accepted at the start.
  EXPECT_EQ(shown("useBeagle"), "no");
}

TEST_F(LsetOptionTest, NcatMustExceedOne) {
  ASSERT_TRUE(parse("ncat=6"));
  captured() = {};
  EXPECT_FALSE(parse("ncat=1"));
  EXPECT_EQ(lastError(), 826);
  EXPECT_EQ(likelihoodOptions.ncat, 6);
  // More categories than the computer has memory for: refused before anything is allocated.
  captured() = {};
  EXPECT_FALSE(parse("ncat=2147483647"));
  // Only a fixed part of the message is compared, not the amount of memory it reports.
  EXPECT_NE(captured().lastMessage.find("rate categories need at least"), std::string::npos);
  EXPECT_EQ(likelihoodOptions.ncat, 6);
}

TEST_F(LsetOptionTest, UnsupportedOptionIsNotedAndCleared) {
  // The command succeeds although the option has no effect: a note is printed and the field
  // returns to 0.
  ASSERT_TRUE(parse("minMemReq=yes"));
  EXPECT_NE(captured().printed.find("no longer supported and has been ignored"), std::string::npos);
  EXPECT_EQ(likelihoodOptions.minMemReq, 0);
}

TEST_F(LsetOptionTest, ChangedSettingInvalidatesResultsUnchangedKeepsThem) {
  // The flag is raised by hand, so the test can see whether a hook clears it without running an
  // analysis.
  setLikelihoodInitialised(true);
  ASSERT_TRUE(parse("clock=no maxPass=30"));  // clock as it was; maxPass has no such hook
  EXPECT_TRUE(isLikelihoodInitialised());
  ASSERT_TRUE(parse("clock=yes"));
  EXPECT_FALSE(isLikelihoodInitialised());
  setLikelihoodInitialised(true);
  ASSERT_TRUE(parse("shape=estimate"));  // through its companion estGammaShape
  EXPECT_FALSE(isLikelihoodInitialised());
}

} // namespace

namespace {

// The k-state lists take their length from the state symbols of the data: three symbols give
// three frequencies and three pairs.
class KStateOptionTest : public testing_support::DataBlockFixture {
 protected:
  bool parse(const std::string &text) {
    testing_support::MemoryInput input(text + ";");
    return parseCommandOptions(kLsetOptions, ";", nullptr) == ';';
  }
};

TEST_F(KStateOptionTest, ListsFollowTheNumberOfSymbols) {
  read("dimensions ntax=3 nchar=4; format symbols=\"012\" missing=?; matrix\n a 0120\n b 0112\n c 2210\n;\nend;\n");
  // Reading the data may leave output of its own; clearing it keeps the failure text below to the
  // lset command.
  captured() = {};
  // Two frequencies leave 1 - (0.2 + 0.3) = 0.5 for the third, and two rates imply a last rate of
  // 1, but the classes must be given for all three pairs.
  ASSERT_TRUE(parse("genFreq=(0.2 0.3) genRmatrix=(1 2) genRclass=(a b a)")) << captured().lastMessage;
  EXPECT_EQ(likelihoodOptions.genFreqMode, 3);
  EXPECT_DOUBLE_EQ(likelihoodUserValues.genFreqs[2], 0.5);
  ASSERT_NE(likelihoodUserValues.genRates, nullptr);
  EXPECT_EQ(likelihoodUserValues.genPairCount, 3);
  EXPECT_DOUBLE_EQ(likelihoodUserValues.genRates[1], 2.0);
  EXPECT_DOUBLE_EQ(likelihoodUserValues.genRates[2], 1.0);
  // This value marks a matrix given by the user, one below the value that marks estimation for
  // amino acids; the named oneST is 0.
  EXPECT_EQ(likelihoodOptions.genRMatrixType, 2147483646);
  EXPECT_EQ(likelihoodUserValues.genClasses[2], 0);
  ASSERT_TRUE(parse("genRmatrix=oneST genRclass=fullrev"));
  EXPECT_EQ(likelihoodOptions.genRMatrixType, 0);
  // fullrev gives each pair its own class, so the third of three pairs gets 2.
  EXPECT_EQ(likelihoodUserValues.genClasses[2], 2);
  EXPECT_FALSE(parse("genRclass=(a b !)"));
  EXPECT_EQ(captured().errors.back(), 843);
  EXPECT_FALSE(parse("baseFreq=equal"));  // not nucleotide data
  EXPECT_NE(captured().lastMessage.find("You should use the 'genFreq' option"), std::string::npos);
}

} // namespace
