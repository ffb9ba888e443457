// The codon tally and the codonUsage command on a small matrix worked by hand: complete
// codons counted per taxon, gap, partial-gap and ambiguous codons left out with their notes,
// the per-amino-acid table with '-' rows, and the refusals of data that are not codons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "data/codon_usage.h"
#include "data/data_commands.h"
#include "data_block_fixture.h"

using testing_support::captured;

namespace {

// one: GCT GCA TTT ---; two: GCT, a partial gap, NNN, TTC; three: four ATG.
const char *const kCodons =
    "dimensions ntax=3 nchar=12; format datatype=dna gap=- missing=?;\n"
    "matrix\n"
    "one   GCTGCATTT---\n"
    "two   GCTG-ANNNTTC\n"
    "three ATGATGATGATG\n"
    ";\nend;\n";

class CodonUsageTest : public testing_support::DataBlockFixture,
                       public ::testing::WithParamInterface<int> {
 protected:
  // The small matrix read under the storage of the run; the standard code into info.
  void readCodons() {
    read(kCodons, GetParam());
    makeGeneticCodeInfo(&info, "standard");
  }
  GeneticCodeInfo info;
};

INSTANTIATE_TEST_SUITE_P(Storage, CodonUsageTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "compact" : "full"; });

TEST_P(CodonUsageTest, TallyCountsCompleteCodonsAndReportsTheRest) {
  readCodons();
  CodonFrequencyTable *table = newCodonFrequencyTable(ds());
  ASSERT_NE(table, nullptr);
  CodonTallyProblems p = tallyCodons(table, info);
  EXPECT_EQ(p.gapCodons, 1u);
  EXPECT_EQ(p.partialGapCodons, 1u);
  EXPECT_EQ(p.ambiguousCodons, 1u);
  EXPECT_EQ(table->row(0)[39], 1u);  // GCT = 16*2 + 4*1 + 3
  EXPECT_EQ(table->row(0)[36], 1u);  // GCA
  EXPECT_EQ(table->row(0)[63], 1u);  // TTT
  EXPECT_EQ(table->row(1)[39], 1u);
  EXPECT_EQ(table->row(1)[61], 1u);  // TTC
  EXPECT_EQ(table->row(2)[14], 4u);  // ATG
  EXPECT_EQ(table->codonsPerAminoAcid[info.aminoAcidOfCodon[39]], 4u);
  EXPECT_TRUE(table->codonObserved[14]);
  EXPECT_FALSE(table->codonObserved[37]);  // GCC
  EXPECT_EQ(captured().warnings.size(), 1u);
  EXPECT_EQ(captured().lastMessage,
            "A gap symbol was encountered at one or two but not all three codon positions in 1 location "
            "(e.g., taxon two, characters 4-6).  These are treated as complete gaps in codon-level analyses.");
  EXPECT_TRUE(printedHas("1 codon containing gap(s) are ignored in codon-level analyses.\n"));
  EXPECT_TRUE(printedHas("1 codon(s) containing missing data and/or partial ambiguities are ignored"));
  freeCodonFrequencyTable(table);
}

TEST_P(CodonUsageTest, CommandPrintsDegenerateAminoAcidsThatWereObserved) {
  read(kCodons, GetParam());
  ASSERT_EQ(run("showGenCode=no;", codonUsageCommand), 0) << captured().lastMessage;
  const std::string fill(18, ' ');  // three codon columns short of the six of L, R and S
  EXPECT_TRUE(printedHas("\nCodon usage summary:\n\n\n    Genetic code in effect = standard\n"));
  EXPECT_FALSE(printedHas("AA code"));
  EXPECT_TRUE(printedHas("\nCodon usage for each amino acid (degenerate codons only):\n\n"
                         "AA  Taxon     Codon frequencies" + std::string(35, ' ') + "    n\n" +
                         std::string(71, '-') + "\n"));
  EXPECT_TRUE(printedHas(" A            --GCA--  --GCC--  --GCG--  --GCT--" + fill + "\n"
                         "    one       0.50000  0.00000  0.00000  0.50000" + fill + "    2\n"
                         "    two       0.00000  0.00000  0.00000  1.00000" + fill + "    1\n"
                         "    three           -        -        -        -" + fill + "    0\n"));
  const std::string fill4(36, ' ');
  EXPECT_TRUE(printedHas(" F            --TTC--  --TTT--" + fill4 + "\n"
                         "    one       0.00000  1.00000" + fill4 + "    1\n"));
  // M has one codon; K was never seen.
  EXPECT_FALSE(printedHas(" M  "));
  EXPECT_FALSE(printedHas(" K  "));
}

