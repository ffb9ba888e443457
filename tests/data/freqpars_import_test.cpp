// Tests of the toNexus reader of FREQPARS allele-frequency files.
#include <gtest/gtest.h>

#include <cstdio>

#include "import_test_support.h"

namespace {
using testing_support::importSettings;
using testing_support::runImport;

int freqpars(ImportJob &job) { return importFreqpars(job); }

TEST(FreqparsImport, StatesByFrequencyVectorAndStepMatricesForProportions) {
  const char *file = "Test title\n3 2\ntaxA taxB taxC\n(A8,3F5.2)\n"
                     "locus1 2\nallele1  0.50 1.00 0.50\nallele2  0.50 0.00 0.50\n"
                     "locus2 2\na1       1.00 0.00\n"  // short line: taxC reads as 0
                     "a2       0.00 1.00 0.00\n";
  auto r = runImport(file, importSettings(kImportFreqpars), freqpars);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_EQ(r.nexus,
            "[!Title=Test title]\n\nBegin data;\n\tDimensions ntax=3 nchar=2;\n"
            "\tFormat symbols=\"ab\" missing=?;\n\tMatrix\ntaxA aa\ntaxB bb\ntaxC a?\n\t;\nEnd;\n"
            "\nBegin assumptions;\n\tUsertype locus1 = 2 ab\n\t\t[a] 0.00000 0.50000\n\t\t[b] 0.50000 0.00000\n"
            "\t\t;\n\ttypeset *manob =\n\t\tlocus1:1,\n\t\tunord:remainder\n\t\t;\nEnd;\n");
}

// Loci of one name, or named "unord", get step matrices of their own names (the second Adh
// once redefined the first, whose locus then took the other matrix or was refused, and
// "unord:remainder" would have given the unord locus's matrix to every other locus).
TEST(FreqparsImport, EveryStepMatrixHasANameOfItsOwn) {
  const char *file = "Names\n2 3\nx y\n(A8,2F5.2)\n"
                     "Adh 2\na1       0.50 1.00\na2       0.50 0.00\n"
                     "adh 2\na1       0.30 1.00\na2       0.70 0.00\n"
                     "unord 2\na1       0.20 1.00\na2       0.80 0.00\n";
  auto r = runImport(file, importSettings(kImportFreqpars), freqpars);
  ASSERT_EQ(r.rc, 0) << r.message;
  size_t at = r.nexus.find("Begin assumptions;");
  ASSERT_NE(at, std::string::npos) << r.nexus;
  EXPECT_EQ(r.nexus.substr(at),
            "Begin assumptions;\n"
            "\tUsertype Adh = 2 ab\n\t\t[a] 0.00000 0.50000\n\t\t[b] 0.50000 0.00000\n\t\t;\n"
            "\tUsertype 'adh_2' = 2 ab\n\t\t[a] 0.00000 0.70000\n\t\t[b] 0.70000 0.00000\n\t\t;\n"
            "\tUsertype 'unord_3' = 2 ab\n\t\t[a] 0.00000 0.80000\n\t\t[b] 0.80000 0.00000\n\t\t;\n"
            "\ttypeset *manob =\n\t\tAdh:1,\n\t\t'adh_2':2,\n\t\t'unord_3':3,\n\t\tunord:remainder\n\t\t;\nEnd;\n");
}

// Frequencies given as percentages make costs of 10 and more; each keeps a blank before it
// (they were written "0.0000062.50000", which the ASSUMPTIONS reader refused as one cost).
TEST(FreqparsImport, WideCostsStayApart) {
  const char *file = "Percent\n2 1\nx y\n(A8,2F6.1)\nAdh 2\na1       50.0 125.0\na2       50.0  0.0\n";
  auto r = runImport(file, importSettings(kImportFreqpars), freqpars);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_NE(r.nexus.find("\tUsertype Adh = 2 ab\n\t\t[a] 0.00000 62.50000\n\t\t[b] 62.50000 0.00000\n"),
            std::string::npos)
      << r.nexus;
}

TEST(FreqparsImport, OptionsLineIsSkippedAndManyStatesRespectCase) {
  // 37 taxa with 37 different vectors at one locus.
  std::string file = "many\n37 1\n";
  for (int t = 0; t < 37; t++) file += "t" + std::to_string(t) + " ";
  file += "\nOPTIONS whatever\n(A4,37F4.2)\nL 2\nx   ";
  char value[8];
  for (int t = 0; t < 37; t++) {
    std::snprintf(value, sizeof value, "%4.2f", t / 100.0 + 0.01);
    file += value;
  }
  file += "\ny   ";
  for (int t = 0; t < 37; t++) file += "0.00";
  file += "\n";
  auto r = runImport(file, importSettings(kImportFreqpars), freqpars);
  ASSERT_EQ(r.rc, 0) << r.message;
  EXPECT_NE(r.nexus.find("\tFormat respectCase symbols=\"abcdefghijklmnopqrstuvwxyz0123456789A\";"),
            std::string::npos)
      << r.nexus;
}

TEST(FreqparsImport, ErrorsOfCountsFormatsAndTooManyStates) {
  struct Case {
    std::string file;
    int error;
  } cases[] = {
      {"t\n0 1\n", 914},
      {"t\n2 x\n", 915},
      {"t\n1 1\na\n(A4,F4.1\n", 917},
      {"t\n1 1\na\n(A4,F4.1)\nL 0\n", 916},
      {"t\n1 1\na\n(A4,F4.1)\nL 2\nx   0.5\n", 917},  // the second allele line is missing
      {"t\n1 1\na\n(A4,F4.1)\nL 1\nx   zz\n", 917},
      // Beyond single precision: the step matrix would hold inf and nan costs.
      {"t\n2 1\na b\n(A4,2F6.1)\nL 1\nx      0.5 1E300\n", 917},
      {"t\n2 1\na\n", 114},
  };
  for (const Case &c : cases) {
    auto r = runImport(c.file, importSettings(kImportFreqpars), freqpars);
    EXPECT_NE(r.rc, 0) << c.file;
    EXPECT_EQ(r.errors, std::vector<int>{c.error}) << c.file;
  }
  // 64 different vectors are more states than a character can hold.
  std::string file = "t\n64 1\n";
  for (int t = 0; t < 64; t++) file += "t" + std::to_string(t) + " ";
  file += "\n(A4,64F5.3)\nL 2\nx   ";
  char value[8];
  for (int t = 0; t < 64; t++) {
    std::snprintf(value, sizeof value, "%5.3f", (t + 1) / 100.0);
    file += value;
  }
  file += "\ny   \n";
  auto r = runImport(file, importSettings(kImportFreqpars), freqpars);
  EXPECT_EQ(r.errors, std::vector<int>{918});
  EXPECT_EQ(r.message,
            "Cannot convert FREQPARS matrices having more than 63 allelic frequency combinations at any locus.");
}

} // namespace
