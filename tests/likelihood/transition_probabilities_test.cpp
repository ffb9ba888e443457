// Transition probabilities of every model form: rows sum to 1, the closed forms agree with the
// eigen sums of the same rate matrix and with phangorn, derivatives agree with finite
// differences, and the single-precision eigen path with the double one.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/eigen_system.h"
#include "core/memory.h"
#include "core/row_matrix.h"
#include "core/special_functions.h"
#include "likelihood/model.h"
#include "likelihood/model_tables.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/transition_probabilities.h"

namespace {

// A row-pointer matrix owned by the test.
struct RowMatrix {
  uint32_t rows, cols;
  std::vector<double> data;
  std::vector<double *> ptr;
  RowMatrix(uint32_t r, uint32_t c) : rows(r), cols(c), data(size_t(r) * c, -7.0), ptr(r) {
    for (uint32_t i = 0; i < r; i++) ptr[i] = data.data() + size_t(i) * c;
  }
  double **p() { return ptr.data(); }
  double operator()(uint32_t i, uint32_t j) const { return data[size_t(i) * cols + j]; }
};

// A hand-filled model with its frequencies and (optionally) the eigen system of a rate matrix.
struct TestModel {
  Model model{};
  std::vector<double> freqs;
  EigenSystem *es = nullptr;
  explicit TestModel(std::vector<double> pi) : freqs(std::move(pi)) {
    model.stateCount = uint32_t(freqs.size());
    model.params.stateCount = model.stateCount;
    model.stateFreqs = freqs.data();
    model.expFunction = expClamped;
    model.rateScaler = 1.0;
  }
  ~TestModel() { freeEigenSystem(es); }
  // Q from exchangeabilities (upper triangle, row order) and the frequencies, mean rate 1: kept
  // in rateMatrix and decomposed into the model's eigen system.
  std::vector<double> rateMatrix;
  void setRateMatrix(const std::vector<double> &rates) {
    uint32_t n = model.stateCount;
    RowMatrix q(n, n);
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; i++) q.p()[i][i] = 0;
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = i + 1; j < n; j++, k++) {
        q.p()[i][j] = rates[k] * freqs[j];
        q.p()[j][i] = rates[k] * freqs[i];
      }
    double mean = 0;
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++)
        if (i != j) mean += freqs[i] * q(i, j);
    for (uint32_t i = 0; i < n; i++) {
      double row = 0;
      for (uint32_t j = 0; j < n; j++)
        if (i != j) row += (q.p()[i][j] /= mean);
      q.p()[i][i] = -row;
    }
    rateMatrix = q.data;
    es = newEigenSystem(n, false, true);
    ASSERT_NE(es, nullptr);
    ASSERT_EQ(diagonalizeMatrix(q.p(), nullptr, freqs.data(), es), 0);
    model.eigen = es;
  }
};

void expectRowsSumToOne(const RowMatrix &p, uint32_t n, double tolerance = 1e-12) {
  for (uint32_t i = 0; i < n; i++) {
    double sum = 0;
    for (uint32_t j = 0; j < n; j++) sum += p(i, j);
    EXPECT_NEAR(sum, 1.0, tolerance) << "row " << i;
  }
}

void expectSameMatrix(const RowMatrix &a, const RowMatrix &b, uint32_t n, double tolerance) {
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) EXPECT_NEAR(a(i, j), b(i, j), tolerance) << i << "," << j;
}

// Derivatives in t of P(r t) against central differences of the derivative form itself.
void expectDerivativesMatchDifferences(Model *model, TransitionDerivsFunction f, uint32_t n,
                                       uint32_t size, double t, double r, double tolerance) {
  RowMatrix p(size, size), d1(size, size), d2(size, size);
  f(model, n, p.p(), d1.p(), d2.p(), t, r);
  const double h = 1e-5;
  RowMatrix lo(size, size), hi(size, size), d1lo(size, size), d1hi(size, size);
  f(model, n, lo.p(), d1lo.p(), nullptr, t - h, r);
  f(model, n, hi.p(), d1hi.p(), nullptr, t + h, r);
  for (uint32_t i = 0; i < size; i++)
    for (uint32_t j = 0; j < size; j++) {
      EXPECT_NEAR(d1(i, j), (hi(i, j) - lo(i, j)) / (2 * h), tolerance) << i << "," << j;
      EXPECT_NEAR(d2(i, j), (d1hi(i, j) - d1lo(i, j)) / (2 * h), tolerance) << i << "," << j;
    }
  // The plain P of the derivative form is P(r t).
  if (model->transition) {
    RowMatrix plain(size, size);
    model->transition(model, n, plain.p(), r * t);
    expectSameMatrix(plain, p, size, 1e-12);
  }
}

