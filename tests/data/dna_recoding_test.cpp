// DNA recoding: the RY and codon-scheme tables on the codons worked out by hand, the command on
// small matrices under full and compact storage (partial gaps, excluded characters inside the
// frame, the mapping tables), its refusals, and a recoding that fails part way, which must
// leave the matrix and its state tables exactly as they were.
#include <gtest/gtest.h>

#include <string>

#include "core/integer_set.h"
#include "data/data_commands.h"
#include "data/dna_recoding.h"
#include "data/genetic_codes.h"
#include "data/taxon_status.h"
#include "data_block_fixture.h"

using testing_support::captured;

namespace {

uint8_t maskOf(char letter) {
  return static_cast<uint8_t>(std::string(iupacNucleotideLetters).find(letter));
}

std::string recodeTriplet(const TripletTable &table, const char *triplet) {
  uint16_t image = table[packTriplet(maskOf(triplet[0]), maskOf(triplet[1]), maskOf(triplet[2]))];
  return {iupacNucleotideLetters[image >> 8 & 15], iupacNucleotideLetters[image >> 4 & 15],
          iupacNucleotideLetters[image & 15]};
}

TEST(DnaRecodingTables, RYKeepsPurineAndPyrimidineClasses) {
  const char *from = "ACGTRYN", *to = "ACACACM";
  for (int i = 0; from[i]; i++)
    EXPECT_EQ(iupacNucleotideLetters[recodeNucleotideRY(maskOf(from[i]))], to[i]) << from[i];
}

TEST(DnaRecodingTables, CodonSchemesUnderTheStandardCode) {
  char letters[kCodonCount + 1] = {};
  getGeneticCodeString("standard", letters);
  struct Case {
    RecodeScheme scheme;
    const char *from, *to;
  };
  const Case cases[] = {
      {RecodeScheme::Deg13, "CTG", "YTN"}, {RecodeScheme::Deg13, "TTA", "YTN"},
      {RecodeScheme::Deg13, "AGC", "AGY"}, {RecodeScheme::Deg13, "TCA", "TCN"},
      {RecodeScheme::Deg13, "TAA", "TAR"}, {RecodeScheme::Deg13, "ANA", "MNN"},
      {RecodeScheme::DegFull, "AGT", "WSN"}, {RecodeScheme::DegFull, "TCG", "WSN"},
      {RecodeScheme::DegFull, "CTC", "YTN"}, {RecodeScheme::DegFull, "TTG", "YTN"},
      {RecodeScheme::DegRY, "CTA", "YTR"}, {RecodeScheme::DegRY, "AGT", "AGY"},
      // ANA holds AAA (AAR), ACA (ACR), AGA (AGR) and ATA (ATA): their union.
      {RecodeScheme::DegRY, "ANA", "ANR"},
      {RecodeScheme::Regier, "AGA", "MGN"}, {RecodeScheme::Regier, "AGT", "AGY"},
      {RecodeScheme::Regier, "TAA", "TAA"}, {RecodeScheme::Regier, "ANA", "NNN"},
      {RecodeScheme::Regier, "YTK", "YTN"}, {RecodeScheme::Regier, "ATA", "ATH"},
      {RecodeScheme::Regier, "ATR", "ATN"}, {RecodeScheme::Regier, "TGS", "TGB"},
      {RecodeScheme::Regier, "TAR", "TAR"},
  };
  for (const Case &c : cases) {
    TripletTable table = makeTripletTable(c.scheme, letters);
    EXPECT_EQ(recodeTriplet(table, c.from), c.to) << static_cast<int>(c.scheme) << " " << c.from;
    EXPECT_EQ(table[0], 0);
  }
}

TEST(DnaRecodingTables, Deg13FollowsTheGeneticCode) {
  char letters[kCodonCount + 1] = {};
  getGeneticCodeString("vertMito", letters);
  // Under vertMito AGA and AGG are stops, so serine's AG codons stay AGY and arginine is CGN.
  TripletTable table = makeTripletTable(RecodeScheme::Deg13, letters);
  EXPECT_EQ(recodeTriplet(table, "CGA"), "CGN");
  EXPECT_EQ(recodeTriplet(table, "AGA"), "AGR");
  EXPECT_EQ(recodeTriplet(table, "ATA"), "ATR");  // Met is ATA and ATG under vertMito
}

class DnaRecodeTest : public testing_support::DataBlockFixture, public ::testing::WithParamInterface<int> {
 protected:
  // The row of a taxon as nucleotide letters ('-' for a gap).
  std::string row(uint32_t t) {
    std::string out;
    for (uint32_t c = 0; c < ds()->charCount; c++) {
      CellCode code = getCellCode(ds(), t, c);
      out += code == kGapCode ? '-' : iupacNucleotideLetters[getCellNucleotideMask(ds(), code)];
    }
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(Storage, DnaRecodeTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "compact" : "full"; });

TEST_P(DnaRecodeTest, RYRecodesEveryCellExcludedOnesToo) {
  read("dimensions ntax=2 nchar=7; format datatype=dna gap=-;\nmatrix\na ACGTRYN\nb ACG-T?A\n;\nend;\n",
       GetParam());
  excludeCharRange(ds(), 1, 1);
  ASSERT_EQ(run(";", dnaRecodeCommand), 0) << captured().lastMessage;
  EXPECT_EQ(row(0), "ACACACM");
  EXPECT_EQ(row(1), "ACA-CMA");
  EXPECT_TRUE(printedHas("\nRecoding DNA using scheme = RY\n"));
  EXPECT_TRUE(printedHas("\nDNA-code mappings:\n\n"));
  EXPECT_TRUE(printedHas("G --> A\n"));
  EXPECT_TRUE(printedHas("S --> M\n"));
  EXPECT_TRUE(printedHas("\nDNA recoding completed; original data matrix has been replaced.\n"));
  EXPECT_FALSE(printedHas("Genetic code used"));
}

TEST_P(DnaRecodeTest, CodonSchemeWithPartialGapsAndAnExcludedCharacter) {
  // Character 4 is excluded, so the codons are 1-3, 5-7 and 8-10.
  read("dimensions ntax=2 nchar=10; format datatype=dna gap=-;\nmatrix\n"
       "a CTGATTAAGC\n"
       "b AGAAT-AAGT\n;\nend;\n",
       GetParam());
  excludeCharRange(ds(), 3, 3);
  ASSERT_EQ(run("scheme=deg13 showMappings=no;", dnaRecodeCommand), 0) << captured().lastMessage;
  EXPECT_EQ(row(0), "YTNAYTNAGY");
  EXPECT_EQ(row(1), "MGNA---AGY");
  EXPECT_TRUE(printedHas("\n    Genetic code used for recoding = standard\n"));
  EXPECT_TRUE(printedHas("(GCN)"));
  EXPECT_EQ(captured().lastMessage,
            "A gap symbol was encountered at one or two but not all three codon positions in 1 location "
            "(e.g., taxon b, characters 5-7).  These are treated as complete gaps in codon-level analyses.");
}

TEST_P(DnaRecodeTest, TripletMappingTable) {
  read("dimensions ntax=2 nchar=3; format datatype=dna;\nmatrix\na AGA\nb TAA\n;\nend;\n", GetParam());
  ASSERT_EQ(run("scheme=regier showGenCode=no;", dnaRecodeCommand), 0) << captured().lastMessage;
  EXPECT_EQ(row(0), "MGN");
  EXPECT_EQ(row(1), "TAA");
  std::string header = "   1 & 2    ";
  for (char l : std::string("ACMGRSVTWYHKDBN")) header += std::string("   ") + l;
  EXPECT_TRUE(printedHas("\nTriplet mappings:\n\n"
                         "Position     ------------------------ Position 3 -----------------------\n" +
                         header + "\n" + std::string(header.size(), '-') + "\n      AA    "));
  EXPECT_TRUE(printedHas("\n      CT     YTN YTN YTN"));
  EXPECT_TRUE(printedHas("\n      TA     TAA TAY TAM TAG TAR TAS TAV TAY TAW TAY TAH TAK TAD TAB TAN\n"));
  EXPECT_FALSE(printedHas("AA code"));
}

TEST_P(DnaRecodeTest, RefusalsLeaveTheMatrixAlone) {
  read("dimensions ntax=3 nchar=4; format datatype=dna;\nmatrix\na AGAT\nb TAAT\nc TAAT\n;\nend;\n", GetParam());
  EXPECT_EQ(run("scheme=deg13;", dnaRecodeCommand), 1);
  EXPECT_EQ(captured().lastMessage.rfind("The number of included nucleotide characters must be a multiple of 3", 0),
            0u);
  EXPECT_EQ(run("scheme=deg13 genCode=nonesuch;", dnaRecodeCommand), 1);
  EXPECT_EQ(run("scheme=bogus;", dnaRecodeCommand), 1);
  EXPECT_EQ(dataOptions.recodeScheme, 1);  // the failed parse put back the value set before
  addSetMember(ds()->taxa->deletedTaxa, 2);
  rebuildTaxonMaps(ds());
  EXPECT_EQ(run(";", dnaRecodeCommand), 1);
  EXPECT_EQ(captured().lastMessage.rfind("Taxa are not allowed to be deleted at the time DNA recoding is requested.", 0),
            0u);
  EXPECT_EQ(row(0), "AGAT");
}

// Ten user symbols besides the nucleotides leave 239 codes for combinations; the matrix uses
// all of them, so RY coding needs a new one ({A,C}) that cannot be made. The cells recoded
// before that point must not have reached the data set.
TEST_P(DnaRecodeTest, FailedRecodingLeavesMatrixAndStateTablesUnchanged) {
  const std::string digits = "0123456789";
  std::vector<std::string> combinations;
  for (size_t i = 0; i < 10; i++)
    for (size_t j = i + 1; j < 10; j++) combinations.push_back({digits[i], digits[j]});
  for (size_t i = 0; i < 10; i++)
    for (size_t j = i + 1; j < 10; j++)
      for (size_t k = j + 1; k < 10; k++) combinations.push_back({digits[i], digits[j], digits[k]});
  for (size_t i = 0; i < 10 && combinations.size() < 238; i++)
    for (size_t j = i + 1; j < 10 && combinations.size() < 238; j++)
      for (size_t k = j + 1; k < 10 && combinations.size() < 238; k++)
        for (size_t l = k + 1; l < 10 && combinations.size() < 238; l++)
          combinations.push_back({digits[i], digits[j], digits[k], digits[l]});
  std::string cells = "GN";
  for (const std::string &c : combinations) cells += "{" + c + "}";
  read("dimensions ntax=1 nchar=" + std::to_string(2 + combinations.size()) +
           "; format datatype=dna symbols=\"0~9\";\nmatrix\none " + cells + "\n;\nend;\n",
       GetParam());
  ASSERT_EQ(ds()->stateMasks.size(), 254u);
  std::vector<uint64_t> masksBefore = ds()->stateMasks;
  std::vector<CellCode> before;
  for (uint32_t c = 0; c < ds()->charCount; c++) before.push_back(getCellCode(ds(), 0, c));

  EXPECT_EQ(run("showMappings=no;", dnaRecodeCommand), 1);
  EXPECT_NE(captured().lastMessage.find("cannot exceed 254"), std::string::npos);
  EXPECT_FALSE(printedHas("DNA recoding completed"));
  EXPECT_EQ(ds()->stateMasks, masksBefore);
  EXPECT_EQ(ds()->stateListOffsets.size(), masksBefore.size());
  for (uint32_t c = 0; c < ds()->charCount; c++) ASSERT_EQ(getCellCode(ds(), 0, c), before[c]) << c;
}

} // namespace
