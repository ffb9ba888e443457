// The built-in model tables: the nucleotide rows, the amino-acid rows and their loading into a
// model (pair order, frequencies, estimate and user values), and the aaRMatrix names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/model_tables.h"
#include "support/print_capture.h"

namespace {

// The model is value-initialised and not made by createModel, so the destructor frees just the
// rates array that setAminoAcidRateMatrix fills. intrinsicFreqs points into the built-in table and
// must not be freed here.
struct ModelRecord {
  Model model{};
  ~ModelRecord() { freeMemory(model.params.rates); }
};

TEST(NucleotideModelTable, RowsInOrderWithTheirClasses) {
  ASSERT_STREQ(kNucleotideModelTable[0].name, "JC");
  EXPECT_STREQ(kNucleotideModelTable[3].name, "HKY");
  EXPECT_STREQ(kNucleotideModelTable[21].name, "GTR");
  const NucleotideModelRow &tim2 = kNucleotideModelTable[15];
  EXPECT_STREQ(tim2.name, "TIM2");
  EXPECT_EQ(tim2.nstKind, uint32_t(kNstSix));
  // Classes follow the order AC, AG, AT, CG, CT, GT, so 0,1,0,2,3,2 ties AC to AT and CG to GT,
  // while AG and CT each keep a class of their own.
  EXPECT_EQ(std::vector<int>(tim2.rateClass, tim2.rateClass + 6), (std::vector<int>{0, 1, 0, 2, 3, 2}));
  // Every "ef"/equal-frequency row is followed by its unequal-frequency twin.
  for (uint32_t i = 0; i < kNucleotideModelCount; i += 2) {
    // The loop reads rows i and i + 1 together, so the table needs an even number of rows. A row
    // inserted without its twin would shift each later pair.
    EXPECT_EQ(kNucleotideModelTable[i].unequalFreqs, 0) << kNucleotideModelTable[i].name;
    EXPECT_EQ(kNucleotideModelTable[i + 1].unequalFreqs, 1) << kNucleotideModelTable[i + 1].name;
    EXPECT_EQ(0, std::memcmp(kNucleotideModelTable[i].rateClass, kNucleotideModelTable[i + 1].rateClass, 6));
  }
}

TEST(AminoAcidModelTable, PublishedFirstEntriesAndFrequencies) {
  struct Expect {
    uint32_t index;
    const char *name, *keyword;
    // The table stores the lower triangle by rows, so these three entries are (R,A), (N,A) and
    // (N,R).
    double first[3];
  };
  // The scales differ between rows, whole numbers such as 58 beside fractions such as 0.53,
  // because only the ratios of exchangeabilities matter to a model.
  const Expect rows[] = {{1, "JTT (DCMut)", "JTT", {0.531678, 0.557967, 0.451095}},
                         {2, "JTT (PAML)", "JTTPAML", {58, 54, 45}},
                         {3, "PAM (DCMut)", "PAM", {0.267828, 0.984474, 0.327059}},
                         {5, "WAG", "WAG", {0.551571, 0.509848, 0.635346}},
                         {7, "LG", "LG", {0.425093, 0.276818, 0.751878}}};
  for (const Expect &e : rows) {
    const AminoAcidModelRow *row = getAminoAcidModelRow(e.index);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->displayName, e.name);
    EXPECT_STREQ(row->keyword, e.keyword);
    ASSERT_NE(row->exchangeabilities, nullptr);
    for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(row->exchangeabilities[k], e.first[k]) << e.name;
  }
  for (uint32_t index = 1; index <= kAminoAcidModelCount; index++) {
    const AminoAcidModelRow *row = getAminoAcidModelRow(index);
    double sum = 0;
    for (int i = 0; i < 20; i++) {
      EXPECT_GT(row->freqs[i], 0.0);
      sum += row->freqs[i];
    }
    // The tolerance is close to the rounding of a double, so frequencies rounded to a few decimals
    // would fail unless they were rescaled to sum to 1.
    EXPECT_NEAR(sum, 1.0, 1e-15) << row->displayName;
    // A row may carry frequencies but no matrix, so the pointer is tested before its entries are
    // read.
    if (row->exchangeabilities) {
      for (uint32_t k = 0; k < kAminoAcidPairCount; k++) EXPECT_GE(row->exchangeabilities[k], 0.0);
    }
  }
  // Rows count from 1. Index 0 belongs to oneST, which has a name but no row, and 8 is past the
  // last row.
  EXPECT_EQ(getAminoAcidModelRow(0), nullptr);
  EXPECT_EQ(getAminoAcidModelRow(8), nullptr);
  // The published frequencies, scaled: WAG's first is 0.0866279 before scaling.
  EXPECT_NEAR(getAminoAcidModelRow(5)->freqs[0], 0.0866279, 1e-7);
  // WAG* shares WAG's frequencies.
  EXPECT_EQ(getAminoAcidModelRow(6)->freqs, getAminoAcidModelRow(5)->freqs);
}

