// Bootstrap and jackknife under likelihood give the compressed site patterns new weights: a
// replicate's score against R phangorn's pml with the same pattern weights and against the
// same tree scored on data whose characters carry those weights, empirical frequencies per
// replicate, and the data as they were after the run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "search_test_support.h"
#include "support/likelihood_startup_records.h"
#include "support/parsimony_fixture.h"
#include "search/likelihood_search.h"
#include "search/pattern_resampling.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

using testing_support::CapturedOutput;

namespace {

constexpr int kLikelihood = 1;  // criterion code of prepareAnalysis

// Seven taxa of Laurasiatherian under GTR with fixed rates AG = CT = 4 (HKY-like, kappa 4) and
// empirical base frequencies, on the best JC tree of the seven taxa.
const char *kSetUp =
    "#NEXUS\ndelete 8 9;\n"
    "set criterion=likelihood;\n"
    "lset nst=6 rmatrix=(1 4 1 1 4) basefreq=empirical rates=equal;\n"
    "begin trees;\n"
    "  tree best = [&U] (Wallaroo,Possum,(Bandicoot,(Opposum,(Platypus,(Armadillo,Elephant)))));\n"
    "end;\n";

class LikelihoodResamplingTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    testing_support::ParsimonyFixture::SetUp();
    ASSERT_TRUE(likelihood_.make());
    ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
    ASSERT_EQ(testing_support::runCommands("", kSetUp), 0);
    ASSERT_EQ(prepareAnalysis(kLikelihood, 0, false), 0);
  }
  void TearDown() override {
    invalidatePatterns(true);
    testing_support::runCommands("", "set criterion=parsimony;");
    likelihood_.release();
    testing_support::resetSearchSettings();
    testing_support::ParsimonyFixture::TearDown();
  }
  // -ln L of the stored tree with its branch lengths optimised.
  double score() {
    Tree *tree = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree), 0u);
    return scoreTreeForOutputByLikelihood(tree);
  }
  // The pattern weights that characters of the given weights give.
  static std::vector<double> patternWeightsOf(const std::vector<double> &characterWeights) {
    const PatternData *pd = getCurrentPatternData();
    std::vector<double> w(pd->patternCount, 0.0);
    for (size_t c = 0; c < characterWeights.size(); c++)
      if (pd->siteToEnginePattern[c] != kNoPattern) w[pd->siteToEnginePattern[c]] += characterWeights[c];
    return w;
  }
  PatternResampling start(RandomGenerator *rng, bool jackknife = false) {
    PatternResampling state;
    EXPECT_EQ(initPatternResampling(state, getActiveDataSet(), jackknife, false, false, false, 50.0, 0, rng), 0);
    return state;
  }
  CapturedOutput output;
  testing_support::LikelihoodStartupRecords likelihood_;
};

// R phangorn 2.11.1, laurasiatherian9.nex less Aardvark and Tenrec, the site weights
// (site - 1) %% 3 summed by pattern into attr(data, "weight") (165 patterns of weight 0):
// bf = the weighted counts of a, c, g, t (no ambiguous cell among these taxa);
// optim.pml(pml(tree, data, bf = bf, Q = c(1,4,1,1,4,1), model = "GTR"), optEdge = TRUE,
// control = pml.control(epsilon = 1e-12)) gives logLik -12199.7109011; with every weight 1
// (bf the plain counts) -12198.6685842.
TEST_F(LikelihoodResamplingTest, ReplicateWeightsScoreAsPhangornWithThoseWeights) {
  const double before = score();
  EXPECT_NEAR(before, 12198.6685842, 2e-3);
  RandomGenerator rng{};
  seedRandomGenerator(&rng, 1, 0);
  PatternResampling state = start(&rng);
  DataSet *ds = getActiveDataSet();
  std::vector<double> characterWeights(ds->charCount);
  for (uint32_t c = 0; c < ds->charCount; c++) characterWeights[c] = c % 3;
  ASSERT_EQ(applyReplicatePatternWeights(state, patternWeightsOf(characterWeights), ds), 0);
  // The empirical frequencies follow the replicate's weights.
  const double bf[4] = {0.351119302346, 0.193068416794, 0.192394138272, 0.263418142587};
  const Model *model = getFirstModelInEffect(*sessionLikelihoodContext());
  ASSERT_NE(model, nullptr);
  for (int s = 0; s < 4; s++) EXPECT_NEAR(model->stateFreqs[s], bf[s], 1e-9) << s;
  EXPECT_NEAR(score(), 12199.7109011, 2e-3);
  // The weights of before come back exactly, and with them the score and frequencies.
  ASSERT_EQ(restoreOriginalPatternWeights(state, ds), 0);
  const PatternData *pd = getCurrentPatternData();
  for (uint32_t e = 0; e < pd->patternCount; e++) ASSERT_EQ(pd->patternWeights[e], state.savedWeights[e]);
  EXPECT_NEAR(model->stateFreqs[0], 0.338965532737, 1e-9);
  EXPECT_NEAR(score(), before, 1e-3);  // within the optimiser's tolerance
}

