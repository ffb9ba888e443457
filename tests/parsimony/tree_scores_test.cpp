// pscores on real and small data sets: tree lengths, CI, RI, RC and HI against R phangorn
// and the PHYLIP programs, per-character values in the score file, weights, the table's
// edge cases and the errors that leave the settings as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "core/console_writer.h"
#include "parsimony/parsimony_options.h"
#include "support/parsimony_fixture.h"
#include "trees/tree_options.h"

using testing_support::CapturedOutput;
using testing_support::captured;

namespace {

std::vector<std::vector<std::string>> readTable(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, '\t')) fields.push_back(f);
    if (!line.empty() && line.back() == '\t') fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

class TreeScoresTest : public testing_support::WideParsimonyFixture {
 protected:
  void TearDown() override {
    std::remove(file_.c_str());
    testing_support::WideParsimonyFixture::TearDown();
  }
  int run(const std::string &text) { return testing_support::runCommands("", text); }
  int loadRana() {
    if (testing_support::runCommands(testing_support::testDataPath("rana.nex")) != 0) return 1;
    return run(testing_support::ranaTreesBlock());
  }
  const std::string &file() { return file_; }
  // The printed text with every run of spaces made one (the e2e cases check the layout).
  std::string printed() {
    std::string out;
    for (char ch : captured().printed)
      if (!(ch == ' ' && !out.empty() && out.back() == ' ')) out += ch;
    return out;
  }
  CapturedOutput output;

 private:
  std::string file_ = testing::TempDir() + "vokr_pscores_" + std::to_string(::getpid()) + ".txt";
};

// R phangorn on rana.nex (gaps as missing) and the four user trees:
//   d <- read.phyDat("rana.nex", format = "nexus", type = "DNA"); t <- read.tree("rana_user_trees.tre")
//   parsimony(t[[i]], d); CI(t[[i]], d); RI(t[[i]], d)
//   -> 4147 0.3303593 0.6660253 / 8481 0.1615376 0.1447986 / 8131 0.1684910 0.1868912 /
//      4126 0.3320407 0.6685508
// The lengths agree with PHYLIP dnapars 3.697 on the user trees, gaps recoded as "?".
// No cell is polymorphic, so HI = 1 - CI; RC = CI x RI.
TEST_F(TreeScoresTest, RanaTreeMeasuresMatchPhangorn) {
  ASSERT_EQ(loadRana(), 0);
  ASSERT_EQ(run("pscores all / TL CI RI RC HI scoreFile=" + file() + " replace;"), 0) << captured().lastMessage;
  auto rows = readTable(file());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Tree", "Length", "CI", "RI", "RC", "HI"}));
  const double length[] = {4147, 8481, 8131, 4126};
  const double ci[] = {0.3303593, 0.1615376, 0.1684910, 0.3320407};
  const double ri[] = {0.6660253, 0.1447986, 0.1868912, 0.6685508};
  for (int i = 0; i < 4; i++) {
    const auto &r = rows[i + 1];
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0], std::to_string(i + 1));
    EXPECT_EQ(std::stod(r[1]), length[i]);
    EXPECT_NEAR(std::stod(r[2]), ci[i], 6e-7) << i;
    EXPECT_NEAR(std::stod(r[3]), ri[i], 6e-7) << i;
    EXPECT_NEAR(std::stod(r[4]), ci[i] * ri[i], 1e-6) << i;
    EXPECT_NEAR(std::stod(r[5]), 1 - ci[i], 6e-7) << i;
  }
  // The console table: three decimals, one column per tree.
  EXPECT_NE(printed().find("gths and fit measures of trees in memory:"), std::string::npos);
  EXPECT_NE(printed().find(" Sum of min. possible lengths = 1370\n Sum of max. possible lengths = 9685\n"),
            std::string::npos);
  EXPECT_NE(printed().find("CI 0.330 0.162 0.168 0.332\n"), std::string::npos) << printed();
}

