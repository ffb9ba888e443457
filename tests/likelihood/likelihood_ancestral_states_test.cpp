// Ancestral states under likelihood: the reconstruction kernel on a five-taxon tree with fixed
// branch lengths, against R phangorn 2.11.1 (marginal posteriors) and PAML baseml (joint
// reconstruction), the tie rule, and the storage the request makes.
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_ancestral_states.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "likelihood/initialisation_fixture.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "trees/tree_score_cache.h"

namespace {

// (A:0.1,B:0.2,(C:0.1,(D:0.05,E:0.15):0.2):0.1) in preorder from the node joining A, B and
// (C,D,E): 0 root, 1 A, 2 B, 3 (C,D,E), 4 C, 5 (D,E), 6 D, 7 E.
constexpr int32_t kParent[8] = {-1, 0, 0, 0, 3, 3, 5, 5};
constexpr double kLength[8] = {0, 0.1, 0.2, 0.1, 0.1, 0.2, 0.05, 0.15};
constexpr int kRoot = 0, kCDE = 3, kDE = 5;
// The data, sites by column: A ACGTACGT, B ACGTACGA, C ACTTACCA, D GCTTTCCA, E GCTTTCCT.
const char *const kSequences[8] = {nullptr, "ACGTACGT", "ACGTACGA", nullptr, "ACTTACCA", nullptr, "GCTTTCCA",
                                   "GCTTTCCT"};

int stateOf(char c) { return std::string("ACGT").find(c); }

// The JC69 problem of one site under the given category rates and probabilities.
struct JukesCantorSite {
  std::vector<std::vector<std::vector<double>>> matrices;  // node x category x 16
  std::vector<std::vector<const double *>> rows;
  std::vector<const double *const *> pointers;
  std::array<std::array<double, 4>, 8> partial{};
  std::array<const double *, 8> tips{};
  std::array<double, 4> freqs{0.25, 0.25, 0.25, 0.25};
  std::vector<double> probs;
  AncestralKernelInput in;