// A replicate that keeps no site (a jackknife of nearly everything) leaves the models their
// frequencies rather than dividing by nothing, and scores nothing.
TEST_F(LikelihoodResamplingTest, ReplicateWithoutWeightKeepsTheFrequencies) {
  RandomGenerator rng{};
  seedRandomGenerator(&rng, 1, 0);
  PatternResampling state = start(&rng, true);
  const Model *model = getFirstModelInEffect(*sessionLikelihoodContext());
  ASSERT_NE(model, nullptr);
  const std::vector<double> before(model->stateFreqs, model->stateFreqs + 4);
  ASSERT_EQ(applyReplicatePatternWeights(state, std::vector<double>(state.savedWeights.size(), 0.0),
                                         getActiveDataSet()),
            0);
  for (int s = 0; s < 4; s++) EXPECT_EQ(model->stateFreqs[s], before[s]) << s;
  const double replicate = score();
  EXPECT_TRUE(std::isfinite(replicate));
  EXPECT_NEAR(replicate, 0.0, 1e-9);
}

// A bootstrap replicate scores as the same tree on the data whose characters carry the
// replicate's weights (each pattern's weight on its first character, its others 0),
// compressed anew: with one model, and with a model partition (engine patterns by subset).
TEST_F(LikelihoodResamplingTest, BootstrapReplicateScoresAsTheDataWeightedByCharacter) {
  // Applied in turn: one model; a model partition; least-squares starting lengths, whose
  // distances each replicate computes again.
  struct Setting {
    const char *commands;
    uint32_t subsets;
  } settings[] = {{"", 1},
                  {"lset nst=2 tratio=3 basefreq=empirical model=ma;\n"
                   "lset nst=1 basefreq=empirical model=mb;\n"
                   "modPartition halves = ma: 1-1500, mb: 1501-3179;\n"
                   "lset mpartition=halves;\n",
                   2},
                  {"lset initBrLen=LS;", 2}};
  for (const Setting &setting : settings) {
    SCOPED_TRACE(setting.commands);
    ASSERT_EQ(testing_support::runCommands("", setting.commands), 0);
    ASSERT_EQ(prepareAnalysis(kLikelihood, 0, false), 0);
    EXPECT_EQ(getCurrentPatternData()->subsetCount, setting.subsets);
    const bool leastSquares = std::string(setting.commands).find("LS") != std::string::npos;
    EXPECT_EQ(sessionLikelihoodContext()->distanceScoring != nullptr, leastSquares);
    RandomGenerator rng{};
    seedRandomGenerator(&rng, 7, 0);
    PatternResampling state = start(&rng);
    DataSet *ds = getActiveDataSet();
    const std::vector<CharacterWeight> savedWeights = ds->weights;
    std::vector<double> weights;
    drawReplicatePatternWeights(state, &rng, weights);
    double total = 0;
    for (double w : weights) total += w;
    EXPECT_EQ(total, ds->charCount);
    ASSERT_EQ(applyReplicatePatternWeights(state, weights, ds), 0);
    for (uint32_t c = 0; c < ds->charCount; c++) ASSERT_EQ(ds->weights[c].weight, savedWeights[c].weight);
    const double replicate = score();
    const std::vector<uint32_t> map(getCurrentPatternData()->siteToEnginePattern,
                                    getCurrentPatternData()->siteToEnginePattern + ds->charCount);
    ASSERT_EQ(restoreOriginalPatternWeights(state, ds), 0);
    std::vector<bool> given(weights.size(), false);
    for (uint32_t c = 0; c < ds->charCount; c++) {
      const uint32_t e = map[c];
      ds->weights[c].weight = e != kNoPattern && !given[e] ? static_cast<float>(weights[e]) : 0.0f;
      if (e != kNoPattern) given[e] = true;
    }
    markDataChanged(ds);
    invalidatePatterns(true);
    ASSERT_EQ(prepareAnalysis(kLikelihood, 0, false), 0);
    EXPECT_NEAR(score(), replicate, 1e-4 * replicate);
    ds->weights = savedWeights;
    markDataChanged(ds);
    invalidatePatterns(true);
  }
}

