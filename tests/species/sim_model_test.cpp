// Simulation models and the column kernel: site patterns simulated on a fixed five-taxon tree
// against exact pattern probabilities (themselves checked against phangorn's), the jump chain
// against exact transition probabilities, site rates, absorbing states and the two-state
// process of discrete mode.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_settings.h"
#include "likelihood/model.h"
#include "sim_test_support.h"
#include "species/sim_columns.h"
#include "species/sim_model.h"
#include "species/sim_model_source.h"
#include "support/interp_test_support.h"

namespace {

using sim_test::chiSquared;
using sim_test::chiSquaredQuantile;
using sim_test::seeded;

// ((A:0.1,B:0.2):0.05,C:0.3,(D:0.15,E:0.25):0.1), rooted at the trifurcation.
SimTree fiveTaxonTree() {
  return sim_test::makeTree({-1, 0, 1, 1, 0, 0, 5, 5}, {0, 0.05, 0.1, 0.2, 0.3, 0.1, 0.15, 0.25},
                            {-1, -1, 0, 1, 2, -1, 3, 4});
}

// Exact probabilities of the 1024 patterns (index A + 4B + 16C + 64D + 256E) by pruning.
std::vector<double> patternProbabilities(const SimTree &tree, const SimModel &model) {
  std::vector<double> rates, weights;
  siteRateValues(model, rates, weights);
  std::vector<double> probs(1024, 0.0);
  for (size_t k = 0; k < rates.size(); k++) {
    std::vector<std::array<double, 16>> p(tree.size());
    for (uint32_t n = 0; n < tree.size(); n++)
      if (tree.parent[n] >= 0) simTransitionMatrix(model, rates[k] * tree.length[n], p[n].data());
    for (uint32_t pattern = 0; pattern < 1024; pattern++) {
      std::vector<std::array<double, 4>> partial(tree.size());
      for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
        uint32_t n = *it;
        if (tree.isTip(n)) {
          uint32_t state = (pattern >> (2 * tree.taxon[n])) & 3;
          for (uint32_t s = 0; s < 4; s++) partial[n][s] = s == state ? 1.0 : 0.0;
          continue;
        }
        for (uint32_t s = 0; s < 4; s++) {
          double product = 1;
          for (int32_t c = tree.firstChild[n]; c >= 0; c = tree.nextSibling[c]) {
            double sum = 0;
            for (uint32_t j = 0; j < 4; j++) sum += p[c][s * 4 + j] * partial[c][j];
            product *= sum;
          }
          partial[n][s] = product;
        }
      }
      double site = 0;
      for (uint32_t s = 0; s < 4; s++) site += model.freqs[s] * partial[tree.root][s];
      probs[pattern] += weights[k] * site;
    }
  }
  return probs;
}

struct PatternCase {
  const char *name;
  SimModelSpec spec;
  // phangorn 2.11.1 (pml site likelihoods of all 1024 patterns) at a few pattern indices.
  std::vector<std::pair<uint32_t, double>> phangorn;
};

std::vector<PatternCase> patternCases() {
  SimModelSpec jc;
  SimModelSpec hky;
  hky.freqs[0] = 0.1, hky.freqs[1] = 0.2, hky.freqs[2] = 0.3, hky.freqs[3] = 0.4;
  hky.rates[1] = hky.rates[4] = 4;
  hky.gammaShape = 0.5;
  hky.discreteGamma = true;
  SimModelSpec gtr;
  gtr.freqs[0] = 0.3, gtr.freqs[1] = 0.2, gtr.freqs[2] = 0.2, gtr.freqs[3] = 0.3;
  const double r[6] = {1, 2, 0.5, 0.8, 3, 1};
  for (int i = 0; i < 6; i++) gtr.rates[i] = r[i];
  gtr.pInvar = 0.2;
  gtr.gammaShape = 1.0;
  gtr.discreteGamma = true;
  return {
      {"JC", jc, {{0, 0.0825931247743251}, {1, 0.00297733653106495}, {27, 9.08177638917215e-05}, {512, 0.00761715501467896}, {1000, 0.000182034491257557}}},
      {"HKY+G", hky, {{0, 0.0486347177703313}, {5, 0.000112293743626497}, {341, 0.094361282341601}, {777, 1.91090299779228e-05}, {1023, 0.232855440075081}}},
      {"GTR+I+G", gtr, {{0, 0.176218019424658}, {1, 0.00168279002571787}, {100, 5.97291600024543e-05}, {512, 0.0078145603752508}, {1023, 0.1636200755793}}},
  };
}