const std::vector<double> kFreqs4 = {0.1, 0.2, 0.3, 0.4};

// Exchangeabilities (AC, AG, AT, CG, CT, GT) of a two-type model with rate ratio kappa.
std::vector<double> twoTypeRates(double kappa) { return {1, kappa, 1, 1, kappa, 1}; }

TEST(TransitionClosedForms, JukesCantorMatchesItsClosedFormAndPhangorn) {
  TestModel m({0.25, 0.25, 0.25, 0.25});
  m.model.transition = transitionK80;
  setHKYCoefficientsForKappa(&m.model, 1.0, false);
  EXPECT_DOUBLE_EQ(m.model.rateNormaliser, 4.0 / 3.0);
  RowMatrix p(4, 4);
  transitionK80(&m.model, 4, p.p(), 0.3);
  // phangorn: getP(0.3, edQt(Q = rep(1, 6), bf = rep(0.25, 4)))
  EXPECT_NEAR(p(0, 0), 0.752740034526729440, 1e-15);
  EXPECT_NEAR(p(0, 1), 0.082419988491090224, 1e-15);
  EXPECT_NEAR(p(2, 3), 0.25 - 0.25 * std::exp(-0.4), 1e-15);
  expectRowsSumToOne(p, 4);
}

TEST(TransitionClosedForms, HkyMatchesPhangornAndTheEigenForm) {
  TestModel m(kFreqs4);
  m.model.transition = transitionHKY;
  setHKYCoefficientsForKappa(&m.model, 4.0, false);
  RowMatrix p(4, 4);
  transitionHKY(&m.model, 4, p.p(), 0.3);
  // phangorn: getP(0.3, edQt(Q = c(1, 4, 1, 1, 4, 1), bf = c(0.1, 0.2, 0.3, 0.4))), whose
  // entry [i, j] is the probability of going from j to i (its columns sum to 1).
  const double phangorn[4][4] = {
      {0.681944132020749993, 0.019795313310181348, 0.066427996039387274, 0.019795313310181334},
      {0.039590626620362612, 0.666414035253570791, 0.039590626620362668, 0.127202355752851937},
      {0.199283988118161837, 0.059385939930544057, 0.814800124099524625, 0.059385939930544140},
      {0.079181253240725114, 0.254404711505703318, 0.079181253240725336, 0.793616391006422672}};
  for (uint32_t i = 0; i < 4; i++)
    for (uint32_t j = 0; j < 4; j++) EXPECT_NEAR(p(i, j), phangorn[j][i], 1e-14) << i << "," << j;
  expectRowsSumToOne(p, 4);

  m.setRateMatrix(twoTypeRates(4.0));
  for (double t : {1e-4, 0.05, 0.3, 2.0, 40.0}) {
    RowMatrix closed(4, 4), eigen(4, 4);
    transitionHKY(&m.model, 4, closed.p(), t);
    transitionEigen(&m.model, 4, eigen.p(), t);
    expectSameMatrix(closed, eigen, 4, 1e-12);
  }
}

TEST(TransitionClosedForms, K80AndF84MatchTheEigenFormOfTheirRateMatrices) {
  {
    TestModel m({0.25, 0.25, 0.25, 0.25});
    m.model.transition = transitionK80;
    setHKYCoefficientsForKappa(&m.model, 3.0, false);
    m.setRateMatrix(twoTypeRates(3.0));
    for (double t : {0.01, 0.7, 5.0}) {
      RowMatrix closed(4, 4), eigen(4, 4);
      transitionK80(&m.model, 4, closed.p(), t);
      transitionEigen(&m.model, 4, eigen.p(), t);
      expectSameMatrix(closed, eigen, 4, 1e-12);
    }
  }
  // F84 with parameter K: a transition into j has rate (1 + K / Pi_j) pi_j, a transversion pi_j.
  TestModel m(kFreqs4);
  m.model.transition = transitionF84;
  const double K = 1.7;
  setHKYCoefficientsForKappa(&m.model, K, true);
  double purines = 0.1 + 0.3, pyrimidines = 0.2 + 0.4;
  // Reversible, with exchangeabilities 1 or 1 + K / Pi (A<->G share Pi_R, C<->T Pi_Y).
  m.setRateMatrix({1, 1 + K / purines, 1, 1, 1 + K / pyrimidines, 1});
  for (double t : {0.02, 0.4, 3.0}) {
    RowMatrix closed(4, 4), eigen(4, 4);
    transitionF84(&m.model, 4, closed.p(), t);
    transitionEigen(&m.model, 4, eigen.p(), t);
    expectSameMatrix(closed, eigen, 4, 1e-12);
    expectRowsSumToOne(closed, 4);
  }
}