TEST_P(CodonUsageTest, CommandShowsTheCodeAskedFor) {
  read(kCodons, GetParam());
  ASSERT_EQ(run("genCode=vertMito;", codonUsageCommand), 0);
  EXPECT_TRUE(printedHas("Genetic code in effect = vertMito\n"));
  EXPECT_TRUE(printedHas("      W    TGA TGG (TGR)\n"));
  EXPECT_EQ(run("genCode=vert;", codonUsageCommand), 1);
  EXPECT_STREQ(dataOptions.genCode, "vertMito");
}

using CodonDataTest = testing_support::DataBlockFixture;

TEST_F(CodonDataTest, CodonUsageRefusesAnIncompleteReadingFrame) {
  read("dimensions ntax=2 nchar=4; format datatype=dna;\nmatrix\na ACGT\nb ACGA\n;\nend;\n");
  EXPECT_EQ(run(";", codonUsageCommand), 1);
  EXPECT_EQ(captured().lastMessage.rfind("The number of included nucleotide characters must be a multiple of 3", 0),
            0u);
  excludeCharRange(ds(), 3, 3);
  EXPECT_EQ(run(";", codonUsageCommand), 0) << captured().lastMessage;
}

TEST_F(CodonDataTest, CodonUsageRefusesProteinData) {
  read("dimensions ntax=2 nchar=3; format datatype=protein;\nmatrix\na ACD\nb ACE\n;\nend;\n");
  EXPECT_EQ(run(";", codonUsageCommand), 1);
  EXPECT_EQ(captured().lastMessage.rfind("Codon-based models and operations are only allowed for nucleotide data.", 0),
            0u);
}

} // namespace