  JukesCantorSite(int site, const std::vector<double> &rates, const std::vector<double> &categoryProbs,
                  double invariant = 0, uint64_t constantMask = 0)
      : matrices(8), rows(8), pointers(8, nullptr), probs(categoryProbs) {
    for (int x = 1; x < 8; x++) {
      for (double r : rates) {
        std::vector<double> P(16);
        const double e = std::exp(-4.0 / 3.0 * r * kLength[x]);
        for (int i = 0; i < 4; i++)
          for (int j = 0; j < 4; j++) P[i * 4 + j] = i == j ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
        matrices[x].push_back(P);
      }
      for (auto &P : matrices[x]) rows[x].push_back(P.data());
      pointers[x] = rows[x].data();
      if (kSequences[x]) {
        partial[x][stateOf(kSequences[x][site])] = 1.0;
        tips[x] = partial[x].data();
      }
    }
    in.nodeCount = 8;
    in.stateCount = 4;
    in.categoryCount = static_cast<uint32_t>(rates.size());
    in.parent = kParent;
    in.tipPartial = tips.data();
    in.matrices = pointers.data();
    in.freqs = freqs.data();
    in.categoryProbs = probs.data();
    in.invariantProportion = invariant;
    in.constantMask = constantMask;
  }
};

struct MarginalCase {
  const char *name;
  int site;  // 0-based
  std::vector<double> rates, probs;
  double invariant;
  uint64_t constantMask;
  double lnL;  // 0: not checked
  std::array<std::array<double, 4>, 3> posterior;  // root, (C,D,E), (D,E)
};

// R phangorn 2.11.1: fit <- pml(read.tree(text="(A:0.1,B:0.2,(C:0.1,(D:0.05,E:0.15):0.2):0.1);"),
// d, model="JC" [, k=4, shape=0.5 | , inv=0.2]); ancestral.pml(fit, type="marginal",
// return="prob") for nodes 6 (root), 7 (C,D,E) and 8 (D,E); fit$siteLik for lnL. phangorn's
// discrete gamma (discrete.gamma(0.5, 4)) gives the rates; with invariable sites it scales the
// rate of the variable class by 1 / (1 - inv).
const MarginalCase kMarginalCases[] = {
    {"JC site 1", 0, {1.0}, {1.0}, 0, 0, -4.873846,
     {{{0.998352, 0.000207, 0.001234, 0.000207}, {0.980139, 0.001250, 0.017362, 0.001250},
       {0.012101, 0.000876, 0.986146, 0.000876}}}},
    {"JC site 3", 2, {1.0}, {1.0}, 0, 0, -5.489077,
     {{{0.002282, 0.002282, 0.933871, 0.061565}, {0.002312, 0.002312, 0.062433, 0.932943},
       {0.000144, 0.000144, 0.000833, 0.998878}}}},
    {"JC site 8", 7, {1.0}, {1.0}, 0, 0, -8.454718,
     {{{0.905481, 0.002491, 0.002491, 0.089538}, {0.973478, 0.000609, 0.000609, 0.025304},
       {0.954727, 0.001317, 0.001317, 0.042639}}}},
    {"JC+G site 3", 2, {0.03338775, 0.25191592, 0.82026848, 2.89442785}, {0.25, 0.25, 0.25, 0.25}, 0, 0, 0,
     {{{0.008260, 0.008260, 0.903290, 0.080189}, {0.008548, 0.008548, 0.083101, 0.899802},
       {0.001427, 0.001427, 0.003019, 0.994126}}}},
    {"JC+G site 8", 7, {0.03338775, 0.25191592, 0.82026848, 2.89442785}, {0.25, 0.25, 0.25, 0.25}, 0, 0, 0,
     {{{0.757031, 0.018356, 0.018356, 0.206257}, {0.908204, 0.010772, 0.010772, 0.070252},
       {0.887408, 0.010503, 0.010503, 0.091585}}}},
    {"JC+I site 1", 0, {1.25}, {0.8}, 0.2, 0, -5.060491479,
     {{{0.9971922290, 0.0004148498, 0.0019780714, 0.0004148498},
       {0.974035963, 0.002010625, 0.021942788, 0.002010625},
       {1.498867e-02, 1.384743e-03, 9.822418e-01, 1.384743e-03}}}},
    {"JC+I constant site 2", 1, {1.25}, {0.8}, 0.2, 0x2, -2.141667663,
     {{{0.0001068102, 0.9996795693, 0.0001068102, 0.0001068102},
       {0.000108568, 0.999674296, 0.000108568, 0.000108568},
       {7.477219e-05, 9.997757e-01, 7.477219e-05, 7.477219e-05}}}},
};

TEST(LikelihoodAncestralKernelTest, MarginalPosteriorsMatchPhangorn) {
  for (const MarginalCase &c : kMarginalCases) {
    SCOPED_TRACE(c.name);
    JukesCantorSite site(c.site, c.rates, c.probs, c.invariant, c.constantMask);
    std::vector<uint8_t> states(8);
    std::vector<double> probabilities(8 * 4);
    AncestralKernelWork work;
    const double lnL = reconstructPatternMarginal(site.in, states.data(), probabilities.data(), work);
    if (c.lnL != 0) {
      EXPECT_NEAR(lnL, c.lnL, 1e-6);
    }
    const int nodes[3] = {kRoot, kCDE, kDE};
    for (int k = 0; k < 3; k++) {
      int best = 0;
      for (int j = 0; j < 4; j++) {
        EXPECT_NEAR(probabilities[nodes[k] * 4 + j], c.posterior[k][j], 2e-6) << "node " << nodes[k] << " state " << j;
        if (c.posterior[k][j] > c.posterior[k][best]) best = j;
      }
      EXPECT_EQ(states[nodes[k]], best) << "node " << nodes[k];
    }
  }
}

// PAML baseml 4.9 (model = 0, fix_blength = 2 with the tree's lengths, RateAncestor = 1): the
// joint reconstruction of each pattern, nodes #6 (root), #7 (C,D,E), #8 (D,E), and its
// probability relative to the pattern's likelihood.
struct JointCase {
  int site;
  const char *states;  // root, (C,D,E), (D,E)
  double relativeProbability;
};
const JointCase kJointCases[] = {
    {0, "AAG", 0.966}, {2, "GTT", 0.867}, {6, "GCC", 0.867}, {7, "AAA", 0.882}, {1, "CCC", 0.999},
};

TEST(LikelihoodAncestralKernelTest, JointReconstructionMatchesBaseml) {
  for (const JointCase &c : kJointCases) {
    SCOPED_TRACE(c.site);
    JukesCantorSite site(c.site, {1.0}, {1.0});
    std::vector<uint8_t> states(8), marginal(8);
    AncestralKernelWork work;
    const double lnP = reconstructPatternJoint(site.in, states.data(), work);
    const double lnL = reconstructPatternMarginal(site.in, marginal.data(), nullptr, work);
    EXPECT_EQ(std::string({"ACGT"[states[kRoot]], "ACGT"[states[kCDE]], "ACGT"[states[kDE]]}), c.states);
    EXPECT_NEAR(std::exp(lnP - lnL), c.relativeProbability, 5e-4);
    // The probability of the data with these states, computed directly, is the joint maximum.
    EXPECT_NEAR(std::log(reconstructionProbability(site.in, states.data())), lnP, 1e-10);
  }
}

TEST(LikelihoodAncestralKernelTest, MarginalReconstructionProbabilityIsThatOfTheChosenStates) {
  // Site 1 under JC: root A, (C,D,E) A, (D,E) G; the probability of the data with them is
  // below the pattern's likelihood, and equals the joint one when the choices agree.
  JukesCantorSite site(0, {1.0}, {1.0});
  std::vector<uint8_t> states(8), joint(8);
  AncestralKernelWork work;
  const double lnL = reconstructPatternMarginal(site.in, states.data(), nullptr, work);
  const double lnP = reconstructPatternJoint(site.in, joint.data(), work);
  const double p = reconstructionProbability(site.in, states.data());
  EXPECT_LT(std::log(p), lnL);
  EXPECT_NEAR(std::log(p), lnP, 1e-10);
}

TEST(LikelihoodAncestralKernelTest, TiesAndEmptyValuesChooseTheLowestState) {
  // Every tip missing: all states are equally probable, state 0 is chosen.
  JukesCantorSite site(0, {1.0}, {1.0});
  std::array<double, 4> missing{1, 1, 1, 1};
  for (int x = 1; x < 8; x++)
    if (site.tips[x]) site.tips[x] = missing.data();
  std::vector<uint8_t> states(8, 9);
  std::vector<double> probabilities(32);
  AncestralKernelWork work;
  EXPECT_NEAR(reconstructPatternMarginal(site.in, states.data(), probabilities.data(), work), 0.0, 1e-12);
  EXPECT_EQ(states[kRoot], 0);
  EXPECT_EQ(states[kDE], 0);
  EXPECT_NEAR(probabilities[kDE * 4 + 3], 0.25, 1e-12);
  // A tip that allows no state at all (impossible data): every value is 0, state 0.
  std::array<double, 4> none{0, 0, 0, 0};
  site.tips[1] = none.data();
  reconstructPatternMarginal(site.in, states.data(), probabilities.data(), work);
  EXPECT_EQ(states[kRoot], 0);
  EXPECT_EQ(probabilities[kRoot * 4], 0.0);
  reconstructPatternJoint(site.in, states.data(), work);
  EXPECT_EQ(states[kCDE], 0);
}

TEST(LikelihoodAncestralKernelTest, RescalingKeepsLongChainsFinite) {
  // A caterpillar of 1200 tips whose data sit far from each other: the likelihood underflows a
  // double, the posteriors stay defined and sum to 1.
  const uint32_t tips = 1200, nodes = 2 * tips - 1;
  std::vector<int32_t> parent(nodes, -1);
  std::vector<const double *> tipPartial(nodes, nullptr);
  std::vector<std::vector<double>> partials(nodes, std::vector<double>(4, 0.0));
  // Internal node i (0..tips-2) has tip child and the next internal node.
  uint32_t next = 0;
  std::vector<uint32_t> internal;
  for (uint32_t i = 0; i + 1 < tips; i++) {
    internal.push_back(next);
    const uint32_t self = next++;
    const uint32_t tip = next++;
    parent[tip] = static_cast<int32_t>(self);
    partials[tip][i % 4] = 1.0;
    tipPartial[tip] = partials[tip].data();
    if (i + 2 < tips) parent[next] = static_cast<int32_t>(self);
  }
  // The last internal node's second child is a tip.
  const uint32_t last = next++;
  parent[last] = static_cast<int32_t>(internal.back());
  partials[last][1] = 1.0;
  tipPartial[last] = partials[last].data();
  ASSERT_EQ(next, nodes);
  std::vector<double> P(16);
  const double e = std::exp(-4.0 / 3.0 * 0.5);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) P[i * 4 + j] = i == j ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
  const double *row = P.data();
  std::vector<const double *const *> matrices(nodes, &row);
  const double freqs[4] = {0.25, 0.25, 0.25, 0.25}, one = 1.0;
  AncestralKernelInput in;
  in.nodeCount = nodes;
  in.stateCount = 4;
  in.categoryCount = 1;
  in.parent = parent.data();
  in.tipPartial = tipPartial.data();
  in.matrices = matrices.data();
  in.freqs = freqs;
  in.categoryProbs = &one;
  std::vector<uint8_t> states(nodes);
  std::vector<double> probabilities(size_t(nodes) * 4);
  AncestralKernelWork work;
  const double lnL = reconstructPatternMarginal(in, states.data(), probabilities.data(), work);
  EXPECT_TRUE(std::isfinite(lnL));
  EXPECT_LT(lnL, -745.0);  // below the smallest double
  for (uint32_t x : internal) {
    double sum = 0;
    for (int j = 0; j < 4; j++) sum += probabilities[x * 4 + j];
    EXPECT_NEAR(sum, 1.0, 1e-9) << x;
  }
  EXPECT_TRUE(std::isfinite(reconstructPatternJoint(in, states.data(), work)));
}

