// Tests of what the optimiser rebuilds after moving parameters: rate matrices (against
// phangorn's GTR matrix), their normalisation, frequency floors and invariable-site masses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/eigen_system.h"
#include "core/memory.h"
#include "data/genetic_codes.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/site_patterns.h"

namespace {

struct Matrix {
  explicit Matrix(uint32_t n) : store(size_t(n) * n), rows(n) {
    for (uint32_t i = 0; i < n; ++i) rows[i] = store.data() + size_t(i) * n;
  }
  std::vector<double> store;
  std::vector<double *> rows;
};

const double kFreqs[4] = {0.3, 0.2, 0.25, 0.25};
const double kRates[6] = {1.2, 3.5, 0.8, 1.1, 4.2, 1.0};  // AC AG AT CG CT GT

// R phangorn 2.11: e <- phangorn:::edQt(Q = c(1.2,3.5,0.8,1.1,4.2,1), bf = c(.3,.2,.25,.25));
// e[[2]] %*% diag(e[[1]]) %*% e[[3]] (edQt decomposes the transpose of Q), and the eigenvalues
// e[[1]].
const double kPhangornQt[4][4] = {
    {-0.910664819944597, 0.249307479224376, 0.727146814404431, 0.166204986149584},
    {0.166204986149584, -1.166897506925208, 0.152354570637120, 0.581717451523546},
    {0.605955678670359, 0.190443213296399, -1.052631578947368, 0.173130193905817},
    {0.138504155124654, 0.727146814404432, 0.173130193905818, -0.921052631578947}};
const double kPhangornEigenvalues[4] = {-1.717303806843332, -1.640611806111284,
                                        -0.693330924441505, 0.0};

TEST(RateMatrixAssembly, GtrMatrixEqualsPhangorns) {
  Matrix q(4);
  assembleRateMatrix(4, kRates, false, kFreqs, q.rows.data());
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(q.rows[i][j], kPhangornQt[j][i], 1e-13) << i << j;
}

TEST(RateMatrixAssembly, RowsSumToZeroAndTheMeanRateIsOne) {
  const uint32_t n = 5;
  const double freqs[5] = {0.1, 0.3, 0.2, 0.15, 0.25};
  const double rates[10] = {0.5, 2, 1, 3, 0.7, 1.5, 0.2, 4, 1, 2.5};
  for (bool lower : {false, true}) {
    Matrix q(n);
    assembleRateMatrix(n, rates, lower, freqs, q.rows.data());
    double mean = 0;
    for (uint32_t i = 0; i < n; ++i) {
      double row = std::accumulate(q.rows[i], q.rows[i] + n, 0.0);
      EXPECT_NEAR(row, 0.0, 1e-14);
      mean -= freqs[i] * q.rows[i][i];
    }
    EXPECT_NEAR(mean, 1.0, 1e-14);
  }
}

TEST(RateMatrixAssembly, LowerOrderTakesThePairsBelowTheDiagonalRowByRow) {
  // Pairs in lower order for n = 3: (1,0), (2,0), (2,1); equal frequencies keep the rates.
  const double freqs[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  const double rates[3] = {1, 2, 3};
  Matrix q(3);
  assembleRateMatrix(3, rates, true, freqs, q.rows.data());
  EXPECT_NEAR(q.rows[2][1] / q.rows[1][0], 3.0, 1e-14);
  EXPECT_NEAR(q.rows[2][0] / q.rows[1][0], 2.0, 1e-14);
}

TEST(RateMatrixAssembly, DiagonalisationGivesPhangornsEigenvaluesAndKeepsQ) {
  Matrix q(4);
  EigenSystem *eigen = newEigenSystem(4, false, true);
  ASSERT_NE(eigen, nullptr);
  ASSERT_EQ(assembleAndDiagonalizeRateMatrix(4, kRates, kFreqs, q.rows.data(), eigen), 0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(eigen->eigenvalues[k], kPhangornEigenvalues[k], 1e-12);
  EXPECT_NEAR(q.rows[0][1], kPhangornQt[1][0], 1e-13);
  freeEigenSystem(eigen);
}

// A standard-code codon model (61 states, equal frequencies) with its Q built for omega.
struct CodonModel {
  CodonModel(ModelNstKind nstKind, double workKappa, double omega) : freqs(61, 1.0 / 61), rates(61 * 60 / 2), q(61) {
    std::strcpy(model.geneticCode, "standard");
    model.stateCount = 61;
    model.params.dataKind = kModelCodon;
    model.codonParams.nstKind = nstKind;
    model.workCodonKappa = workKappa;
    model.stateFreqs = freqs.data();
    model.workRates[0] = rates.data();
    model.rateMatrix = q.rows.data();
    built = buildCodonRateMatrix(&model, omega);
  }
  ~CodonModel() { freeMemory(model.unreachable); }
  Model model{};
  std::vector<double> freqs, rates;
  Matrix q;
  int built;
};

TEST(CodonRateMatrix, KappaForTransitionsOmegaForReplacementsZeroForTwoChanges) {
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, "standard");
  ASSERT_EQ(info.senseCodonCount, 61u);
  const uint32_t n = 61;
  CodonModel codon(kNstTwo, 2.0, 0.5);
  ASSERT_EQ(codon.built, 0);
  const Matrix &q = codon.q;
  const std::vector<double> &freqs = codon.freqs;
  // Codons are numbered 16 b1 + 4 b2 + b3 with A C G T = 0 1 2 3.
  auto sense = [&](int b1, int b2, int b3) {
    for (uint32_t i = 0; i < n; ++i)
      if (info.codonOfSense[i] == codonOfBases(b1, b2, b3)) return i;
    ADD_FAILURE() << "no sense codon";
    return 0u;
  };
  const uint32_t ttt = sense(3, 3, 3), ttc = sense(3, 3, 1), tta = sense(3, 3, 0), ctt = sense(1, 3, 3),
                 aaa = sense(0, 0, 0);
  const double transversionReplacement = q.rows[ttt][tta];  // F -> L, T <-> A: omega
  EXPECT_NEAR(q.rows[ttt][ttc] / transversionReplacement, 2.0 / 0.5, 1e-12);  // F -> F, T <-> C: kappa
  EXPECT_NEAR(q.rows[ttt][ctt] / transversionReplacement, 2.0, 1e-12);        // F -> L, T <-> C: kappa omega
  EXPECT_EQ(q.rows[ttt][aaa], 0.0);
  double mean = 0;
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_NEAR(std::accumulate(q.rows[i], q.rows[i] + n, 0.0), 0.0, 1e-13);
    mean -= freqs[i] * q.rows[i][i];
  }
  EXPECT_NEAR(mean, 1.0, 1e-13);
}

// With one nucleotide substitution type every one-step change has exchangeability 1 (times
// omega), whatever the working kappa holds: it is unset on a new model (0, which gave
// transitions no rate at all) or left from an earlier two-type model.
TEST(CodonRateMatrix, OneSubstitutionTypeIgnoresTheWorkingKappa) {
  for (double staleKappa : {0.0, 3.0}) {
    CodonModel codon(kNstOne, staleKappa, 0.5);
    ASSERT_EQ(codon.built, 0);
    const Matrix &q = codon.q;
    GeneticCodeInfo info;
    makeGeneticCodeInfo(&info, "standard");
    auto sense = [&](int b1, int b2, int b3) { return info.senseOfCodon[codonOfBases(b1, b2, b3)]; };
    const uint32_t ttt = sense(3, 3, 3), ttc = sense(3, 3, 1), ttg = sense(3, 3, 2), tta = sense(3, 3, 0),
                   ctt = sense(1, 3, 3);
    EXPECT_NEAR(q.rows[ttt][ttc], q.rows[ttt][ttg] / 0.5, 1e-12) << staleKappa;  // F -> F vs F -> L (T <-> G)
    EXPECT_NEAR(q.rows[ttt][ctt], q.rows[ttt][tta], 1e-12) << staleKappa;        // F -> L, T <-> C vs T <-> A
  }
}

// With omega 0 only synonymous one-step changes have a rate: the codons fall apart into the
// classes that such steps connect (serine's TCN and AGY are two), and the model marks every
// pair between classes as unreachable, so that their probabilities are exactly 0. With a
// positive omega every codon reaches every other and nothing is marked.
TEST(CodonRateMatrix, OmegaZeroMarksTheCodonsThatSynonymousStepsCannotReach) {
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, "standard");
  auto sense = [&](int b1, int b2, int b3) { return info.senseOfCodon[codonOfBases(b1, b2, b3)]; };
  const uint32_t ttt = sense(3, 3, 3), ttc = sense(3, 3, 1), tta = sense(3, 3, 0), tct = sense(3, 1, 3),
                 tcg = sense(3, 1, 2), agt = sense(0, 2, 3), agc = sense(0, 2, 1), cta = sense(1, 3, 0),
                 ttg = sense(3, 3, 2);
  CodonModel silent(kNstTwo, 2.0, 0.0);
  ASSERT_EQ(silent.built, 0);
  ASSERT_NE(silent.model.unreachable, nullptr);
  auto apart = [&](uint32_t i, uint32_t j) { return silent.model.unreachable[i * 61 + j] != 0; };
  const struct {
    uint32_t from, to;
    bool unreachable;
  } cases[] = {
      {ttt, ttc, false}, {ttc, ttt, false},  // Phe to Phe
      {ttt, tta, true},                      // Phe to Leu
      {tct, tcg, false},                     // Ser TCN among themselves
      {tct, agt, true},  {agc, tct, true},   // Ser TCN and AGY: no synonymous path between them
      {agt, agc, false},                     // Ser AGY
      {tta, cta, false}, {tta, ttg, false},  // Leu TTR and CTN joined through TTG-CTG, CTA-TTA
      {ttt, ttt, false},
  };
  for (const auto &c : cases) EXPECT_EQ(apart(c.from, c.to), c.unreachable) << c.from << " -> " << c.to;
  CodonModel replacing(kNstTwo, 2.0, 0.5);
  ASSERT_EQ(replacing.built, 0);
  EXPECT_EQ(replacing.model.unreachable, nullptr);
}

