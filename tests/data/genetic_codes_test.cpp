// Genetic codes: the tables against an independent translation, the code information, the
// genCode option's check, codon translation from nucleotide sets, the printed table and the
// Nei-Gojobori tables, including the pairs that can only be reached through a stop codon.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "data/data_events.h"
#include "support/interp_test_support.h"
#include "data_block_fixture.h"
#include "data/data_options.h"
#include "data/genetic_codes.h"
#include "lang/option_registry.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

std::string codeLetters(const char *name) {
  char letters[kCodonCount + 1] = {};
  EXPECT_GE(getGeneticCodeString(name, letters), 0);
  return letters;
}

int codonOf(const char *text) {
  auto base = [](char c) { return static_cast<int>(std::strchr("ACGT", c) - "ACGT"); };
  return codonOfBases(base(text[0]), base(text[1]), base(text[2]));
}

// Codons AAA, AAC, ..., TTT translated by R's ape package:
//   b <- c("a","c","g","t"); cod <- as.vector(t(as.matrix(expand.grid(b3=b,b2=b,b1=b)[,3:1])))
//   paste(toupper(as.character(trans(as.DNAbin(matrix(cod, nrow=1)), code=K))), collapse="")
// for the NCBI tables K = 1, 2, 4 and 5. (ape's tables 3 and 6 differ from NCBI's, so they are
// not used as references.)
TEST(GeneticCodesTest, LettersInCodonOrderAgreeWithApeTranslation) {
  EXPECT_EQ(codeLetters("standard"), "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSS*CWCLFLF");
  EXPECT_EQ(codeLetters("vertMito"), "KNKNTTTT*S*SMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF");
  EXPECT_EQ(codeLetters("ncbi4"), "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF");
  EXPECT_EQ(codeLetters("invertMito"), "KNKNTTTTSSSSMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF");
}

// Every code against NCBI's published translation tables, written here as the standard code
// (built codon by codon from the textbook table, not from a letter string) and the codons
// each table reassigns. Any codon not listed must translate as in the standard code.
TEST(GeneticCodesTest, EveryCodeMatchesNcbiTableCodonByCodon) {
  // The standard code by amino acid, with the NCBI table number of each code below.
  const struct {
    char letter;
    const char *codons;
  } standard[] = {
      {'F', "TTT TTC"}, {'L', "TTA TTG CTT CTC CTA CTG"}, {'I', "ATT ATC ATA"}, {'M', "ATG"},
      {'V', "GTT GTC GTA GTG"}, {'S', "TCT TCC TCA TCG AGT AGC"}, {'P', "CCT CCC CCA CCG"},
      {'T', "ACT ACC ACA ACG"}, {'A', "GCT GCC GCA GCG"}, {'Y', "TAT TAC"}, {'*', "TAA TAG TGA"},
      {'H', "CAT CAC"}, {'Q', "CAA CAG"}, {'N', "AAT AAC"}, {'K', "AAA AAG"}, {'D', "GAT GAC"},
      {'E', "GAA GAG"}, {'C', "TGT TGC"}, {'W', "TGG"}, {'R', "CGT CGC CGA CGG AGA AGG"},
      {'G', "GGT GGC GGA GGG"},
  };
  std::string expectedStandard(kCodonCount, '?');
  for (const auto &aa : standard) {
    std::istringstream codons(aa.codons);
    for (std::string codon; codons >> codon;) expectedStandard[static_cast<size_t>(codonOf(codon.c_str()))] = aa.letter;
  }
  ASSERT_EQ(expectedStandard.find('?'), std::string::npos);

  const struct {
    const char *name;
    int ncbiTable;
    const char *changes;  // codon=letter pairs
  } codes[] = {
      {"standard", 1, ""},
      {"vertMito", 2, "AGA=* AGG=* ATA=M TGA=W"},
      {"yeastMito", 3, "ATA=M CTT=T CTC=T CTA=T CTG=T TGA=W"},
      {"invertMito", 5, "AGA=S AGG=S ATA=M TGA=W"},
      {"altYeast", 12, "CTG=S"},
      {"ncbi4", 4, "TGA=W"},
      {"ncbi6", 6, "TAA=Q TAG=Q"},
      {"ncbi9", 9, "AAA=N AGA=S AGG=S TGA=W"},
      {"ncbi10", 10, "TGA=C"},
      {"ncbi13", 13, "AGA=G AGG=G ATA=M TGA=W"},
      {"ncbi14", 14, "AAA=N AGA=S AGG=S TAA=Y TGA=W"},
      {"ncbi16", 16, "TAG=L"},
      {"ncbi21", 21, "AAA=N AGA=S AGG=S ATA=M TGA=W"},
  };
  ASSERT_EQ(std::size(codes), static_cast<size_t>(kGeneticCodeCount));
  for (const auto &code : codes) {
    std::string expected = expectedStandard;
    std::istringstream changes(code.changes);
    for (std::string change; changes >> change;) expected[static_cast<size_t>(codonOf(change.c_str()))] = change[4];
    std::string got = codeLetters(code.name);
    for (int codon = 0; codon < kCodonCount; codon++) {
      char text[4];
      EXPECT_EQ(got[static_cast<size_t>(codon)], expected[static_cast<size_t>(codon)])
          << code.name << " (NCBI table " << code.ncbiTable << ") codon " << formatCodon(codon, text);
    }
  }
}