// A run interrupted between replicates, or refused, leaves the data as they were: the tree
// scores as before it. (The command clears the flag as it starts, so a thread raises it
// while the replicates run.)
TEST_F(LikelihoodResamplingTest, InterruptedOrRefusedRunLeavesTheDataAsTheyWere) {
  const std::string trees = std::string(kSetUp).substr(std::string(kSetUp).find("begin trees"));
  const double before = score();
  testing_support::runCommandsUnderInterrupts("bootstrap nreps=1000 seed=3;");
  EXPECT_NE(testing_support::captured().printed.find("Bootstrap aborted after"), std::string::npos);
  ASSERT_EQ(testing_support::runCommands("", trees), 0);
  EXPECT_DOUBLE_EQ(score(), before);
  // conLevel below 50 is refused after the patterns were prepared.
  EXPECT_NE(testing_support::runCommands("", "jackknife nreps=5 conLevel=40;"), 0);
  ASSERT_EQ(testing_support::runCommands("", trees), 0);
  EXPECT_DOUBLE_EQ(score(), before);
}

// Under a codon model the sites drawn are codons, not their characters.
TEST_F(LikelihoodResamplingTest, CodonSitesAreDrawnWhole) {
  ASSERT_EQ(testing_support::runCommands("", "exclude 301-.; lset mtype=codon stopCodons=missing;"), 0);
  ASSERT_EQ(prepareAnalysis(kLikelihood, 0, false), 0);
  ASSERT_TRUE(getCurrentPatternData()->isCodon);
  RandomGenerator rng{};
  seedRandomGenerator(&rng, 2, 0);
  PatternResampling state = start(&rng);
  EXPECT_EQ(state.indexMap.size(), 100u);
  EXPECT_EQ(state.draws, 100u);
  std::vector<double> weights;
  drawReplicatePatternWeights(state, &rng, weights);
  double total = 0;
  for (double w : weights) total += w;
  EXPECT_EQ(total, 100.0);
}

// Site-specific rates cannot be resampled by pattern.
TEST_F(LikelihoodResamplingTest, SiteSpecificRatesAreRefused) {
  EXPECT_EQ(checkPatternResamplingWeights(), 0);
  ASSERT_EQ(testing_support::runCommands("", "begin assumptions; rateSet r = 2: 1-1500, 0.5: 1501-3179; end;\n"
                                              "lset rates=siteSpec siteRates=rateset:r;"),
            0);
  EXPECT_NE(checkPatternResamplingWeights(), 0);
  ASSERT_FALSE(testing_support::captured().errors.empty());
  EXPECT_EQ(testing_support::captured().errors.back(), 528);
}

} // namespace