TEST(LikelihoodAncestralKernelTest, EveryBranchCountsInTheProbabilityOfATwoStatePattern) {
  // An Mk pattern of two states (as under variable state spaces, after patterns of three):
  // the probability of the data with the chosen states is the product over all seven
  // branches, worked by hand: 1/2 x prod P, P(same) = 1/2 + 1/2 e^(-2t).
  auto p = [](bool same, double t) { return same ? 0.5 + 0.5 * std::exp(-2 * t) : 0.5 - 0.5 * std::exp(-2 * t); };
  std::vector<std::vector<double>> matrices(8);
  std::vector<const double *> rows(8);
  std::vector<const double *const *> pointers(8, nullptr);
  for (int x = 1; x < 8; x++) {
    matrices[x] = {p(true, kLength[x]), p(false, kLength[x]), p(false, kLength[x]), p(true, kLength[x])};
    rows[x] = matrices[x].data();
    pointers[x] = &rows[x];
  }
  // Tips A 0, B 0, C 1, D 1, E 0.
  const double zero[2] = {1, 0}, one[2] = {0, 1};
  const double *tips[8] = {nullptr, zero, zero, nullptr, one, nullptr, one, zero};
  const double freqs[2] = {0.5, 0.5}, probs[1] = {1.0};
  AncestralKernelInput in;
  in.nodeCount = 8;
  in.stateCount = 2;
  in.categoryCount = 1;
  in.parent = kParent;
  in.tipPartial = tips;
  in.matrices = pointers.data();
  in.freqs = freqs;
  in.categoryProbs = probs;
  std::vector<uint8_t> states(8);
  AncestralKernelWork work;
  reconstructPatternJoint(in, states.data(), work);
  EXPECT_EQ(states[kRoot], 0);
  EXPECT_EQ(states[kCDE], 1);
  EXPECT_EQ(states[kDE], 1);
  const double expected = 0.5 * p(true, 0.1) * p(true, 0.2) * p(false, 0.1) * p(true, 0.1) * p(true, 0.2) *
                          p(true, 0.05) * p(false, 0.15);
  EXPECT_NEAR(reconstructionProbability(in, states.data()), expected, 1e-15);
}

