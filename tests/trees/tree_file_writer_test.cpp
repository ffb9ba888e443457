// Tree files: label and support-value forms, FreqPars parent lists, the checks made before a
// file is touched, and when the trees count as saved.
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/temp_files.h"
#include "core/run_state.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_commands.h"
#include "data/data_export.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/trees_in_memory.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

TEST(TreeFileWriterTest, LabelsAndSupportValues) {
  char out[256];
  EXPECT_STREQ(formatPhylipTreeName("Homo sapiens neanderthalensis", out, sizeof out), "Homo_sapie");
  EXPECT_STREQ(formatRelaxedPhylipTreeName("Homo sapiens neanderthalensis", out, sizeof out), "Homo_sapiens_neanderthalensis");
  // Characters that would end the label or open a comment or quote are left out.
  EXPECT_STREQ(formatRelaxedPhylipTreeName("a:b[c]'d\"e(f),g;h", out, sizeof out), "abcdefgh");
  EXPECT_STREQ(formatSupportValue(100, out, sizeof out), "100");
  EXPECT_STREQ(formatSupportValue(66.6667, out, sizeof out), "66.667");
  EXPECT_STREQ(formatSupportValue(0.5, out, sizeof out), "0.5");
}

class SaveTreesTest : public ::testing::Test {
 protected:
  SaveTreesTest() : data_({"A", "B", "C", "D"}), dir_("vokr_save_trees") {
    wasNoninteractive_ = setNoninteractive(true);
  }
  ~SaveTreesTest() override { setNoninteractive(wasNoninteractive_); }

  int readTrees(const char *block) {
    MemoryInput input(block);
    return readTreesFile(kReplaceTrees, kReadUserDefined, 1, -1, 0, 0, 0, 0);
  }
  int save(const std::string &options) {
    MemoryInput input(options + ";");
    return saveTreesCommand();
  }
  // The text of the file that saveTrees writes for these trees, or "" when it failed.
  std::string savedText(const char *block, const char *file, const std::string &options) {
    if (readTrees(block) != 0) return "";
    std::string path = dir_.file(file);
    if (save("file=" + path + " " + options) != 0) return "";
    return testing_support::readFileText(path);
  }

  TreesDataSet data_;
  testing_support::TempDirectory dir_;
  bool wasNoninteractive_;
};

TEST_F(SaveTreesTest, FreqparsWritesParentListsAndSkipsPolytomies) {
  CapturedOutput out;
  ASSERT_EQ(readTrees("utree a = ((A,B),(C,D));\nutree b = (A,B,C,D);\nutree c = ((A,B),C);\nend;"), 0);
  setTreesSaved(false);
  std::string path = dir_.file("fp.tre");
  ASSERT_EQ(save("file=" + path + " format=Freqpars"), 0);
  // A tree without the last taxon has nothing to hang from.
  EXPECT_NE(captured().printed.find("Note: 1 tree lacking one or more taxa not written"), std::string::npos);
  // Hung from D: five entries in fields of two, the 1-based numbers of the two internal
  // nodes, (A,B) numbered 4 and the basal node 5.
  EXPECT_EQ(testing_support::readFileText(path), " 5 5 6 6 6\n");
  EXPECT_NE(captured().printed.find("Note: 1 nonbinary tree not written to file"), std::string::npos);
  EXPECT_FALSE(areTreesSaved());  // one selected tree is not in the file
  ASSERT_EQ(save("file=" + path + " format=Nexus"), 0);
  EXPECT_TRUE(areTreesSaved());
}

// A rooted tree is listed as the unrooted tree it stands for: 2n-3 entries, its basal
// bifurcation gone, whichever side the root was on.
TEST_F(SaveTreesTest, FreqparsListsRootedTreesUnrooted) {
  CapturedOutput out;
  EXPECT_EQ(savedText("tree a = ((A,B),(C,D));\ntree b = (((A,B),C),D);\ntree c = (A,(B,(C,D)));\nend;", "fp.tre",
                      "format=Freqpars"),
            " 5 5 6 6 6\n 5 5 6 6 6\n 5 5 6 6 6\n");
}