TEST(FrequencyFloor, RaisesSmallValuesAndKeepsTheSum) {
  double f[4] = {0.5, 0.499995, 1e-6, 4e-6};
  applyFrequencyFloor(f, 4, 1e-5);
  EXPECT_EQ(f[2], 1e-5);
  EXPECT_EQ(f[3], 1e-5);
  EXPECT_NEAR(f[0] + f[1] + f[2] + f[3], 1.0, 1e-15);
  EXPECT_NEAR(f[0], 0.5 - 7.5e-6, 1e-15);
}

TEST(FrequencyFloor, LeavesValuesAtOrAboveTheFloorAlone) {
  double f[3] = {0.2, 1e-5, 0.79999};
  const double before[3] = {f[0], f[1], f[2]};
  applyFrequencyFloor(f, 3, 1e-5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f[i], before[i]);
}

TEST(InvariantSites, StateMassSumsTheFrequenciesOfTheMask) {
  Model model{};
  double freqs[4] = {0.1, 0.2, 0.3, 0.4};
  model.stateFreqs = freqs;
  model.stateCount = 4;
  EXPECT_DOUBLE_EQ(invariantStateMass(&model, 0x1), 0.1);
  EXPECT_DOUBLE_EQ(invariantStateMass(&model, 0x5), 0.4);
  EXPECT_DOUBLE_EQ(invariantStateMass(&model, 0xf), 1.0);
  EXPECT_EQ(invariantStateMass(&model, 0), 0.0);
}

TEST(InvariantSites, TermsArePinvTimesTheMassOfTheConstantStates) {
  Model model{};
  double freqs[4] = {0.1, 0.2, 0.3, 0.4};
  model.stateFreqs = freqs;
  model.stateCount = 4;
  model.workPInvar = 0.25;
  double terms[3] = {-1, -1, -1};
  model.invariantTerms = terms;
  // Masks of three patterns (one byte each for four states): constant A, A or G, variable.
  uint8_t masks[3] = {0x1, 0x5, 0x0};
  PatternData data{};
  data.stateCount = 4;
  data.patternCount = 3;
  data.constantMask = masks;
  ASSERT_EQ(fillInvariantSiteProbabilities(&model, &data), 0);
  EXPECT_DOUBLE_EQ(terms[0], 0.025);
  EXPECT_DOUBLE_EQ(terms[1], 0.1);
  EXPECT_EQ(terms[2], 0.0);
}

} // namespace