TEST(SimulatedPatterns, ExactProbabilitiesMatchPhangorn) {
  SimTree tree = fiveTaxonTree();
  for (const PatternCase &c : patternCases()) {
    SimModel model;
    ASSERT_EQ(buildSimModel(c.spec, model), 0) << c.name;
    std::vector<double> probs = patternProbabilities(tree, model);
    double total = 0;
    for (double p : probs) total += p;
    EXPECT_NEAR(total, 1.0, 1e-12) << c.name;
    for (auto [pattern, value] : c.phangorn) EXPECT_NEAR(probs[pattern] / value, 1.0, 1e-8) << c.name << " " << pattern;
  }
}

TEST(SimulatedPatterns, ModelsFromLikelihoodSettingsGiveIqTreesSiteLikelihoods) {
  // The settings of lset, as a block's default model takes them, turned into a simulation
  // model: its exact pattern probabilities on the five-taxon tree against IQ-TREE 2.0.7's site
  // log-likelihoods (-te tree -blfix -wsl, every parameter fixed) of the patterns 0, 27, 341,
  // 512, 777, 1000, 1023 and 100. Ti/tv ratio 3 is kappa 6.5454... under these frequencies.
  struct Case {
    const char *lset;
    const char *iqtreeModel;
    bool discreteGamma;
    double iqtree[8];
  } cases[] = {
      {"nst=2 tratio=3 basefreq=(0.1 0.2 0.3) rates=gamma shape=0.5 ncat=4 pinvar=0.2",
       "HKY{6.545454545454545}+F{0.1,0.2,0.3,0.4}+I{0.2}+G4{0.5}", true,
       {-2.8884, -10.5479, -2.22965, -5.90272, -11.2246, -8.2039, -1.36429, -11.729}},
      {"nst=6 rmatrix=(1 2 0.5 0.8 3) basefreq=(0.3 0.2 0.2) rates=gamma shape=1 ncat=3 pinvar=0",
       "GTR{1,2,0.5,0.8,3}+F{0.3,0.2,0.2,0.3}+G3{1}", true,
       {-1.8364, -9.29177, -2.57815, -4.63022, -10.0254, -8.5377, -1.94414, -9.88082}},
      {"nst=1 basefreq=(0.4 0.1 0.2) rates=equal pinvar=0.3", "F81+F{0.4,0.1,0.2,0.3}+I{0.3}", false,
       {-1.62039, -9.12505, -3.2464, -4.74751, -9.61354, -8.00155, -1.99848, -9.89535}},
  };
  const uint32_t patterns[8] = {0, 27, 341, 512, 777, 1000, 1023, 100};
  SimTree tree = fiveTaxonTree();
  for (const Case &c : cases) {
    {
      testing_support::MemoryInput input(std::string(c.lset) + ";");
      ASSERT_EQ(parseCommandOptions(kLsetOptions, ";", nullptr), ';') << c.lset;
    }
    Model *source = createModel("default");
    SimModelSpec described;
    int rc =
        simModelSpecFromModel(source, likelihoodSettingsFromOptions(), nullptr, false, c.discreteGamma, described);
    freeModel(source);
    ASSERT_EQ(rc, 0) << c.lset;
    SimModel model;
    ASSERT_EQ(buildSimModel(described, model), 0) << c.lset;
    std::vector<double> probs = patternProbabilities(tree, model);
    for (int k = 0; k < 8; k++)
      EXPECT_NEAR(std::log(probs[patterns[k]]), c.iqtree[k], 2e-4) << c.iqtreeModel << " pattern " << patterns[k];
  }
}

