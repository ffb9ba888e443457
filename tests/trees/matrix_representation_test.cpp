// matrixRep: one character per node (the real root of a rooted tree included, the top of an
// unrooted one not), "?" for taxa a tree lacks, the label width, the character sets of several
// trees and the weights from stored branch lengths; small trees and filtered trees.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_files.h"
#include "core/run_state.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_commands.h"
#include "trees/tree_filter.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

class MatrixRepTest : public ::testing::Test {
 protected:
  MatrixRepTest() : dir_("vokr_matrix_rep") { wasNoninteractive_ = setNoninteractive(true); }
  ~MatrixRepTest() override {
    freeTreeFilter();
    treeOptions.storeBrLens = 0;
    // The command's options are remembered from run to run: the next test starts from the defaults.
    treeOptions.mrpTrees = 0;
    treeOptions.mrpSupportWts = 1;
    treeOptions.mrpBrlenWts = 1;
    setNoninteractive(wasNoninteractive_);
  }
  int readTrees(const char *block, uint32_t flags = 0) {
    MemoryInput input(block);
    return readTreesFile(kReplaceTrees, kReadUserDefined | flags, 1, -1, 0, 0, 0, 0);
  }
  // The file matrixRep writes with the given options.
  std::string matrixRep(const std::string &options = "") {
    std::string path = dir_.file("mrp.nex");
    MemoryInput input("file=" + path + " " + options + ";");
    EXPECT_EQ(matrixRepCommand(), 0);
    return testing_support::readFileText(path);
  }
  static std::string between(const std::string &text, const std::string &from, const std::string &to) {
    size_t a = text.find(from);
    if (a == std::string::npos) return "";
    a += from.size();
    return text.substr(a, text.find(to, a) - a);
  }

  testing_support::TempDirectory dir_;
  bool wasNoninteractive_;
};

TEST_F(MatrixRepTest, UnrootedAndRootedFourTaxa) {
  TreesDataSet data({"P", "Q", "R", "S"});
  CapturedOutput out;
  ASSERT_EQ(readTrees("utree u = ((P,Q),(R,S));\nend;"), 0);
  std::string text = matrixRep();
  EXPECT_EQ(between(text, "Begin data;\n", "\tFormat"), "\tDimensions ntax=4 nchar=5;\n");
  // Labels padded to the width of the widest ("node_5"), states from the eighth column.
  EXPECT_EQ(between(text, "[Tree 1]\n", "\t;"), "P      1000\nQ      0100\nnode_5 0011\nR      0010\nS      0001\n");
  EXPECT_EQ(text.find("Begin assumptions"), std::string::npos);
  EXPECT_NE(captured().printed.find("Matrix representation for 1 tree saved to file \"mrp.nex\""), std::string::npos);

  ASSERT_EQ(readTrees("tree r = [&R] ((P,Q),(R,S));\nend;"), 0);
  text = matrixRep();
  EXPECT_EQ(between(text, "Begin data;\n", "\tFormat"), "\tDimensions ntax=4 nchar=7;\n");
  EXPECT_NE(text.find(" 1111\n"), std::string::npos);  // the real root holds every taxon
}

TEST_F(MatrixRepTest, SeveralTreesSetsAndMissingTaxa) {
  TreesDataSet data({"A", "B", "C", "D", "E"});
  CapturedOutput out;
  ASSERT_EQ(readTrees("utree a = (A,(B,C),(D,E));\nutree b = (A,(B,D),(C,E));\nutree c = (A,(B,C),D);\nend;"), 0);
  std::string text = matrixRep();
  EXPECT_EQ(between(text, "Begin assumptions;\n", "End;"),
            "\tCharset tree1 = 1-7;\n\tCharset tree2 = 8-14;\n\tCharset tree3 = 15-19;\n");
  std::string third = between(text, "[Tree 3]\n", "\t;");
  for (size_t line = 0; (line = third.find('\n', line)) != std::string::npos; line++)
    EXPECT_EQ(third[line - 1], '?');  // E is in no row of tree 3
  // Trees hidden by the filter are not written; firstOnly writes tree 1 only.
  MemoryInput filter("numGE=2;");
  ASSERT_EQ(filterCommand(), 0);
  text = matrixRep();
  EXPECT_EQ(text.find("[Tree 1]"), std::string::npos);
  EXPECT_NE(text.find("Charset tree3 = 8-12;"), std::string::npos);
  freeTreeFilter();
  text = matrixRep("trees=firstOnly");
  EXPECT_EQ(between(text, "Begin data;\n", "\tFormat"), "\tDimensions ntax=5 nchar=7;\n");
}

