// autoModel: each candidate's -lnL and the rankings as IQ-TREE's ModelFinder gives them on
// zakonEtAl2006, example17 and rana; the user's settings as they were unless the choice is
// applied, and then exactly what typing the printed lset command gives; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_settings.h"
#include "likelihood/model.h"
#include "support/interp_test_support.h"
#include "support/parsimony_fixture.h"
#include "zakon_likelihood_fixture.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

// The best tree that parsimony finds for the data, as IQ-TREE and vokr were given it.
const char *kAutoModelSetUp =
    "#NEXUS\nbegin trees;\n"
    "  tree best = [&U] (ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),"
    "(puffNa6,tetra)),AraNa6));\n"
    "end;\n"
    "lset precision=double;\n";

// Twelve candidates of modelset=j3: with equal and gamma rates (ModelFinder's -mset
// JC,F81,K2P,HKY,SYM,GTR -mrate E,G), or with invariable sites alone and with gamma rates
// (-mrate I,I+G); or the 22 base models of modelset=j11 with equal rates.
struct PeerScore {
  const char *model;
  double minusLnL;
};
struct ModelFinderCase {
  const char *name;
  const char *candidates;  // autoModel's options choosing them
  std::string (*data)();   // the data set's NEXUS text
  const char *tree;       // the tree both programs were given
  std::vector<PeerScore> scores;
  // ModelFinder's ranking by AIC, AICc and BIC (-m TESTONLY, -te the tree, -keep-ident).
  std::vector<std::string> byAIC, byAICc, byBIC;
};

void PrintTo(const ModelFinderCase &c, std::ostream *os) { *os << c.name; }

