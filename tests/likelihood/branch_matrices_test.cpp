// The engine's use of the transition functions: the pair chosen for each kind of model, the
// HKY85/F84 coefficients from a ti/tv ratio, tip matrices with their missing and ambiguity
// rows, and the frequency- and category-weighted matrices and derivatives of a branch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/special_functions.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"

namespace {

struct Rows {
  Rows(const Rows &) = delete;
  Rows(Rows &&) = default;
  uint32_t rows, cols;
  std::vector<double> data;
  std::vector<double *> ptr;
  Rows(uint32_t r, uint32_t c) : rows(r), cols(c), data(size_t(r) * c, -7.0), ptr(r) {
    for (uint32_t i = 0; i < r; i++) ptr[i] = data.data() + size_t(i) * c;
  }
  double **p() { return ptr.data(); }
  double operator()(uint32_t i, uint32_t j) const { return data[size_t(i) * cols + j]; }
};

struct NucleotideModel {
  Model model{};
  double freqs[4] = {0.1, 0.2, 0.3, 0.4};
  double stateFreqs[4] = {0.1, 0.2, 0.3, 0.4};
  NucleotideModel() {
    model.stateCount = 4;
    model.params.stateCount = 4;
    model.params.dataKind = kModelNucleotide;
    model.params.nstKind = kNstTwo;
    model.params.freqs = freqs;
    model.params.freqsEmpirical = 0;
    model.stateFreqs = stateFreqs;
    model.rateScaler = 1.0;
    model.workTiTv = 2.0;
  }
};

TEST(InstallTransitionFunctions, PairsByModelKind) {
  NucleotideModel m;
  installTransitionFunctions(&m.model, false, false, false, true, false);
  EXPECT_EQ(m.model.transition, transitionHKY);
  EXPECT_EQ(m.model.transitionDerivs, transitionHKYDerivs);
  EXPECT_EQ(m.model.expFunction, expClamped);
  EXPECT_NE(m.model.pairDistance, nullptr);
  m.model.params.f84Variant = 1;
  installTransitionFunctions(&m.model, false, false, false, false, false);
  EXPECT_EQ(m.model.transition, transitionF84);

  // Equal frequencies without rate variation: K80; with a gamma shape: HKY85.
  NucleotideModel e;
  e.model.params.freqsEqual = 1;
  installTransitionFunctions(&e.model, false, false, false, false, false);
  EXPECT_EQ(e.model.transition, transitionK80);
  EXPECT_EQ(e.model.pairDistance, nullptr);  // only the first model in effect gets one
  for (double x : {e.model.stateFreqs[0], e.model.stateFreqs[3]}) EXPECT_DOUBLE_EQ(x, 0.25);
  // The normaliser is set with the pair: JC69 (kappa 1) has beta 4/3.
  e.model.params.nstKind = kNstOne;
  installTransitionFunctions(&e.model, false, false, false, false, false);
  EXPECT_DOUBLE_EQ(e.model.rateNormaliser, 4.0 / 3.0);
  e.model.params.gammaShape = 0.5;
  installTransitionFunctions(&e.model, false, false, false, false, false);
  EXPECT_EQ(e.model.transition, transitionHKY);

  // Six substitution types: the eigen sums.
  NucleotideModel g;
  g.model.params.nstKind = kNstSix;
  installTransitionFunctions(&g.model, false, true, true, false, false);
  EXPECT_EQ(g.model.transition, transitionEigen);

  Model aa{};
  double aaFreqs[20];
  aa.stateCount = 20;
  aa.params.stateCount = 20;
  aa.params.dataKind = kModelAminoAcid;
  aa.stateFreqs = aaFreqs;
  aa.aaMatrixIndex = 5;
  // Vector processing in single precision keeps the double sums: summed in single, the small
  // probabilities of short branches are lost.
  installTransitionFunctions(&aa, false, true, true, false, false);
  EXPECT_EQ(aa.transition, transitionEigen);
  EXPECT_EQ(aa.transitionDerivs, transitionEigenDerivs);
  installTransitionFunctions(&aa, false, false, true, false, false);
  EXPECT_EQ(aa.transition, transitionEigen);
  aa.aaMatrixIndex = 0;  // oneST
  installTransitionFunctions(&aa, false, false, false, false, false);
  EXPECT_EQ(aa.transition, transitionEqualInput);
  installTransitionFunctions(&aa, true, false, false, false, false);
  EXPECT_EQ(aa.transition, transitionPoisson);

  Model two{};
  double twoFreqs[2];
  two.stateCount = 2;
  two.params.stateCount = 2;
  two.params.dataKind = kModelStandardTwoState;
  two.stateFreqs = twoFreqs;
  installTransitionFunctions(&two, false, false, false, false, false);
  EXPECT_EQ(two.transition, transitionTwoState);
}

TEST(InstallTransitionFunctions, HkyCoefficientsFromTheTiTvRatio) {
  NucleotideModel m;
  installTransitionFunctions(&m.model, false, false, false, false, false);
  setupHKYCoefficients(&m.model);
  // kappa = R Pi_R Pi_Y / (piA piG + piC piT) = 2 x 0.4 x 0.6 / (0.03 + 0.08)
  EXPECT_NEAR(m.model.workKappa, 2.0 * 0.4 * 0.6 / 0.11, 1e-14);
  // With that kappa the expected ti/tv ratio of the matrix is R: transitions over transversions.
  Rows p(4, 4);
  transitionHKY(&m.model, 4, p.p(), 1e-6);
  const double *pi = m.stateFreqs;
  double ti = pi[0] * p(0, 2) + pi[2] * p(2, 0) + pi[1] * p(1, 3) + pi[3] * p(3, 1);
  double tv = 0;
  for (uint32_t i = 0; i < 4; i++)
    for (uint32_t j = 0; j < 4; j++)
      if (i != j && (i ^ 2u) != j) tv += pi[i] * p(i, j);
  EXPECT_NEAR(ti / tv, 2.0, 1e-5);
  // One substitution type: kappa 1 whatever the ratio.
  m.model.params.nstKind = kNstOne;
  setupHKYCoefficients(&m.model);
  EXPECT_EQ(m.model.workKappa, 1.0);
}

// A pattern record with code table entries for the ambiguity codes R (A or G) and Y (C or T),
// and a tip that uses both.
struct TipFixture {
  PatternSet set{};
  PatternData data{};
  TreeNode tip{};
  std::vector<uint8_t> codeStates;
  std::vector<uint32_t> offsets;
  uint8_t codes[4] = {5, 6, 0, 0};
  TipFixture() {
    // Codes 0-3 the states, 4 missing (all states), 5 = {A, G}, 6 = {C, T}.
    for (uint8_t c = 0; c < 4; c++) {
      offsets.push_back(uint32_t(codeStates.size()));
      codeStates.insert(codeStates.end(), {1, c});
    }
    offsets.push_back(uint32_t(codeStates.size()));
    codeStates.insert(codeStates.end(), {4, 0, 1, 2, 3});
    offsets.push_back(uint32_t(codeStates.size()));
    codeStates.insert(codeStates.end(), {2, 0, 2});
    offsets.push_back(uint32_t(codeStates.size()));
    codeStates.insert(codeStates.end(), {2, 1, 3});
    set.codeStates = codeStates.data();
    set.codeStateOffset = offsets.data();
    set.stateCount = 4;
    set.codeCount = 7;
    data.patternSet = &set;
    data.stateCount = 4;
    data.clv.tipCodeColumns = 4;
    setTipCodeList(&tip, codes);
  }
};

TEST(BranchMatrices, TipMatricesAreTransposedAndExtended) {
  TipFixture f;
  NucleotideModel m;
  installTransitionFunctions(&m.model, false, false, false, false, false);
  setupHKYCoefficients(&m.model);
  Rows plain(4, 4), tip(8, 4);
  computeTransitionMatrix(&m.model, 4, plain.p(), 0.2);
  computeBranchMatrix(&f.tip, &f.data, &m.model, false, 4, tip.p(), 0.2);
  for (uint32_t i = 0; i < 4; i++)
    for (uint32_t j = 0; j < 4; j++) EXPECT_DOUBLE_EQ(tip(j, i), plain(i, j));
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(tip(4, i), 1.0);                            // missing
    EXPECT_DOUBLE_EQ(tip(5, i), plain(i, 0) + plain(i, 2));  // R
    EXPECT_DOUBLE_EQ(tip(6, i), plain(i, 1) + plain(i, 3));  // Y
    EXPECT_EQ(tip(7, i), -7.0);  // no further code: untouched
  }
  // An internal node's matrix is transposed only when asked.
  Rows internal(4, 4);
  computeBranchMatrix(nullptr, &f.data, &m.model, true, 4, internal.p(), 0.2);
  EXPECT_DOUBLE_EQ(internal(1, 0), plain(0, 1));
  computeBranchMatrix(nullptr, &f.data, &m.model, false, 4, internal.p(), 0.2);
  EXPECT_DOUBLE_EQ(internal(1, 0), plain(1, 0));
}

