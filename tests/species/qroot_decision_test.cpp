// qRoot's decision for one quartet: the Z statistics against a direct computation from the
// category counts, the outcome of each combination of significant tests, the direction of
// model selection (the more often differing taxon of a pair), and a quartet without data.
#include "species/qroot_decision.h"

#include <gtest/gtest.h>

#include <cmath>

#include "species/quartet_pattern_classes.h"

namespace {

// Categories: 9 t differs, 1 u differs, 2 v differs, 10 w differs; the rest in category 0.
std::array<double, 15> categories(double t, double u, double v, double w, double rest) {
  std::array<double, 15> c{};
  c.fill(1.0);
  c[9] += t;
  c[1] += u;
  c[2] += v;
  c[10] += w;
  c[0] += rest;
  return c;
}

double directZ(double a, double b, double W) {
  double F = a / W, G = b / W;
  return (F - G) / std::sqrt(((1 - F) * F + (1 - G) * G + 2 * F * G) / W);
}

TEST(QRootDecision, ZStatisticsFromTheCategoryCounts) {
  auto c = categories(130, 90, 60, 70, 9000);
  QRootDecision d = decideQuartetRoot(c.data(), QRootMethod::Ztest, 0.025, 0.025, false);
  const double W = 130 + 90 + 60 + 70 + 9000 + 15;
  EXPECT_DOUBLE_EQ(d.W, W);
  EXPECT_DOUBLE_EQ(d.F, 131 / W);
  EXPECT_DOUBLE_EQ(d.E, 71 / W);
  EXPECT_NEAR(d.z1, directZ(131, 91, W), 1e-12);
  EXPECT_NEAR(d.z2, directZ(61, 71, W), 1e-12);
  EXPECT_NEAR(d.p1, std::erfc(std::fabs(d.z1) / std::sqrt(2.0)), 1e-9);
  EXPECT_NEAR(d.p2, std::erfc(std::fabs(d.z2) / std::sqrt(2.0)), 1e-9);
}

TEST(QRootDecision, OutcomesOfTheTests) {
  struct Case {
    double t, u, v, w;
    int outcome;
  };
  const Case cases[] = {
      {100, 100, 100, 100, 5},  // nothing significant: the root between the pairs
      {200, 100, 100, 100, 1},  // t differs more often: the root on t's path
      {100, 200, 100, 100, 2},
      {100, 100, 200, 100, 3},
      {100, 100, 100, 200, 4},
      {200, 100, 200, 100, 0},  // both significant: no vote
  };
  for (const Case &k : cases) {
    auto c = categories(k.t, k.u, k.v, k.w, 9000);
    EXPECT_EQ(decideQuartetRoot(c.data(), QRootMethod::Ztest, 0.025, 0.025, false).outcome, k.outcome)
        << k.t << " " << k.u << " " << k.v << " " << k.w;
    if (k.outcome == 0) continue;
    for (QRootMethod m : {QRootMethod::AIC, QRootMethod::BIC, QRootMethod::HBIC})
      EXPECT_EQ(decideQuartetRoot(c.data(), m, 0, 0, false).outcome, k.outcome)
          << "method " << static_cast<int>(m) << ": " << k.t << " " << k.u << " " << k.v << " " << k.w;
  }
}

TEST(QRootDecision, ModelSelectionCriteria) {
  auto c = categories(150, 100, 100, 101, 5000);
  QRootDecision aic = decideQuartetRoot(c.data(), QRootMethod::AIC, 0, 0, false);
  QRootDecision aicc = decideQuartetRoot(c.data(), QRootMethod::AICc, 0, 0, false);
  const double W = aic.W;
  EXPECT_EQ(aic.categoryCount, 5u);
  // asym_2 pools v and w: its probabilities of categories 2 and 3 are their mean.
  EXPECT_DOUBLE_EQ(aic.probabilities[2][2], (101 + 102) / (2 * W));
  EXPECT_DOUBLE_EQ(aic.probabilities[2][0], 151 / W);
  double minus = -(151 * std::log(151 / W) + 101 * std::log(101 / W) + 2 * 101.5 * std::log(101.5 / W) +
                   (W - 151 - 101 - 203) * std::log((W - 151 - 101 - 203) / W));
  EXPECT_NEAR(aic.minusLogLikelihood[2], minus, 1e-8);
  EXPECT_NEAR(aic.criterion[2], 2 * (3 + minus), 1e-8);
  EXPECT_NEAR(aicc.criterion[2], 2 * (3 + minus) + 2.0 * 3 * 4 / (W - 4), 1e-8);
  EXPECT_EQ(aic.outcome, 1);
  // The extended pattern set adds two categories and changes the parameter counts.
  QRootDecision extended = decideQuartetRoot(c.data(), QRootMethod::AIC, 0, 0, true);
  EXPECT_EQ(extended.categoryCount, 7u);
}

TEST(QRootDecision, AQuartetWithoutDataHasEqualFrequencies) {
  double counts[256] = {};
  double c[15];
  countRootCategories(counts, c);
  QRootDecision d = decideQuartetRoot(c, QRootMethod::Ztest, 0.025, 0.025, false);
  EXPECT_DOUBLE_EQ(d.W, 15.0);
  EXPECT_DOUBLE_EQ(d.F, 1.0 / 15);
  EXPECT_EQ(d.outcome, 5);
}

} // namespace