std::string fileText(const char *name) {
  std::ifstream in(testing_support::testDataPath(name));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each model alone: iqtree2 -s DATA -m MODEL -te TREE -keep-ident, IQ-TREE 2.0.7, -lnL (JC,
// F81+F, K2P, HKY+F, SYM, GTR+F, each also +G4, or each +I and +I+G4), with -me 0.00001 but for
// zakonEtAl2006's equal and gamma rates. Where IQ-TREE stops short of the optimum by more than
// 0.01, R phangorn 2.11.1's (optim.pml, the same model and empirical frequencies, epsilon
// 1e-12) is given: zakon SYM (IQ-TREE 14532.0533), example17 SYM+G (IQ-TREE 21327.2123), rana
// GTR+G (IQ-TREE 21938.3704). The rankings are ModelFinder's (-m TESTONLY); its own fits of the
// +I+G models end short of these but order them the same.
const char *kEqualAndGamma = "modelset=j3 invarSites=no IplusG=no";
const std::vector<ModelFinderCase> kModelFinderCases = {
    {"zakonEtAl2006",
     kEqualAndGamma,
     [] { return fileText("zakonEtAl2006.11tax.nex"); },
     "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6))",
     {{"JC", 14843.3135}, {"JC+G", 14270.5676}, {"F81", 14830.4975}, {"F81+G", 14266.6524},
      {"K80", 14550.7381}, {"K80+G", 13948.2384}, {"HKY", 14536.1129}, {"HKY+G", 13949.3440},
      {"SYM", 14532.0410}, {"SYM+G", 13935.7220}, {"GTR", 14509.8551}, {"GTR+G", 13934.7067}},
     {"SYM+G", "GTR+G", "K80+G", "HKY+G", "F81+G", "JC+G", "GTR", "SYM", "HKY", "K80", "F81", "JC"},
     {"SYM+G", "GTR+G", "K80+G", "HKY+G", "F81+G", "JC+G", "GTR", "SYM", "HKY", "K80", "F81", "JC"},
     {"K80+G", "SYM+G", "HKY+G", "GTR+G", "JC+G", "F81+G", "GTR", "SYM", "HKY", "K80", "F81", "JC"}},
    {"zakonEtAl2006_invariable",
     "modelset=j3 equalRates=no gammaRates=no invarSites IplusG",
     [] { return fileText("zakonEtAl2006.11tax.nex"); },
     "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6))",
     {{"JC+I", 14307.1519}, {"JC+I+G", 14265.7150}, {"F81+I", 14304.7921}, {"F81+I+G", 14262.0725},
      {"K80+I", 13995.3171}, {"K80+I+G", 13944.2066}, {"HKY+I", 13999.4052}, {"HKY+I+G", 13945.8000},
      {"SYM+I", 13985.2440}, {"SYM+I+G", 13932.1897}, {"GTR+I", 13990.4094}, {"GTR+I+G", 13932.1347}},
     {"SYM+I+G", "GTR+I+G", "K80+I+G", "HKY+I+G", "SYM+I", "K80+I", "GTR+I", "HKY+I", "F81+I+G", "JC+I+G", "JC+I",
      "F81+I"},
     {"SYM+I+G", "GTR+I+G", "K80+I+G", "HKY+I+G", "SYM+I", "K80+I", "GTR+I", "HKY+I", "F81+I+G", "JC+I+G", "JC+I",
      "F81+I"},
     {"K80+I+G", "SYM+I+G", "HKY+I+G", "GTR+I+G", "K80+I", "SYM+I", "HKY+I", "GTR+I", "JC+I+G", "F81+I+G", "JC+I",
      "F81+I"}},
    {"example17",
     kEqualAndGamma,
     testing_support::example17Nexus,
     "(LngfishAu,(LngfishSA,LngfishAf),(Frog,((Turtle,((Sphenodon,Lizard),(Crocodile,Bird))),((((Human,"
     "(Cow,Whale)),Seal),(Mouse,Rat)),(Platypus,Opossum)))))",
     {{"JC", 23650.0899}, {"JC+G", 22261.2540}, {"F81", 23509.7314}, {"F81+G", 22037.1423},
      {"K80", 23306.0027}, {"K80+G", 21852.7273}, {"HKY", 23122.8163}, {"HKY+G", 21498.4809},
      {"SYM", 22738.9860}, {"SYM+G", 21327.1771}, {"GTR", 22704.6309}, {"GTR+G", 21168.0665}},
     {"GTR+G", "SYM+G", "HKY+G", "K80+G", "F81+G", "JC+G", "GTR", "SYM", "HKY", "K80", "F81", "JC"},
     {"GTR+G", "SYM+G", "HKY+G", "K80+G", "F81+G", "JC+G", "GTR", "SYM", "HKY", "K80", "F81", "JC"},
     {"GTR+G", "SYM+G", "HKY+G", "K80+G", "F81+G", "JC+G", "GTR", "SYM", "HKY", "K80", "F81", "JC"}},
    // All 22 base models with equal rates: ModelFinder's -m TESTONLY -mset TNe,TN,K3P,K3Pu,TPM2u,
    // TPM3u,TIMe,TIM,TIM2e,TIM2,TIM3e,TIM3,TVMe,TVM -mrate E (three decimals), and TPM2+FQ and
    // TPM3+FQ alone (equal frequencies, -me 0.00001); the rest as above. No ranking compared.
    {"zakonEtAl2006_j11",
     "modelset=j11 invarSites=no gammaRates=no IplusG=no",
     [] { return fileText("zakonEtAl2006.11tax.nex"); },
     "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6))",
     {{"JC", 14843.3135},   {"F81", 14830.4975},    {"K80", 14550.7381},   {"HKY", 14536.1129},
      {"TrNef", 14544.428}, {"TrN", 14530.605},     {"K81", 14550.006},    {"K81uf", 14535.315},
      {"TPM2", 14548.8195}, {"TPM2uf", 14533.604},  {"TPM3", 14541.2404},  {"TPM3uf", 14518.834},
      {"TIMef", 14543.700}, {"TIM", 14529.812},     {"TIM2ef", 14542.541}, {"TIM2", 14528.128},
      {"TIM3ef", 14534.812}, {"TIM3", 14513.191},   {"TVMef", 14538.427},  {"TVM", 14515.445},
      {"SYM", 14532.0410},  {"GTR", 14509.8551}},
     {},
     {},
     {}},
    // Gaps and missing data; two pairs of identical sequences.
    {"rana",
     kEqualAndGamma,
     [] { return fileText("rana.nex"); },
     "(temporariaDMH84R1,((boyliiMVZ148929,(((sylvaticaMVZ137426,sylvaticaDMH84R43),(septentrionalesDCC3588,"
     "((grylioMVZ175945,virgatipesMVZ175944),((okaloosae,clamitansJSF1118),(heckscheriMVZ164908,(catesbianaX12841,"
     "catesbianaDMH84R2)))))),(((maculataKU195258,(vibicariaMVZ11035,warszewitshiiJSF1127)),((palmipesVenAMNHA118801,"
     "(((pipiensJSF1119,pipiensY10945),((dunniJSF1017,montezumaeJAC8836),(sp_2_mex_JSF1106,((chiricahuensisJSF1063,"
     "subaquavocalis),chiricahuensisJSF1092)))),((palustrisJSF1110,(areolataJSF1111,(sevosaUSC8236,capitoSLU003))),"
     "(((spectabilisJAC8622,(((forreriJSF1065,sp_8_PueblaJAC9467),((magnaocularisJSF1073,sp_7_JaliscoJSF1000),"
     "(yavapaiensisJSF1085,oncaLVT3542))),(((macroglossaJAC10472,macroglossaJSF7933),taylori286),((sp_4_Panama,"
     "sp_5_CostaRichDMH86_210),sp_6_CostaRicaDMH86_225)))),(((((tlalociJSF1083,neovolcanicaJSF960),"
     "berlandieriJSF1136),blairiJSF830),sp_3_MichoacanJSF955),(sphenocephalaUSC7448,utriculariaJSF845))),"
     "omiltemanaJAC7413)))),(((palmipesEcuKU204425,Sp_1_ecuadorQCAZ13219),bwanaQCAZ13964),(vaillantiKU195299,"
     "julianiTNHC60324)))),(sierramadrensisKU195181,(((psilonotaKU195119,zweifeliJAC7514),tarahumaraeKU194596),"
     "pustulosaJAC10555))))),(muscosaMVZ149006,(auroraMVZ13957,cascadaeMVZ148946))),(luteiventris_MT_MVZ191016,"
     "luteiventris_WA_MVZ225749))",
     {{"JC", 26432.2851}, {"JC+G", 23710.0159}, {"F81", 26325.0031}, {"F81+G", 23585.8300},
      {"K80", 25208.2915}, {"K80+G", 22400.3941}, {"HKY", 25010.4206}, {"HKY+G", 22124.4878},
      {"SYM", 24728.2602}, {"SYM+G", 22062.8988}, {"GTR", 24645.4658}, {"GTR+G", 21938.3624}},
     {"GTR+G", "SYM+G", "HKY+G", "K80+G", "F81+G", "JC+G", "GTR", "SYM", "HKY", "K80", "F81", "JC"},
     {"GTR+G", "SYM+G", "HKY+G", "K80+G", "F81+G", "JC+G", "GTR", "SYM", "HKY", "K80", "F81", "JC"},
     {"GTR+G", "SYM+G", "HKY+G", "K80+G", "F81+G", "JC+G", "GTR", "SYM", "HKY", "K80", "F81", "JC"}},
};

class AutoModelTest : public testing_support::ZakonLikelihoodFixture {
 protected:
  AutoModelTest() : ZakonLikelihoodFixture(kAutoModelSetUp) {}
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
  // The models in the order of a criterion's last ranking.
  static std::vector<std::string> ranking(const std::string &text, const char *criterion) {
    std::vector<std::string> names;
    const size_t at = text.rfind(std::string("Model selection results for ") + criterion + ":");
    if (at == std::string::npos) return names;
    std::istringstream in(text.substr(at));
    std::string line;
    for (int i = 0; i < 5 && std::getline(in, line);) ++i;
    while (std::getline(in, line) && !line.empty()) {
      std::istringstream fields(line);
      int position = 0;
      std::string name;
      if (fields >> position >> name) names.push_back(name);
    }
    return names;
  }
  // The values behind lset's compound settings (frequencies, matrices, subset rates).
  static std::vector<unsigned char> userValueBytes() {
    std::vector<unsigned char> bytes(sizeof likelihoodUserValues);
    std::memcpy(bytes.data(), &likelihoodUserValues, sizeof likelihoodUserValues);
    return bytes;
  }
};

const char *kTwelve = "autoModel modelset=j3 invarSites=no IplusG=no stateFreq=empirical AIC";

// Every candidate's -lnL within 0.01 of the peer's, and the three rankings ModelFinder's (where given), on
// each data set and tree (rana takes its +G candidates some seconds each).
class AutoModelPeerTest : public AutoModelTest, public testing::WithParamInterface<ModelFinderCase> {};

TEST_P(AutoModelPeerTest, ScoresAndRankingsAgreeWithModelFinder) {
  const ModelFinderCase &c = GetParam();
  ASSERT_EQ(testing_support::runCommands("", "set warnReset=no;"), 0);
  ASSERT_EQ(testing_support::runCommands("", c.data()), 0);
  ASSERT_EQ(testing_support::runCommands(
                "", std::string("begin trees; tree best = [&U] ") + c.tree + ";\nend;\nlset precision=double;"),
            0);
  ASSERT_EQ(testing_support::runCommands("", std::string("autoModel ") + c.candidates +
                                                  " stateFreq=empirical AIC AICc BIC lset=no;"),
            0);
  const std::map<std::string, double> rows = scoreRows(captured().printed);
  ASSERT_EQ(rows.size(), c.scores.size());
  for (const PeerScore &peer : c.scores) {
    ASSERT_TRUE(rows.count(peer.model)) << peer.model;
    EXPECT_NEAR(rows.at(peer.model), peer.minusLnL, 0.01) << peer.model;
  }
  if (c.byAIC.empty()) return;
  EXPECT_EQ(ranking(captured().printed, "AIC"), c.byAIC);
  EXPECT_EQ(ranking(captured().printed, "AICc"), c.byAICc);
  EXPECT_EQ(ranking(captured().printed, "BIC"), c.byBIC);
}

INSTANTIATE_TEST_SUITE_P(SharedSets, AutoModelPeerTest, testing::ValuesIn(kModelFinderCases),
                         [](const testing::TestParamInfo<ModelFinderCase> &info) { return std::string(info.param.name); });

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