TEST(SimulatedPatterns, FrequenciesOfAMillionSitesPassChiSquared) {
  SimTree tree = fiveTaxonTree();
  for (const PatternCase &c : patternCases()) {
    SimModel model;
    ASSERT_EQ(buildSimModel(c.spec, model), 0);
    std::vector<double> probs = patternProbabilities(tree, model);
    RandomGenerator g = seeded(20240611);
    ColumnSampler sampler;
    sampler.bind(tree, model, nullptr, nullptr);
    std::vector<double> counts(1024, 0.0);
    uint8_t tips[5];
    const uint32_t sites = 1000000;
    for (uint32_t i = 0; i < sites; i++) {
      sampler.draw(&g, tips, nullptr);
      counts[tips[0] + 4 * tips[1] + 16 * tips[2] + 64 * tips[3] + 256 * tips[4]] += 1;
    }
    auto chi = chiSquared(counts, probs, sites);
    EXPECT_LT(chi.statistic, chiSquaredQuantile(chi.df, 3.09)) << c.name << " df " << chi.df;
  }
}

TEST(SimulatedPatterns, JumpChainMatchesTransitionProbabilities) {
  // Continuous gamma rates and segmented branches take the jump chain: its end states over a
  // branch follow exp(Qt) whatever the start.
  SimModelSpec spec;
  spec.freqs[0] = 0.1, spec.freqs[1] = 0.2, spec.freqs[2] = 0.3, spec.freqs[3] = 0.4;
  spec.rates[1] = spec.rates[4] = 5;
  SimModel model;
  ASSERT_EQ(buildSimModel(spec, model), 0);
  RandomGenerator g = seeded(7);
  for (double t : {0.05, 0.4, 2.0})
    for (uint32_t start = 0; start < 4; start++) {
      double p[16];
      simTransitionMatrix(model, t, p);
      std::vector<double> counts(4, 0.0), probs(p + start * 4, p + start * 4 + 4);
      const uint32_t n = 200000;
      for (uint32_t i = 0; i < n; i++) counts[evolveAlongBranch(start, model, &g, t)] += 1;
      auto chi = chiSquared(counts, probs, n);
      EXPECT_LT(chi.statistic, chiSquaredQuantile(chi.df, 3.09)) << "t " << t << " start " << start;
    }
}

TEST(SimulatedPatterns, ContinuousGammaColumnsMatchTheMixtureOverRates) {
  // Under continuous gamma the pattern probabilities are the mixture over the gamma density,
  // which a discrete gamma of 200 categories approximates well within the sampling error.
  SimTree tree = fiveTaxonTree();
  SimModelSpec continuous;
  continuous.gammaShape = 0.7;
  SimModelSpec fine = continuous;
  fine.discreteGamma = true;
  fine.gammaCategories = 200;
  SimModel model, reference;
  ASSERT_EQ(buildSimModel(continuous, model), 0);
  ASSERT_EQ(buildSimModel(fine, reference), 0);
  EXPECT_FALSE(hasFiniteSiteRates(model));
  std::vector<double> probs = patternProbabilities(tree, reference);
  RandomGenerator g = seeded(99);
  ColumnSampler sampler;
  sampler.bind(tree, model, nullptr, nullptr);
  std::vector<double> counts(1024, 0.0);
  uint8_t tips[5];
  const uint32_t sites = 300000;
  double rateSum = 0;
  for (uint32_t i = 0; i < sites; i++) {
    rateSum += sampler.draw(&g, tips, nullptr);
    counts[tips[0] + 4 * tips[1] + 16 * tips[2] + 64 * tips[3] + 256 * tips[4]] += 1;
  }
  EXPECT_NEAR(rateSum / sites, 1.0, 0.01);
  auto chi = chiSquared(counts, probs, sites);
  EXPECT_LT(chi.statistic, chiSquaredQuantile(chi.df, 3.09));
}

TEST(SiteRates, InvariantSitesKeepTheMeanRateAtOne) {
  SimModelSpec spec;
  spec.pInvar = 0.25;
  SimModel model;
  ASSERT_EQ(buildSimModel(spec, model), 0);
  RandomGenerator g = seeded(3);
  double sum = 0, zeros = 0;
  const int n = 200000;
  for (int i = 0; i < n; i++) {
    double r = drawSiteRate(model, &g);
    if (r == 0)
      zeros++;
    else
      EXPECT_DOUBLE_EQ(r, 1.0 / 0.75);
    sum += r;
  }
  EXPECT_NEAR(zeros / n, 0.25, 0.005);
  EXPECT_NEAR(sum / n, 1.0, 0.01);
}