// Weights of their own go out exactly, so that the file gives them back unchanged.
TEST_F(SaveTreesTest, StoredWeightsAreWrittenExactly) {
  CapturedOutput out;
  std::string text = savedText("utree a = [&W 1/3] ((A,B),(C,D));\nutree b = [&W 2/3] ((A,C),(B,D));\nend;", "w.tre",
                               "format=altNexus treeWts");
  for (double weight : {1.0 / 3, 2.0 / 3}) {
    size_t at = text.find("[&W ", text.find(weight < 0.5 ? "tree a" : "tree b"));
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str() + at + 4, nullptr), weight) << text.substr(at, 30);
  }
}

// A request that cannot be met is refused before the file is opened: an existing file stays.
TEST_F(SaveTreesTest, RefusedRequestsLeaveTheFileAlone) {
  CapturedOutput out;
  ASSERT_EQ(readTrees("utree a = ((A,B),(C,D));\nend;"), 0);
  std::string path = dir_.file("kept.tre");
  testing_support::writeFileText(path, "precious");
  EXPECT_EQ(save("file=" + path + " format=Nexus brLens=user"), 1);
  EXPECT_EQ(captured().errors, (std::vector<int>{780}));
  EXPECT_EQ(testing_support::readFileText(path), "precious");
  // Nothing else was left in the folder either (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(SaveTreesTest, HennigEndsAllButTheLastTreeWithAnAsterisk) {
  CapturedOutput out;
  EXPECT_EQ(savedText("utree a = ((A,B),(C,D));\nutree b = ((A,C),(B,D));\nutree c = ((A,D),(B,C));\nend;", "h.tre",
                      "format=Hennig brLens=no"),
            "tread\n'3 tree(s) from VOKR*'\n(A B (C D))*\n(A (B D) C)*\n(A (B C) D);\n\nprocedure /;\n");
}

// Unrooted trees asked for rooted are rooted in the working tree only: the file says R, the
// trees in memory stay unrooted.
TEST_F(SaveTreesTest, RootedOutputOfUnrootedTreesLeavesTheTreesUnrooted) {
  CapturedOutput out;
  ASSERT_EQ(readTrees("utree a = ((A,B),(C,D));\nutree b = (B,(A,C),D);\nend;"), 0);
  std::string path = dir_.file("r.tre");
  ASSERT_EQ(save("file=" + path + " format=Newick brLens=no root=yes"), 0);
  EXPECT_EQ(testing_support::readFileText(path), "(A,(B,(C,D)));\n(A,((B,D),C));\n");
  EXPECT_FALSE(areTreesRooted(nullptr));
  ASSERT_EQ(save("file=" + path + " format=Newick brLens=no root=no replace"), 0);
  EXPECT_EQ(testing_support::readFileText(path), "(A,B,(C,D));\n(A,(B,D),C);\n");
}

// User lengths are written with the decimals they were read with, but the root placed for
// rooted output divides a branch into parts that need more: each part keeps its value, so the
// two sides still add up to the branch they came from.
TEST_F(SaveTreesTest, RootedOutputKeepsTheDividedRootBranch) {
  CapturedOutput out;
  ASSERT_EQ(readTrees("utree t = (A:1,B:2,(C:3,D:4):5);\nend;"), 0);
  ASSERT_TRUE(usesStoredBranchLengths());
  const int32_t method = treeOptions.rootMethod;
  struct Case {
    int32_t method;
    const char *expected;
  } cases[] = {
      // phangorn midpoint(): ((C:3,D:4):1.5,(A:1,B:2):3.5)
      {kRootMidpoint, "((A:1,B:2):3.5,(C:3,D:4):1.5):0;\n"},
      // Outgroup A (the first taxon): the branch of 1 divided 0.9 to A and 0.1 to the rest.
      {kRootOutgroup, "(A:0.9,(B:2,(C:3,D:4):5):0.1):0;\n"},
  };
  for (const Case &c : cases) {
    treeOptions.rootMethod = c.method;
    std::string path = dir_.file("rooted.tre");
    EXPECT_EQ(save("file=" + path + " format=Newick brLens=user root=yes replace"), 0);
    EXPECT_EQ(testing_support::readFileText(path), c.expected) << rootMethodName(c.method);
  }
  treeOptions.rootMethod = method;
  // The saveTrees options persist: unrooted output again for the tests that follow.
  ASSERT_EQ(save("file=" + dir_.file("rooted.tre") + " format=Newick brLens=no root=no replace"), 0);
}

} // namespace