TEST(TransitionClosedForms, TwoStateAndEqualInputAgreeWithEigenForms) {
  {
    TestModel m({0.3, 0.7});
    m.model.transition = transitionTwoState;
    m.setRateMatrix({1.0});
    for (double t : {0.05, 0.8, 6.0}) {
      RowMatrix closed(2, 2), eigen(2, 2);
      transitionTwoState(&m.model, 2, closed.p(), t);
      transitionEigen(&m.model, 2, eigen.p(), t);
      expectSameMatrix(closed, eigen, 2, 1e-12);
      expectRowsSumToOne(closed, 2);
    }
  }
  TestModel m({0.1, 0.15, 0.2, 0.25, 0.3});
  m.model.transition = transitionEqualInput;
  normalizeEqualInput(&m.model);
  EXPECT_DOUBLE_EQ(m.model.rateNormaliser, 1.0 / (1.0 - (0.01 + 0.0225 + 0.04 + 0.0625 + 0.09)));
  m.setRateMatrix(std::vector<double>(10, 1.0));
  for (double t : {0.05, 0.8, 6.0}) {
    RowMatrix closed(5, 5), eigen(5, 5);
    transitionEqualInput(&m.model, 5, closed.p(), t);
    transitionEigen(&m.model, 5, eigen.p(), t);
    expectSameMatrix(closed, eigen, 5, 1e-12);
    expectRowsSumToOne(closed, 5);
  }
}

TEST(TransitionClosedForms, PoissonTermsAndSingleStateSpace) {
  TestModel m({0.2, 0.2, 0.2, 0.2, 0.2});
  m.model.transition = transitionPoisson;
  RowMatrix p(5, 5);
  transitionPoisson(&m.model, 5, p.p(), 0.6);
  double f = std::exp(-0.6 * 5.0 / 4.0);
  EXPECT_NEAR(p(0, 0), 0.2 + 0.8 * f, 1e-15);
  EXPECT_NEAR(p(1, 3), 0.2 - 0.2 * f, 1e-15);
  expectRowsSumToOne(p, 5);
  // k = 1: P = 1 and no change.
  PoissonTerms one = poissonTransitionTerms(1, 0.6, 2.0, expClamped);
  EXPECT_EQ(one.same, 1.0);
  EXPECT_EQ(one.different, 0.0);
  EXPECT_EQ(one.d1Same, 0.0);
  EXPECT_EQ(one.d2Different, 0.0);
  // A pattern with 3 of the 5 states: the 5 x 5 matrix holds the 3-state terms.
  transitionPoisson(&m.model, 3, p.p(), 0.6);
  double f3 = std::exp(-0.6 * 3.0 / 2.0);
  EXPECT_NEAR(p(4, 4), 1.0 / 3 + (2.0 / 3) * f3, 1e-15);
  EXPECT_NEAR(p(4, 0), 1.0 / 3 - f3 / 3, 1e-15);
}

TEST(TransitionDerivatives, EveryFormMatchesFiniteDifferences) {
  {
    TestModel m({0.3, 0.7});
    m.model.transition = transitionTwoState;
    expectDerivativesMatchDifferences(&m.model, transitionTwoStateDerivs, 2, 2, 0.4, 1.7, 1e-7);
  }
  {
    TestModel m({0.25, 0.25, 0.25, 0.25});
    m.model.transition = transitionK80;
    setHKYCoefficientsForKappa(&m.model, 2.5, false);
    expectDerivativesMatchDifferences(&m.model, transitionK80Derivs, 4, 4, 0.4, 1.0, 1e-7);
  }
  {
    TestModel m({0.1, 0.15, 0.2, 0.25, 0.3});
    m.model.transition = transitionEqualInput;
    normalizeEqualInput(&m.model);
    expectDerivativesMatchDifferences(&m.model, transitionEqualInputDerivs, 5, 5, 0.4, 0.6, 1e-7);
  }
  {
    TestModel m(kFreqs4);
    m.model.transition = transitionHKY;
    setHKYCoefficientsForKappa(&m.model, 4.0, false);
    expectDerivativesMatchDifferences(&m.model, transitionHKYDerivs, 4, 4, 0.3, 2.2, 1e-7);
  }
  {
    TestModel m(kFreqs4);
    m.model.transition = transitionF84;
    setHKYCoefficientsForKappa(&m.model, 1.3, true);
    expectDerivativesMatchDifferences(&m.model, transitionF84Derivs, 4, 4, 0.3, 0.45, 1e-7);
  }
  {
    TestModel m({0.25, 0.25, 0.25, 0.25});
    m.model.transition = transitionPoisson;
    expectDerivativesMatchDifferences(&m.model, transitionPoissonDerivs, 4, 4, 0.3, 1.9, 1e-7);
  }
  {
    TestModel m(kFreqs4);
    m.model.transition = transitionEigen;
    m.setRateMatrix({1.2, 3.1, 0.7, 0.9, 4.4, 1.0});
    expectDerivativesMatchDifferences(&m.model, transitionEigenDerivs, 4, 4, 0.3, 1.4, 1e-7);
  }
}

