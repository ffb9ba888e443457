// autoModel on zakonEtAl2006.11tax.nex: each candidate's -lnL and the rankings as IQ-TREE's
// ModelFinder gives them; the user's settings as they were unless the choice is applied, and
// then exactly what typing the printed lset command gives; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_settings.h"
#include "likelihood/model.h"
#include "likelihood_test_support.h"
#include "parsimony_test_support.h"
#include "support/interp_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

// The best tree that parsimony finds for the data, as IQ-TREE and vokr were given it.
const char *kSetUp =
    "#NEXUS\nbegin trees;\n"
    "  tree best = [&U] (ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),"
    "(puffNa6,tetra)),AraNa6));\n"
    "end;\n"
    "lset precision=double;\n";

// IQ-TREE 2.0.7, each model alone: iqtree2 -s zakon.phy -m MODEL -te tree -keep-ident (JC, F81+F,
// K2P, HKY+F, SYM, GTR+F, each also +G4); -lnL. For SYM IQ-TREE stops at 14532.0533; R phangorn
// 2.11.1 (optim.pml, optQ, model "SYM", epsilon 1e-12) reaches 14532.0410, the value here.
const std::map<std::string, double> kPeerScores = {
    {"JC", 14843.3135},  {"JC+G", 14270.5676},  {"F81", 14830.4975}, {"F81+G", 14266.6524},
    {"K80", 14550.7381}, {"K80+G", 13948.2384}, {"HKY", 14536.1129}, {"HKY+G", 13949.3440},
    {"SYM", 14532.0410}, {"SYM+G", 13935.7220}, {"GTR", 14509.8551}, {"GTR+G", 13934.7067},
};

class AutoModelTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    testing_support::ParsimonyFixture::SetUp();
    ASSERT_TRUE(likelihood_.make());
    ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("zakonEtAl2006.11tax.nex")), 0);
    ASSERT_EQ(testing_support::runCommands("", kSetUp), 0);
  }
  void TearDown() override {
    testing_support::runCommands("", "set criterion=parsimony;");
    likelihood_.release();
    testing_support::resetSearchSettings();
    testing_support::ParsimonyFixture::TearDown();
  }
  // The candidates' rows of the last score table: name and -lnL.
  static std::map<std::string, double> scoreRows(const std::string &text) {
    std::map<std::string, double> rows;
    std::istringstream in(text.substr(text.rfind("Evaluating models")));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      int position = 0;
      std::string name;
      double score = 0;
      if (fields >> position >> name >> score && name.find_first_of("=:") == std::string::npos) rows[name] = score;
      if (line.find("Model selection results") != std::string::npos) break;
    }
    return rows;
  }
  // The model a criterion's ranking puts first.
  static std::string chosenBy(const std::string &text, const char *criterion) {
    const size_t at = text.find(std::string("Model selection results for ") + criterion + ":");
    if (at == std::string::npos) return "";
    std::istringstream in(text.substr(at));
    std::string line;
    for (int i = 0; i < 6 && std::getline(in, line);) ++i;
    std::istringstream fields(line);
    int position = 0;
    std::string name;
    fields >> position >> name;
    return name;
  }
  // The values behind lset's compound settings (frequencies, matrices, subset rates).
  static std::vector<unsigned char> userValueBytes() {
    std::vector<unsigned char> bytes(sizeof likelihoodUserValues);
    std::memcpy(bytes.data(), &likelihoodUserValues, sizeof likelihoodUserValues);
    return bytes;
  }

  CapturedOutput output;
  testing_support::LikelihoodStartupRecords likelihood_;
};

const char *kTwelve = "autoModel modelset=j3 invarSites=no IplusG=no stateFreq=empirical AIC";

TEST_F(AutoModelTest, ScoresAndRankingsAgreeWithModelFinder) {
  ASSERT_EQ(testing_support::runCommands("", std::string(kTwelve) + " lset=no;"), 0);
  const std::map<std::string, double> rows = scoreRows(captured().printed);
  ASSERT_EQ(rows.size(), kPeerScores.size());
  for (const auto &[name, score] : kPeerScores) {
    ASSERT_TRUE(rows.count(name)) << name;
    EXPECT_NEAR(rows.at(name), score, 0.01) << name;
  }
  // The same choices as ModelFinder's ranking of these scores (with 19 branch lengths and the
  // 2178 sites).
  EXPECT_EQ(chosenBy(captured().printed, "AIC"), "SYM+G");
  EXPECT_EQ(chosenBy(captured().printed, "AICc"), "SYM+G");
  EXPECT_EQ(chosenBy(captured().printed, "BIC"), "K80+G");
}

