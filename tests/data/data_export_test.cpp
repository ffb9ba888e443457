// Tests of the export command: the layout of each format, binary coding of ordered
// characters, codon translation over included characters, line breaks, the symbols the
// NEXUS and MEGA headers declare, and that refused exports leave existing files alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "data/data_commands.h"
#include "data/data_export.h"
#include "data/data_helpers.h"
#include "data_block_fixture.h"
#include "core/paths.h"

namespace {
using testing_support::captured;

std::string fileText(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExportTest : public testing_support::DataBlockFixture {
 protected:
  void SetUp() override {
    DataBlockFixture::SetUp();
    char pattern[] = "/tmp/vokr-export-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    DataBlockFixture::TearDown();
  }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // Exports with the options given (the file is named here) and returns the file's bytes.
  std::string exported(const std::string &options, const std::string &name = "out") {
    int rc = run(options + " file=" + path(name) + " replace;", exportCommand);
    EXPECT_EQ(rc, 0) << captured().lastMessage;
    return fileText(path(name));
  }
  std::string dir_;
};

const char *kDna =
    "dimensions ntax=3 nchar=9;\nformat datatype=dna missing=? gap=-;\nmatrix\n"
    "'Homo sapiens (human)' AAATAANNN\nB AAGT-ACGT\n'1 c' ACG---R?T\n;\nend;\n";

TEST_F(ExportTest, EachFormatWritesItsNamesHeaderAndTrailer) {
  read(kDna);
  EXPECT_EQ(exported("format=PHYLIP charsPerLine=all"),
            "3 9\nHomo sapieAAATAANNN\nB         AAGT-ACGT\n1 c       ACG---R?T\n");
  EXPECT_EQ(exported("format=RelPHYLIP"),
            "3 9\nHomo_sapiens_human    AAATAANNN\nB                     AAGT-ACGT\n1_c                   ACG---R?T\n");
  EXPECT_EQ(exported("format=FASTA"), ">Homo_sapiens_(human)\nAAATAANNN\n>B\nAAGT-ACGT\n>1_c\nACG---RNT\n");
  EXPECT_EQ(exported("format=Hennig", "out.hng"),
            "xread\n'File \"" + path("out.hng") + "\" converted for Hennig86 by VOKR*'\n9 3\n"
            "Homo_sapiens__human_\n000300???\nB\n0023-0123\nT1_c\n012---??3\n;\n\nprocedure /;\n");
  EXPECT_EQ(exported("format=TabText"),
            "Homo sapiens (human)\tA\tA\tA\tT\tA\tA\tN\tN\tN\nB\tA\tA\tG\tT\t-\tA\tC\tG\tT\n"
            "1 c\tA\tC\tG\t-\t-\t-\tR\t?\tT\n");
  EXPECT_EQ(exported("format=Text"), "Homo_sapiens_(human) AAATAANNN\nB                    AAGT-ACGT\n"
                                     "1_c                  ACG---R?T\n");
  EXPECT_EQ(exported("format=Nexus"),
            "#NEXUS \n\nBegin data;\n\tDimensions ntax=3 nchar=9;\n\tFormat datatype=dna gap=-;\n"
            "\tMatrix\n'Homo sapiens (human)'  AAATAANNN\nB                       AAGT-ACGT\n"
            "1_c                     ACG---R?T\n\t;\nEnd;\n");
  EXPECT_EQ(exported("format=MEGA", "out.meg"),
            "#mega\n!Title File \"" + path("out.meg") + "\" converted for MEGA by VOKR*;\n"
            "!Format DataType=dna Indel=- Missing=?;\n#Homo_sapiens_(human) AAATAANNN\n"
            "#B                    AAGT-ACGT\n#1_c                  ACG---R?T\n");
  EXPECT_NE(printed().find("Data matrix exported to file \"" + path("out.meg") + "\" in MEGA format.\n"),
            std::string::npos);
}

TEST_F(ExportTest, LineBreakStylesAndCharactersPerLine) {
  read(kDna);
  EXPECT_EQ(exported("format=FASTA lineBreaks=DOSWindows charsPerLine=4"),
            ">Homo_sapiens_(human)\r\nAAAT\r\nAANN\r\nN\r\n>B\r\nAAGT\r\n-ACG\r\nT\r\n>1_c\r\nACG-\r\n--RN\r\nT\r\n");
  EXPECT_EQ(exported("format=RelPHYLIP lineBreaks=Macintosh charsPerLine=5"),
            "3 9\rHomo_sapiens_human    AAATA\r                      ANNN\rB                     AAGT-\r"
            "                      ACGT\r1_c                   ACG--\r                      -R?T\r");
  // Unix is stored as Native.
  EXPECT_EQ(exported("format=PHYLIP lineBreaks=Unix interleaved charsPerLine=5"),
            "3 9\nHomo sapieAAATA\nB         AAGT-\n1 c       ACG--\n\nANNN\nACGT\n-R?T\n");
  EXPECT_EQ(dataOptions.lineBreaks, 0);
  // A row that fills its last line exactly gets no empty line after the wrap.
  EXPECT_EQ(exported("format=RelPHYLIP interleaved=no charsPerLine=3"),
            "3 9\nHomo_sapiens_human    AAA\n                      TAA\n                      NNN\n"
            "B                     AAG\n                      T-A\n                      CGT\n"
            "1_c                   ACG\n                      ---\n                      R?T\n");
}

// Layouts that would not read back as the matrix: a row of the text formats split over lines
// (the continuation reads as another taxon), FASTA and Hennig86 blocks (which read as further
// taxa), and a simple-text name wider than its column running into the cells.
TEST_F(ExportTest, EveryRowReadsBackWhole) {
  read(kDna);
  const struct {
    const char *options;
    const char *expected;
  } cases[] = {
      {"format=Text interleaved=no charsPerLine=3",
       "Homo_sapiens_(human) AAATAANNN\nB                    AAGT-ACGT\n1_c                  ACG---R?T\n"},
      {"format=TabText interleaved=no charsPerLine=3",
       "Homo sapiens (human)\tA\tA\tA\tT\tA\tA\tN\tN\tN\nB\tA\tA\tG\tT\t-\tA\tC\tG\tT\n"
       "1 c\tA\tC\tG\t-\t-\t-\tR\t?\tT\n"},
      {"format=FASTA interleaved charsPerLine=4",
       ">Homo_sapiens_(human)\nAAAT\nAANN\nN\n>B\nAAGT\n-ACG\nT\n>1_c\nACG-\n--RN\nT\n"},
      {"format=Hennig interleaved charsPerLine=4",
       "Homo_sapiens__human_\n0003\n00??\n?\nB\n0023\n-012\n3\nT1_c\n012-\n--??\n3\n;\n\nprocedure /;\n"},
      // Blocks of the text formats are kept: the text reader takes them with interleave.
      {"format=Text interleaved charsPerLine=5",
       "Homo_sapiens_(human) AAATA\nB                    AAGT-\n1_c                  ACG--\n\n"
       "Homo_sapiens_(human) ANNN\nB                    ACGT\n1_c                  -R?T\n"},
  };
  for (const auto &c : cases) {
    std::string text = exported(c.options);
    if (std::strstr(c.options, "Hennig")) text = text.substr(text.find("9 3\n") + 4);
    EXPECT_EQ(text, c.expected) << c.options;
  }
  read("dimensions ntax=2 nchar=3;\nformat datatype=dna;\nmatrix\n"
       "A_taxon_name_of_forty_characters_xxxxxxx ACG\nb TTT\n;\nend;\n");
  EXPECT_EQ(exported("format=Text"),
            "A_taxon_name_of_forty_characters_xxxxxxx ACG\nb                                TTT\n");
}

TEST_F(ExportTest, EveryFormatEndsEveryLineWithTheChosenBreak) {
  read(kDna);
  const char *formats[] = {"PHYLIP", "RelPHYLIP", "FASTA", "Hennig", "TabText", "Text", "Nexus", "MEGA"};
  const char *breaks[][2] = {{"Macintosh", "\r"}, {"DOSWindows", "\r\n"}, {"Unix", "\n"}};
  for (const char *format : formats) {
    // The same file name each time, so that the names inside Hennig86 and MEGA files agree.
    std::string native = exported(std::string("format=") + format + " lineBreaks=Native charsPerLine=5", "lb");
    ASSERT_FALSE(native.empty()) << format;
    for (const auto &style : breaks) {
      std::string expected;
      for (char c : native) expected += c == '\n' ? std::string(style[1]) : std::string(1, c);
      EXPECT_EQ(exported(std::string("format=") + format + " lineBreaks=" + style[0], "lb"), expected)
          << format << " " << style[0];
    }
  }
}

TEST_F(ExportTest, OrderedCharactersAreBinaryCodedOverTheirStateRange) {
  read("dimensions ntax=5 nchar=3;\nformat symbols=\"012345\" missing=?;\nmatrix\n"
       "a 000\nb 121\nc 2(01)5\nd 0{01}0\ne 1?3\n;\nend;\n");
  ds()->charStatus[0] = (ds()->charStatus[0] & ~kCharTypeMask) | kCharTypeOrdered;
  ds()->charStatus[1] = (ds()->charStatus[1] & ~kCharTypeMask) | kCharTypeOrdered;
  ds()->charStatus[2] = (ds()->charStatus[2] & ~kCharTypeMask) | kCharTypeOrdered;
  markDataChanged(ds());
  // Character 3 has the states 0, 1, 3 and 5: five columns, one per step of the range.
  EXPECT_EQ(exported("format=PHYLIP ordPhylip=BinCode interleaved=no charsPerLine=all"),
            "5 9\na         000000000\nb         101110000\nc         11b011111\nd         00?000000\n"
            "e         10??11100\n");
}

TEST_F(ExportTest, HennigBinaryCodesOrderedCharactersWhenMultistateCellsOccur) {
  read("dimensions ntax=3 nchar=3;\nformat symbols=\"012\" missing=?;\nmatrix\n"
       "a 0(01)2\nb 112\nc 2{12}0\n;\nend;\n");
  for (uint32_t c = 0; c < 2; c++) ds()->charStatus[c] = (ds()->charStatus[c] & ~kCharTypeMask) | kCharTypeOrdered;
  markDataChanged(ds());
  std::string text = exported("format=Hennig mstaxaHennig=BinCode", "b.hng");
  EXPECT_NE(text.find("\n5 3\na\n0 0 ? 0 2\nb\n1 0 1 0 2\nc\n1 1 1 ? 0\n;\n"), std::string::npos) << text;
  EXPECT_EQ(printed().find("NOTE: Multistate taxa"), std::string::npos);
  text = exported("format=Hennig mstaxaHennig=Missing", "m.hng");
  EXPECT_NE(text.find("\n3 3\na\n0?2\nb\n112\nc\n2?0\n;\n"), std::string::npos) << text;
  EXPECT_NE(printed().find("NOTE: Multistate taxa were set to '?'.\n"), std::string::npos);
}

TEST_F(ExportTest, UnorderedMultistateCharactersDroppedWithANote) {
  read("dimensions ntax=3 nchar=3;\nformat symbols=\"012\" missing=?;\nmatrix\na 000\nb 011\nc 012\n;\nend;\n");
  EXPECT_EQ(exported("format=RelPHYLIP unordPhylip=Exclude"), "3 2\na  00\nb  01\nc  01\n");
  EXPECT_NE(printed().find("NOTE: 1 of 3 characters could not be exported.\n"), std::string::npos) << printed();
}

TEST_F(ExportTest, CodonsAreThreeIncludedCharacters) {
  read("dimensions ntax=2 nchar=10;\nformat datatype=dna missing=? gap=-;\nmatrix\n"
       "a AAACTAANNN\nb AAGCTGA--A\n;\nend;\n");
  // Character 4 is excluded: the codons are 1-3, 5-7 and 8-10.
  excludeCharRange(ds(), 3, 3);
  markDataChanged(ds());
  EXPECT_EQ(exported("format=FASTA translateToAA interleaved=no"), ">a\nK*X\n>b\nK*X\n");
  EXPECT_NE(printed().find("Note: 2 stop codons were created during translation."), std::string::npos);
  EXPECT_NE(printed().find("Note: 1 triplet containing DNA ambiguity codes"), std::string::npos);
  EXPECT_NE(printed().find("Note: 1 triplet containing either 1 or 2 gap characters"), std::string::npos);
  EXPECT_EQ(dataOptions.translateToAA, 0);  // asked for one export at a time
}

TEST_F(ExportTest, AminoAcidsBackTranslateToDegenerateCodons) {
  read("dimensions ntax=2 nchar=4;\nformat datatype=protein missing=? gap=-;\nmatrix\na ALS-\nb ?WBM\n;\nend;\n");
  EXPECT_EQ(exported("format=RelPHYLIP revtransToDNA"), "2 12\na   GCN YTN WSN ---\nb   ??? TGG NNN ATG\n");
  EXPECT_EQ(exported("format=FASTA revtransToDNA"), ">a\n GCN YTN WSN ---\n>b\n NNN TGG NNN ATG\n");
  EXPECT_EQ(dataOptions.revtransToDNA, 0);
}

TEST_F(ExportTest, RefusedTranslationLeavesAnExistingFileAlone) {
  read(kDna);
  excludeCharRange(ds(), 8, 8);
  markDataChanged(ds());
  std::ofstream(path("keep.fas")) << "precious";
  EXPECT_EQ(run("format=FASTA translateToAA file=" + path("keep.fas") + " replace;", exportCommand), 1);
  std::ifstream in(path("keep.fas"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious");
}

TEST_F(ExportTest, WriteErrorIsReportedWithTheSystemTextAndNoSuccessLine) {
  read(kDna);
  // Every write to /dev/full fails with "No space left on device".
  EXPECT_EQ(run("format=FASTA file=/dev/full replace;", exportCommand), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{107});
  EXPECT_NE(captured().lastMessage.find(std::strerror(ENOSPC)), std::string::npos) << captured().lastMessage;
  EXPECT_EQ(captured().printed.find("exported"), std::string::npos) << captured().printed;
}

TEST_F(ExportTest, NexusAndMegaHeadersDeclareTheSymbolsWritten) {
  // The data use 'N' for missing and '~' for gaps; the rows hold '?' (the NEXUS default, not
  // declared) and '-'.
  read("dimensions ntax=2 nchar=4;\nformat datatype=standard symbols=\"01\" missing=N gap=~;\nmatrix\n"
       "a 01N~\nb 1100\n;\nend;\n");
  std::string nexus = exported("format=Nexus");
  EXPECT_NE(nexus.find("\tFormat datatype=standard symbols=\"01\" gap=-;\n"), std::string::npos) << nexus;
  EXPECT_NE(nexus.find("a  01?-\n"), std::string::npos) << nexus;
  read("dimensions ntax=2 nchar=4;\nformat datatype=dna missing=N gap=~;\nmatrix\na ACN~\nb ACGT\n;\nend;\n");
  std::string mega = exported("format=MEGA");
  EXPECT_NE(mega.find("!Format DataType=dna Indel=- Missing=?;\n#a AC?-\n"), std::string::npos) << mega;
}

// Rows of an exported relaxed PHYLIP (interleaved or not) or FASTA file, by name.
std::map<std::string, std::string> rowsOf(const std::string &file, bool fasta) {
  std::map<std::string, std::string> rows;
  std::istringstream in(file);
  std::string line, current;
  std::vector<std::string> order;
  size_t next = 0;
  bool header = !fasta;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    if (fasta) {
      if (line[0] == '>') current = line.substr(1);
      else rows[current] += line;
      continue;
    }
    if (line.empty()) {
      next = 0;
      continue;
    }
    size_t blank = line.find(' ');
    if (blank != std::string::npos && order.size() < 64 && next == order.size()) {
      order.push_back(line.substr(0, blank));
      rows[order.back()] = line.substr(line.find_first_not_of(' ', blank));
    } else {
      rows[order[next]] += line;
    }
    next++;
  }
  return rows;
}

// The first row that differs, or "" when both hold the same rows.
std::string firstDifference(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b) {
  if (a.size() != b.size()) return "row counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (const auto &[name, row] : a) {
    auto other = b.find(name);
    if (other == b.end()) return "no row " + name;
    if (other->second != row) {
      size_t i = 0;
      while (i < row.size() && i < other->second.size() && row[i] == other->second[i]) i++;
      return name + " differs at column " + std::to_string(i + 1);
    }
  }
  return "";
}

// Checked against R (ape 5.7): the relaxed PHYLIP file below (DOS line breaks, interleaved by
// 100) read with read.dna(format = "interleaved"), and the FASTA file (70 per line) read with
// read.dna(format = "fasta"), both gave exactly the 64 x 1976 matrix of
// read.nexus.data("rana.nex") (lower-cased, '?' as 'n' for FASTA), which holds 2468 gaps and
// 88 missing cells. ape splits names from sequences at the first blank, so strict PHYLIP
// names of ten characters are compared with example17.phy (shorter names) instead, where
// read.dna(format = "sequential") gave the 17 x 1998 matrix back unchanged. Here the rows
// are read back and compared with the cells as the program holds them.
TEST_F(ExportTest, WrittenMatricesReadBackAsTheyWere) {
  std::string block = testing_support::dataBlockOfTestFile("rana.nex");
  ASSERT_FALSE(block.empty());
  read(block);
  std::map<std::string, std::string> original;
  for (uint32_t t = 0; t < ds()->activeTaxonCount; t++) {
    std::string name = getTaxonName(ds(), t), row;
    for (char &c : name)
      if (c == ' ') c = '_';
    for (uint32_t c = 0; c < ds()->charCount; c++) {
      CellCode code = getCellCode(ds(), t, c);
      if (isCellGap(code)) row += '-';
      else if (isCellMissingCode(ds(), code)) row += '?';
      else if (code < ds()->symbolCount) row += ds()->symbols[code];
      else row += static_cast<char>(findEquateSymbolForSet(getCodeStateMask(ds(), code), ds()->symbols, -1, ds()));
    }
    original[name] = row;
  }
  std::string phylip = exported("format=RelPHYLIP lineBreaks=DOSWindows interleaved charsPerLine=100");
  EXPECT_EQ(firstDifference(rowsOf(phylip, false), original), "");
  std::string fasta = exported("format=FASTA lineBreaks=Unix interleaved=no charsPerLine=70");
  std::map<std::string, std::string> withN = original;
  size_t gaps = 0, missing = 0;
  for (auto &[name, row] : withN)
    for (char &c : row) {
      gaps += c == '-';
      if (c == '?') {
        c = 'N';
        missing++;
      }
    }
  EXPECT_EQ(gaps, 2468u);
  EXPECT_EQ(missing, 88u);
  EXPECT_EQ(firstDifference(rowsOf(fasta, true), withN), "");
}

// Each cell as the state symbols it holds ('-' gap, '?' missing), row after row.
std::string cellSymbols(const DataSet *ds) {
  std::string text;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
    for (uint32_t c = 0; c < ds->charCount; c++) {
      CellCode code = getCellCode(ds, t, c);
      char members[70];
      if (isCellGap(code)) text += "-";
      else if (isCellMissingCode(ds, code)) text += "?";
      else text += std::string("{") + getStateSetSymbols(getCodeStateMask(ds, code), ds->symbols, members) + "}";
    }
    text += "\n";
  }
  return text;
}

// A NEXUS export is read back by the program's own DATA block reader with every cell as it
// was: symbols told apart by case only (once written without respectCase, which made the
// reader refuse the repeated symbol) and cells written with EQUATE symbols of the data file
// (once written as those symbols, which the exported file does not define).
TEST_F(ExportTest, NexusExportReadsBackWithTheSameCells) {
  const char *blocks[] = {
      "dimensions ntax=3 nchar=4;\nformat respectcase symbols=\"aAbB\" missing=? gap=-;\nmatrix\n"
      "x aAbB\ny AabB\nz {aA}-?b\n;\nend;\n",
      "dimensions ntax=3 nchar=4;\nformat symbols=\"012\" missing=? gap=- equate=\"x={01} y=(12)\";\nmatrix\n"
      "a 0x12\nb y{01}?-\nc 2101\n;\nend;\n",
      "dimensions ntax=3 nchar=5;\nformat symbols=\"012\" missing=? gap=-;\nmatrix\n"
      "a 0 1 2 (0 1) ?\nb 1 {1 2} 0 2 -\nc 2 2 1 0 (0 1 2)\n;\nend;\n",
      kDna,
  };
  for (const char *block : blocks) {
    read(block);
    std::string before = cellSymbols(ds());
    std::string file = exported("format=Nexus interleaved=no");
    size_t at = file.find("Begin data;");
    ASSERT_NE(at, std::string::npos) << file;
    read(file.substr(at + 11));
    EXPECT_EQ(cellSymbols(ds()), before) << file;
  }
  // The text formats write the state set too, where they would have written a symbol that
  // the text readers take for a state of its own; formats without state sets write '?'.
  read(blocks[1]);
  EXPECT_EQ(exported("format=Text interleaved=no"), "a 0{01}12\nb {12}{01}?-\nc 2101\n");
  EXPECT_EQ(exported("format=TabText interleaved=no"), "a\t0\t{01}\t1\t2\nb\t{12}\t{01}\t?\t-\nc\t2\t1\t0\t1\n");
  EXPECT_EQ(exported("format=FASTA interleaved=no"), ">a\n0?12\n>b\n???-\n>c\n2101\n");
  EXPECT_TRUE(printedHas("NOTE: Multistate taxa were set to '?'.")) << printed();
}

// Taxon names, then each cell as cellSymbols gives it.
std::string namesAndCells(const DataSet *ds) {
  std::string text;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) text += std::string(getTaxonName(ds, t)) + "\n";
  return text + cellSymbols(ds);
}

