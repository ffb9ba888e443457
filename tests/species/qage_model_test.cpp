// The qAge model on data simulated under the multispecies coalescent with Jukes-Cantor
// mutation (fixed seeds): the simulated class counts against the exact class probabilities
// (chi-square), the analytical gradient of the composite objective against finite differences,
// the moment estimates and the optimisers recovering the node ages and theta of the simulation.
#include "species/qage_model.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "../trees/trees_test_support.h"
#include "core/distributions.h"
#include "core/run_state.h"
#include "core/special_functions.h"
#include "msc_simulation_support.h"
#include "species/qage_monte_carlo.h"
#include "species/quartet_pattern_classes.h"
#include "species/species_quartet_walk.h"
#include "trees/tree.h"

using namespace testing_support;

namespace {

// The species tree of a layout as a rooted tree hanging from the basal slot.
TreePtr treeOf(const SpeciesTreeLayout &s) {
  const uint32_t K = s.tips;
  auto slot = [&](size_t node) { return static_cast<uint32_t>(node < K ? node + 1 : K + 1 + (node - K)); };
  std::vector<std::pair<uint32_t, uint32_t>> links;
  for (size_t i = s.parent.size(); i-- > 0;)
    if (s.parent[i] < 0) links.push_back({slot(i), 0});
  // Children in index order, parents before children.
  for (size_t p = s.parent.size(); p-- > K;)
    for (size_t c = 0; c < s.parent.size(); c++)
      if (s.parent[c] == static_cast<int>(p)) links.push_back({slot(c), slot(p)});
  TreePtr tree = makeTree(K);
  linkTree(tree.get(), K, 0, links);
  return tree;
}

// An analysis of simulated data: patterns, counting and a state for the tree.
struct Analysis {
  QuartetPatternSet patterns;
  std::unique_ptr<QuartetData> record;
  TreePtr tree;
  QAgeState state;
  Analysis(const SpeciesTreeLayout &layout, double theta, uint32_t sites, uint64_t seed, bool pooled = true)
      : Analysis(layout, simulatePatterns(layout, theta, sites, seed), pooled) {}
  Analysis(const SpeciesTreeLayout &layout, QuartetPatternSet simulated, bool pooled = true)
      : patterns(std::move(simulated)), tree(treeOf(layout)) {
    record = newQuartetData(layout.tips, false, false, &patterns, 1);
    markUsableSites(record.get(), &patterns, AmbiguityMode::Distribute);
    state.settings.pooled = state.pooled = pooled;
    EXPECT_EQ(prepareQuartetCounting(&state.counts, &patterns, record.get(), AmbiguityMode::Distribute, pooled, true), 0);
    EXPECT_EQ(prepareQAgeTree(&state, tree.get()), 0);
  }
  ~Analysis() { freeQuartetCounting(&state.counts); }
  // The estimated age of species node i of the layout.
  double ageOf(const SpeciesTreeLayout &layout, size_t node) {
    const TreeNode *p = &tree->nodes[layout.tips + 1 + (node - layout.tips)];
    return p->height;
  }
};

// The lineage quartet of a four-species tree as the walk visits it.
struct VisitedQuartet {
  uint32_t taxa[4];
  bool balanced;
};
VisitedQuartet visitedQuartet(Analysis &a) {
  VisitedQuartet v{};
  SpeciesQuartetWalk walk;
  forEachSpeciesQuartet(
      &walk, a.tree.get(),
      [](SpeciesQuartetWalk *w, uint32_t p, uint32_t q, uint32_t r, uint32_t t, bool balanced) {
        *static_cast<VisitedQuartet *>(w->client) = {{p, q, r, t}, balanced};
      },
      &v);
  return v;
}

// A five-species tree (((0,1)5,2)6,(3,4)7)8.
const SpeciesTreeLayout kFive{5, {5, 5, 6, 7, 7, 6, 8, 8, -1}, {0, 0, 0, 0, 0, 0.3, 0.7, 0.4, 1.2}};

TEST(QAgeModel, SimulatedClassCountsFollowTheExactProbabilities) {
  struct Case {
    bool balanced;
    SpeciesTreeLayout layout;
    double x, y, z;
  };
  // (((0,1),2),3) with the cherry at 0.2, then 0.5, the root at 0.9; ((0,1),(2,3)) at 0.35, 0.2, 0.8.
  const Case cases[] = {
      {false, {4, {6, 6, 5, 4, -1, 4, 5}, {0, 0, 0, 0, 0.9, 0.5, 0.2}}, 0.2, 0.5, 0.9},
      {true, {4, {4, 4, 5, 5, 6, 6, -1}, {0, 0, 0, 0, 0.35, 0.2, 0.8}}, 0.35, 0.2, 0.8},
  };
  for (const Case &c : cases) {
    const double theta = 0.1;
    const uint32_t sites = 200000;
    QuartetPatternSet patterns = simulatePatterns(c.layout, theta, sites, 20260501);
    double counts[256] = {};
    for (uint32_t p = 0; p < patterns.patternCount; p++)
      counts[64 * patterns.row(3)[p] + 16 * patterns.row(2)[p] + 4 * patterns.row(0)[p] + patterns.row(1)[p]] +=
          patterns.counts[p];
    double observed[kMaxPatternClasses], expected[kMaxPatternClasses];
    poolPatternClasses(c.balanced, counts, observed);
    exactJCClassProbabilities(c.balanced, c.x, c.y, c.z, theta, expected);
    double chi2 = 0;
    const uint32_t n = patternClassCount(c.balanced);
    for (uint32_t k = 0; k < n; k++) chi2 += std::pow(observed[k] - sites * expected[k], 2) / (sites * expected[k]);
    EXPECT_GT(chiSquarePValue(n - 1, chi2), 0.001) << (c.balanced ? "balanced" : "caterpillar") << " chi2 " << chi2;
  }
}

TEST(QAgeMonteCarlo, SimulatedPatternProbabilitiesFollowTheExactOnes) {
  // The caterpillar and the balanced four-species trees of the class-count test, at their true
  // ages: 10 batches of 100000 columns against the exact per-pattern probabilities (255
  // degrees of freedom), and the pseudocount where a pattern is never drawn.
  const SpeciesTreeLayout layouts[] = {{4, {6, 6, 5, 4, -1, 4, 5}, {0, 0, 0, 0, 0.9, 0.5, 0.2}},
                                       {4, {4, 4, 5, 5, 6, 6, -1}, {0, 0, 0, 0, 0.35, 0.2, 0.8}}};
  for (const SpeciesTreeLayout &layout : layouts) {
    Analysis a(layout, 0.1, 100, 1);
    for (size_t node = 4; node < 7; node++) a.state.age[a.state.indexOfSlot[node + 1]] = layout.age[node];
    a.state.theta = 0.1;
    QAgeMonteCarlo mc;
    ASSERT_EQ(prepareQAgeMonteCarlo(mc, &a.state, nullptr, nullptr, SimModelSpec{}, 100000, 0.5), 0);
    ASSERT_EQ(simulateQAgeBatches(mc, &a.state), 0);
    EXPECT_EQ(mc.columns, 1e6);
    VisitedQuartet q = visitedQuartet(a);
    double x, y, z;
    if (q.balanced) {
      x = layout.age[layout.parent[q.taxa[0]]], y = layout.age[layout.parent[q.taxa[2]]], z = 0.8;
    } else {
      x = 0.2, y = 0.5, z = 0.9;
    }
    double simulated[256], exact[kMaxPatternClasses];
    qAgeMonteCarloProbabilities(mc, q.taxa[0], q.taxa[1], q.taxa[2], q.taxa[3], simulated);
    exactJCClassProbabilities(q.balanced, x, y, z, 0.1, exact);
    const uint8_t *table = patternClassTable(q.balanced);
    const uint32_t *sizes = patternClassSizes(q.balanced);
    const double total = mc.columns + 256 * 0.5;
    double chi2 = 0, sum = 0;
    for (uint32_t i = 0; i < 256; i++) {
      sum += simulated[i];
      double observed = simulated[i] * total - 0.5, expected = mc.columns * exact[table[i]] / sizes[table[i]];
      chi2 += (observed - expected) * (observed - expected) / expected;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_GT(chiSquarePValue(255, chi2), 0.001) << (q.balanced ? "balanced" : "caterpillar") << " chi2 " << chi2;
  }
  // Nothing simulated yet: every pattern has the pseudocount's share.
  Analysis a(layouts[0], 0.1, 100, 1);
  QAgeMonteCarlo mc;
  ASSERT_EQ(prepareQAgeMonteCarlo(mc, &a.state, nullptr, nullptr, SimModelSpec{}, 10, 0.5), 0);
  double p[256];
  qAgeMonteCarloProbabilities(mc, 0, 1, 2, 3, p);
  EXPECT_DOUBLE_EQ(p[17], 0.5 / 128);
}

TEST(QAgeMonteCarlo, EstimatesFromSimulatedProbabilitiesAgreeWithTheExactOnes) {
  // Composite likelihood by the exact formulas and by simulated probabilities (Praxis; the
  // end-to-end case runs Nelder-Mead's noisy mode, which needs far more evaluations) on the
  // same 150 sites of a caterpillar quartet at a known theta. The simulated objective's noise
  // has a standard deviation of about sites / sqrt(columns), here 150 / sqrt(10 x 1500) = 1.2
  // log units, small beside the data's own uncertainty.
  const SpeciesTreeLayout layout{4, {6, 6, 5, 4, -1, 4, 5}, {0, 0, 0, 0, 0.9, 0.5, 0.2}};
  const double theta = 0.2;
  const QuartetPatternSet simulated = simulatePatterns(layout, theta, 150, 41);
  auto prepare = [&](Analysis &a) {
    QAgeSettings &s = a.state.settings;
    s.pooled = a.state.pooled = false;
    s.analyticGradient = false;
    s.numericGradient = true;
    s.estimateTheta = false;
    s.userTheta = theta;
    a.state.parameters.assign(qAgeParameterCount(&a.state), 0.0);
  };
  Analysis exact(layout, simulated, false);
  prepare(exact);
  ASSERT_EQ(optimizeQAgeTree(&exact.state), 0);
  Analysis mc(layout, simulated, false);
  prepare(mc);
  mc.state.settings.patternMethod = QAgePatternMethod::MonteCarlo;
  mc.state.settings.optimizer = QAgeOptimizer::Praxis;
  QAgeMonteCarlo record;
  ASSERT_EQ(prepareQAgeMonteCarlo(record, &mc.state, nullptr, nullptr, SimModelSpec{}, 1500, 0.5), 0);
  ASSERT_EQ(optimizeQAgeTree(&mc.state), 0);
  EXPECT_EQ(record.columns, 15000);
  for (size_t node = 4; node < 7; node++)
    EXPECT_NEAR(mc.ageOf(layout, node), exact.ageOf(layout, node), 0.15) << "node " << node;
}

TEST(QAgeModel, AnalyticalGradientMatchesFiniteDifferences) {
  for (bool transform : {true, false})
    for (bool priors : {false, true}) {
      Analysis a(kFive, 0.05, 5000, 3);
      QAgeSettings &s = a.state.settings;
      s.transform = transform;
      s.thetaPrior = s.rootPrior = priors;
      s.thetaAlpha = 3, s.thetaBeta = 0.1, s.rootAlpha = 3, s.rootBeta = 2;
      const uint32_t n = qAgeParameterCount(&a.state);
      std::vector<double> v = transform ? std::vector<double>{std::log(1.1), 0.9, 0.7, 0.5, std::log(0.05)}
                                        : std::vector<double>{1.1, 0.6, 0.5, 0.35, 0.05};
      ASSERT_EQ(n, v.size());
      a.state.wantDerivatives = true;
      double f = qAgeObjective(v.data(), &a.state);
      ASSERT_LT(f, DBL_MAX);
      std::vector<double> g(n);
      qAgeAnalyticGradient(&a.state, v.data(), g.data());
      a.state.wantDerivatives = false;
      for (uint32_t i = 0; i < n; i++) {
        const double h = 1e-6;
        std::vector<double> up(v), down(v);
        up[i] += h;
        down[i] -= h;
        double numeric = (qAgeObjective(up.data(), &a.state) - qAgeObjective(down.data(), &a.state)) / (2 * h);
        EXPECT_NEAR(g[i], numeric, 1e-4 * std::max(1.0, std::fabs(numeric)))
            << "parameter " << i << (transform ? " transformed" : "") << (priors ? " with priors" : "");
      }
    }
}

TEST(QAgeModel, EstimatesRecoverTheSimulatedAgesAndTheta) {
  struct Case {
    bool moments;
    QAgeOptimizer optimizer;
    bool transform;
    bool pooled;
    double tolerance;  // relative, for ages and theta
    bool fixedTheta = false;
  };
  // 400000 sites: the sampling error of every quantity is a few per cent.
  const Case cases[] = {
      {false, QAgeOptimizer::Lbfgs, true, true, 0.08},  {false, QAgeOptimizer::Lbfgs, false, true, 0.08},
      {false, QAgeOptimizer::Lbfgs, true, false, 0.08}, {false, QAgeOptimizer::Praxis, true, true, 0.08},
      {true, QAgeOptimizer::Lbfgs, true, true, 0.15},
      {false, QAgeOptimizer::Lbfgs, true, true, 0.08, true},
      {false, QAgeOptimizer::NelderMead, true, true, 0.08},
  };
  const double theta = 0.02;
  const QuartetPatternSet simulated = simulatePatterns(kFive, theta, 400000, 77);
  for (const Case &c : cases) {
    Analysis a(kFive, simulated, c.pooled);
    QAgeSettings &s = a.state.settings;
    s.moments = c.moments;
    s.optimizer = c.optimizer;
    s.transform = c.transform;
    s.analyticGradient = c.pooled;
    s.numericGradient = !c.pooled;
    s.estimateTheta = !c.fixedTheta;
    s.userTheta = theta;
    a.state.parameters.assign(qAgeParameterCount(&a.state), 0.0);
    ASSERT_EQ(optimizeQAgeTree(&a.state), 0);
    EXPECT_NEAR(a.state.theta, theta, c.tolerance * theta);
    for (size_t node = 5; node < 9; node++)
      EXPECT_NEAR(a.ageOf(kFive, node), kFive.age[node], c.tolerance * kFive.age[node])
          << "node " << node << (c.moments ? " moments" : "") << " optimizer " << static_cast<int>(c.optimizer);
    EXPECT_GT(a.state.optimizerEvaluations + a.state.thetaEvaluations, 0u);
  }
}

TEST(QAgeModel, AnInterruptedEvaluationIsTheWorstValue) {
  // The minimisers keep the best value seen: an interrupted walk must not look like one.
  Analysis a(kFive, 0.02, 2000, 9);
  std::vector<double> v{std::log(1.1), 0.9, 0.7, 0.5, std::log(0.05)};
  double f = qAgeObjective(v.data(), &a.state);
  ASSERT_LT(f, DBL_MAX);
  setInterruptPending(1);
  EXPECT_EQ(qAgeObjective(v.data(), &a.state), DBL_MAX);
  EXPECT_TRUE(a.state.interrupted);
  a.state.interrupted = false;
  EXPECT_EQ(optimizeQAgeTree(&a.state), 2);
  setInterruptPending(0);
}

TEST(QAgeModel, AnObjectiveInfeasibleEverywhereIsAFailure) {
  // At so small a fixed theta every computed probability of a pattern with three differences
  // is zero or less at any ages: no estimate exists, and the largest double is no score.
  Analysis a(kFive, 0.02, 2000, 9);
  QAgeSettings &s = a.state.settings;
  s.estimateTheta = false;
  s.userTheta = 1e-300;
  a.state.parameters.assign(qAgeParameterCount(&a.state), 0.0);
  EXPECT_EQ(optimizeQAgeTree(&a.state), -1);
}

TEST(QAgeModel, FixedThetaOutsideTheMomentsRangeFailsCleanly) {
  Analysis a(kFive, 0.02, 20000, 5);
  a.state.settings.moments = true;
  a.state.settings.estimateTheta = false;
  a.state.settings.userTheta = 5.0;
  EXPECT_EQ(optimizeQAgeTree(&a.state), -1);
}

} // namespace
