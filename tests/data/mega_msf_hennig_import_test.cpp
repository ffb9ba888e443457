// Tests of the toNexus readers of MEGA, GCG-MSF and Hennig86 files.
#include <gtest/gtest.h>

#include "import_test_support.h"

namespace {
using testing_support::importSettings;
using testing_support::runImport;

int mega(ImportJob &job) { return importMega(job); }
int msf(ImportJob &job) { return importGcgMsf(job); }
int hennig(ImportJob &job) { return importHennig86(job); }

class MegaImport : public ::testing::Test {
 protected:
  void SetUp() override { resetOptionSet(0, true); }
  void TearDown() override { resetOptionSet(0, true); }
};

TEST_F(MegaImport, NewerHeaderWithFormatStatement) {
  auto r = runImport("#MEGA\n!Title Two frogs;\n!Format DataType=Protein indel=-;\n"
                     "!Description kept [here];\n\n#frog_a MKL-\n#frog_b MK?V\n",
                     importSettings(kImportMega), mega);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_EQ(r.nexus,
            "\nBegin data;\n[!Title:Two frogs\n]\n\n[!Description: kept (here)\n]\n"
            "    Dimensions ntax=2 nchar=4;\n"
            "    Format datatype=protein gap=- missing=? matchchar=.;\n    Matrix\n"
            "'frog_a'  MKL-\n'frog_b'  MK?V\n    ;\nEnd;\n");
}

TEST_F(MegaImport, OlderTitleKeepsCommentLinesAndMissingQuestionMarksAreEquated) {
  auto r = runImport("#mega\nTITLE: old style\nline one\n\n#a ACGT\n#b AC?T\n", importSettings(kImportMega), mega);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_NE(r.nexus.find("[!Title:old style\nline one\n]\n"), std::string::npos) << r.nexus;

  auto n = runImport("#MEGA\n!Title x;\n!Format missing=N;\n#a ACGT\n#b AC?T\n", importSettings(kImportMega), mega);
  ASSERT_EQ(n.rc, 0) << n.message;
  EXPECT_NE(n.nexus.find("missing=N matchchar=. equate=\"?=N\";"), std::string::npos) << n.nexus;
}

TEST_F(MegaImport, AnnouncedCountsAndMismatchedRows) {
  auto r = runImport("#MEGA\n!Title x;\n!Format ntaxa=5 nsites=4;\n#a ACGT\n#b ACGT\n#c ACGT\n#d ACGT\n",
                     importSettings(kImportMega), mega);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_NE(r.nexus.find("ntax=4 nchar=4"), std::string::npos);
  auto bad = runImport("#MEGA\n!Title x;\n#a ACGT\n#b ACG\n", importSettings(kImportMega), mega);
  EXPECT_EQ(bad.errors, std::vector<int>{906});
  auto notMega = runImport("#NEXUS\n", importSettings(kImportMega), mega);
  EXPECT_EQ(notMega.errors, std::vector<int>{902});
  auto unknownOption = runImport("#MEGA\n!Title x;\n!Format colour=red;\n#a A\n", importSettings(kImportMega), mega);
  EXPECT_NE(unknownOption.rc, 0);
  EXPECT_EQ(unknownOption.errors.back(), 902);
  auto quote = runImport("#MEGA\n!Title x;\n#a AC\"open\n", importSettings(kImportMega), mega);
  EXPECT_EQ(quote.errors, std::vector<int>{111});
}

TEST_F(MegaImport, InterleavedBlocksMustHoldTheSameTaxa) {
  ImportSettings settings = importSettings(kImportMega);
  settings.interleaved = true;
  for (const char *text : {"#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n\n#a TT\n#b TA\n\n",
                           "#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n\n#B TT\n#A TA\n"}) {
    auto good = runImport(text, settings, mega);
    ASSERT_EQ(good.rc, 0) << good.message;
    EXPECT_NE(good.nexus.find("ntax=2 nchar=6"), std::string::npos) << good.nexus;
  }
  // A later block with more or fewer rows than the first would make a matrix whose blocks do
  // not match its dimensions.
  const char *const uneven[] = {
      "#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n\n#a TT\n#b TA\n#c TC\n",
      "#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n\n#a TT\n#b TA\n#c TC\n\n#a G\n#b G\n",
      "#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n#c ACGC\n\n#a TT\n#b TA\n",
      "#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n#c ACGC\n\n#a TT\n#b TA\n\n#a G\n#b G\n#c G\n",
      // As many rows, but of other taxa (the DATA reader refused the later block's names).
      "#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n\n#a TT\n#c TA\n\n",
      "#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n\n#a TT\n#b TA\n\n#a G\n#a G\n",
  };
  for (const char *text : uneven) {
    auto r = runImport(text, settings, mega);
    EXPECT_NE(r.rc, 0) << text;
    EXPECT_EQ(r.errors, std::vector<int>{902}) << text;
    EXPECT_EQ(r.nexus.find("Dimensions"), std::string::npos) << text;
  }
}

// A cell the DATA reader would refuse under the data type and symbols of the format line
// written is error 308 (the conversion used to succeed and write a file no reader took).
TEST_F(MegaImport, CellsTheNexusMatrixCannotHoldAreRefused) {
  ImportSettings interleaved = importSettings(kImportMega);
  interleaved.interleaved = true;
  struct Case {
    const char *text;
    ImportSettings settings;
    const char *where;  // the end of the message's first line
  } refused[] = {
      {"#MEGA\n!Title x;\n#a ACGJ\n#b ACGT\n", importSettings(kImportMega), "'J' for taxon 1 character 4."},
      {"#MEGA\n!Title x;\n!Format DataType=DNA;\n#a ACGT\n#b ACGU\n", importSettings(kImportMega),
       "'U' for taxon 2 character 4."},
      {"#MEGA\n!Title x;\n!Format DataType=DNA;\n#a ACGT\n#b AC*T\n", importSettings(kImportMega),
       "'*' for taxon 2 character 3."},
      {"#MEGA\n!Title x;\n#a AC(T\n#b ACGT\n", importSettings(kImportMega), "'(' for taxon 1 character 3."},
      {"#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n\n#a TT\n#b TJ\n", interleaved, "'J' for taxon 2 character 6."},
  };
  for (const Case &c : refused) {
    auto r = runImport(c.text, c.settings, mega);
    EXPECT_EQ(r.errors, std::vector<int>{308}) << c.text;
    EXPECT_NE(r.message.find(c.where), std::string::npos) << r.message;
    EXPECT_TRUE(r.nexus.empty()) << r.nexus;
  }
  // The declared symbols pass, and '?' beside another missing symbol (equated to it).
  auto marks = runImport("#MEGA\n!Title x;\n!Format indel=* missing=N;\n#a AC*?\n#b A.NR\n",
                         importSettings(kImportMega), mega);
  EXPECT_EQ(marks.rc, 0) << marks.message;
}

// Stop codons ('*', as translated sequences hold them) in a protein matrix are declared as a
// symbol of their own, which the DATA reader needs (they were refused with error 308, so
// that a translated export could not be converted back); a '*' declared as the gap is none.
TEST_F(MegaImport, ProteinStopCodonsAreDeclared) {
  const struct {
    const char *text;
    const char *format;
  } cases[] = {
      {"#MEGA\n!Title x;\n!Format DataType=Protein;\n#a MKLV\n#b MK*V\n",
       "    Format datatype=protein symbols=\"*\" gap=- missing=? matchchar=.;\n"},
      {"#MEGA\n!Title x;\n!Format DataType=Protein indel=*;\n#a MKLV\n#b MK*V\n",
       "    Format datatype=protein gap=* missing=? matchchar=.;\n"},
      {"#MEGA\n!Title x;\n!Format DataType=Protein;\n#a MKLV\n#b MKAV\n",
       "    Format datatype=protein gap=- missing=? matchchar=.;\n"},
  };
  for (const auto &c : cases) {
    auto r = runImport(c.text, importSettings(kImportMega), mega);
    ASSERT_EQ(r.rc, 0) << c.text << r.message;
    EXPECT_NE(r.nexus.find(c.format), std::string::npos) << r.nexus;
  }
}

// Text outside the rows of an interleaved file (a ruler between blocks) is written as a
// comment: copied as it stood, it read as a taxon of the NEXUS matrix.
TEST_F(MegaImport, TextBetweenRowsBecomesAComment) {
  ImportSettings settings = importSettings(kImportMega);
  settings.interleaved = true;
  auto r = runImport("#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n\n  5 [6] 7\n#a TT\n#b TA\n", settings, mega);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_NE(r.nexus.find("    Matrix\na  ACGT\nb  ACGA\n\n  [5 (6) 7]\na  TT\nb  TA\n    ;\n"), std::string::npos)
      << r.nexus;
  // Without a title the older header ends at once: the lines before the first taxon are
  // outside the rows too.
  auto untitled = runImport("#MEGA\nTITLE:\nsome notes\n#a ACGT\n#b ACGA\n", importSettings(kImportMega), mega);
  ASSERT_EQ(untitled.rc, 0) << untitled.message;
  EXPECT_NE(untitled.nexus.find("    Matrix\n[some notes]\na  ACGT\n"), std::string::npos) << untitled.nexus;
}

TEST_F(MegaImport, FormatStatementOfOneFileDoesNotCarryOverToTheNext) {
  auto first = runImport("#MEGA\n!Title x;\n!Format indel=* missing=N DataType=Protein;\n#a MK*\n#b MKL\n",
                         importSettings(kImportMega), mega);
  ASSERT_EQ(first.rc, 0) << first.message;
  EXPECT_NE(first.nexus.find("datatype=protein gap=* missing=N"), std::string::npos) << first.nexus;
  auto second = runImport("#MEGA\n!Title y;\n#a AC-T\n#b ACGT\n", importSettings(kImportMega), mega);
  ASSERT_EQ(second.rc, 0) << second.message;
  EXPECT_NE(second.nexus.find("datatype=nucleotide gap=- missing=? matchchar=.;"), std::string::npos)
      << second.nexus;
  EXPECT_EQ(dataOptions.importGapSymbol, '-');
  EXPECT_EQ(dataOptions.importMissSymbol, '?');
}

TEST_F(MegaImport, FileWithoutDataTypeIsNucleotideWhateverTheCommandSays) {
  ImportSettings settings = importSettings(kImportMega);
  settings.dataType = kImportProtein;
  auto r = runImport("#MEGA\n!Title x;\n#a ACGT\n#b ACGA\n", settings, mega);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_NE(r.nexus.find("datatype=nucleotide"), std::string::npos) << r.nexus;
  auto named = runImport("#MEGA\n!Title x;\n!Format DataType=RNA;\n#a ACGU\n#b ACGA\n", settings, mega);
  ASSERT_EQ(named.rc, 0) << named.message;
  EXPECT_NE(named.nexus.find("datatype=RNA"), std::string::npos) << named.nexus;
}

TEST(GcgMsfImport, BlocksSkipRulersAndSpaceEveryTenCharacters) {
  const char *file = "PileUp\n\n   MSF: 12  Type: N  Check: 1234  ..\n\n"
                     " Name: one  Len: 12  Check: 1  Weight: 1.0\n"
                     " Name: three  Len: 12  Check: 2  Weight: 1.0\n\n//\n\n"
                     "            1\n"
                     "one     ACGTACGTAC\n"
                     "three   ACGT..GTAC\n\n"
                     "one     GT\n"
                     "three   G~\n";
  auto r = runImport(file, importSettings(kImportGcgMsf), msf);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_EQ(r.nexus,
            "\n[PileUp\n\n   MSF: 12  Type: N  Check: 1234  ..\n\n]\n\n"
            "Begin data;\n    Dimensions ntax=2 nchar=12;\n"
            "    Format datatype=nucleotide interleave gap=. missing=~ equate=\"-=.\";\n    Matrix\n"
            // Names right-aligned in a column two wider than the longest, then two blanks.
            "    one  ACGTACGTAC \n  three  ACGT..GTAC \n\n    one  GT\n  three  G~\n    ;\nEnd;\n");
  auto badChar = runImport("MSF: 2 Type: N ..\n\n Name: one Len: 2\n//\none AJ\n", importSettings(kImportGcgMsf), msf);
  EXPECT_EQ(badChar.errors, std::vector<int>{308});
  // X (any nucleotide) is written N, and protein stop codons are declared: the DATA reader
  // refused both as they were written.
  const struct {
    const char *type, *rows, *format, *matrix;
  } symbolCases[] = {
      {"N", "one  AXxC\ntwo  ACGT\n", "datatype=nucleotide interleave", "one  ANnC\n"},
      {"P", "one  MK*V\ntwo  MKLV\n", "datatype=protein symbols=\"*\" interleave", "one  MK*V\n"},
  };
  for (const auto &c : symbolCases) {
    auto r = runImport(std::string("MSF: 4 Type: ") + c.type + " ..\n\n Name: one Len: 4\n Name: two Len: 4\n//\n" +
                           c.rows,
                       importSettings(kImportGcgMsf), msf);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_NE(r.nexus.find(std::string("    Format ") + c.format + " gap=. missing=~"), std::string::npos) << r.nexus;
    EXPECT_NE(r.nexus.find(c.matrix), std::string::npos) << r.nexus;
  }
  auto noHeader = runImport("just text\n", importSettings(kImportGcgMsf), msf);
  EXPECT_EQ(noHeader.errors, std::vector<int>{902});
  EXPECT_NE(noHeader.message.find("GCG/MSF"), std::string::npos);
  // A row that the blocks leave short of the announced length is refused, not written
  // under dimensions it does not fill.
  auto shortRow = runImport("MSF: 12 Type: N ..\n\n Name: s1 Len: 12\n Name: s2 Len: 12\n//\n\n"
                            "s1  ACGTA CGTAC\ns2  ACGTA CGT\n\ns1  GT\ns2  GT\n",
                            importSettings(kImportGcgMsf), msf);
  EXPECT_EQ(shortRow.errors, std::vector<int>{906});
  EXPECT_NE(shortRow.message.find("Taxon 2 (s2) has 10 characters; previous taxa had 12"), std::string::npos)
      << shortRow.message;
  // Rows of whole length but uneven within a block (longer or shorter than the block's first
  // row) were written as an interleaved matrix the DATA block reader refused.
  const struct {
    const char *first, *second;  // s2's rows in the two blocks
  } unevenRows[] = {{"ACGTACGTACGT", ""}, {"ACGTACGT", "GTAC"}};
  for (const auto &rows : unevenRows) {
    auto uneven = runImport(std::string("MSF: 12 Type: N ..\n\n Name: s1 Len: 12\n Name: s2 Len: 12\n//\n\n"
                                        "s1  ACGTA CGTAC\ns2  ") + rows.first + "\n\ns1  GT\ns2  " + rows.second + "\n",
                            importSettings(kImportGcgMsf), msf);
    EXPECT_EQ(uneven.errors, std::vector<int>{906}) << rows.first;
    EXPECT_NE(uneven.message.find("Taxon 2 (s2) has "), std::string::npos) << uneven.message;
    EXPECT_NE(uneven.message.find(" characters in this block; previous taxa had 10"), std::string::npos)
        << uneven.message;
  }
}

TEST(Hennig86Import, XreadMatrixAndTreadTrees) {
  auto r = runImport("xread 'a title'\n4 3\na 0120\nb 1-10\nc 2?01\n;\nprocedure /;\n", importSettings(kImportHennig86),
                     hennig);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_EQ(r.nexus,
            "\n[!a title]\n\nBegin data;\n    Dimensions ntax=3 nchar=4;\n    Format symbols=\"0~2\";\n    Matrix\n"
            "a\n0120\nb\n1?10\nc\n2?01\n    ;\nEnd;\n");
  auto t = runImport("tread (0 (1 2))*(2 (0 1));\n", importSettings(kImportHennig86), hennig);
  ASSERT_EQ(t.rc, 0) << t.message;
  EXPECT_EQ(t.nexus,
            "\nBegin trees;\n    tree hennig1 = [&U] (1,(2,3));\n    tree hennig2 = [&U] (3,(1,2));\nEnd;\n");
  // A tread without trees, or an empty one between two '*', writes no tree (an empty
  // description was written, which the TREES block reader refused).
  auto empty = runImport("tread ;\ntread (0 1 2)* *(1 0 2);\n", importSettings(kImportHennig86), hennig);
  ASSERT_EQ(empty.rc, 0) << empty.message;
  EXPECT_EQ(empty.nexus, "\nBegin trees;\nEnd;\n\nBegin trees;\n    tree hennig1 = [&U] (1,2,3);\n"
                         "    tree hennig2 = [&U] (2,1,3);\nEnd;\n");
  auto none = runImport("cc - 0;\n", importSettings(kImportHennig86), hennig);
  EXPECT_EQ(none.errors, std::vector<int>{905});
  auto bad = runImport("xr 2 1\na 0x;\n", importSettings(kImportHennig86), hennig);
  EXPECT_EQ(bad.errors, std::vector<int>{308});
  auto unterminated = runImport("xread 1 1 a 0\n", importSettings(kImportHennig86), hennig);
  EXPECT_EQ(unterminated.errors, std::vector<int>{114});
  // A matrix of no characters or no taxa is no matrix (it was written with nchar=0 or
  // ntax=0, which the DATA block reader refused).
  for (const char *empty : {"xread 0 2 a b ;\n", "xread 2 0 ;\n"}) {
    auto r = runImport(empty, importSettings(kImportHennig86), hennig);
    EXPECT_EQ(r.errors, std::vector<int>{902}) << empty;
  }
  // A tree is one group in parentheses holding each taxon once: unbalanced ones, a tree of
  // bare names, two groups side by side and a taxon twice were written as descriptions the
  // TREES block reader refused.
  for (const char *text : {"tread (0 (1 2);\n", "tread (0 1)) 2;\n", "tread /;\n",
                           "tread 0 1 2;\n", "tread (0 1)(2 3);\n", "tread (0 (1 2))*(0 1;\n", "tread (0 (1 0));\n",
                           "tread (a (b a));\n"}) {
    auto r = runImport(text, importSettings(kImportHennig86), hennig);
    EXPECT_EQ(r.errors, std::vector<int>{902}) << text;
  }
}

} // namespace