// Per-site values of the score file against R phangorn on the first and fourth user trees:
//   ci <- CI(t[[i]], d, sitewise = TRUE); ri <- RI(t[[i]], d, sitewise = TRUE)
//   sum(ci[is.finite(ci)]), sum(is.finite(ci)), sum(ri[is.finite(ri)]), sum(is.finite(ri))
//   -> tree 1: 520.231373 914 374.085638 664; tree 4: 519.600618 914 376.132525 664
//   sites 1, 14, 16, 18 of tree 1: lengths 11 4 7 7, CI 0.091 0.500 0.143 0.143,
//   RI 0.524 0.714 0.500 0.000.
// phangorn's NaN (length 0, or maximum equal to minimum for RI) is the file's "0/0".
TEST_F(TreeScoresTest, RanaSiteValuesMatchPhangornSitewise) {
  ASSERT_EQ(loadRana(), 0);
  ASSERT_EQ(run("pscores 1 4 / TL CI RI single=all scoreFile=" + file() + " replace;"), 0);
  auto rows = readTable(file());
  ASSERT_EQ(rows[0], (std::vector<std::string>{"Tree", "Length", "CI", "RI", "Character", "Length", "CI", "RI"}));
  ASSERT_EQ(rows.size(), 1u + 2 * (1 + 1976));
  struct Sums {
    double ci = 0, ri = 0, length = 0;
    int ciCount = 0, riCount = 0;
  } sums[2];
  for (int t = 0; t < 2; t++) {
    const size_t base = 1 + t * 1977;
    EXPECT_EQ(rows[base][0], t == 0 ? "1" : "4");
    for (size_t k = 1; k <= 1976; k++) {
      const auto &r = rows[base + k];
      ASSERT_EQ(r.size(), 8u) << k;
      EXPECT_EQ(r[4], std::to_string(k));
      sums[t].length += std::stod(r[5]);
      if (r[6] != "0/0") sums[t].ci += std::stod(r[6]), sums[t].ciCount++;
      if (r[7] != "0/0") sums[t].ri += std::stod(r[7]), sums[t].riCount++;
    }
  }
  EXPECT_EQ(sums[0].length, 4147);
  EXPECT_EQ(sums[1].length, 4126);
  EXPECT_EQ(sums[0].ciCount, 914);
  EXPECT_EQ(sums[0].riCount, 664);
  EXPECT_NEAR(sums[0].ci, 520.231373, 914 * 5e-7);
  EXPECT_NEAR(sums[0].ri, 374.085638, 664 * 5e-7);
  EXPECT_EQ(sums[1].ciCount, 914);
  EXPECT_NEAR(sums[1].ci, 519.600618, 914 * 5e-7);
  EXPECT_NEAR(sums[1].ri, 376.132525, 664 * 5e-7);
  auto site = [&](int k) { return rows[1 + k]; };
  EXPECT_EQ(site(1)[5], "11");
  EXPECT_EQ(site(1)[6], "0.090909");
  EXPECT_EQ(site(1)[7].substr(0, 4), "0.52");
  EXPECT_EQ(site(14)[6], "0.500000");
  EXPECT_EQ(site(14)[7], "0.714286");
  EXPECT_EQ(site(16)[5], "7");
  EXPECT_EQ(site(16)[7], "0.500000");
  EXPECT_EQ(site(18)[7], "0.000000");
}