TEST(BranchMatrices, WeightedMatricesAndDerivativesOfEveryCategory) {
  TipFixture f;
  NucleotideModel m;
  installTransitionFunctions(&m.model, false, false, false, false, false);
  setupHKYCoefficients(&m.model);
  m.model.rateDist = createModelRateDistribution(likelihoodSettingsFromOptions(), true, 4, false, false, true, 0.5, 0.0);
  ASSERT_NE(m.model.rateDist, nullptr);
  Model *models[1] = {&m.model};
  f.data.subsetModels = models;
  TreeNode node{};
  node.length = 0.3;

  std::vector<Rows> joint;
  joint.reserve(4);  // the row pointers point into each element's own storage
  for (int c = 0; c < 4; c++) joint.emplace_back(8, 4);
  std::vector<double **> out;
  for (Rows &r : joint) out.push_back(r.p());
  ASSERT_EQ(computeJointBranchMatrices(&f.data, &node, &f.tip, 0, 4, out.data()), 4u);
  for (uint32_t c = 0; c < 4; c++) {
    Rows p(4, 4);
    computeTransitionMatrix(&m.model, 4, p.p(), 0.3 * m.model.rateDist->rates[c]);
    double prob = m.model.rateDist->probs[c];
    for (uint32_t i = 0; i < 4; i++) {
      for (uint32_t j = 0; j < 4; j++) EXPECT_NEAR(joint[c](i, j), m.stateFreqs[i] * prob * p(i, j), 1e-15);
      EXPECT_DOUBLE_EQ(joint[c](4, i), m.stateFreqs[i] * prob);  // missing row: pi x p_c
      EXPECT_DOUBLE_EQ(joint[c](5, i), joint[c](0, i) + joint[c](2, i));
    }
  }

  std::vector<BranchMatrixSet *> sets;
  for (int c = 0; c < 4; c++) sets.push_back(createBranchMatrixSet(8, 4, true));
  ASSERT_EQ(computeBranchDerivatives(&f.data, &node, &f.tip, 0, 4, sets.data()), 4u);
  for (uint32_t c = 0; c < 4; c++) {
    Rows p(4, 4), d1(4, 4), d2(4, 4);
    transitionHKYDerivs(&m.model, 4, p.p(), d1.p(), d2.p(), 0.3, m.model.rateDist->rates[c]);
    double prob = m.model.rateDist->probs[c];
    for (uint32_t i = 0; i < 4; i++) {
      for (uint32_t j = 0; j < 4; j++) {
        EXPECT_NEAR(sets[c]->p[i][j], m.stateFreqs[i] * prob * p(i, j), 1e-15);
        EXPECT_NEAR(sets[c]->d1[i][j], m.stateFreqs[i] * prob * d1(i, j), 1e-14);
        EXPECT_NEAR(sets[c]->d2[i][j], m.stateFreqs[i] * prob * d2(i, j), 1e-13);
      }
      EXPECT_DOUBLE_EQ(sets[c]->p[4][i], m.stateFreqs[i] * prob);
      EXPECT_EQ(sets[c]->d1[4][i], 0.0);
      EXPECT_EQ(sets[c]->d2[4][i], 0.0);
      EXPECT_DOUBLE_EQ(sets[c]->d1[6][i], sets[c]->d1[1][i] + sets[c]->d1[3][i]);
      EXPECT_FLOAT_EQ(sets[c]->pSingle[5][i], float(sets[c]->p[5][i]));
    }
  }
  // Plain matrices of every category, for a tip.
  ASSERT_EQ(computeBranchMatrices(&f.data, &node, &f.tip, 0, 4, sets.data()), 4u);
  Rows p(4, 4);
  computeTransitionMatrix(&m.model, 4, p.p(), 0.3 * m.model.rateDist->rates[2]);
  EXPECT_DOUBLE_EQ(sets[2]->p[1][0], p(0, 1));
  EXPECT_EQ(sets[2]->p[4][3], 1.0);
  for (BranchMatrixSet *s : sets) freeBranchMatrixSet(s);
  m.model.rateDist = freeRateDistribution(m.model.rateDist);
}

TEST(BranchMatrices, ZeroRateGivesTheIdentityAndMkUsesEqualFrequencies) {
  TipFixture f;
  Model mk{};
  double freqs[4] = {0.7, 0.1, 0.1, 0.1};
  mk.stateCount = 4;
  mk.params.stateCount = 4;
  mk.params.dataKind = kModelMk;
  mk.stateFreqs = freqs;
  mk.rateScaler = 1.0;
  mk.transition = transitionPoisson;
  mk.transitionDerivs = transitionPoissonDerivs;
  mk.expFunction = expClamped;
  BranchMatrixSet *set = createBranchMatrixSet(4, 4, false);
  computeWeightedBranchDerivs(&f.data, &mk, nullptr, 0.0, 0.5, 4, set, 0.3);
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(freqs[i], 0.25);
    for (uint32_t j = 0; j < 4; j++) {
      EXPECT_DOUBLE_EQ(set->p[i][j], i == j ? 0.25 * 0.5 : 0.0);
      EXPECT_EQ(set->d1[i][j], 0.0);
      EXPECT_EQ(set->d2[i][j], 0.0);
    }
  }
  freeBranchMatrixSet(set);
}

}  // namespace