namespace {

// The frequencies of the small matrix: nine complete codons (GCT twice, GCA, TTT, TTC and ATG
// four times) and 61 - 5 unseen sense codons with one pseudo-count each: 65 in all.
TEST_P(CodonUsageTest, FrequenciesWithPseudoCountsAndTheCf3x4Correction) {
  readCodons();
  CodonFrequencyTable *t = newCodonFrequencyTable(ds());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(computeCodonFrequencies(t, info, true, true, true), 0);
  EXPECT_DOUBLE_EQ(t->empirical[39], 2.0 / 65);  // GCT
  EXPECT_DOUBLE_EQ(t->empirical[14], 4.0 / 65);  // ATG
  EXPECT_DOUBLE_EQ(t->empirical[0], 1.0 / 65);   // AAA, unseen
  EXPECT_EQ(t->empirical[48], 0.0);              // TAA, a stop
  double sums[3] = {0, 0, 0};
  for (int codon = 0; codon < kCodonCount; codon++) {
    if (info.letters[codon] == '*') continue;
    sums[0] += t->f1x4[codon];
    sums[1] += t->f3x4[codon];
    sums[2] += t->cf3x4[codon];
  }
  for (double s : sums) EXPECT_NEAR(s, 1.0, 1e-12);
  // Without the stops, the CF3x4 codon frequencies give back the observed frequency of every
  // base at every position, which F3x4 does not.
  double worstF3x4 = 0;
  for (int l = 0; l < 3; l++)
    for (int k = 0; k < 4; k++) {
      double cf = 0, f3 = 0;
      for (int codon = 0; codon < kCodonCount; codon++)
        if (info.letters[codon] != '*' && ((codon >> (2 * (2 - l))) & 3) == k) {
          cf += t->cf3x4[codon];
          f3 += t->f3x4[codon];
        }
      EXPECT_NEAR(cf, t->positionFreqs[l][k], 1e-7) << l << " " << k;
      worstF3x4 = std::max(worstF3x4, std::abs(f3 - t->positionFreqs[l][k]));
    }
  EXPECT_GT(worstF3x4, 1e-4);
  double aa = 0;
  for (uint32_t a = 0; a < info.letterCount; a++)
    if (info.sortedLetters[a] != '*') aa += t->aminoAcidCf3x4[a];  // stops keep their own products
  EXPECT_NEAR(aa, 1.0, 1e-12);
  freeCodonFrequencyTable(t);
}

TEST_P(CodonUsageTest, ModProjectPrintsTheTableAndTheCorrectionTerm) {
  read(kCodons, GetParam());
  ASSERT_EQ(run("showGenCode=no;", modProjectCommand), 0) << captured().lastMessage;
  EXPECT_TRUE(printedHas("\nCalculating terms for projecting likelihoods between models of different dimension:\n"));
  EXPECT_TRUE(printedHas("codon  AA   empirical        F1x4        F3x4       CF3x4\n" + std::string(57, '-') + "\n"));
  EXPECT_TRUE(printedHas("  TAA   *     0.00000     0.00000     0.00000     0.00000\n"));
  EXPECT_TRUE(printedHas("  ATG   M     0.06154"));
  EXPECT_TRUE(printedHas("totals        1.00000     1.00000     1.00000     1.00000\n"));
  EXPECT_TRUE(printedHas("\nCorrection term for converting likelihoods for \"+F\" amino-acid models to DNA/codon models = "));
  ASSERT_EQ(run("showGenCode=no showFreq=no;", modProjectCommand), 0);
  EXPECT_FALSE(printedHas("totals"));
}

} // namespace

namespace {

TEST_P(CodonUsageTest, ModelFrequenciesOfEachKind) {
  readCodons();
  std::vector<double> f(info.senseCodonCount);
  for (int kind : {kCodonFreqEqual, kCodonFreqF1x4, kCodonFreqF3x4, kCodonFreqCF3x4, kCodonFreqF6n}) {
    ASSERT_EQ(getCodonModelFrequencies(kind, ds(), info, f.data()), 0) << kind;
    double sum = 0;
    for (double x : f) sum += x;
    EXPECT_NEAR(sum, 1.0, 1e-12) << kind;
  }
  EXPECT_DOUBLE_EQ(f[info.senseOfCodon[14]], 4.0 / 65);  // F6n: ATG's empirical share
  ASSERT_EQ(getCodonModelFrequencies(kCodonFreqEqual, ds(), info, f.data()), 0);
  EXPECT_DOUBLE_EQ(f[7], 1.0 / 61);
  EXPECT_EQ(getCodonModelFrequencies(kCodonFreqEstimate, ds(), info, f.data()), 1);

  captured() = testing_support::Captured{};
  printCodonFrequencySetting(false, kCodonFreqCF3x4, f.data(), info, printHooks.print);
  printCodonFrequencySetting(true, kCodonFreqEqual, f.data(), info, printHooks.print);
  printCodonFrequencySetting(true, kCodonFreqEstimate, f.data(), info, printHooks.print);
  printCodonFrequencySetting(true, kCodonFreqPrevious, f.data(), info, printHooks.print);
  const std::string start = "CF3x4\nall equal (0.0164)\nestimated by ML\nuser-specified (\bAAA:0.0164 AAC:0.0164 ";
  const std::string end = " TTT:0.0164)\n";
  EXPECT_EQ(printed().substr(0, start.size()), start);
  EXPECT_EQ(printed().substr(printed().size() - end.size()), end);
}

} // namespace