TEST(TransitionDerivatives, NullOutputsAreSkipped) {
  TestModel m(kFreqs4);
  setHKYCoefficientsForKappa(&m.model, 4.0, false);
  RowMatrix p(4, 4), d1(4, 4), d2(4, 4);
  transitionHKYDerivs(&m.model, 4, nullptr, d1.p(), nullptr, 0.3, 1.0);
  EXPECT_NE(d1(0, 0), -7.0);
  // The second derivative is computed only with the first.
  transitionHKYDerivs(&m.model, 4, p.p(), nullptr, d2.p(), 0.3, 1.0);
  EXPECT_EQ(d2(0, 0), -7.0);
  EXPECT_NE(p(0, 0), -7.0);
}

// P(t) of the empirical amino-acid models against phangorn. phangorn:
//   x <- get(".WAG", environment(pml)); P <- getP(t, edQt(Q = x$Q, bf = x$bf))[[1]]
// (and likewise .LG, .JTT_DCMut, .Dayhoff_DCMut, .mtREV24, .JTT), entries
// P[A,A], P[A,R], P[R,A], P[W,Y], P[V,I], P[C,C], where phangorn's P[i, j] is the probability of
// going from j to i.
TEST(TransitionEigen, AminoAcidModelsMatchPhangorn) {
  struct Case {
    uint32_t index;
    double t;
    double expected[6];
  };
  const Case cases[] = {
      {5, 0.1, {0.8951474529126381974, 0.0049756592247841847, 0.0025256261254422221,
                0.0035747551066629846, 0.0521720778599122637, 0.9524716497255663050}},
      {5, 1.0, {0.365982812398868040, 0.042571659652735995, 0.021609216179199704,
                0.023464954860761646, 0.210062809166230546, 0.616818430287139341}},
      {7, 0.1, {0.8977184860078949447, 0.0033578004748224394, 0.0023757204912609464,
                0.0036440348091675585, 0.0645875728016424566, 0.9169682094457030086}},
      {7, 1.0, {0.378098783679473527, 0.030657903673205415, 0.021691166738962361,
                0.024998598544418008, 0.225226161828615545, 0.424683080312377836}},
      {1, 1.0, {0.335498840581789304, 0.033107673195964388, 0.021992382066123077,
                0.008034883586157518, 0.210541985758087968, 0.581670516039721086}},
      {3, 1.0, {0.3182806123386623387, 0.0284391936686744090, 0.0133515073148789687,
                0.0053404458413977337, 0.2066683870094628839, 0.7689309400708694842}},
      {4, 1.0, {0.4231692567500109359, 0.0105148158280936807, 0.0027747430657468278,
                0.0052975914059097129, 0.1194212443429463200, 0.5163695985423317758}},
      {2, 0.1, {0.88387994758386478900, 0.00430895814828140267, 0.00290215192112903975,
                0.00097660912794532602, 0.05593094039511646576, 0.94506421491895942211}},
  };
  enum { A = 0, R = 1, C = 4, I = 9, W = 17, Y = 18, V = 19 };
  for (const Case &c : cases) {
    const AminoAcidModelRow *row = getAminoAcidModelRow(c.index);
    // The table's frequencies are scaled to sum 1, as phangorn scales them.
    TestModel m(std::vector<double>(row->freqs, row->freqs + 20));
    std::vector<double> rates;
    for (uint32_t a = 0; a < 20; a++)
      for (uint32_t b = a + 1; b < 20; b++) rates.push_back(row->exchangeabilities[b * (b - 1) / 2 + a]);
    m.setRateMatrix(rates);
    RowMatrix p(20, 20);
    transitionEigen(&m.model, 20, p.p(), c.t);
    const double got[6] = {p(A, A), p(R, A), p(A, R), p(Y, W), p(I, V), p(C, C)};
    for (int k = 0; k < 6; k++) EXPECT_NEAR(got[k], c.expected[k], 1e-12) << row->displayName << " " << k;
    expectRowsSumToOne(p, 20, 1e-12);
  }
}