TEST(GeneticCodesTest, SenseCodonAndLetterCountsOfEveryCode) {
  const int sense[kGeneticCodeCount] = {61, 60, 62, 62, 61, 62, 63, 62, 62, 62, 63, 62, 62};
  for (int i = 0; i < kGeneticCodeCount; i++) {
    GeneticCodeInfo info;
    makeGeneticCodeInfo(&info, geneticCodes[i].name);
    EXPECT_EQ(info.codeNumber, i);
    EXPECT_EQ(countSenseCodons(geneticCodes[i].letters), sense[i]) << geneticCodes[i].name;
    EXPECT_EQ(info.senseCodonCount, static_cast<uint32_t>(sense[i]));
    EXPECT_EQ(info.letterCount, 21u);
    EXPECT_STREQ(info.sortedLetters, "ACDEFGHIKLMNPQRSTVWY*");
  }
}

TEST(GeneticCodesTest, StandardCodeInfo) {
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, "standard");
  EXPECT_EQ(info.senseOfCodon[0], 0);  // AAA
  EXPECT_EQ(info.codonOfSense[0], 0);
  for (const char *stop : {"TAA", "TAG", "TGA"}) EXPECT_EQ(info.letters[codonOf(stop)], '*') << stop;
  EXPECT_EQ(codonOf("TAA"), 48);
  EXPECT_EQ(codonOf("TAG"), 50);
  EXPECT_EQ(codonOf("TGA"), 56);
  // Sense numbers skip the stops: TAC (49) is the 49th sense codon, TAT (51) the 50th.
  EXPECT_EQ(info.senseOfCodon[49], 48);
  EXPECT_EQ(info.senseOfCodon[51], 49);
  EXPECT_EQ(info.codonOfSense[60], 63);
  EXPECT_EQ(info.sortedLetters[info.aminoAcidOfCodon[codonOf("GCT")]], 'A');
  EXPECT_EQ(info.sortedLetters[info.aminoAcidOfCodon[48]], '*');
  char text[4];
  EXPECT_STREQ(formatCodon(27, text), "CGT");
}

TEST(GeneticCodesTest, LetterOrderPutsLettersFirstAndUpperCaseBeforeLower) {
  EXPECT_LT(compareAminoAcidLetters('Z', '*'), 0);
  EXPECT_LT(compareAminoAcidLetters('a', 'B'), 0);
  EXPECT_LT(compareAminoAcidLetters('A', 'a'), 0);
  EXPECT_GT(compareAminoAcidLetters('a', 'A'), 0);
  EXPECT_EQ(compareAminoAcidLetters('K', 'K'), 0);
  EXPECT_LT(compareAminoAcidLetters('*', '-'), 0);
}

TEST(GeneticCodesTest, NamesMatchWholeAndIgnoringCase) {
  CapturedOutput output;
  EXPECT_EQ(findGeneticCode("VERTMITO"), 1);
  EXPECT_TRUE(captured().errors.empty());
  EXPECT_EQ(findGeneticCode("vert"), -1);
  EXPECT_EQ(captured().lastMessage,
            "Genetic code 'vert' is not defined.\tMake sure you have spelled the code name correctly "
            "(abbreviation is not allowed).");
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, "ncbi99");
  EXPECT_EQ(info.codeNumber, -1);
}

// Counts the announcements of a genetic-code change during one test: listening from zero on
// construction and no longer on destruction, whatever the test's outcome, so that repeated
// and shuffled runs see neither an old count nor a stale listener.
class GeneticCodeChangeCounter {
 public:
  int changes() const { return changes_; }

 private:
  int changes_ = 0;
  ScopedListener<void()> listener_{dataEvents().geneticCodeChanged, [this] { changes_++; }};
};

