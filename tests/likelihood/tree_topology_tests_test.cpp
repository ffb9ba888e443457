// The KH, SH and AU tests: on ten trees of zakonEtAl2006.11tax.nex their P values agree with
// IQ-TREE's, the normal KH test gives the values of its formula computed in R, a tree that
// ties the best is never rejected, and the AU fit gives up where too few scales are usable.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/lset_command.h"
#include "likelihood/model.h"
#include "likelihood/site_likelihoods.h"
#include "likelihood/tree_likelihood.h"
#include "likelihood/tree_topology_tests.h"
#include "support/interp_test_support.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"

using testing_support::MemoryInput;

namespace {

constexpr double kNoScore = 1e37;

// The best tree found by parsimony and nine of its NNI neighbours, best first (R phangorn).
const char *const kTrees[10] = {
    "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6));",
    "(AraNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),ClownNa6));",
    "(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),MorNa6,(ClownNa6,AraNa6));",
    "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),AptNa6),SterNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6));",
    "(ClownNa6,MorNa6,((((puffNa6,tetra),NewZebra),((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6)),AraNa6));",
    "(ClownNa6,MorNa6,((((((AptNa6,SterNa6),(eelNa6,PinniNa6)),catNa6),NewZebra),(puffNa6,tetra)),AraNa6));",
    "(ClownNa6,MorNa6,((((NewZebra,catNa6),(((eelNa6,PinniNa6),SterNa6),AptNa6)),(puffNa6,tetra)),AraNa6));",
    "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),(puffNa6,tetra)),NewZebra),AraNa6));",
    "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),NewZebra),catNa6),(puffNa6,tetra)),AraNa6));",
    "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),AraNa6),(puffNa6,tetra)));",
};

// IQ-TREE 2.0.7 `-m JC -z trees -zb 10000 -zw -au -keep-ident` (RELL): -lnL, the one-tailed KH
// P value, the SH P value, the AU P value and the weighted SH P value of each tree (its weighted
// KH P values are its KH ones, as here).
struct PeerRow {
  double score, kh, sh, au, wsh;
};
constexpr PeerRow kIqTree[10] = {
    {14843.31352, -1, -1, 0.946, -1},           {14853.91446, 0.139, 0.696, 0.206, 0.5},
    {14854.75521, 0.121, 0.673, 0.173, 0.45},   {14872.64828, 0.0094, 0.214, 0.00955, 0.0418},
    {14876.28881, 0.0139, 0.181, 0.0138, 0.0517}, {14878.39688, 0.001, 0.114, 0.0052, 0.0058},
    {14882.10115, 0.009, 0.114, 0.0119, 0.0411},  {14886.06954, 0.0008, 0.0756, 7.11e-06, 0.0035},
    {14891.86039, 0.0011, 0.0373, 3.18e-05, 0.0046}, {14895.17649, 0.0019, 0.0404, 0.000823, 0.0055},
};

class TopologyTestsTest : public testing_support::InitialisationRunTest {
 protected:
  void SetUp() override {
    InitialisationRunTest::SetUp();
    read(testing_support::dataBlockOfTestFile("zakonEtAl2006.11tax.nex"));
    ASSERT_EQ(ds()->taxonCount, 11u) << "zakonEtAl2006.11tax.nex not found (VOKR_TEST_DATA)";
    ASSERT_EQ(initBuiltinSets(ds()), 0);
    ASSERT_EQ(initDataFlags(ds()), 0);
    // As the lset command does: the settings, then the default model rebuilt from them (a test
    // run before may have left the named models with other parameters).
    MemoryInput input("nst=1 basefreq=equal rates=equal precision=double;");
    ASSERT_EQ(parseCommandOptions(kLsetOptions, ";", nullptr), ';');
    ASSERT_EQ(applyLsetActions("", ds()), 0);
  }
  void TearDown() override {
    tree_.reset();
    InitialisationRunTest::TearDown();
  }

  // Scores the trees (given by their indices into kTrees) and keeps each one's ln L per pattern.
  TopologyTestInput score(const std::vector<int> &which) {
    TopologyTestInput in;
    bool wasNoninteractive = setNoninteractive(true);
    TreeReader *reader = newTreeReader(ds(), nullptr, true, true, true);
    tree_ = testing_support::makeTree(ds()->taxonCount);
    for (int i : which) {
      MemoryInput input(kTrees[i]);
      double weight = 0;
      EXPECT_EQ(parseTreeStatement(reader, tree_.get(), false, false, true, "t", &weight), 0);
      EXPECT_EQ(initializeSessionAnalysis(false, false, true, false, tree_.get()), 0);
      LikelihoodContext &context = *sessionLikelihoodContext();
      const double s = scoreTreeByLikelihood(context, tree_.get(), kNoScore);
      PatternData *pd = context.patternData;
      std::vector<double> lnL(pd->patternCount);
      computeSiteLogLikelihoods(context, pd, tree_.get(), lnL.data(), nullptr);
      in.treeNumbers.push_back(static_cast<uint32_t>(i + 1));
      in.scores.push_back(s);
      in.patternLnL.push_back(std::move(lnL));
    }
    freeTreeReader(reader);
    setNoninteractive(wasNoninteractive);
    return in;
  }
  std::vector<TopologyTestResult> run(const TopologyTestInput &in, const TopologyTestSettings &settings) {
    std::vector<TopologyTestResult> results;
    EXPECT_EQ(runTopologyTests(*sessionLikelihoodContext(), tree_.get(), ds(), in, settings, nullptr, &results), 0);
    return results;
  }