// A tree without four of the taxa, scored over the taxa it holds, and the same tree after
// those taxa are deleted. R phangorn, t2 <- drop.tip(t[[1]], names(d)[1:4]),
// d2 <- subset(d, setdiff(names(d), names(d)[1:4])): parsimony(t2, d2), CI(t2, d2),
// RI(t2, d2) -> 3878 0.3463125 0.6614131.
TEST_F(TreeScoresTest, TreesWithoutSomeTaxaAndDeletedTaxaMatchPhangorn) {
  std::ifstream in(testing_support::testDataPath("rana_tree1_minus4.tre"));
  std::string line, tree;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '(') tree = line;
  ASSERT_FALSE(tree.empty());
  auto check = [&](const char *what) {
    auto rows = readTable(file());
    ASSERT_EQ(rows.size(), 2u) << what;
    EXPECT_EQ(rows[1][1], "3878") << what;
    EXPECT_NEAR(std::stod(rows[1][2]), 0.3463125, 6e-7) << what;
    EXPECT_NEAR(std::stod(rows[1][3]), 0.6614131, 6e-7) << what;
  };
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  ASSERT_EQ(run("begin trees; tree part = " + tree + " end;"), 0);
  ASSERT_EQ(run("pscores 1 / CI RI scoreFile=" + file() + " replace;"), 0) << captured().lastMessage;
  check("taxa absent from the tree");
  ASSERT_EQ(run("clearTrees; delete 1-4; begin trees; tree part = " + tree + " end;"), 0) << captured().lastMessage;
  ASSERT_EQ(run("pscores 1 / CI RI scoreFile=" + file() + " replace;"), 0) << captured().lastMessage;
  check("deleted taxa");
}

// Integer weights scale lengths and leave the indices; two-decimal weights give the length of
// the hundredfold integer weights divided by 100.
TEST_F(TreeScoresTest, WeightsScaleLengthsNotIndices) {
  ASSERT_EQ(loadRana(), 0);
  auto scores = [&](const std::string &weights) {
    EXPECT_EQ(run(weights), 0);
    EXPECT_EQ(run("pscores 1-2 / CI scoreFile=" + file() + " replace;"), 0);
    auto rows = readTable(file());
    std::vector<std::string> out;
    for (size_t i = 1; i < rows.size(); i++) out.insert(out.end(), rows[i].begin() + 1, rows[i].end());
    return out;
  };
  EXPECT_EQ(scores("weights 3: all;"), (std::vector<std::string>{"12441", "0.330359", "25443", "0.161538"}));
  std::vector<std::string> decimal = scores("weights 1.25: all, 0.07: 1-500;");
  std::vector<std::string> hundredfold = scores("weights 125: all, 7: 1-500;");
  ASSERT_EQ(decimal.size(), 4u);
  for (int i : {0, 2}) EXPECT_DOUBLE_EQ(std::stod(decimal[i]), std::stod(hundredfold[i]) / 100) << decimal[i];
  EXPECT_EQ(decimal[0].find('.') + 3, decimal[0].size()) << "two decimals: " << decimal[0];
  for (int i : {1, 3}) EXPECT_EQ(decimal[i], hundredfold[i]);
}

// Ten taxa x twelve standard characters on two user trees. PHYLIP pars 3.697 (unordered):
// 50 and 47 steps. PHYLIP mix 3.697 (Wagner) on the additive binary recoding: 61 and 55.
const char *kStandardData =
    "begin data; dimensions ntax=10 nchar=12; format symbols=\"0123\" missing=?; matrix\n"
    "tx0 1010330?2103\n tx1 001021013112\n tx2 02?123002030\n tx3 011122020022\n tx4 0201101?211?\n"
    "tx5 021033021122\n tx6 013022?20122\n tx7 120122131121\n tx8 130132031001\n tx9 0101011?2022\n; end;"
    "begin trees; tree a = (((tx9,tx7),((tx2,tx6),tx3)),(((tx1,tx8),tx0),(tx4,tx5)));\n"
    "tree b = (((tx6,tx2),tx5),((tx9,tx4),((tx1,(tx3,tx0)),(tx8,tx7)))); end;";

TEST_F(TreeScoresTest, OrderedAndUnorderedLengthsMatchMixAndPars) {
  ASSERT_EQ(run(kStandardData), 0);
  ASSERT_EQ(run("pscores;"), 0);
  EXPECT_NE(printed().find("Length 50 47\n"), std::string::npos) << printed();
  ASSERT_EQ(run("ctype ord: all; pscores;"), 0);
  EXPECT_NE(printed().find("Length 61 55\n"), std::string::npos) << printed();
}