TEST(GeneticCodesTest, GenCodeOptionRefusesAnUnknownNameAndKeepsTheOldOne) {
  CapturedOutput output;
  OptionDescriptor option;
  option.kindFlags = String;
  option.variable = dataOptions.genCode;
  option.savedText = "vertMito";
  std::strcpy(dataOptions.genCode, "vert");
  EXPECT_EQ(genCodeOptionCallback(&option), 1);
  EXPECT_STREQ(dataOptions.genCode, "vertMito");
  GeneticCodeChangeCounter counter;
  std::strcpy(dataOptions.genCode, "ncbi21");
  EXPECT_EQ(genCodeOptionCallback(&option), 0);
  EXPECT_EQ(counter.changes(), 1);
  option.savedText = "ncbi21";
  EXPECT_EQ(genCodeOptionCallback(&option), 0);
  EXPECT_EQ(counter.changes(), 1);  // unchanged value: no hook
  std::strcpy(dataOptions.genCode, "standard");
}

TEST(GeneticCodesTest, TranslationOfNucleotideSets) {
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, "standard");
  struct Case {
    uint8_t masks[3];
    CodonKind kind;
    char letter;
  };
  const Case cases[] = {
      {{kNucA, kNucA, kNucA}, CodonKind::Sense, 'K'},
      {{kNucT, kNucA, kNucA}, CodonKind::Stop, '*'},
      {{kNucG, kNucC, kNucT}, CodonKind::Sense, 'A'},
      {{kNucAny, kNucAny, kNucAny}, CodonKind::Ambiguous, 0},
      {{kNucG, kNucC, kNucA | kNucG}, CodonKind::Ambiguous, 0},  // GCR: one amino acid, still ambiguous
      {{0, 0, 0}, CodonKind::Gap, 0},
      {{kNucA, 0, kNucA}, CodonKind::PartialGap, 0},
      {{0, 0, kNucAny}, CodonKind::PartialGap, 0},
  };
  for (const Case &c : cases) {
    CodonTranslation t = translateCodonMasks(info, c.masks);
    EXPECT_EQ(t.kind, c.kind) << int(c.masks[0]) << int(c.masks[1]) << int(c.masks[2]);
    EXPECT_EQ(t.letter, c.letter);
  }
  EXPECT_EQ(translateCodonMasks(info, cases[0].masks).codon, 0);
  makeGeneticCodeInfo(&info, "vertMito");
  const uint8_t aga[3] = {kNucA, kNucG, kNucA}, tga[3] = {kNucT, kNucG, kNucA};
  EXPECT_EQ(translateCodonMasks(info, aga).kind, CodonKind::Stop);
  EXPECT_EQ(translateCodonMasks(info, tga).letter, 'W');
}

TEST(GeneticCodesTest, PrintedTableShowsCodonsAndTheirIupacSummary) {
  CapturedOutput output;
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, "standard");
  printGeneticCode("Title", &info);
  const std::string &p = captured().printed;
  EXPECT_EQ(p.rfind("Title\n\nAA code    Codons" + std::string(40, ' ') + "\n" + std::string(40, '-') + "\n", 0),
            0u);
  EXPECT_NE(p.find("      A    GCA GCC GCG GCT (GCN)\n"), std::string::npos);
  EXPECT_NE(p.find("      S    AGC AGT TCA TCC TCG TCT (WSN)\n"), std::string::npos);
  EXPECT_NE(p.find("      L    CTA CTC CTG CTT TTA TTG (YTN)\n"), std::string::npos);
  EXPECT_NE(p.find("      *    TAA TAG TGA (TRR)\n"), std::string::npos);
}

// The tables satisfy, for every code: sites of a sense codon sum to its sense neighbours, and
// the averaged differences of a pair sum to the number of positions at which they differ.
TEST(GeneticCodesTest, SubstitutionTablesAreDefinedForEveryPairOfSenseCodons) {
  auto table = std::make_unique<CodonSubstitutionTables>();
  for (int code = 0; code < kGeneticCodeCount; code++) {
    char letters[kCodonCount + 1] = {};
    getGeneticCodeString(geneticCodes[code].name, letters);
    computeCodonSubstitutionTables(letters, table.get());
    for (int a = 0; a < kCodonCount; a++) {
      if (letters[a] == '*') continue;
      EXPECT_LE(table->synSites[a] + table->nonsynSites[a], 9);
      for (int f = 0; f < a; f++) {
        if (letters[f] == '*') continue;
        int differing = ((a >> 4) != (f >> 4)) + (((a >> 2) & 3) != ((f >> 2) & 3)) + ((a & 3) != (f & 3));
        double sum = table->synDiffs[a][f] + table->nonsynDiffs[a][f];
        ASSERT_TRUE(std::isfinite(sum)) << geneticCodes[code].name << " " << a << " " << f;
        EXPECT_DOUBLE_EQ(sum, differing);
      }
    }
  }
}

