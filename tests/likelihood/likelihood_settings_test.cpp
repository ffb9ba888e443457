// A candidate evaluated on a copy of the likelihood settings, in a context of its own, scores
// right and leaves the options, named models and user's analysis alone; settings naming a set
// freed since meet its new definition or a clean error, never the freed set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "data/data_commands.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_settings.h"
#include "likelihood/lset_command.h"
#include "likelihood/tree_likelihood.h"
#include "support/interp_test_support.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

constexpr double kNoScore = 1e37;
// The nine mammals of laurasiatherian9.nex on one fixed unrooted tree.
const char *const kTree =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));";
// -lnL of that tree with its branch lengths optimised, from R phangorn 2.11.1 (optim.pml with
// optEdge only): Jukes-Cantor, and the exchangeabilities (1 4 1 1 4 1) with the empirical base
// frequencies and gamma rates of shape 0.5 in four categories.
constexpr double kJukesCantorScore = 15600.076567;
constexpr double kCandidateScore = 14386.548976;

// The bytes of a record, to tell that nothing in it was written.
template <typename T>
std::vector<unsigned char> bytesOf(const T &record) {
  std::vector<unsigned char> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// What the named models say: their names, parameters, previous estimates and the sets they use.
std::string describeNamedModels() {
  std::ostringstream out;
  out.precision(17);
  for (const Model *m = getDefaultModel(); m; m = getNextNamedModel(m)) {
    const ModelParameters &p = m->params;
    out << m->name << " kind " << p.dataKind << " nst " << p.nstKind << " titv " << p.tiTvRatio << " kappa "
        << p.kappa << " shape " << p.gammaShape << " ncat " << p.gammaCategories << " pinvar " << p.pInvar
        << " freqs " << int(p.freqsEqual) << int(p.freqsEmpirical) << int(p.freqsEstimated) << " built "
        << int(m->built) << " scaler " << m->rateScaler << " sets " << m->siteRatePartition << ' '
        << m->siteRateSet << " previous " << m->prevTiTv << ' ' << m->prevKappa << ' ' << m->prevShape << ' '
        << m->prevPInvar << ' ' << m->prevSubsetRate;
    for (uint32_t i = 0; p.rates && i < p.stateCount * (p.stateCount - 1) / 2; i++) out << " r" << p.rates[i];
    for (uint32_t i = 0; p.freqs && i < p.stateCount; i++) out << " f" << p.freqs[i];
    for (uint32_t i = 0; m->prevRates && m->prevRates[0] != -1.0 && i < 6; i++) out << " pr" << m->prevRates[i];
    out << '\n';
  }
  return out.str();
}

class SettingsCopyTest : public testing_support::InitialisationRunTest {
 protected:
  void SetUp() override {
    InitialisationRunTest::SetUp();
    // A freed set is forgotten by the settings and models that name it through the likelihood
    // listeners, which this binary registers as the program does.
    read(testing_support::dataBlockOfTestFile("laurasiatherian9.nex"));
    ASSERT_EQ(ds()->taxonCount, 9u) << "laurasiatherian9.nex not found (VOKR_TEST_DATA)";
    ASSERT_EQ(initBuiltinSets(ds()), 0);
    ASSERT_EQ(initDataFlags(ds()), 0);
    bool wasNoninteractive = setNoninteractive(true);
    TreeReader *reader = newTreeReader(ds(), nullptr, true, true, true);
    tree_ = testing_support::makeTree(ds()->taxonCount);
    {
      MemoryInput input(kTree);
      double weight = 0;
      ASSERT_EQ(parseTreeStatement(reader, tree_.get(), false, false, true, "t", &weight), 0);
    }
    freeTreeReader(reader);
    setNoninteractive(wasNoninteractive);
    // The user's settings: Jukes-Cantor.
    ASSERT_TRUE(lset("nst=1 basefreq=equal rates=equal precision=double"));
  }
  void TearDown() override {
    releaseLikelihoodEngine(false, true);
    tree_.reset();
    releaseNamedSets(false);
    InitialisationRunTest::TearDown();
  }

  // Runs lset with the options; true on success.
  bool lset(const std::string &options) {
    MemoryInput input(options + ";");
    return parseCommandOptions(kLsetOptions, ";", nullptr) == ';' && applyLsetActions("", ds()) == 0;
  }
  // -lnL of the tree in the user's analysis (the settings of the options); kNoScore on failure.
  double sessionScore(bool resetFirst) {
    if (initializeSessionAnalysis(resetFirst, false, false, false, tree_.get()) != 0) return kNoScore;
    return scoreTreeByLikelihood(*sessionLikelihoodContext(), tree_.get(), kNoScore);
  }
  // -lnL of the tree under the settings in the context of a candidate (whose model is built from
  // its settings), initialised first; kNoScore on failure.
  double scoreIn(LikelihoodContext &context, const LikelihoodSettings &settings, bool resetFirst) {
    if (initializeML(context, settings, resetFirst, false, false, false, tree_.get()) != 0) return kNoScore;
    return scoreTreeByLikelihood(context, tree_.get(), kNoScore);
  }
  LikelihoodContext *openCandidate() {
    LikelihoodContext *context = createLikelihoodContext();
    if (context != nullptr) context->modelFromSettings = true;
    return context;
  }
  void closeCandidate(LikelihoodContext *context) {
    releaseLikelihoodAnalysis(context, false);
    destroyLikelihoodContext(context);
  }
  // The same in a candidate context of its own, taken down afterwards.
  double candidateScore(const LikelihoodSettings &settings) {
    LikelihoodContext *context = openCandidate();
    if (context == nullptr) return kNoScore;
    double score = scoreIn(*context, settings, true);
    closeCandidate(context);
    return score;
  }
  // The candidate's settings of the first test.
  static LikelihoodSettings candidateOf(LikelihoodSettings settings) {
    settings.NST = 2;  // six substitution types
    settings.nucleotideRates = {1, 4, 1, 1, 4, 1};
    settings.nucleotideClasses = {0, 1, 2, 3, 4, 5};
    settings.baseFreqMode = 0;  // empirical
    settings.rates = 1;         // gamma
    settings.userGammaShape = 0.5;
    settings.ncat = 4;
    return settings;
  }
  int lastError() const { return captured().errors.empty() ? -1 : captured().errors.back(); }

  testing_support::TreePtr tree_;
};

// A candidate with another model and other rates: scored under its own settings, while the
// options, the named models, the previous estimates and the user's own analysis stay as they
// were.
TEST_F(SettingsCopyTest, ACandidateLeavesTheOptionsAndTheNamedModelsAlone) {
  const LikelihoodSettings user = likelihoodSettingsFromOptions();
  ASSERT_NEAR(sessionScore(true), kJukesCantorScore, 1e-3);
  // Its estimates kept as the previous ones, as lscores keeps them (an estimated rate scaler
  // among them).
  savePreviousEstimates(*sessionLikelihoodContext());
  setPreviousRateScaler(1.25);
  const std::vector<unsigned char> options = bytesOf(likelihoodOptions), values = bytesOf(likelihoodUserValues);
  const std::string models = describeNamedModels();
  const int modelCount = getNamedModelCount();
  const Model *defaultModel = getDefaultModel();
  const double previousScaler = getPreviousRateScaler();
  const LikelihoodContext *session = sessionLikelihoodContext();
  ASSERT_NE(session, nullptr);
  const LikelihoodSettings sessionSettings = session->settings;

  const LikelihoodSettings candidate = candidateOf(user);
  EXPECT_NEAR(candidateScore(candidate), kCandidateScore, 1e-3);

  EXPECT_EQ(bytesOf(likelihoodOptions), options);
  EXPECT_EQ(bytesOf(likelihoodUserValues), values);
  EXPECT_TRUE(likelihoodSettingsFromOptions() == user);
  EXPECT_EQ(getNamedModelCount(), modelCount);
  EXPECT_EQ(getDefaultModel(), defaultModel);
  EXPECT_EQ(describeNamedModels(), models);
  EXPECT_EQ(getPreviousRateScaler(), previousScaler);
  // The user's analysis is the same context with the same settings; what the candidate set up
  // in the engine is not taken for its own: it is set up again and scores as before.
  EXPECT_EQ(sessionLikelihoodContext(), session);
  EXPECT_TRUE(session->settings == sessionSettings);
  EXPECT_NEAR(sessionScore(false), kJukesCantorScore, 1e-3);
  EXPECT_TRUE(isPlainJukesCantor(getFirstModelInEffect(*session)));

  // The same settings through the options give the candidate's score, and a candidate that
  // changes nothing gives the user's.
  EXPECT_NEAR(candidateScore(user), kJukesCantorScore, 1e-3);
  ASSERT_TRUE(lset("nst=6 rmatrix=(1 4 1 1 4) basefreq=empirical rates=gamma shape=0.5 ncat=4"));
  EXPECT_TRUE(likelihoodSettingsFromOptions() == candidate);
  EXPECT_NEAR(sessionScore(false), kCandidateScore, 1e-3);
}

// The engine is set up for one analysis at a time: while a candidate's context stays open, the
// user's analysis and the candidate's take turns, each set up again for its own settings when
// its turn comes.
TEST_F(SettingsCopyTest, ACandidateAndTheUsersAnalysisTakeTurns) {
  LikelihoodContext *candidate = openCandidate();
  ASSERT_NE(candidate, nullptr);
  const LikelihoodSettings settings = candidateOf(likelihoodSettingsFromOptions());
  EXPECT_NEAR(sessionScore(true), kJukesCantorScore, 1e-3);
  EXPECT_NEAR(scoreIn(*candidate, settings, false), kCandidateScore, 1e-3);
  EXPECT_NEAR(sessionScore(false), kJukesCantorScore, 1e-3);
  EXPECT_NEAR(scoreIn(*candidate, settings, false), kCandidateScore, 1e-3);
  // Nor do two candidates of the same settings share what was set up for the other.
  LikelihoodContext *second = openCandidate();
  ASSERT_NE(second, nullptr);
  EXPECT_NEAR(scoreIn(*second, settings, false), kCandidateScore, 1e-3);
  EXPECT_NE(second->settingsModel, candidate->settingsModel);
  closeCandidate(second);
  EXPECT_NEAR(scoreIn(*candidate, settings, false), kCandidateScore, 1e-3);
  closeCandidate(candidate);
  EXPECT_NEAR(sessionScore(false), kJukesCantorScore, 1e-3);
  // A candidate under the very settings of the user's analysis is set up for itself all the
  // same (its own model in effect), and the user's analysis after it.
  LikelihoodContext *same = openCandidate();
  ASSERT_NE(same, nullptr);
  EXPECT_NEAR(scoreIn(*same, likelihoodSettingsFromOptions(), false), kJukesCantorScore, 1e-3);
  ASSERT_NE(same->settingsModel, nullptr);
  EXPECT_EQ(getFirstModelInEffect(*same), same->settingsModel);
  EXPECT_NEAR(sessionScore(false), kJukesCantorScore, 1e-3);
  EXPECT_EQ(getFirstModelInEffect(*sessionLikelihoodContext()), getDefaultModel());
  closeCandidate(same);
}

// Settings made while a character partition of that name existed: after it is redefined they
// use the new definition, and after it is released the evaluation stops with the partition
// error; the same for a rate set.
TEST_F(SettingsCopyTest, ASetFreedAfterTheSettingsWereMadeIsLookedUpAgain) {
  ASSERT_EQ(run("halves = first: 1-1600, second: 1601-3179;", charPartitionCommand), 0);
  ASSERT_EQ(run("other = first: 1-100, second: 101-3179;", charPartitionCommand), 0);
  ASSERT_TRUE(lset("rates=sitespec siterates=partition:halves"));
  const LikelihoodSettings halves = likelihoodSettingsFromOptions();
  ASSERT_EQ(halves.siteRatePartition, "halves");
  LikelihoodSettings other = halves;
  other.siteRatePartition = "other";
  const double before = candidateScore(halves);
  const double otherScore = candidateScore(other);
  ASSERT_LT(before, kNoScore);
  ASSERT_LT(otherScore, kNoScore);
  ASSERT_GT(std::abs(before - otherScore), 0.01);

  // Redefined as "other" is: the settings made before find the new subsets.
  ASSERT_EQ(run("halves = first: 1-100, second: 101-3179;", charPartitionCommand), 0);
  EXPECT_NEAR(candidateScore(halves), otherScore, 1e-6);
  // The options forgot the set they pointed to; the settings made earlier still name it.
  EXPECT_TRUE(likelihoodSettingsFromOptions().siteRatePartition.empty());
  EXPECT_EQ(halves.siteRatePartition, "halves");

  // Released: the error of a partition that is not defined, and no score.
  releaseNamedSets(false);
  captured() = {};
  EXPECT_EQ(candidateScore(halves), kNoScore);
  EXPECT_EQ(lastError(), 844);

  ASSERT_EQ(run("r = 2: 1-1000, 0.5: 1001-3179;", rateSetCommand), 0);
  LikelihoodSettings rateSet = halves;
  rateSet.siteRatePartition.clear();
  rateSet.siteRateSet = "r";
  rateSet.estSiteRates = 0;
  const double withRates = candidateScore(rateSet);
  ASSERT_LT(withRates, kNoScore);
  releaseNamedSets(false);
  captured() = {};
  EXPECT_EQ(candidateScore(rateSet), kNoScore);
  EXPECT_EQ(lastError(), 846);
}

// Copies compare equal until a model or pattern setting of one changes; a setting that changes
// neither (the score's decimals) keeps them the same for the engine.
TEST_F(SettingsCopyTest, ChangesOfACopyAreTheCopysAlone) {
  const LikelihoodSettings user = likelihoodSettingsFromOptions();
  LikelihoodSettings copy = user;
  EXPECT_TRUE(copy == user);
  EXPECT_TRUE(sameModelSettings(copy, user));
  EXPECT_TRUE(samePatternSettings(copy, user));
  copy.scoreDigits = user.scoreDigits + 2;
  EXPECT_FALSE(copy == user);
  EXPECT_TRUE(sameModelSettings(copy, user));
  copy.userGammaShape = 0.3;
  copy.rates = 1;
  EXPECT_FALSE(sameModelSettings(copy, user));
  EXPECT_TRUE(likelihoodSettingsFromOptions() == user);
  EXPECT_EQ(likelihoodOptions.rates, 0);
}

}  // namespace
