// TREES blocks: the block of a data file, the keeping modes that merge file trees with the
// trees in memory, the Maxtrees limit, what a failed run leaves in memory, and treeWts.
#include <gtest/gtest.h>

#include "core/run_state.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_commands.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

// Trees on six taxa: m1 and m1x are the same topology.
const char kMemoryBlock[] = "tree m1 = ((A,B),(C,(D,(E,F))));\ntree m2 = ((A,C),(B,(D,(E,F))));\nend;";
const char kFileBlock[] =
    "tree m1x = ((B,A),(((F,E),D),C));\ntree f1 = ((A,D),(B,(C,(E,F))));\ntree f2 = ((A,E),(B,(C,(D,F))));\nend;";

class TreeBlockTest : public ::testing::Test {
 protected:
  TreeBlockTest() : data_({"A", "B", "C", "D", "E", "F"}) { wasNoninteractive_ = setNoninteractive(true); }
  ~TreeBlockTest() override { setNoninteractive(wasNoninteractive_); }

  int readBlock(const char *text, int mode, uint32_t flags, int through = -1) {
    MemoryInput input(text);
    return readTreesFile(mode, flags, 1, through, 0, 0, 0, 1);
  }
  // The names of the trees in memory, in order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (uint32_t n = 1; n <= getTreeCount(nullptr); n++) out.push_back(getTreeName(nullptr, n));
    return out;
  }

  TreesDataSet data_;
  bool wasNoninteractive_;
};

TEST_F(TreeBlockTest, DataFileBlockReplacesTreesAndKeepsEverything) {
  CapturedOutput out;
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  setTreeSource(kSourceHeuristic);
  ASSERT_EQ(readBlock("tree a = [&W 2] ((A:1,B:2):1,(C,(D,(E,F))));\ntree b = ((A,B),(C,(D,(E,F))));\nend;",
                      kReplaceTrees, kReadUserDefined),
            0);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));  // the duplicate is kept
  EXPECT_EQ(getTreeSource(), kSourceUserDefined);
  EXPECT_DOUBLE_EQ(getTreeWeight(nullptr, 0), 2.0);
  EXPECT_TRUE(hasStoredBranchLengths(nullptr));
  EXPECT_TRUE(usesStoredBranchLengths());
  EXPECT_NE(captured().printed.find("2 trees read from TREES block; time used = "), std::string::npos);
}

struct ModeCase {
  int mode;
  std::vector<std::string> kept;
};

TEST_F(TreeBlockTest, KeepingModesMergeFileAndMemoryTrees) {
  const ModeCase cases[] = {
      {kKeepNewOnly, {"f1", "f2"}},
      {kKeepCommonOnly, {"m1x"}},
      {kKeepMemoryNotInFile, {"m2"}},
      {kKeepEitherNotBoth, {"f1", "f2", "m2"}},
      {kAddToMemory, {"m1", "m2", "m1x", "f1", "f2"}},
  };
  for (const ModeCase &c : cases) {
    CapturedOutput out;
    ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
    ASSERT_EQ(readBlock(kFileBlock, c.mode, 0), 0) << c.mode;
    EXPECT_EQ(names(), c.kept) << c.mode;
  }
  CapturedOutput out;
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  ASSERT_EQ(readBlock(kFileBlock, kKeepMemoryNotInFile, 0), 0);
  EXPECT_NE(captured().printed.find("1 tree originally in memory deleted"), std::string::npos);
}

// Memory trees stored without duplicate checking are still found by the file trees.
TEST_F(TreeBlockTest, MemoryTreesStoredWithoutChecksAreMatched) {
  CapturedOutput out;
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  ASSERT_TRUE(getTreeBuffer(nullptr)->hashIncomplete);
  ASSERT_EQ(readBlock(kFileBlock, kKeepMemoryNotInFile, 0), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"m2"}));
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  ASSERT_EQ(readBlock(kFileBlock, kAddToMemory, kReadEliminateDuplicates), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"m1", "m2", "f1", "f2"}));
}

TEST_F(TreeBlockTest, MaxtreesStopsTheReading) {
  CapturedOutput out;
  treeOptions.maxtrees = 2;
  treeOptions.increase = 0;
  ASSERT_EQ(readBlock(kFileBlock, kReplaceTrees, kReadUserDefined), 0);
  EXPECT_EQ(getTreeCount(nullptr), 2u);
  EXPECT_EQ(captured().warnings, (std::vector<int>{769}));
}

// A description that fails part-way leaves the trees in memory as they were.
TEST_F(TreeBlockTest, FailedReadingKeepsTheTreesInMemory) {
  const char kBad[] = "tree f1 = ((A,D),(B,(C,(E,F))));\ntree bad = ((A,Q),(B,(C,(D,E,F))));\nend;";
  for (int mode : {kKeepNewOnly, kKeepCommonOnly, kKeepMemoryNotInFile, kKeepEitherNotBoth, kAddToMemory}) {
    CapturedOutput out;
    ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
    EXPECT_EQ(readBlock(kBad, mode, 0), 1) << mode;
    EXPECT_EQ(names(), (std::vector<std::string>{"m1", "m2"})) << mode;
  }
}

TEST_F(TreeBlockTest, TreeWeightsAreGivenInOrder) {
  CapturedOutput out;
  ASSERT_EQ(readBlock(kFileBlock, kReplaceTrees, kReadUserDefined), 0);
  {
    MemoryInput input("2 3;");
    ASSERT_EQ(treeWtsCommand(), 0) << captured().lastMessage;
  }
  EXPECT_EQ(captured().warnings, (std::vector<int>{779}));
  EXPECT_NE(captured().lastMessage.find("only 2 weights were supplied"), std::string::npos);
  EXPECT_EQ(getTreeWeight(nullptr, 0), 2.0);
  EXPECT_EQ(getTreeWeight(nullptr, 1), 3.0);
  EXPECT_EQ(getTreeWeight(nullptr, 2), 1.0);
  {
    MemoryInput input("1 1 1 1;");
    EXPECT_EQ(treeWtsCommand(), 1);
  }
  EXPECT_EQ(captured().errors, (std::vector<int>{119}));
  {
    MemoryInput input("1 1 1;");
    ASSERT_EQ(treeWtsCommand(), 0);
    MemoryInput show("show;");
    captured().printed.clear();
    ASSERT_EQ(treeWtsCommand(), 0);
  }
  EXPECT_EQ(captured().printed, "\nAll trees are equally weighted\n");
}

} // namespace