// Six-type matrices with unequal frequencies and exchangeabilities of zero, against
// expm(Q t) of mpmath 1.3.0 at 40 digits (Q = r_ij pi_j scaled to mean rate 1). The last has
// every transversion at zero: purines and pyrimidines never meet, and those entries are 0.
TEST(TransitionEigen, ZeroExchangeabilitiesMatchMpmath) {
  struct Case {
    std::vector<double> rates, freqs;
    double t;
    double expected[4][4];
  };
  const Case cases[] = {
      {{1.2, 4, 0, 2, 6, 1}, kFreqs4, 0.05,
       {{0.95939448164989052, 0.0066973831891559873, 0.033482865677294295, 0.00042526948365919825},
        {0.0033486915945779936, 0.91490394676133106, 0.016661992833476209, 0.065085368810614738},
        {0.011160955225764766, 0.011107995222317473, 0.96621366518414693, 0.011517384367770833},
        {0.00010631737091479956, 0.032542684405307369, 0.0086380382758281243, 0.95871295994794971}}},
      {{1.2, 4, 0, 2, 6, 1}, kFreqs4, 2.0,
       {{0.27286516120909636, 0.12939765333981559, 0.39680543333213877, 0.20093175211894928},
        {0.064698826669907796, 0.22972828221953406, 0.24100633652774924, 0.4645665545828089},
        {0.1322684777773796, 0.16067089101849951, 0.41895674526961935, 0.28810388593450154},
        {0.050232938029737321, 0.23228327729140445, 0.21607791445087614, 0.50140587022798209}}},
      {{0, 4, 0.5, 2, 6, 1}, {0.05, 0.45, 0.15, 0.35}, 0.3,
       {{0.90641371182808823, 0.0068532628682087888, 0.066953657134690888, 0.019779368169012092},
        {0.00076147365202319878, 0.7710294432672231, 0.032494596586378149, 0.19571448649437555},
        {0.022317885711563631, 0.097483789759134453, 0.83364289195629217, 0.046555432573009742},
        {0.0028256240241445849, 0.2516329112070543, 0.019952328245575604, 0.72558913652322551}}},
      {{0, 3, 0, 0, 5, 0}, kFreqs4, 0.7,
       {{0.56827963425771252, 0, 0.43172036574228748, 0},
        {0, 0.41154611072950053, 0, 0.58845388927049947},
        {0.14390678858076251, 0, 0.85609321141923749, 0},
        {0, 0.29422694463524973, 0, 0.70577305536475027}}},
  };
  for (const Case &c : cases) {
    TestModel m(c.freqs);
    m.setRateMatrix(c.rates);
    RowMatrix p(4, 4);
    transitionEigen(&m.model, 4, p.p(), c.t);
    for (uint32_t i = 0; i < 4; i++)
      for (uint32_t j = 0; j < 4; j++) EXPECT_NEAR(p(i, j), c.expected[i][j], 1e-13) << c.t << " " << i << "," << j;
  }
}

// A six-type nucleotide model as the engine builds it: the transition pair installed, then the
// rate matrix assembled from the exchangeabilities and decomposed.
struct BuiltSixTypeModel {
  Model model{};
  std::vector<double> freqs, rates, q;
  std::vector<double *> rows;
  BuiltSixTypeModel(std::vector<double> pi, std::vector<double> exchangeabilities)
      : freqs(std::move(pi)), rates(std::move(exchangeabilities)), q(16), rows(4) {
    for (uint32_t i = 0; i < 4; i++) rows[i] = q.data() + 4 * i;
    model.stateCount = model.params.stateCount = 4;
    model.params.dataKind = kModelNucleotide;
    model.params.nstKind = kNstSix;
    model.params.freqs = freqs.data();
    model.rateScaler = 1.0;
    model.stateFreqs = allocateArrayOf<double>(4);
    model.workRates[0] = rates.data();
    model.rateMatrix = rows.data();
    model.eigen = newEigenSystem(4, false, true);
    installTransitionFunctions(&model, false, true, false, false, false);
    built = rebuildModelRateMatrix(&model);
  }
  ~BuiltSixTypeModel() {
    freeEigenSystem(model.eigen);
    freeMemory(model.stateFreqs);
    freeMemory(model.unreachable);
  }
  int built;
};