TEST_F(TreeScoresTest, TableEdgeCases) {
  // Two identical trees of an all-constant matrix: length 0, no fit rows, the constant message.
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=2; format datatype=dna; matrix\n"
                "a AC\n b AC\n c AC\n d AC\n; end; begin trees; tree x = ((a,b),(c,d)); tree y = ((a,b),(c,d)); end;"),
            0);
  ASSERT_EQ(run("pscores all / CI RI single=var sortTrees compatibility;"), 0) << captured().lastMessage;
  EXPECT_NE(printed().find("gths of trees in memory:"), std::string::npos) << printed();
  EXPECT_EQ(printed().find("CI "), std::string::npos);
  EXPECT_NE(printed().find("Tree lengths constant over trees for all characters."), std::string::npos);
  // A constant character always counts as compatible.
  EXPECT_NE(printed().find("# Compatible 2 2\n"), std::string::npos) << printed();
}

TEST_F(TreeScoresTest, ZeroLengthTreeShowsUndefinedIndices) {
  // A tree of length 0 over informative... one variable character seen on a tree where it
  // changes once: CI 1; a second matrix with only constants then gives 0/0.
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=2; format datatype=dna; matrix\n"
                "a AA\n b AA\n c AC\n d AC\n; end; begin trees; tree x = ((a,b),(c,d)); tree y = ((a,c),(b,d)); end;"),
            0);
  ASSERT_EQ(run("pscores all / CI RI RC HI Gfit single=all cmpList;"), 0) << captured().lastMessage;
  const std::string out = printed();
  EXPECT_NE(out.find("Length 1 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CI 1.000 0.500\n"), std::string::npos) << out;
  EXPECT_NE(out.find("RI 1.000 0.000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("G-fit -1.000 -0.750\n"), std::string::npos) << out;
  // Character 1 is constant: "0/0" in every index table.
  EXPECT_NE(out.find(" 1 0/0"), std::string::npos) << out;
  EXPECT_NE(out.find("Compatible characters for each tree:"), std::string::npos);
}

TEST_F(TreeScoresTest, SuppressedOutputWithoutFileFailsAndKeepsTheList) {
  ASSERT_EQ(run(kStandardData), 0);
  EXPECT_NE(run("pscores 2 / displayOut=no;"), 0);
  ASSERT_FALSE(captured().errors.empty());
  EXPECT_EQ(captured().errors.back(), 920);
  EXPECT_NE(run("pscores 7;"), 0);
  EXPECT_EQ(captured().errors.back(), 702);
  // The file alone: the console says where the scores went.
  ASSERT_EQ(run("pscores / displayOut=no scoreFile=" + file() + " replace;"), 0);
  EXPECT_NE(printed().find("Output to main window suppressed (results sent only to file)"), std::string::npos);
  EXPECT_EQ(readTable(file()).size(), 2u) << "the list of the failed run was 2, kept from the run before";
  // A full device: the write error is reported and no success line follows.
  captured() = testing_support::Captured{};
  EXPECT_NE(run("pscores / displayOut=yes scoreFile=/dev/full replace;"), 0);
  EXPECT_EQ(captured().errors.back(), 107);
  EXPECT_EQ(printed().find("Tree scores written"), std::string::npos);
}

// Threshold parsimony on the caterpillar and a balanced tree: 01010101 takes 4 and 2 steps
// (minimum 1), 00001111 one step. Threshold 1 caps the first at 2 (scores 3 and 3) and
// counts the compatible characters; threshold 2 caps it at 3 (scores 4 and 3).
TEST_F(TreeScoresTest, ThresholdScoresAndCompatibleCounts) {
  ASSERT_EQ(run("begin data; dimensions ntax=8 nchar=2; format symbols=\"01\"; matrix\n"
                "t0 00\n t1 10\n t2 00\n t3 10\n t4 01\n t5 11\n t6 01\n t7 11\n; end;"
                "begin trees; tree c = (((((((t0,t1),t2),t3),t4),t5),t6),t7);"
                "tree d = ((t0,t2),(t1,t3),((t4,t6),(t5,t7))); end;"),
            0);
  ASSERT_EQ(run("pset threshold=1; pscores all / CI;"), 0) << captured().lastMessage;
  EXPECT_NE(printed().find("Length 3 3\n# Compatible 1 1\nCI 0.667 0.667\n"), std::string::npos) << printed();
  ASSERT_EQ(run("pset threshold=2; pscores all / single=all;"), 0) << captured().lastMessage;
  EXPECT_NE(printed().find("Length 4 3\n"), std::string::npos) << printed();
  EXPECT_NE(printed().find(" 1 3 1\n 2 2 1\nMinimum 2 1\nMaximum 3 1\n"), std::string::npos) << printed();
}

TEST_F(TreeScoresTest, GoloboffFitsAndPeeWeeScaling) {
  // Caterpillar of eight taxa: 01010101 takes 4 steps (minimum 1), 00001111 one step.
  // K = 2: fits 3/6 and 1, tree score -1.5; under gPeeWee per-character fits x 10.
  ASSERT_EQ(run("begin data; dimensions ntax=8 nchar=2; format symbols=\"01\"; matrix\n"
                "t0 00\n t1 10\n t2 00\n t3 10\n t4 01\n t5 11\n t6 01\n t7 11\n; end;"
                "begin trees; tree c = (((((((t0,t1),t2),t3),t4),t5),t6),t7); end;"),
            0);
  ASSERT_EQ(run("pscores / Gfit single=all means scoreFile=" + file() + " replace;"), 0);
  EXPECT_NE(printed().find("G-fit -1.500\n"), std::string::npos) << printed();
  EXPECT_NE(printed().find("Mean Goloboff score = -1.500000"), std::string::npos);
  auto rows = readTable(file());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "5", "-1.500000"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"", "", "", "1", "4", "0.500000"})) << "two columns per line";
  ASSERT_EQ(run("pset gPeeWee=yes; pscores / Gfit single=all scoreFile=" + file() + " replace;"), 0);
  rows = readTable(file());
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "5", "-15.0"}));
  EXPECT_EQ(rows[2][5], "5.0");
  EXPECT_NE(printed().find(" 1 5.0 10.0\n"), std::string::npos) << printed();
}

