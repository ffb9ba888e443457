// The codon tally and the codonUsage command on a small matrix worked by hand: complete
// codons counted per taxon, gap, partial-gap and ambiguous codons left out with their notes,
// the per-amino-acid table with '-' rows, and the refusals of data that are not codons.
#include <gtest/gtest.h>

#include <string>

#include "data/codon_usage.h"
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
                       public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Storage, CodonUsageTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "compact" : "full"; });

TEST_P(CodonUsageTest, TallyCountsCompleteCodonsAndReportsTheRest) {
  read(kCodons, GetParam());
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, "standard");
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