// With every transversion at zero, purines and pyrimidines never meet: P(t) and its derivatives
// between them are exactly 0 (the sums alone leave values of some 1e-17, which made a tree
// whose data need a transversion score a finite likelihood), the rest as mpmath 1.3.0 gives
// them at 40 digits: expm(Q r t), r Q expm(Q r t) and r^2 Q^2 expm(Q r t) for r 1.5, t 0.4.
TEST(TransitionEigen, StatesThatCannotMeetHaveProbabilitiesOfExactlyZero) {
  BuiltSixTypeModel m(kFreqs4, {0, 3, 0, 0, 5, 0});
  ASSERT_EQ(m.built, 0);
  const double expected[3][4][4] = {
      {{0.60973920162253322, 0.0, 0.39026079837746678, 0.0},
       {0.0, 0.43955790747768888, 0.0, 0.56044209252231112},
       {0.13008693279248893, 0.0, 0.86991306720751107, 0.0},
       {0.0, 0.28022104626115556, 0.0, 0.71977895373884444}},
      {{-0.66074547236791815, 0.0, 0.66074547236791815, 0.0},
       {0.0, -0.48776590168326525, 0.0, 0.48776590168326525},
       {0.22024849078930605, 0.0, -0.22024849078930605, 0.0},
       {0.0, 0.24388295084163263, 0.0, -0.24388295084163263}},
      {{1.213614132920666, 0.0, -1.213614132920666, 0.0},
       {0.0, 2.2397413852802996, 0.0, -2.2397413852802996},
       {-0.40453804430688867, 0.0, 0.40453804430688867, 0.0},
       {0.0, -1.1198706926401498, 0.0, 1.1198706926401498}}};
  RowMatrix plain(4, 4), p(4, 4), d1(4, 4), d2(4, 4);
  computeTransitionMatrix(&m.model, 4, plain.p(), 1.5 * 0.4);
  m.model.transitionDerivs(&m.model, 4, p.p(), d1.p(), d2.p(), 0.4, 1.5);
  const RowMatrix *got[3] = {&p, &d1, &d2};
  for (uint32_t k = 0; k < 3; k++)
    for (uint32_t i = 0; i < 4; i++)
      for (uint32_t j = 0; j < 4; j++) {
        const bool apart = (i ^ j) & 1;  // a purine and a pyrimidine (A C G T)
        if (apart) {
          EXPECT_EQ((*got[k])(i, j), 0.0) << "matrix " << k << " " << i << "," << j;
          if (k == 0) {
            EXPECT_EQ(plain(i, j), 0.0) << i << "," << j;
          }
        } else {
          EXPECT_NEAR((*got[k])(i, j), expected[k][i][j], 1e-13) << "matrix " << k << " " << i << "," << j;
          if (k == 0) {
            EXPECT_NEAR(plain(i, j), expected[0][i][j], 1e-13) << i << "," << j;
          }
        }
      }
  // A short branch (P formed from the identity) keeps the zeros too.
  computeTransitionMatrix(&m.model, 4, plain.p(), 1e-5);
  EXPECT_EQ(plain(0, 1), 0.0);
  EXPECT_EQ(plain(3, 2), 0.0);
  EXPECT_GT(plain(0, 2), 0.0);
}

// Only a matrix whose states fall apart changes its transition pair: a rate of zero that other
// rates bridge (A-C through G) keeps the plain eigen sums and their fast paths, and a matrix
// rebuilt with every state connected returns to them.
TEST(TransitionEigen, ConnectedMatricesKeepThePlainEigenSums) {
  BuiltSixTypeModel bridged(kFreqs4, {0, 4, 0.5, 2, 6, 1});
  ASSERT_EQ(bridged.built, 0);
  EXPECT_EQ(bridged.model.transition, transitionEigen);
  EXPECT_EQ(bridged.model.transitionDerivs, transitionEigenDerivs);
  EXPECT_EQ(bridged.model.unreachable, nullptr);
  BuiltSixTypeModel apart(kFreqs4, {0, 3, 0, 0, 5, 0});
  EXPECT_NE(apart.model.transition, transitionEigen);
  apart.rates = {1, 3, 1, 1, 5, 1};
  apart.model.workRates[0] = apart.rates.data();
  ASSERT_EQ(rebuildModelRateMatrix(&apart.model), 0);
  EXPECT_EQ(apart.model.transition, transitionEigen);
  EXPECT_EQ(apart.model.transitionDerivs, transitionEigenDerivs);
}

TEST(TransitionEigen, NegativeSumsAreStoredAsZero) {
  // A hand-made system whose sum for P(0, 1) is 0.5 - 0.6 exp(-t), negative for small t.
  Model model{};
  model.expFunction = expClamped;
  EigenSystem es{};
  double eigenvalues[2] = {0.0, -1.0};
  double u0[2] = {1.0, -1.0}, u1[2] = {1.0, 1.0};
  double w0[2] = {0.5, 0.5}, w1[2] = {0.5, 0.6};
  double *u[2] = {u0, u1}, *w[2] = {w0, w1};
  // The same R^-1 by rows, padded to four columns.
  alignas(32) double rows[8] = {0.5, 0.5, 0, 0, 0.5, 0.6, 0, 0};
  es.n = 2;
  es.eigenvalues = eigenvalues;
  es.vectors = u;
  es.inverseT = w;
  es.inverseRows = rows;
  es.inverseStride = 4;
  model.eigen = &es;
  RowMatrix p(2, 2);
  transitionEigen(&model, 2, p.p(), 0.01);
  EXPECT_EQ(p(0, 1), 0.0);
  EXPECT_GT(p(0, 0), 0.0);
}