// A character of an asymmetric user type has no known minimum: pscores leaves it out of the
// tree's indices as describeTrees does, instead of taking its length against a minimum of 0.
// By hand on ((a,b),(c,(d,e))): characters 1 and 2 (0 0 1 1 1 and 0 1 1 2 2) take 1 and 2
// steps, their minima 1 and 2, their maxima 2 and 3; character 3 takes one step of the type
// (a and b at 0, the rest at 1), maximum 3. CI = 3/3, RI = (5 - 3)/(5 - 3), HI = 0 (they were
// 3/4, 4/5 and 1/4); the whole length (4) and the sums over the characters in the indices
// (3 and 5) are printed.
TEST_F(TreeScoresTest, CharactersWithoutFitMeasuresAreLeftOutOfTheTreeIndices) {
  ASSERT_EQ(run("begin data; dimensions ntax=5 nchar=3; format symbols=\"012\"; matrix\n"
                "a 000\n b 010\n c 111\n d 121\n e 121\n; end;"
                "begin assumptions; usertype up (stepmatrix) = 3\n 0 1 2\n . 1 2\n 3 . 1\n 3 3 .;\n"
                "typeset * mine = up: 3; end; begin trees; tree t = ((a,b),(c,(d,e))); end;"),
            0);
  ASSERT_EQ(run("pscores / CI RI RC HI;"), 0) << captured().lastMessage;
  const std::string out = printed();
  EXPECT_NE(out.find("Sum of min. possible lengths = 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Sum of max. possible lengths = 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Length 4\nCI 1.000\nRI 1.000\nRC 1.000\nHI 0.000\n"), std::string::npos) << out;
  // The tree description gives the same indices.
  ASSERT_EQ(run("describeTrees / plot=none;"), 0) << captured().lastMessage;
  EXPECT_NE(printed().find("Consistency index (CI) = 1.0000\n"), std::string::npos) << printed();
}

} // namespace