TEST(SiteRates, ARateOfZeroGivesAConstantColumn) {
  SimModelSpec spec;
  spec.pInvar = 0.5;
  SimModel model;
  ASSERT_EQ(buildSimModel(spec, model), 0);
  SimTree tree = fiveTaxonTree();
  ColumnSampler sampler;
  sampler.bind(tree, model, nullptr, nullptr);
  RandomGenerator g = seeded(5);
  uint8_t tips[5];
  for (int i = 0; i < 2000; i++) {
    uint32_t changes = 9;
    if (sampler.draw(&g, tips, &changes) == 0) {
      EXPECT_EQ(changes, 0u);
      for (uint8_t s : tips) EXPECT_EQ(s, tips[0]);
    }
  }
}

TEST(SimModelBuild, RefusesParametersOutOfRange) {
  struct Case {
    const char *what;
    double pInvar, shape, freq0;
  } cases[] = {{"all sites invariable", 1.0, 0, 0.25}, {"negative shape", 0, -1, 0.25}, {"negative frequency", 0, 0, -0.1}};
  for (const Case &c : cases) {
    SimModelSpec spec;
    spec.pInvar = c.pInvar;
    spec.gammaShape = c.shape;
    spec.freqs[0] = c.freq0;
    SimModel model;
    EXPECT_EQ(buildSimModel(spec, model), 1) << c.what;
  }
}

TEST(TwoStateProcess, ZeroRateFixesTheRootAndAbsorbs) {
  SimModel model;
  setTwoStateRates(model, false, 0.0, 2.0);
  RandomGenerator g = seeded(11);
  EXPECT_EQ(drawRootState(model, &g), 1u);
  // State 0 has no rate out: once reached it stays for the rest of the branch.
  for (int i = 0; i < 1000; i++) EXPECT_EQ(evolveAlongBranch(0, model, &g, 5.0), 0u);
  double p[16];
  simTransitionMatrix(model, 0.5, p);
  EXPECT_NEAR(p[0 * 2 + 0], 1.0, 1e-12);
  EXPECT_NEAR(p[1 * 2 + 0], 1 - std::exp(-1.0), 1e-12);
}

TEST(TwoStateProcess, NormalisedRatesHaveMeanOne) {
  SimModel model;
  setTwoStateRates(model, true, 1.0, 3.0);
  double pi0 = model.freqs[0], pi1 = model.freqs[1];
  EXPECT_NEAR(pi0, 0.75, 1e-12);
  EXPECT_NEAR(pi0 * model.rate01 + pi1 * model.rate10, 1.0, 1e-12);
}

TEST(TwoStateProcess, TuningFindsTheRateOfOneExpectedChange) {
  SimTree tree = fiveTaxonTree();
  SimModel model;
  setTwoStateRates(model, false, 0.0, 0.0);
  ASSERT_EQ(tuneTwoStateRate(model, tree, 1.0), 0);
  EXPECT_GT(model.rate01, 0.0);
  EXPECT_EQ(model.rate10, 0.0);
  EXPECT_NEAR(expectedChangesOnTree(tree, model.rate01), 1.0, 1e-6);
  // Expected changes of an irreversible character by simulation.
  RandomGenerator g = seeded(13);
  ColumnSampler sampler;
  sampler.bind(tree, model, nullptr, nullptr);
  uint8_t tips[5];
  double changes = 0;
  const int n = 100000;
  for (int i = 0; i < n; i++) {
    uint32_t c = 0;
    sampler.draw(&g, tips, &c);
    changes += c;
  }
  EXPECT_NEAR(changes / n, 1.0, 0.02);
}

}  // namespace