// Each format the export writes, exported, converted back to NEXUS by toNexus (the NEXUS
// export read directly) and exported again: the same taxa, characters, states, missing and
// gap cells come back, and the second file is the first. None of these formats carries
// character weights. Before, MEGA files of standard data were written with a data type no
// MEGA reader takes, and protein stop codons ('*', as translated sequences hold them) and
// PHYLIP symbols the DATA reader has no place for were written into the converted file, which
// the DATA reader then refused.
TEST_F(ExportTest, ExportedFilesConvertBackToTheSameMatrix) {
  const char *dna = "dimensions ntax=3 nchar=7;\nformat datatype=dna missing=? gap=-;\nmatrix\n"
                    "alpha ACGTRN-\nbeta AC-T?GA\ngamma TTGCAAC\n;\nend;\n";
  const char *rna = "dimensions ntax=2 nchar=4;\nformat datatype=rna missing=? gap=-;\nmatrix\n"
                    "alpha ACGU\nbeta AY-?\n;\nend;\n";
  const char *protein = "dimensions ntax=3 nchar=6;\nformat datatype=protein symbols=\"*\" missing=? gap=-;\n"
                        "matrix\nalpha MKL*BX\nbeta MK-?VV\ngamma AKLWZ*\n;\nend;\n";
  const char *standard = "dimensions ntax=3 nchar=5;\nformat symbols=\"012\" missing=? gap=-;\nmatrix\n"
                         "alpha 01(01)2-\nbeta 1{12}0?1\ngamma 22100\n;\nend;\n";
  const char *binary = "dimensions ntax=3 nchar=4;\nformat symbols=\"01\" missing=?;\nmatrix\n"
                       "alpha 0101\nbeta 1?00\ngamma 1110\n;\nend;\n";
  const char *digits = "dimensions ntax=3 nchar=4;\nformat symbols=\"0123\" missing=?;\nmatrix\n"
                       "alpha 0123\nbeta 1?00\ngamma 3210\n;\nend;\n";
  const char *plain = "dimensions ntax=3 nchar=4;\nformat symbols=\"012\" missing=? gap=-;\nmatrix\n"
                      "alpha 012-\nbeta 1?00\ngamma 2210\n;\nend;\n";
  const std::string aminoAcids = "{ARNDCQEGHILKMFPSTWYV}";
  const struct {
    const char *data;
    const char *exportOptions;
    const char *importOptions;  // empty: the NEXUS file is read itself
    std::string missingReadsAs = "?";  // FASTA writes missing cells as the all-states letter
  } cases[] = {
      {dna, "format=PHYLIP", "format=PHYLIP dataType=nucleotide"},
      {dna, "format=RelPHYLIP interleaved charsPerLine=3", "format=RelPHYLIP dataType=nucleotide interleaved"},
      {dna, "format=FASTA", "format=FASTA dataType=nucleotide", "{ACGT}"},
      {dna, "format=TabText", "format=tabText dataType=nucleotide"},
      {dna, "format=Text interleaved charsPerLine=4", "format=text dataType=nucleotide interleaved"},
      {dna, "format=Nexus", ""},
      {dna, "format=MEGA", "format=MEGA"},
      {dna, "format=MEGA interleaved charsPerLine=3", "format=MEGA interleaved"},
      {rna, "format=MEGA", "format=MEGA"},
      {protein, "format=RelPHYLIP", "format=RelPHYLIP dataType=protein"},
      {protein, "format=FASTA", "format=FASTA dataType=protein", aminoAcids},
      {protein, "format=Text", "format=text dataType=protein"},
      {protein, "format=MEGA", "format=MEGA"},
      {protein, "format=Nexus", ""},
      {standard, "format=TabText", "format=tabText dataType=standard"},
      {standard, "format=Text", "format=text dataType=standard"},
      {standard, "format=Nexus interleaved charsPerLine=2", ""},
      {plain, "format=FASTA", "format=FASTA dataType=standard"},
      {binary, "format=PHYLIP", "format=PHYLIP dataType=standard"},
      {digits, "format=Hennig", "format=Hennig86"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.exportOptions) + " of\n" + c.data);
    read(c.data);
    std::string expected = namesAndCells(ds());
    for (size_t at = 0; (at = expected.find('?', at)) != std::string::npos; at += c.missingReadsAs.size())
      expected.replace(at, 1, c.missingReadsAs);
    const std::string options = std::string(c.exportOptions) + " replace file=" + path("exported");
    ASSERT_EQ(run(options + ";", exportCommand), 0) << captured().lastMessage;
    const std::string first = fileText(path("exported"));
    std::string nexus = first;
    if (*c.importOptions) {
      ASSERT_EQ(run(std::string(c.importOptions) + " fromFile=" + path("exported") + " toFile=" + path("back.nex") +
                        " replace;",
                    toNexusCommand),
                0)
          << captured().lastMessage;
      nexus = fileText(path("back.nex"));
    }
    size_t at = nexus.find("Begin data;");
    ASSERT_NE(at, std::string::npos) << nexus;
    read(nexus.substr(at + 11));
    EXPECT_EQ(namesAndCells(ds()), expected) << nexus;
    ASSERT_EQ(run(options + ";", exportCommand), 0) << captured().lastMessage;
    EXPECT_EQ(fileText(path("exported")), first);
  }
  // Standard data have no MEGA data type: refused before any file is made (the file was
  // written with "DataType=standard").
  read(standard);
  EXPECT_EQ(run("format=MEGA file=" + path("std.meg") + ";", exportCommand), 1);
  EXPECT_EQ(captured().lastMessage,
            "Data of type 'standard' cannot be exported in MEGA format, which holds nucleotide and amino-acid "
            "sequences only.");
  EXPECT_EQ(access(path("std.meg").c_str(), F_OK), -1);
}

TEST(ExportNames, FormattersForExportAndTreeFiles) {
  char out[64];
  EXPECT_STREQ(formatExportName("Homo sapiens (human)", false, true, out, sizeof out), "Homo sapie");
  EXPECT_STREQ(formatExportName("Homo sapiens (human)", true, false, out, sizeof out), "Homo_sapiens_human");
  EXPECT_STREQ(formatPhylipTreeName("a_b c,d;e(f)g_h_i_j", out, sizeof out), "a_b_cde");
  EXPECT_STREQ(formatRelaxedPhylipTreeName("a b", out, sizeof out), "a_b");
  EXPECT_STREQ(formatHennigName("12-ab cd", out, sizeof out), "T12_ab_cd");
  EXPECT_STREQ(formatHennigName("Abc", out, 3), "Ab");
}

} // namespace