TEST_F(MatrixRepTest, BranchLengthWeights) {
  TreesDataSet data({"A", "B", "C", "D"});
  CapturedOutput out;
  treeOptions.storeBrLens = 1;
  ASSERT_EQ(readTrees("utree a = (A:1,B:2,(C:0.5,D:1.5):0.25);\nend;", kReadStoreLengths), 0);
  std::string text = matrixRep();
  // Rows: A, B, the (C,D) node, C, D.
  EXPECT_EQ(between(text, "\tWtset brlens (vector) =", ";\n"), "\n\t 1 2 0.25 0.5 1.5");
  text = matrixRep("brlenWts=no");
  EXPECT_EQ(text.find("Wtset"), std::string::npos);
}

// The groups of trees with polytomies and missing taxa agree with the matrix representation
// of R phangorn 2.11.1 (phangorn:::tree2phyDat on the same Newick trees, one column per
// group, "?" for taxa a tree lacks). phangorn codes the clades of the tree as ape holds it
// and leaves out tips and the root, so the internal-node rows are compared as splits
// (unrooted) or as clades without the all-"1" root row (rooted).
TEST_F(MatrixRepTest, InternalNodeRowsAgreeWithPhangorn) {
  struct Case {
    const char *block;
    std::vector<std::set<std::string>> groups;  // per tree: phangorn's columns, as rows of A..F
  } cases[] = {
      {"utree a = ((A,B),(C,D),(E,F));\nutree b = (A,(B,C,D),E);\nutree c = ((A,C),(B,E),F);\nend;",
       {{"110000", "001100", "000011"}, {"01110?"}, {"101?00", "010?10"}}},
      {"tree a = [&R] ((A,B),(C,(D,E,F)));\ntree b = [&R] (A,(B,C,D),E);\ntree c = [&R] ((A,C),F,(B,E));\nend;",
       {{"110000", "001111", "000111"}, {"01110?"}, {"101?00", "010?10"}}},
  };
  TreesDataSet data({"A", "B", "C", "D", "E", "F"});
  CapturedOutput out;
  for (const Case &c : cases) {
    ASSERT_EQ(readTrees(c.block), 0) << c.block;
    const bool rooted = std::string(c.block).find("[&R]") != std::string::npos;
    const std::string text = matrixRep("trees=all");
    for (size_t t = 0; t < c.groups.size(); t++) {
      // A split is written with "1" on the side without the first taxon a tree holds.
      auto canonical = [&](std::string row) {
        const size_t first = row.find_first_not_of('?');
        if (!rooted && row[first] == '1')
          for (char &state : row)
            if (state != '?') state = state == '1' ? '0' : '1';
        return row;
      };
      std::set<std::string> expected, written;
      for (const std::string &group : c.groups[t]) expected.insert(canonical(group));
      std::istringstream rows(between(text, "[Tree " + std::to_string(t + 1) + "]\n", t + 1 < c.groups.size() ? "\n[" : "\t;"));
      for (std::string label, states; rows >> label >> states;)
        if (label.rfind("node_", 0) == 0 && states.find('0') != std::string::npos) written.insert(canonical(states));
      EXPECT_EQ(written, expected) << "tree " << t + 1 << "\n" << text;
    }
  }
}

// Three taxa make small matrices, not crashes.
TEST_F(MatrixRepTest, SmallTrees) {
  TreesDataSet data({"A", "B", "C"});
  CapturedOutput out;
  ASSERT_EQ(readTrees("utree a = (A,B,C);\nend;"), 0);
  EXPECT_EQ(between(matrixRep(), "[Tree 1]\n", "\t;"), "A      100\nB      010\nC      001\n");  // no node: width 5 + 1
  ASSERT_EQ(readTrees("tree r = [&R] (A,(B,C));\nend;"), 0);
  EXPECT_EQ(between(matrixRep(), "[Tree 1]\n", "\t;"), "node_5 111\nA      100\nnode_4 011\nB      010\nC      001\n");
}

} // namespace