TEST(AminoAcidModelTable, WagLoadsInUpperTriangleOrder) {
  likelihoodOptions.estRmatrixAA = 0;
  ModelRecord r;
  r.model.aaMatrixIndex = 5;
  ASSERT_EQ(setAminoAcidRateMatrix(&r.model, likelihoodOptions.estRmatrixAA != 0, nullptr), 0);
  const AminoAcidModelRow *wag = getAminoAcidModelRow(5);
  // Twenty amino acids give 20 * 19 / 2 = 190 unordered pairs, each a rate class of its own.
  EXPECT_EQ(r.model.params.rateClassCount, 190u);
  // (A,R), (A,N), (A,D): the table's (R,A), (N,A), (D,A) at 0, 1, 3.
  EXPECT_DOUBLE_EQ(r.model.params.rates[0], 0.551571);
  EXPECT_DOUBLE_EQ(r.model.params.rates[1], 0.509848);
  // This entry shows the reordering: the model's third pair is (A,D), found at table index 3,
  // while table index 2 holds (N,R).
  EXPECT_DOUBLE_EQ(r.model.params.rates[2], 0.738998);
  // (R,N) follows the 19 pairs of A: the table's (N,R).
  EXPECT_DOUBLE_EQ(r.model.params.rates[19], 0.635346);
  // (Y,V) is the last in both orders.
  EXPECT_DOUBLE_EQ(r.model.params.rates[189], wag->exchangeabilities[189]);
  EXPECT_DOUBLE_EQ(r.model.params.rates[189], 0.314730);
  // Both sides are pointers, so this checks that the model borrows the table's frequencies and
  // does not copy them.
  EXPECT_EQ(r.model.intrinsicFreqs, wag->freqs);
  // Every pair (a, b) of the model order holds the table value of (b, a).
  uint32_t k = 0;
  // For a < b the table index is b * (b - 1) / 2 + a. The pair (R,N) has a = 1 and b = 2, which
  // gives 2, while k has reached 19 by then.
  for (uint32_t a = 0; a < 20; a++)
    for (uint32_t b = a + 1; b < 20; b++, k++)
      ASSERT_DOUBLE_EQ(r.model.params.rates[k], wag->exchangeabilities[b * (b - 1) / 2 + a]);
}

TEST(AminoAcidModelTable, EstimateUserValuesOneStAndMissingRow) {
  ModelRecord r;
  r.model.aaMatrixIndex = 7;
  likelihoodOptions.estRmatrixAA = 1;
  // The estimate flag wins over the matrix index: LG is selected, yet the rates receive the
  // estimate marker and no table frequencies are attached.
  ASSERT_EQ(setAminoAcidRateMatrix(&r.model, likelihoodOptions.estRmatrixAA != 0, nullptr), 0);
  EXPECT_EQ(r.model.params.rates[0], kEstimateParameter);
  EXPECT_EQ(r.model.intrinsicFreqs, nullptr);
  // The options are global, so the flag must be cleared before the calls below, which read it
  // again.
  likelihoodOptions.estRmatrixAA = 0;

  std::vector<double> user(190, 2.0);
  // The same record is loaded a second time, so the user values must overwrite the estimate
  // markers left by the first load.
  r.model.aaMatrixIndex = kUserAminoAcidMatrix;
  ASSERT_EQ(setAminoAcidRateMatrix(&r.model, likelihoodOptions.estRmatrixAA != 0, user.data()), 0);
  EXPECT_EQ(r.model.params.rates[0], 2.0);
  EXPECT_EQ(r.model.params.rates[189], 2.0);

  // oneST loads no matrix.
  ModelRecord one;
  ASSERT_EQ(setAminoAcidRateMatrix(&one.model, likelihoodOptions.estRmatrixAA != 0, nullptr), 0);
  EXPECT_EQ(one.model.intrinsicFreqs, nullptr);

  // The capture has to exist before the failing call, because the message is looked up in the text
  // it collects.
  testing_support::PrintCapture capture;
  ModelRecord star;
  star.model.aaMatrixIndex = 6;
  EXPECT_EQ(setAminoAcidRateMatrix(&star.model, likelihoodOptions.estRmatrixAA != 0, nullptr), 1);
  EXPECT_NE(testing_support::printed.find("WAG*"), std::string::npos);
}

TEST(AminoAcidModelTable, ChoicesFollowTheRows) {
  // The choices are built first, since the names, keywords and usage text checked below are
  // derived from the table rows.
  EXPECT_EQ(buildAminoAcidMatrixChoices(), 0);
  EXPECT_STREQ(getAminoAcidMatrixName(0), "oneST");
  EXPECT_STREQ(getAminoAcidMatrixName(5), "WAG");
  EXPECT_EQ(getAminoAcidMatrixName(8), nullptr);
  // The keywords lie end to end, each closed by its null character, so adding strlen + 1 steps to
  // the next one. An empty string ends the list.
  const char *p = getAminoAcidMatrixKeywords();
  // The expected usage text grows by one "|keyword" for each row, beginning
  // "...|oneST|JTT|JTTPAML|PAM", so a new row needs no change here.
  std::string usage = "(<rAC>...<rYV>)|estimate|previous|oneST";
  EXPECT_STREQ(p, "oneST");
  p += std::strlen(p) + 1;
  for (uint32_t i = 1; i <= kAminoAcidModelCount; i++) {
    EXPECT_STREQ(p, getAminoAcidModelRow(i)->keyword);
    usage += std::string("|") + p;
    p += std::strlen(p) + 1;
  }
  EXPECT_STREQ(p, "");
  EXPECT_EQ(usage, getAminoAcidMatrixUsage());
}

}  // namespace