// The storage comes with the data when the reconstruction is requested, and a kept tree score
// is forgotten when no valid reconstruction goes with it.
class AncestralStorageTest : public testing_support::InitialisationRunTest {
 protected:
  void TearDown() override {
    setReconstructAncestralStates(false);
    InitialisationRunTest::TearDown();
  }
  // Four taxa, five distinct columns.
  int initialise() { return InitialisationRunTest::initialise("ACGTAA" "ACGTCA" "ACGGAA" "TCGTAT"); }
  CachedTreeScoreKeeper cachedScore_;
};

TEST_F(AncestralStorageTest, MadeWithTheDataOnlyWhenRequested) {
  ASSERT_EQ(initialise(), 0) << testing_support::captured().lastMessage;
  EXPECT_EQ(getCurrentPatternData()->ancestral, nullptr);
  // Requested after the initialisation: the next one, with nothing else changed, makes it.
  setReconstructAncestralStates(true);
  likelihoodOptions.allProbs = 1;
  ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, nullptr), 0);
  const AncestralResults *r = getCurrentPatternData()->ancestral;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rowCount, 3u);
  EXPECT_EQ(r->patternCount, getCurrentPatternData()->patternCount);
  EXPECT_EQ(r->states.size(), size_t(3) * r->patternCount);
  EXPECT_EQ(r->probabilities.size(), size_t(r->patternCount) * 3 * 4);
  // Nothing is valid before a tree is reconstructed: the display and the lists get nothing.
  EXPECT_EQ(getLikelihoodNodeStateSource(ds()), nullptr);
  EXPECT_EQ(getAncestralStateMask(ds(), 4, 0), -1);
  // Without allProbs no probabilities are kept.
  likelihoodOptions.allProbs = 0;
  ASSERT_EQ(allocateAncestralStorage(getCurrentPatternData(), likelihoodOptions.allProbs != 0), 0);
  EXPECT_TRUE(getCurrentPatternData()->ancestral->probabilities.empty());
  freeAncestralStorage(getCurrentPatternData());
  EXPECT_EQ(getCurrentPatternData()->ancestral, nullptr);
}

TEST_F(AncestralStorageTest, AKeptScoreWithoutValidStatesIsScoredAgain) {
  ASSERT_EQ(initialise(), 0) << testing_support::captured().lastMessage;
  LikelihoodContext *context = sessionLikelihoodContext();
  saveLikelihoodInitialisation(context);
  setCachedTreeScore(1, 12.5);
  // Not requested: the kept score stands.
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_EQ(getCachedTreeNumber(), 1);
  // Requested, no reconstruction valid: the tree is scored again (and reconstructed then).
  setReconstructAncestralStates(true);
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_EQ(getCachedTreeNumber(), 0);
  // A valid reconstruction of the same method keeps it; another method does not.
  setCachedTreeScore(1, 12.5);
  setAncestralResultsValid(true);
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_EQ(getCachedTreeNumber(), 1);
  likelihoodOptions.recon = 1;
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_EQ(getCachedTreeNumber(), 0);
  // Invalidating the likelihood results invalidates the reconstruction.
  invalidateLikelihoodResults();
  EXPECT_FALSE(areAncestralResultsValid());
}

} // namespace
