// Tests of the toNexus readers of PHYLIP, FASTA, NBRF/PIR and text matrices: what NEXUS text
// each writes, and the errors and notes on files they cannot take as they are.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "import_test_support.h"

namespace {
using testing_support::importSettings;
using testing_support::runImport;

auto phylip(bool relaxed) {
  return [relaxed](ImportJob &job) { return importPhylip(job, relaxed); };
}

TEST(PhylipImport, StrictNamesFillTenColumnsRelaxedNamesEndAtABlank) {
  auto strict = runImport("2 4\nHomo_sapieACGT\nPan       AC-T\n", importSettings(kImportPhylip), phylip(false));
  ASSERT_EQ(strict.rc, 0) << strict.message;
  EXPECT_EQ(strict.nexus,
            "Begin data;\n    Dimensions ntax=2 nchar=4;\n"
            "    Format datatype=nucleotide gap=- missing=? matchchar=.;\n    Matrix\n"
            "'Homo_sapie'  ACGT\nPan           AC-T\n    ;\nEnd;\n");
  auto relaxed = runImport("2 4\nHomo_sapiens ACGT\nPan AC-T\n", importSettings(kImportRelaxedPhylip),
                           phylip(true));
  ASSERT_EQ(relaxed.rc, 0) << relaxed.message;
  EXPECT_NE(relaxed.nexus.find("'Homo_sapiens'  ACGT\nPan             AC-T\n"), std::string::npos) << relaxed.nexus;
}

TEST(PhylipImport, SymbolsAreCheckedAndNormalisedByDataType) {
  // 'o' is a gap, digits are position numbers, '*' passes but is noted. What the NEXUS
  // matrix cannot hold is written as missing (the DATA reader refused the '*' written
  // unchanged), and X (any nucleotide) as N.
  auto r = runImport("2 5 I\nA AcgoT 10\nB Ac*xX\n", importSettings(kImportRelaxedPhylip), phylip(true));
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_NE(r.nexus.find("A  Acg-T\nB  Ac?nN\n"), std::string::npos) << r.nexus;
  EXPECT_EQ(r.warnings, (std::vector<int>{904, 908}));
  EXPECT_EQ(r.message, "Warning: Invalid symbol(s) encountered in PHYLIP data matrix (first is '*').");
  // Stop codons of protein data are declared as a symbol of their own; a gap in standard
  // data (whose format line declares none) is written as missing and noted.
  auto protein = runImport("2 4\nA MK*V\nB MKLX\n", importSettings(kImportRelaxedPhylip, kImportProtein), phylip(true));
  ASSERT_EQ(protein.rc, 0) << protein.message;
  EXPECT_NE(protein.nexus.find("Format datatype=protein symbols=\"*\" gap=- missing=? matchchar=.;\n"),
            std::string::npos)
      << protein.nexus;
  EXPECT_NE(protein.nexus.find("A  MK*V\nB  MKLX\n"), std::string::npos) << protein.nexus;
  EXPECT_TRUE(protein.warnings.empty());
  auto gaps = runImport("2 3\nA 01-\nB 0?1\n", importSettings(kImportRelaxedPhylip, kImportStandard), phylip(true));
  ASSERT_EQ(gaps.rc, 0) << gaps.message;
  EXPECT_NE(gaps.nexus.find("A  01?\nB  0?1\n"), std::string::npos) << gaps.nexus;
  EXPECT_EQ(gaps.warnings, (std::vector<int>{908}));

  auto bad = runImport("1 3\nA ACJ\n", importSettings(kImportRelaxedPhylip), phylip(true));
  EXPECT_EQ(bad.errors, std::vector<int>{308});
  EXPECT_NE(bad.message.find("'J' for taxon 1 character 3"), std::string::npos);

  auto standard = runImport("1 4\nA 01Pb\n", importSettings(kImportRelaxedPhylip, kImportStandard), phylip(true));
  ASSERT_EQ(standard.rc, 0);
  EXPECT_NE(standard.nexus.find("Format symbols=\"01\" missing=? equate=\"p=(01)\";"), std::string::npos);
  EXPECT_NE(standard.nexus.find("A  01pp\n"), std::string::npos);

  auto restriction = runImport("1 3\nA 01?\n", importSettings(kImportRelaxedPhylip, kImportRestSite), phylip(true));
  ASSERT_EQ(restriction.rc, 0);
  EXPECT_NE(restriction.nexus.find("A  -+?\n"), std::string::npos);
}

TEST(PhylipImport, BadCountsShortFilesAndNotesAsErrorsWhenPreset) {
  auto zero = runImport("0 4\n", importSettings(kImportPhylip), phylip(false));
  EXPECT_EQ(zero.errors, std::vector<int>{902});
  auto shortFile = runImport("2 4\nA ACGT\nB AC", importSettings(kImportRelaxedPhylip), phylip(true));
  EXPECT_EQ(shortFile.errors, std::vector<int>{114});
  ImportSettings preset = importSettings(kImportRelaxedPhylip);
  preset.notesAreErrors = true;
  auto noted = runImport("1 2 X\nA AC\n", preset, phylip(true));
  EXPECT_NE(noted.rc, 0);
  EXPECT_EQ(noted.errors, std::vector<int>{904});
}

TEST(PhylipImport, InterleavedBlocksRepeatTheNames) {
  auto r = runImport("2 6\nAa ACG\nBb AC-\n\nTTT\nGGG\n", importSettings(kImportRelaxedPhylip, kImportNucleotide, true),
                     phylip(true));
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_NE(r.nexus.find("matchchar=. interleave;"), std::string::npos);
  EXPECT_NE(r.nexus.find("Aa  ACG\nBb  AC-\n\nAa  TTT\nBb  GGG\n    ;\nEnd;\n"), std::string::npos) << r.nexus;
  auto uneven = runImport("2 6\nAa ACG\nBb AC-\n\nTTT\nGG\n", importSettings(kImportRelaxedPhylip, kImportNucleotide, true),
                          phylip(true));
  EXPECT_EQ(uneven.errors, std::vector<int>{906});
}

TEST(PhylipImport, DistanceMatricesKeepTheirPrecisionAndTreesFollow) {
  ImportSettings s = importSettings(kImportRelaxedPhylip, kImportDistance);
  auto r = runImport("3\nA\nB 0.1\nC 0.25 0.125\n2\n(A,(B,C));\n[c] ((A,B),\n C);\n", s, phylip(true));
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_EQ(r.nexus,
            "Begin distances;\n    Dimensions newtaxa=y ntax=3;\n    Format triangle=lower diagonal=no;\n"
            "    Matrix\nA  \nB    0.100\nC    0.250  0.125\n    ;\nEnd;\n"
            "\nBegin trees;\n    tree PHYLIP1 = (A,(B,C));\n    tree PHYLIP2 = ((A,B),C);\nEnd;\n");
  s.dmatrix = 2;
  auto full = runImport("2\nA 0 x\nB 1 0\n", s, phylip(true));
  EXPECT_EQ(full.errors, std::vector<int>{341});
  // A negative value wider than the largest one keeps a blank before it (it was written
  // "0.00-10.25", which the DATA block reader could not take apart).
  // Values written with an exponent keep every digit (1.5e-4 was written 0.0001: the
  // decimals of its text, not of its value).
  s.dmatrix = 0;
  auto exponents = runImport("3\na\nb 1.5e-4\nc 2.0E-3 1.25e1\n", s, phylip(true));
  ASSERT_EQ(exponents.rc, 0) << exponents.message;
  EXPECT_NE(exponents.nexus.find("    Matrix\na  \nb     0.00015\nc     0.00200  12.50000\n"), std::string::npos)
      << exponents.nexus;
  s.dmatrix = 2;
  auto negative = runImport("3\na 0 -10.25 0.1\nb -10.25 0 0.3\nc 0.1 0.3 0\n", s, phylip(true));
  ASSERT_EQ(negative.rc, 0) << negative.message;
  EXPECT_NE(negative.nexus.find("    Matrix\na      0.00  -10.25    0.10\nb    -10.25    0.00    0.30\n"
                                "c      0.10    0.30    0.00\n"),
            std::string::npos)
      << negative.nexus;
}

// Every value written must be read back whole by the DISTANCES matrix reader, which reads at
// most 63 characters of a value: 1e70 was written with 71 digits and read back as 1e62, and a
// value with 70 decimals had its neighbours written against it without a blank.
TEST(PhylipImport, DistanceValuesAreWrittenAsTheMatrixReaderTakesThemBack) {
  ImportSettings s = importSettings(kImportRelaxedPhylip, kImportDistance);
  const std::string decimals70 = "0." + std::string(69, '1') + "9";
  struct Case {
    std::string value;  // of the pair (b, a); the pairs of c are 0.5 and 2
    std::string row;    // the row of c written, or empty when the file is refused (902)
  } cases[] = {
      {"1e60", "c" + std::string(63, ' ') + "0.5"},
      {"1e70", ""},
      {"-1e70", ""},
      {decimals70, "c    0.5000000000000000000000000000000000000000000000000000000000000  2.0000000"},
  };
  for (const Case &c : cases) {
    auto r = runImport("3\na\nb " + c.value + "\nc 0.5 2\n", s, phylip(true));
    if (c.row.empty()) {
      EXPECT_EQ(r.errors, std::vector<int>{902}) << c.value;
      continue;
    }
    ASSERT_EQ(r.rc, 0) << c.value << r.message;
    EXPECT_NE(r.nexus.find(c.row), std::string::npos) << r.nexus;
    // Each value of the matrix is a token the reader takes whole.
    size_t from = r.nexus.find("Matrix\n"), to = r.nexus.find("    ;");
    std::istringstream values(r.nexus.substr(from + 7, to - from - 7));
    std::string token;
    while (values >> token) EXPECT_LE(token.size(), 63u) << token;
  }
}

TEST(FastaImport, RowsAreOneSequenceEachAndLengthsMustAgree) {
  auto r = runImport("; a comment\n>seq1 first one\nACGT\nAC\n>seq 2\nAC-TNN\n", importSettings(kImportFasta),
                     [](ImportJob &job) { return importFasta(job); });
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_EQ(r.nexus,
            "Begin data;\n    Dimensions ntax=2 nchar=6;\n    Format datatype=nucleotide gap=- missing=?;\n"
            "    Matrix\nseq1 ACGTAC\nseq  AC-TNN\n    ;\nEnd;\n");
  auto shorter = runImport(">a\nACGT\n>b\nACG\n", importSettings(kImportFasta),
                           [](ImportJob &job) { return importFasta(job); });
  EXPECT_EQ(shorter.errors, std::vector<int>{910});
  EXPECT_EQ(shorter.message, "Sequence \"b\" is shorter than previous sequence(s).");
  // Standard data name the symbols the sequences use.
  auto standard = runImport(">a\n01-1\n>b\n1?02\n", importSettings(kImportFasta, kImportStandard),
                            [](ImportJob &job) { return importFasta(job); });
  ASSERT_EQ(standard.rc, 0) << standard.message;
  EXPECT_NE(standard.nexus.find("Format datatype=standard symbols=\"012\" gap=- missing=?;"), std::string::npos)
      << standard.nexus;
  auto notFasta = runImport("ACGT\n", importSettings(kImportFasta), [](ImportJob &job) { return importFasta(job); });
  EXPECT_EQ(notFasta.errors, std::vector<int>{902});
}

// X (any nucleotide) in nucleotide sequences is written as N, in its case, as the PHYLIP and
// GCG-MSF imports write it (it was refused with error 308); declared as the missing or gap
// symbol it stays itself, and in protein data it is an amino acid.
TEST(FastaImport, NucleotideXIsWrittenAsN) {
  auto fasta = [](ImportJob &job) { return importFasta(job); };
  auto missingX = importSettings(kImportFasta);
  missingX.missingSymbol = 'X';
  auto gapX = importSettings(kImportFasta);
  gapX.gapSymbol = 'X';
  struct Case {
    ImportSettings settings;
    const char *text;
    const char *rows;
  } cases[] = {
      {importSettings(kImportFasta), ">a\nACXT\n>b\nAxGT\n", "a ACNT\nb AnGT\n"},
      {missingX, ">a\nACXT\n>b\nAXGT\n", "a ACXT\nb AXGT\n"},
      {gapX, ">a\nACXT\n>b\nAXGT\n", "a ACXT\nb AXGT\n"},
      {importSettings(kImportFasta, kImportProtein), ">a\nACXT\n>b\nAxGT\n", "a ACXT\nb AxGT\n"},
  };
  for (const Case &c : cases) {
    auto r = runImport(c.text, c.settings, fasta);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_NE(r.nexus.find(c.rows), std::string::npos) << r.nexus;
  }
}

// Entries without any sequence character are refused (they were converted to a matrix of
// no characters, which the DATA block reader then refused with error 303).
TEST(SequenceImport, EntriesWithoutCharactersAreRefused) {
  struct Case {
    const char *text;
    int format;
    int (*reader)(ImportJob &);
  } cases[] = {
      {">a\n>b\n", kImportFasta, importFasta},
      {">a\n\n>b\n  \n", kImportFasta, importFasta},
      {">DL;a\ndescription\n*\n", kImportPir, importPir},
  };
  for (const Case &c : cases) {
    auto r = runImport(c.text, importSettings(c.format), c.reader);
    EXPECT_EQ(r.errors, std::vector<int>{902}) << c.text;
    EXPECT_TRUE(r.nexus.empty()) << r.nexus;
  }
}

// A symbol that is no state of the data type written (any letter or digit in standard data,
// the type's own letters in sequence data) nor a declared gap, missing or match symbol is
// refused with error 308 naming its taxon and character (it was written into a matrix that
// the DATA block reader then refused, after the import had reported success).
TEST(SequenceImport, UnreadableSymbolsAreRefused) {
  auto tab = [](ImportJob &job) { return importText(job, true); };
  auto simple = [](ImportJob &job) { return importText(job, false); };
  struct Case {
    const char *text;
    int format;
    std::function<int(ImportJob &)> reader;
    const char *where;  // the end of the message's first line
    int dataType = kImportNucleotide;
  } cases[] = {
      // Letters outside the alphabet of the data type written.
      {">a\nACGJ\n>b\nACGT\n", kImportFasta, importFasta, "'J' for taxon 1 character 4."},
      {">a\nACGT\n>b\nAC1T\n", kImportFasta, importFasta, "'1' for taxon 2 character 3."},
      {">a\nMKLV\n>b\nMKJV\n", kImportFasta, importFasta, "'J' for taxon 2 character 3.", kImportProtein},
      {">DL;a\nd\nACGU*\n>DL;b\nd\nACGT*\n", kImportPir, importPir, "'U' for taxon 1 character 4."},
      {">RL;a\nd\nACGU*\n>RL;b\nd\nACGT*\n", kImportPir, importPir, "'T' for taxon 2 character 4."},
      {">P1;a\nd\nMKLV*\n>P1;b\nd\nMKOV*\n", kImportPir, importPir, "'O' for taxon 2 character 3."},
      {"a A C G X\nb A C G T\n", kImportText, simple, "'X' for taxon 1 character 4."},
      {"a A (CJ) G\nb A C A\n", kImportText, simple, "'J' for taxon 1 character 2."},
      {"a\tA\tC\nb\tA\tJ\n", kImportTabText, tab, "'J' for taxon 2 character 2."},
      // The match symbol stands for a whole cell, never inside a state set.
      {"a A C G\nb A (C .) G\n", kImportText, simple, "'.' for taxon 2 character 2."},
      {"a\tA\tC\nb\tA\t{.G}\n", kImportTabText, tab, "'.' for taxon 2 character 2."},
      {">DL;a\nd\nAC(GT*\n>DL;b\nd\nACAGT*\n", kImportPir, importPir, "'(' for taxon 1 character 3."},
      {">DL;a\nd\nACAGT*\n>DL;b\nd\nAC.GT*\n", kImportPir, importPir, "'.' for taxon 2 character 3."},
      {">a\nACGT\n>b\nAC#G\n", kImportFasta, importFasta, "'#' for taxon 2 character 3."},
      {">a\nAC*T\n>b\nACGT\n", kImportFasta, importFasta, "'*' for taxon 1 character 3."},
      {"a A C ; G\nb A C A G\n", kImportText, simple, "';' for taxon 1 character 3."},
      {"a A (C ;) G\nb A C A\n", kImportText, simple, "';' for taxon 1 character 2."},
      {"a\tA\t(\tG\nb\tA\tC\tA\n", kImportTabText, tab, "'(' for taxon 1 character 2."},
  };
  for (const Case &c : cases) {
    auto r = runImport(c.text, importSettings(c.format, c.dataType), c.reader);
    EXPECT_EQ(r.errors, std::vector<int>{308}) << c.text;
    EXPECT_NE(r.message.find(c.where), std::string::npos) << r.message;
    EXPECT_TRUE(r.nexus.empty()) << r.nexus;
  }
  // Declared marks pass: gap, missing and (in text) match symbols.
  auto marks = runImport("a A - ? .\nb A C G T\n", importSettings(kImportText), simple);
  EXPECT_EQ(marks.rc, 0) << marks.message;
  auto pirMarks = runImport(">DL;a\nd\nAC-?*\n", importSettings(kImportPir), importPir);
  EXPECT_EQ(pirMarks.rc, 0) << pirMarks.message;
  // The type's own letters pass: ambiguity codes, U beside T in nucleotide data (DNA and RNA
  // entries together), B, Z and X in protein, and any letter in standard data.
  struct Readable {
    const char *text;
    int format;
    std::function<int(ImportJob &)> reader;
    int dataType;
  } readable[] = {
      {">a\nACGTURYKMSWBDHVN\n>b\nacgturykmswbdhvn\n", kImportFasta, importFasta, kImportNucleotide},
      {">a\nMKBZX\n>b\nmkbzx\n", kImportFasta, importFasta, kImportProtein},
      {">a\nMK*\n>b\nmkl\n", kImportFasta, importFasta, kImportProtein},
      {"a M K *\nb M K L\n", kImportText, simple, kImportProtein},
      {">a\nJ01\n>b\nXYZ\n", kImportFasta, importFasta, kImportStandard},
      {">DL;a\nd\nACGT*\n>RL;b\nd\nACGU*\n", kImportPir, importPir, kImportNucleotide},
      {">RL;a\nd\nACGUN*\n", kImportPir, importPir, kImportNucleotide},
      {"a J K\nb 0 1\n", kImportText, simple, kImportStandard},
  };
  for (const Readable &c : readable) {
    auto r = runImport(c.text, importSettings(c.format, c.dataType), c.reader);
    EXPECT_EQ(r.rc, 0) << c.text << r.message;
  }
  // Stop codons in protein data are declared as a symbol of their own (the DATA reader has
  // none for them); they were refused, so that a translated export could not come back.
  auto stops = runImport(">a\nMK*\n>b\nmkl\n", importSettings(kImportFasta, kImportProtein), importFasta);
  EXPECT_NE(stops.nexus.find("Format datatype=protein symbols=\"*\" gap=- missing=?;\n"), std::string::npos)
      << stops.nexus;
}

TEST(PirImport, SequenceTypesDecideTheDataTypeAndMayNotMix) {
  auto pir = [](ImportJob &job) { return importPir(job); };
  auto r = runImport(">DL;one\ndescription\nACGT*\n>RL;two\nmore\nAC-U\n*\n", importSettings(kImportPir), pir);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_EQ(r.nexus,
            "Begin data;\n    Dimensions ntax=2 nchar=4;\n    Format datatype=nucleotide gap=-;\n"
            "    Matrix\none ACGT\ntwo AC-U\n    ;\nEnd;\n");
  auto mixed = runImport(">DL;one\nd\nACGT*\n>P1;two\nd\nMKLV*\n", importSettings(kImportPir), pir);
  EXPECT_EQ(mixed.errors, std::vector<int>{911});
  auto unknown = runImport(">XL;one\nd\nACGT*\n", importSettings(kImportPir), pir);
  EXPECT_EQ(unknown.errors, std::vector<int>{909});
  auto noSemicolon = runImport(">DL", importSettings(kImportPir), pir);
  EXPECT_EQ(noSemicolon.errors, std::vector<int>{119});
  EXPECT_NE(noSemicolon.message.find("\"end-of-file\""), std::string::npos);
}

TEST(TextImport, CellsGroupsAndCounts) {
  auto tab = [](ImportJob &job) { return importText(job, true); };
  auto simple = [](ImportJob &job) { return importText(job, false); };
  auto r = runImport("t1\tA\tAC\t(CG)\nt 2\tG\t?\tT\n", importSettings(kImportTabText, kImportStandard), tab);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_NE(r.nexus.find("Format datatype=standard symbols=\"ACGT\" gap=- missing=? matchchar=.;"),
            std::string::npos)
      << r.nexus;
  // Gap, missing and match symbols in the cells are not states: the symbols list that the
  // NEXUS reader takes leaves them out, and the gap is declared.
  auto marks = runImport("a 01-\nb 1.0\nc 1?1\n", importSettings(kImportText, kImportStandard), simple);
  ASSERT_EQ(marks.rc, 0) << marks.message;
  EXPECT_NE(marks.nexus.find("Format datatype=standard symbols=\"01\" gap=- missing=? matchchar=.;"),
            std::string::npos)
      << marks.nexus;
  EXPECT_NE(r.nexus.find("t1  A{AC}(CG)\nt_2 G?T\n"), std::string::npos) << r.nexus;

  auto g = runImport("x A (A, C) {G T}\ny A C G\n", importSettings(kImportText), simple);
  ASSERT_EQ(g.rc, 0) << g.message;
  EXPECT_NE(g.nexus.find("x A(AC){GT}\ny ACG\n"), std::string::npos) << g.nexus;

  auto extra = runImport("a 0 1\nb 1 0\nc 1 1 0\n", importSettings(kImportText, kImportStandard), simple);
  EXPECT_EQ(extra.errors, std::vector<int>{906});
  EXPECT_NE(extra.message.find("Taxon 3 (c) has 3 characters; previous taxa had 2"), std::string::npos);
  auto open = runImport("a 0 (1 0\n", importSettings(kImportText, kImportStandard), simple);
  EXPECT_EQ(open.errors, std::vector<int>{903});
  auto unbalanced = runImport("a\t0\t(10\n", importSettings(kImportTabText, kImportStandard), tab);
  EXPECT_EQ(unbalanced.errors, std::vector<int>{903});
  // Blanks around a tab-delimited cell are not part of it; a blank cell is no cell (it was
  // written as a blank, which left the NEXUS row a character short of its dimensions).
  auto padded = runImport("a\t0 \t 1\t(01) \nb\t1\t0\t1\n", importSettings(kImportTabText, kImportStandard), tab);
  ASSERT_EQ(padded.rc, 0) << padded.message;
  EXPECT_NE(padded.nexus.find("a 01(01)\nb 101\n"), std::string::npos) << padded.nexus;
  auto blank = runImport("a\t0\t1\t0\nb\t1\t \t1\n", importSettings(kImportTabText, kImportStandard), tab);
  EXPECT_EQ(blank.errors, std::vector<int>{906});
}

// Every block of an interleaved text matrix holds the rows of the first block's taxa (in any
// order); a block missing a taxon, adding one or naming another is refused.
TEST(TextImport, InterleavedBlocksHoldTheSameTaxa) {
  auto tab = [](ImportJob &job) { return importText(job, true); };
  auto simple = [](ImportJob &job) { return importText(job, false); };
  const struct {
    const char *file;
    bool tabDelimited;
    int error;  // 0: converts
  } cases[] = {
      {"a ACGT\nb ACGT\n\nb AC\na AC\n", false, 0},
      {"a ACGT\nb ACGT\n\nB AC\nA AC\n", false, 0},  // names match ignoring case, as when read
      {"a ACGT\nb ACGT\nc ACGT\n\na AC\nb AC\n", false, 902},
      {"a ACGT\nb ACGT\n\na AC\nc AC\n", false, 902},
      {"a\tA\tC\nb\tA\tC\n\na\tG\nb\tG\nc\tG\n", true, 902},
  };
  for (const auto &c : cases) {
    auto r = c.tabDelimited ? runImport(c.file, importSettings(kImportTabText, kImportNucleotide, true), tab)
                            : runImport(c.file, importSettings(kImportText, kImportNucleotide, true), simple);
    if (c.error == 0) {
      EXPECT_EQ(r.rc, 0) << c.file << r.message;
      EXPECT_NE(r.nexus.find("Dimensions ntax=2 nchar=6;"), std::string::npos) << r.nexus;
    } else {
      EXPECT_EQ(r.errors, std::vector<int>{c.error}) << c.file;
    }
  }
}

} // namespace