  testing_support::TreePtr tree_;
};

TEST_F(TopologyTestsTest, RellBootstrapPValuesAgreeWithIqTree) {
  const TopologyTestInput in = score({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  TopologyTestSettings settings;
  settings.kh = kKHBootstrap;
  settings.twoTailed = false;
  settings.sh = settings.au = true;
  settings.replicates = 10000;
  settings.seedA = 1;
  const std::vector<TopologyTestResult> results = run(in, settings);
  ASSERT_EQ(results.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_NEAR(in.scores[i], kIqTree[i].score, 1e-3);
    if (i == 0) continue;
    // Within the Monte Carlo error of 10000 replicates; a P value the AU fit could not give
    // ("~0") stands for one near 0.
    EXPECT_NEAR(results[i].khP, kIqTree[i].kh, 0.02);
    EXPECT_NEAR(results[i].khWeightedP, kIqTree[i].kh, 0.02);
    EXPECT_NEAR(results[i].shP, kIqTree[i].sh, 0.02);
    EXPECT_NEAR(results[i].shWeightedP, kIqTree[i].wsh, 0.02);
    EXPECT_NEAR(std::max(results[i].auP, 0.0), kIqTree[i].au, 0.02);
  }
}

// -lnL per tree, then s.d., T and the two-tailed P of the normal KH test, computed in R from
// phangorn's site log likelihoods (pml, optim.pml with optEdge) by the formula.
TEST_F(TopologyTestsTest, NormalKishinoHasegawaFollowsItsFormula) {
  const TopologyTestInput in = score({0, 1, 2, 9});
  TopologyTestSettings settings;
  settings.kh = kKHNormal;
  const std::vector<TopologyTestResult> two = run(in, settings);
  settings.twoTailed = false;
  const std::vector<TopologyTestResult> one = run(in, settings);
  struct {
    double sd, t, p;
  } expected[3] = {{9.9033078082, 1.0704442977, 0.2845380319},
                   {9.7205277372, 1.1770652553, 0.2392981357},
                   {17.2543773248, 3.0057861089, 0.002679217013}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(two[i + 1].khSd, expected[i].sd, 1e-4);
    EXPECT_NEAR(two[i + 1].khT, expected[i].t, 1e-5);
    EXPECT_NEAR(two[i + 1].khP, expected[i].p, 1e-5);
    EXPECT_NEAR(one[i + 1].khP, expected[i].p / 2, 1e-5);
  }
}

// The same tree twice: no difference to test. The KH tests give P = 1, the SH test counts the
// replicates where the copy ties the best as not exceeding (P = 1, not 0), and the two share
// the "best" of every replicate, so neither is rejected by the AU test. A copy whose score and
// pattern log likelihoods differ from the best's only in their last digits (two optimisations
// of one tree, or trees the data cannot tell apart) is a tie as well: rounding is no evidence.
TEST_F(TopologyTestsTest, ATreeThatTiesTheBestIsNotRejected) {
  struct Case {
    const char *name;
    double drift;  // the copy's -ln L above the best's, as a fraction of the score tolerance
    double noise;  // the rounding added to its pattern log likelihoods, alternating in sign
  };
  const Case cases[] = {{"exact copy", 0.0, 0.0}, {"copy within rounding", 0.5, 1e-5}};
  const TopologyTestInput scored = score({0, 9, 9});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TopologyTestInput in = scored;
    const PatternData *pd = sessionLikelihoodContext()->patternData;
    double n = 0.0;
    for (uint32_t p = 0; p < pd->patternCount; ++p) n += pd->patternWeights[p];
    const double drift = c.drift * sessionLikelihoodContext()->branchLengthTolerance * in.scores[0];
    // The noise cancels in pairs of patterns, so that the copy's -ln L is the best's plus the drift.
    in.patternLnL[1] = in.patternLnL[0];
    const uint32_t paired = pd->patternCount / 2 * 2;
    for (uint32_t p = 0; p < pd->patternCount; ++p) {
      const double noise = p < paired && pd->patternWeights[p] > 0 ? c.noise / pd->patternWeights[p] : 0.0;
      in.patternLnL[1][p] += (p % 2 == 0 ? noise : -noise) - drift / n;
    }
    in.scores[1] = in.scores[0] + drift;
    TopologyTestSettings settings;
    settings.kh = kKHBootstrap;
    settings.sh = settings.au = true;
    settings.replicates = 200;
    settings.seedA = 3;
    const size_t copy = 1;  // the best is the first of the tied trees
    const std::vector<TopologyTestResult> boot = run(in, settings);
    EXPECT_EQ(boot[copy].khP, 1.0);
    EXPECT_EQ(boot[copy].khWeightedP, 1.0);
    EXPECT_EQ(boot[copy].shP, 1.0);
    EXPECT_EQ(boot[copy].shWeightedP, 1.0);
    EXPECT_GT(boot[copy].auP, 0.05);
    EXPECT_LT(boot[2].shP, 1.0);
    settings = TopologyTestSettings{};
    settings.kh = kKHNormal;
    const std::vector<TopologyTestResult> normal = run(in, settings);
    EXPECT_EQ(normal[copy].khP, 1.0);
    EXPECT_EQ(normal[copy].khT, 0.0);
  }
}

// Without RELL each replicate's weights are given to the data and the engine prepared for them;
// when that preparation fails (here the model's rate matrix is taken away, so that it cannot be
// rebuilt), the test fails and the data keep their own pattern weights, not the replicate's.
TEST_F(TopologyTestsTest, AReplicateThatCannotBePreparedLeavesTheDataWeights) {
  MemoryInput lset("nst=6 rmatrix=(1 2 1 1 2);");
  ASSERT_EQ(parseCommandOptions(kLsetOptions, ";", nullptr), ';');
  ASSERT_EQ(applyLsetActions("", ds()), 0);
  const TopologyTestInput in = score({0, 1});
  LikelihoodContext &context = *sessionLikelihoodContext();
  const PatternData *pd = context.patternData;
  const std::vector<double> own(pd->patternWeights, pd->patternWeights + pd->patternCount);
  Model *model = getFirstModelInEffect(context);
  ASSERT_TRUE(model && modelUsesRateMatrix(model));
  double **matrix = model->rateMatrix;
  model->rateMatrix = nullptr;
  TopologyTestSettings settings;
  settings.kh = kKHBootstrap;
  settings.rell = false;
  settings.replicates = 1;
  settings.seedA = 5;
  testing::internal::CaptureStderr();
  const int rc = runTopologyTests(context, tree_.get(), ds(), in, settings, nullptr, nullptr);
  testing::internal::GetCapturedStderr();
  model->rateMatrix = matrix;
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(std::vector<double>(pd->patternWeights, pd->patternWeights + pd->patternCount), own);
}

// The AU fit needs the observed scale and all but one scale on either side of it.
TEST(AUPValue, GivesUpWithoutEnoughUsableScales) {
  const std::vector<double> scales = {1.0, 0.5, 0.6, 0.7, 0.8, 0.9, 1.1, 1.2, 1.3, 1.4};
  // Never best at the observed scale: "~0".
  EXPECT_EQ(auPValue({0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, scales, 100), -2.0);
  // Always best at every scale: "~1".
  EXPECT_EQ(auPValue(std::vector<double>(10, 1.0), scales, 100), 2.0);
  // Two small scales lost, the observed proportion above one half: "~1".
  EXPECT_EQ(auPValue({0.9, 1.0, 1.0, 0.95, 0.93, 0.92, 0.88, 0.86, 0.85, 0.84}, scales, 100), 2.0);
  // One lost on each side is fitted.
  const double p = auPValue({0.3, 0.0, 0.4, 0.37, 0.35, 0.32, 0.28, 0.27, 0.26, 0.0}, scales, 10000);
  EXPECT_GT(p, 0.0);
  EXPECT_LT(p, 1.0);
}

// Proportions made from a known curve z = v sqrt(r) + c / sqrt(r) give back P = 1 - Phi(v - c).
TEST(AUPValue, RecoversTheCurveItIsFittedTo) {
  const double v = 0.4, c = -0.2;
  std::vector<double> scales = {1.0, 0.5, 0.6, 0.7, 0.8, 0.9, 1.1, 1.2, 1.3, 1.4}, proportions;
  for (double r : scales) proportions.push_back(1.0 - 0.5 * std::erfc(-(v * std::sqrt(r) + c / std::sqrt(r)) / std::sqrt(2.0)));
  EXPECT_NEAR(auFitObjective(v, c, proportions, scales, 10000), 0.0, 1e-9);
  EXPECT_NEAR(auPValue(proportions, scales, 10000), 0.5 * std::erfc((v - c) / std::sqrt(2.0)), 1e-3);
}

TEST(TopologyTestWeights, PairWeightsAndTheLargestWeightedDifference) {
  // Two replicates: differences (1, -1) between trees 0 and 1, none between 0 and 2.
  const std::vector<std::vector<double>> centred = {{0.5, -0.5}, {-0.5, 0.5}, {0.5, -0.5}};
  const auto w = pairWeightsFromCentredScores(centred);
  EXPECT_DOUBLE_EQ(w[1][0], 1.0 / std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(w[0][1], w[1][0]);
  EXPECT_DOUBLE_EQ(w[2][0], 1.0);
  EXPECT_EQ(w[1][1], 0.0);
  const std::vector<double> scores = {10.0, 12.0, 11.0};
  EXPECT_DOUBLE_EQ(maxWeightedScoreDifference(1, scores, w), std::max(2.0 / std::sqrt(3.0), 1.0 * w[1][2]));
  EXPECT_EQ(maxWeightedScoreDifference(0, scores, w), 0.0);
}

} // namespace