namespace {

// The two-state process of frequencies f0, f1 at mean rate 1, in closed form:
// P(i -> j) = f_j + (delta_ij - f_j) exp(-t / (2 f0 f1)).
double twoStateTransition(double f0, uint32_t i, uint32_t j, double t) {
  double f[2] = {f0, 1 - f0};
  return f[j] + ((i == j ? 1.0 : 0.0) - f[j]) * std::exp(-t / (2 * f[0] * f[1]));
}

TEST(SimulatedPatterns, TwoStateColumnsWithLocalModelsAndSegmentsFollowTheClosedForm) {
  // ((A:0.3,B:0.6):0.4,C:0.9); site model of frequencies (0.3, 0.7), a local model of
  // frequencies (0.8, 0.2). Local models per node take the uniformized draw; a branch cut into
  // segments (listed from its parent end down) takes the jump chain. The exact probabilities
  // of the 8 patterns multiply the closed-form matrices segment by segment from the parent
  // end, so a segment list read the wrong way round or a node given the wrong model fails the
  // chi-squared test (0.0001, 300000 columns).
  SimTree tree = sim_test::makeTree({-1, 0, 1, 1, 0}, {0, 0.4, 0.3, 0.6, 0.9}, {-1, -1, 0, 1, 2});
  SimModelSpec siteSpec, localSpec;
  siteSpec.stateCount = localSpec.stateCount = 2;
  siteSpec.freqs[0] = 0.3, siteSpec.freqs[1] = 0.7;
  localSpec.freqs[0] = 0.8, localSpec.freqs[1] = 0.2;
  localSpec.name = "local";
  SimModel site, local;
  ASSERT_EQ(buildSimModel(siteSpec, site), 0);
  ASSERT_EQ(buildSimModel(localSpec, local), 0);
  struct Piece {
    double f0, length;
  };
  // Per node, its branch as pieces from the parent end down.
  using Branches = std::vector<std::vector<Piece>>;
  auto exact = [&](const Branches &branches) {
    std::vector<double> probs(8, 0.0);
    for (uint32_t pattern = 0; pattern < 8; pattern++) {
      std::vector<std::array<double, 2>> partial(tree.size());
      for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
        uint32_t node = *it;
        if (tree.isTip(node)) {
          uint32_t state = (pattern >> tree.taxon[node]) & 1;
          partial[node] = {state == 0 ? 1.0 : 0.0, state == 1 ? 1.0 : 0.0};
          continue;
        }
        partial[node] = {1.0, 1.0};
        for (int32_t c = tree.firstChild[node]; c >= 0; c = tree.nextSibling[c]) {
          // The child's partials carried up the pieces, the lowest piece first.
          std::array<double, 2> up = partial[c];
          const std::vector<Piece> &pieces = branches[c];
          for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
            std::array<double, 2> next{};
            for (uint32_t i = 0; i < 2; i++)
              for (uint32_t j = 0; j < 2; j++) next[i] += twoStateTransition(p->f0, i, j, p->length) * up[j];
            up = next;
          }
          partial[node][0] *= up[0];
          partial[node][1] *= up[1];
        }
      }
      probs[pattern] = 0.3 * partial[tree.root][0] + 0.7 * partial[tree.root][1];
    }
    return probs;
  };
  auto sample = [&](ColumnSampler &sampler, uint32_t seed) {
    RandomGenerator g = seeded(seed);
    std::vector<double> counts(8, 0.0);
    uint8_t tips[3];
    for (uint32_t i = 0; i < 300000; i++) {
      sampler.draw(&g, tips, nullptr);
      counts[tips[0] + 2 * tips[1] + 4 * tips[2]] += 1;
    }
    return counts;
  };
  // Node models: the local model on the (A,B) branch and on A.
  std::vector<const SimModel *> nodeModels(tree.size(), nullptr);
  nodeModels[1] = nodeModels[2] = &local;
  ColumnSampler byNode;
  byNode.bind(tree, site, &nodeModels, nullptr);
  Branches nodeBranches{{}, {{0.8, 0.4}}, {{0.8, 0.3}}, {{0.3, 0.6}}, {{0.3, 0.9}}};
  auto chi = chiSquared(sample(byNode, 51), exact(nodeBranches), 300000);
  EXPECT_LT(chi.statistic, chiSquaredQuantile(chi.df, 3.72)) << "node models";
  // Segments: C's branch spends 0.5 under the local model (parent end), then 0.4 under the
  // site model; B's branch 0.2 under the site model, then 0.4 under the local one.
  std::vector<std::vector<BranchSegment>> segments(tree.size());
  segments[4] = {{0.5, &local}, {0.4, nullptr}};
  segments[3] = {{0.2, nullptr}, {0.4, &local}};
  ColumnSampler bySegment;
  bySegment.bind(tree, site, nullptr, &segments);
  Branches segmentBranches{{}, {{0.3, 0.4}}, {{0.3, 0.3}}, {{0.3, 0.2}, {0.8, 0.4}}, {{0.8, 0.5}, {0.3, 0.4}}};
  chi = chiSquared(sample(bySegment, 53), exact(segmentBranches), 300000);
  EXPECT_LT(chi.statistic, chiSquaredQuantile(chi.df, 3.72)) << "segments";
}

}  // namespace