// lset=no: nothing of the user's settings or named models changes, though every candidate
// estimated its parameters.
TEST_F(AutoModelTest, SettingsStayAsTheyWereUnlessTheChoiceIsApplied) {
  ASSERT_EQ(testing_support::runCommands("", "lset nst=2 tratio=3.5 rates=gamma shape=0.7 pinvar=0.1 basefreq=equal;"),
            0);
  const std::vector<unsigned char> before = userValueBytes();
  const LikelihoodSettings settings = likelihoodSettingsFromOptions();
  const Model *model = getDefaultModel();
  const double titv = model->params.tiTvRatio, shape = model->params.gammaShape;
  ASSERT_EQ(testing_support::runCommands("", "autoModel modelset=j3 invarSites=no IplusG=no lset=no;"), 0);
  EXPECT_EQ(userValueBytes(), before);
  EXPECT_TRUE(likelihoodSettingsFromOptions() == settings);
  EXPECT_EQ(getDefaultModel(), model);
  EXPECT_EQ(model->params.tiTvRatio, titv);
  EXPECT_EQ(model->params.gammaShape, shape);
  EXPECT_EQ(getNamedModelCount(), 1);
  // Refused commands leave them as well.
  EXPECT_NE(testing_support::runCommands("", "autoModel equalRates=no invarSites=no gammaRates=no IplusG=no;"), 0);
  EXPECT_NE(testing_support::runCommands("", "autoModel AICc=no BIC=no lset=no;"), 0);
  EXPECT_EQ(userValueBytes(), before);
  EXPECT_TRUE(likelihoodSettingsFromOptions() == settings);
}

// Applied, the choice gives the settings that typing the printed command gives; the settings
// autoModel does not set are the user's.
TEST_F(AutoModelTest, TheAppliedChoiceIsThePrintedCommand) {
  ASSERT_EQ(testing_support::runCommands("", "lset nst=2 rates=gamma pinvar=0.2 clRescale=1e-30 maxPass=11;"), 0);
  ASSERT_EQ(testing_support::runCommands("", std::string(kTwelve) + " lset=AICc;"), 0);
  const std::string text = captured().printed;
  const LikelihoodSettings applied = likelihoodSettingsFromOptions();
  const size_t at = text.find("Applying command to set SYM+G model chosen by AICc:");
  ASSERT_NE(at, std::string::npos);
  const size_t start = text.find("lset", at + 10), end = text.find(';', start);
  ASSERT_NE(end, std::string::npos);
  std::string command = text.substr(start, end + 1 - start);
  for (char &c : command)
    if (c == '\n') c = ' ';
  EXPECT_NE(command.find("nst=6 rclass=(abcdef)"), std::string::npos) << command;
  EXPECT_NE(command.find("rates=gamma shape="), std::string::npos) << command;
  EXPECT_NE(command.find("pinv=0"), std::string::npos) << command;
  EXPECT_EQ(applied.maxPass, 11);
  EXPECT_EQ(applied.clRescale, 1e-30);
  EXPECT_EQ(applied.userPInvar, 0.0);
  // Typed after the settings of before, the command gives the same settings.
  ASSERT_EQ(testing_support::runCommands("", "lset nst=2 rates=gamma pinvar=0.2 rmatrix=(1 1 1 1 1) basefreq=empirical;"),
            0);
  ASSERT_EQ(testing_support::runCommands("", command), 0);
  EXPECT_TRUE(likelihoodSettingsFromOptions() == applied);
}

// Stopped by the user part way, with a choice to apply: the settings are the user's still.
TEST_F(AutoModelTest, AnInterruptedRunLeavesTheSettings) {
  ASSERT_EQ(testing_support::runCommands("", "lset nst=2 tratio=3.5 rates=gamma shape=0.7;"), 0);
  const LikelihoodSettings before = likelihoodSettingsFromOptions();
  const std::vector<unsigned char> values = userValueBytes();
  EXPECT_NE(testing_support::runCommandsUnderInterrupts("autoModel modelset=j3 lset=AICc;"), 0);
  EXPECT_TRUE(likelihoodSettingsFromOptions() == before);
  EXPECT_EQ(userValueBytes(), values);
}

TEST_F(AutoModelTest, RefusesWhatItCannotDo) {
  EXPECT_NE(testing_support::runCommands("", "autoModel equalRates=no invarSites=no gammaRates=no IplusG=no;"), 0);
  EXPECT_EQ(captured().errors.back(), 856);
  EXPECT_NE(testing_support::runCommands("", "autoModel equalRates AIC=no AICc=no BIC=no DT=no lset=no;"), 0);
  EXPECT_EQ(captured().errors.back(), 857);
  ASSERT_EQ(testing_support::runCommands("", "clearTrees;"), 0);
  EXPECT_NE(testing_support::runCommands("", "autoModel;"), 0);
  EXPECT_EQ(captured().errors.back(), 858);
}

} // namespace