TEST(GeneticCodesTest, SubstitutionTablesByHand) {
  auto t = std::make_unique<CodonSubstitutionTables>();
  computeCodonSubstitutionTables(codeLetters("standard").c_str(), t.get());
  // TTT (Phe): TTC is synonymous; CTT, ATT, GTT, TCT, TAT, TGT, TTA, TTG are not.
  EXPECT_EQ(t->synSites[codonOf("TTT")], 1);
  EXPECT_EQ(t->nonsynSites[codonOf("TTT")], 8);
  // TGG (Trp): its neighbours TAG and TGA are stops and not counted.
  EXPECT_EQ(t->synSites[codonOf("TGG")], 0);
  EXPECT_EQ(t->nonsynSites[codonOf("TGG")], 7);
  // TTA (Leu) and CTT (Leu): via TTT (Phe) two replacements, via CTA (Leu) two silent steps.
  EXPECT_DOUBLE_EQ(t->synDiffs[codonOf("TTA")][codonOf("CTT")], 1.0);
  EXPECT_DOUBLE_EQ(t->nonsynDiffs[codonOf("TTA")][codonOf("CTT")], 1.0);
  // TAT (Tyr) and TGG (Trp): the pathway through TAG (stop) is dropped; TGT (Cys) remains.
  EXPECT_DOUBLE_EQ(t->synDiffs[codonOf("TGG")][codonOf("TAT")], 0.0);
  EXPECT_DOUBLE_EQ(t->nonsynDiffs[codonOf("TGG")][codonOf("TAT")], 2.0);

  // Under vertMito TGA (Trp) and AAA (Lys) meet only through AGA and TAA, both stops: the
  // pair is averaged over both pathways, two replacements each, rather than left 0/0.
  computeCodonSubstitutionTables(codeLetters("vertMito").c_str(), t.get());
  EXPECT_DOUBLE_EQ(t->synDiffs[codonOf("TGA")][codonOf("AAA")], 0.0);
  EXPECT_DOUBLE_EQ(t->nonsynDiffs[codonOf("TGA")][codonOf("AAA")], 2.0);
  EXPECT_DOUBLE_EQ(t->nonsynDiffs[codonOf("TGG")][codonOf("AAG")], 2.0);
}

TEST(GeneticCodesTest, CodonPairDistance) {
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, "standard");
  auto t = std::make_unique<CodonSubstitutionTables>();
  computeCodonSubstitutionTables(info.letters, t.get());
  const uint8_t a[3] = {info.senseOfCodon[codonOf("TTT")], info.senseOfCodon[codonOf("GCT")], 61};
  const double w[3] = {1, 2, 1};
  EXPECT_EQ(codonPairDistance(a, a, w, 3, info, *t), 0.0);
  // TTT against TTC, one synonymous difference: Sraw = 2, Nraw = 16, scaled by 3/18 to
  // S = 1/3, so pS = 3 and the correction is undefined.
  const uint8_t b[1] = {info.senseOfCodon[codonOf("TTC")]};
  const double one[1] = {1};
  EXPECT_EQ(codonPairDistance(a, b, one, 1, info, *t), -1.0);
  // Only missing codons compared: undefined.
  const uint8_t m[1] = {61};
  EXPECT_EQ(codonPairDistance(m, m, one, 1, info, *t), -1.0);
}

} // namespace

namespace {

using AminoAcidMasksTest = testing_support::DataBlockFixture;

// Reverse translation: for each amino-acid state of the data, the bases its codons use at
// each position (alanine GCN, leucine YTN, serine WSN, methionine ATG under the standard code).
TEST_F(AminoAcidMasksTest, BasesUsedByTheCodonsOfEachState) {
  read("dimensions ntax=2 nchar=4; format datatype=protein;\nmatrix\na ALSM\nb ALSW\n;\nend;\n");
  AminoAcidPositionMasks masks;
  ASSERT_EQ(fillAminoAcidPositionMasks(&masks, ds()), 0);
  EXPECT_EQ(masks.letterCount, 21u);
  auto text = [&](char letter) {
    int state = findStateSymbol(ds(), letter);
    std::string out;
    for (int p = 0; p < 3; p++) out += iupacNucleotideLetters[masks.position[p][state]];
    return out;
  };
  EXPECT_EQ(text('A'), "GCN");
  EXPECT_EQ(text('L'), "YTN");
  EXPECT_EQ(text('S'), "WSN");
  EXPECT_EQ(text('M'), "ATG");
  std::strcpy(dataOptions.genCode, "nonesuch");
  EXPECT_EQ(fillAminoAcidPositionMasks(&masks, ds()), 1);
  std::strcpy(dataOptions.genCode, "standard");
}

} // namespace