// exp(t Q) - I of an n x n rate matrix by its series, to the terms below the rounding of the first.
std::vector<double> changeSeries(const std::vector<double> &q, uint32_t n, double t) {
  std::vector<double> change(size_t(n) * n, 0.0), term(size_t(n) * n, 0.0), next(size_t(n) * n);
  for (uint32_t i = 0; i < n; i++) term[size_t(i) * n + i] = 1.0;
  for (int k = 1; k <= 12; k++) {
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++) {
        double v = 0.0;
        for (uint32_t l = 0; l < n; l++) v += term[size_t(i) * n + l] * q[size_t(l) * n + j];
        next[size_t(i) * n + j] = v * t / k;
      }
    term.swap(next);
    for (size_t x = 0; x < change.size(); x++) change[x] += term[x];
  }
  return change;
}

// Every form of P(t) on short branches keeps the first-order term t Q: each entry off the
// diagonal, and 1 less each diagonal entry, to a relative 1e-11 of the series exp(t Q) - I below
// the bound of the largest |lambda t| under which the matrix is formed from the identity, and to
// 1e-10 just above it (summed as R diag(exp(lambda t)) R^-1, or as differences of numbers near 1
// in the closed forms, those entries have an absolute error of the rounding of 1: a relative 1e-7
// at t = 1e-8, and 1.5e-11 at 1.6 times the bound where the GTR matrix's small rates make entries
// of 1e-2 |lambda t|). Below 1e-10 the matrix was the identity; only t of 0 (or below) gives
// that now.
TEST(TransitionShortBranches, EveryFormKeepsTheFirstOrderTerm) {
  struct Case {
    const char *name;
    std::vector<double> freqs, rates;  // rates: exchangeabilities of the rate matrix
    TransitionFunction plain;
    TransitionDerivsFunction derivs;
    void (*setup)(Model *);
  };
  const double K = 1.7;
  const Case cases[] = {
      {"two-state", {0.3, 0.7}, {1.0}, transitionTwoState, transitionTwoStateDerivs, nullptr},
      {"K80", {0.25, 0.25, 0.25, 0.25}, twoTypeRates(3.0), transitionK80, transitionK80Derivs,
       [](Model *m) { setHKYCoefficientsForKappa(m, 3.0, false); }},
      {"HKY85", kFreqs4, twoTypeRates(4.0), transitionHKY, transitionHKYDerivs,
       [](Model *m) { setHKYCoefficientsForKappa(m, 4.0, false); }},
      {"F84", kFreqs4, {1, 1 + K / 0.4, 1, 1, 1 + K / 0.6, 1}, transitionF84, transitionF84Derivs,
       [](Model *m) { setHKYCoefficientsForKappa(m, 1.7, true); }},
      {"equal-input", {0.1, 0.15, 0.2, 0.25, 0.3}, std::vector<double>(10, 1.0), transitionEqualInput,
       transitionEqualInputDerivs, normalizeEqualInput},
      {"Poisson", {0.2, 0.2, 0.2, 0.2, 0.2}, std::vector<double>(10, 1.0), transitionPoisson,
       transitionPoissonDerivs, nullptr},
      {"GTR eigen sums", {0.05, 0.2, 0.3, 0.45}, {0.3, 9.0, 0.5, 1.5, 12.0, 1.0}, transitionEigen,
       transitionEigenDerivs, nullptr},
      {"7-state eigen sums", {0.02, 0.08, 0.1, 0.15, 0.2, 0.2, 0.25},
       {1, 2, 0.5, 3, 1, 0.2, 4, 1, 2, 0.7, 1, 5, 0.3, 2, 1, 1, 0.1, 2, 3, 1, 0.6}, transitionEigen,
       transitionEigenDerivs, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestModel m(c.freqs);
    const uint32_t n = m.model.stateCount;
    m.setRateMatrix(c.rates);
    m.model.transition = c.plain;
    m.model.transitionDerivs = c.derivs;
    if (c.setup) c.setup(&m.model);
    // The closed forms' exponents are the eigenvalues of their rate matrices.
    const double bound = kShortBranchExponent / largestEigenvalueMagnitude(m.es);
    for (double t : {1e-14, 5e-11, 1e-8, 1e-6, 0.6 * bound, 1.6 * bound}) {
      SCOPED_TRACE(testing::Message() << "t " << t);
      const double tolerance = t < bound ? 1e-11 : 1e-10;
      const std::vector<double> want = changeSeries(m.rateMatrix, n, t);
      RowMatrix plain(n, n), viaDerivs(n, n), d1(n, n), d2(n, n), four(n, n);
      computeTransitionMatrix(&m.model, n, plain.p(), t);
      c.derivs(&m.model, n, viaDerivs.p(), d1.p(), d2.p(), t, 1.0);
      std::vector<const RowMatrix *> got = {&plain, &viaDerivs};
      if (transitionEigenFourStates(&m.model, four.p(), t, false)) got.push_back(&four);
      for (const RowMatrix *p : got)
        for (uint32_t i = 0; i < n; i++)
          for (uint32_t j = 0; j < n; j++) {
            const double change = i == j ? (*p)(i, i) - 1.0 : (*p)(i, j), w = want[size_t(i) * n + j];
            EXPECT_NEAR(change, w, tolerance * std::fabs(w) + (i == j ? 2.3e-16 : 0.0)) << i << "," << j;
          }
    }
    // Length 0 (and below) is the identity; not a number is not short: the model's function decides.
    for (double t : {0.0, -1e-9}) {
      RowMatrix p(n, n);
      computeTransitionMatrix(&m.model, n, p.p(), t);
      for (uint32_t i = 0; i < n; i++)
        for (uint32_t j = 0; j < n; j++) EXPECT_EQ(p(i, j), i == j ? 1.0 : 0.0);
    }
    RowMatrix p(n, n);
    computeTransitionMatrix(&m.model, n, p.p(), std::nan(""));
    if (c.plain != transitionEigen) {
      EXPECT_TRUE(std::isnan(p(0, 1)));
    }
  }
}

// Long branches, up to the longest a branch may be (10 unless set) and well past it: rows sum to
// 1 and no entry is negative or above 1 beyond rounding.
TEST(TransitionLongBranches, RowsStayDistributions) {
  TestModel gtr({0.05, 0.2, 0.3, 0.45});
  gtr.model.transition = transitionEigen;
  gtr.setRateMatrix({0.3, 9.0, 0.5, 1.5, 12.0, 1.0});
  TestModel hky(kFreqs4);
  hky.model.transition = transitionHKY;
  setHKYCoefficientsForKappa(&hky.model, 4.0, false);
  for (TestModel *m : {&gtr, &hky})
    for (double t : {2.0, 10.0, 100.0}) {
      RowMatrix p(4, 4);
      computeTransitionMatrix(&m->model, 4, p.p(), t);
      expectRowsSumToOne(p, 4, 1e-13);
      for (uint32_t i = 0; i < 4; i++)
        for (uint32_t j = 0; j < 4; j++) {
          EXPECT_GE(p(i, j), 0.0) << "t " << t;
          EXPECT_LE(p(i, j), 1.0 + 1e-15) << "t " << t;
        }
      if (t >= 100.0) {
        for (uint32_t j = 0; j < 4; j++) EXPECT_NEAR(p(0, j), m->freqs[j], 1e-13) << "t " << t;
      }
    }
}

TEST(BranchMatrixSets, RowsAreAlignedAndSingleCopiesFollow) {
  BranchMatrixSet *set = createBranchMatrixSet(7, 5, true);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->rows, 7u);
  EXPECT_EQ(set->cols, 5u);
  for (uint32_t i = 0; i < 7; i++) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(set->p[i]) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(set->d2[i]) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(set->pSingle[i]) % 16, 0u);
    for (uint32_t j = 0; j < 5; j++) {
      set->p[i][j] = i + 0.1 * j;
      set->d1[i][j] = -double(i);
    }
  }
  copyBranchMatrixToSingle(set, 3, false);
  EXPECT_FLOAT_EQ(set->pSingle[2][4], 2.4f);
  EXPECT_EQ(set->pSingle[3][0], 0.0f);
  EXPECT_EQ(set->d1Single[2][0], 0.0f);
  copyBranchMatrixToSingle(set, 7, true);
  EXPECT_EQ(set->d1Single[6][1], -6.0f);
  EXPECT_EQ(freeBranchMatrixSet(set), nullptr);
  EXPECT_EQ(freeBranchMatrixSet(nullptr), nullptr);
  BranchMatrixSet *plain = createBranchMatrixSet(4, 4, false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->pSingle, nullptr);
  copyBranchMatrixToSingle(plain, 4, true);  // no single slots: nothing to do
  freeBranchMatrixSet(plain);
}

TEST(CompareDoubleValues, OrdersAscending) {
  double a = 1.0, b = 2.0;
  EXPECT_EQ(compareDoubleValues(&a, &b), -1);
  EXPECT_EQ(compareDoubleValues(&b, &a), 1);
  EXPECT_EQ(compareDoubleValues(&a, &a), 0);
}

}  // namespace
