// The tree filter and sorting: which trees each criterion keeps, the errors that leave an
// earlier filter alone or none at all, reversing, purging, and the stable order by score.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/chunked_vector.h"
#include "core/integer_set.h"
#include "core/run_state.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_commands.h"
#include "trees/tree_filter.h"
#include "trees/tree_lists.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

class TreeFilterTest : public ::testing::Test {
 protected:
  TreeFilterTest() : data_({"A", "B", "C", "D", "E"}) { wasNoninteractive_ = setNoninteractive(true); }
  ~TreeFilterTest() override {
    freeTreeFilter();
    setNoninteractive(wasNoninteractive_);
  }

  // Five trees: three binary, two with a polytomy; tree 4 is a contraction of tree 1.
  int readFive() {
    MemoryInput input(
        "utree t1 = (A,(B,C),(D,E));\n"
        "utree t2 = (A,(B,D),(C,E));\n"
        "utree t3 = (A,(B,E),(C,D));\n"
        "utree t4 = (A,B,C,(D,E));\n"
        "utree t5 = (A,B,C,D,E);\nend;");
    return readTreesFile(kReplaceTrees, kReadUserDefined, 1, -1, 0, 0, 0, 0);
  }
  // Scores as a search would store them with the trees.
  void setScores(const std::vector<double> &scores) {
    if (!hasTreeScores(nullptr)) swapScoreStore(nullptr, newChunkedVector(sizeof(double), 8, 4, 0));
    for (uint32_t i = 0; i < scores.size(); i++) ASSERT_EQ(setTreeScore(nullptr, i, scores[i]), 0);
  }
  int run(int (*command)(), const std::string &text) {
    MemoryInput input(text + ";");
    return command();
  }
  // The numbers (from 1) of the trees the filter lets through.
  std::vector<uint32_t> visible() {
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < getTreeCount(nullptr); i++)
      if (isTreeVisible(i)) numbers.push_back(i + 1);
    return numbers;
  }
  std::vector<std::string> names() {
    std::vector<std::string> all;
    for (uint32_t n = 1; n <= getTreeCount(nullptr); n++) all.push_back(getTreeName(nullptr, n));
    return all;
  }

  TreesDataSet data_;
  bool wasNoninteractive_;
};

using V = std::vector<uint32_t>;

TEST_F(TreeFilterTest, TopologyAndNumberCriteria) {
  CapturedOutput out;
  ASSERT_EQ(readFive(), 0);
  struct Case {
    const char *options;
    V kept;
  } cases[] = {
      {"binary", {1, 2, 3}},
      {"binary reverse", {4, 5}},
      {"numGE=2 numLE=4", {2, 3, 4}},
      {"lessResolved", {1, 2, 3}},  // 4 is a contraction of 1, the star of every tree
      {"from=1 SD=2", {1, 4, 5}},   // 2 and 3 differ from 1 by two groups each way
      {"from=1 SD=1 binary", {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(run(filterCommand, c.options), 0);
    EXPECT_TRUE(isTreeFilterActive());
    EXPECT_EQ(visible(), c.kept);
  }
}

TEST_F(TreeFilterTest, BestAndBoundedScoresUseStoredScores) {
  CapturedOutput out;
  ASSERT_EQ(readFive(), 0);
  // Without scores a score criterion fails and leaves no filter.
  ASSERT_EQ(run(filterCommand, "numLE=2"), 0);
  EXPECT_EQ(run(filterCommand, "best"), 1);
  EXPECT_FALSE(isTreeFilterActive());
  setScores({10, 9, 9, 11, 9});
  ASSERT_EQ(run(filterCommand, "best"), 0);
  EXPECT_EQ(visible(), (V{2, 3, 5}));
  ASSERT_EQ(run(filterCommand, "maxScore=10"), 0);
  EXPECT_EQ(visible(), (V{1, 2, 3, 5}));
  ASSERT_EQ(run(filterCommand, "minScore=10 maxScore=10.5"), 0);
  EXPECT_EQ(visible(), (V{1}));
  captured().errors.clear();
  EXPECT_EQ(run(filterCommand, "best maxScore=10"), 1);
  EXPECT_EQ(captured().errors, (std::vector<int>{737}));
}

TEST_F(TreeFilterTest, NoneOrAllRetainedAppliesNoFilterUnlessAlways) {
  CapturedOutput out;
  ASSERT_EQ(readFive(), 0);
  ASSERT_EQ(run(filterCommand, "numGE=3 numLE=2"), 0);
  EXPECT_FALSE(isTreeFilterActive());
  EXPECT_NE(captured().printed.find("the filter has not been applied"), std::string::npos);
  ASSERT_EQ(run(filterCommand, "numLE=5"), 0);
  EXPECT_FALSE(isTreeFilterActive());
  ASSERT_EQ(run(filterCommand, "numGE=3 numLE=2 always"), 0);
  EXPECT_TRUE(doesFilterHideAllTrees());
  treeOptions.filterAlways = 0;
}

TEST_F(TreeFilterTest, ErrorsAndWhatTheyLeave) {
  CapturedOutput out;
  ASSERT_EQ(readFive(), 0);
  ASSERT_EQ(run(filterCommand, "binary"), 0);
  // An undefined taxon set is refused before the earlier filter goes.
  EXPECT_EQ(run(filterCommand, "taxset=nothing"), 1);
  EXPECT_EQ(visible(), (V{1, 2, 3}));
  struct Case {
    const char *options;
    int error;
  } cases[] = {{"SD=4", 736}, {"from=9 SD=4", 709}, {"reverse", 735}};
  // A constraint cannot be used yet: refused, not ignored.
  captured().errors.clear();
  ASSERT_EQ(run(filterCommand, "binary"), 0);
  EXPECT_EQ(run(filterCommand, "binary constraints=mono"), 1);
  EXPECT_EQ(captured().errors, (std::vector<int>{0}));
  EXPECT_EQ(visible(), (V{1, 2, 3}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    captured().errors.clear();
    EXPECT_EQ(run(filterCommand, c.options), 1);
    EXPECT_EQ(captured().errors, (std::vector<int>{c.error}));
    EXPECT_FALSE(isTreeFilterActive());
  }
  captured().errors.clear();
  EXPECT_EQ(run(filterCommand, "off"), 1);
  EXPECT_EQ(run(revFilterCommand, ""), 1);
  EXPECT_EQ(captured().errors, (std::vector<int>{738, 738}));
}

TEST_F(TreeFilterTest, ReverseOffAndPurge) {
  CapturedOutput out;
  ASSERT_EQ(readFive(), 0);
  ASSERT_EQ(run(filterCommand, "binary"), 0);
  ASSERT_EQ(run(revFilterCommand, ""), 0);
  EXPECT_EQ(visible(), (V{4, 5}));
  ASSERT_EQ(run(revFilterCommand, ""), 0);
  EXPECT_EQ(visible(), (V{1, 2, 3}));
  ASSERT_EQ(run(filterCommand, "off"), 0);
  EXPECT_FALSE(isTreeFilterActive());
  EXPECT_NE(captured().printed.find("Tree filter removed; 5 trees now available"), std::string::npos);
  // Purging keeps the visible trees in their order, with their names.
  ASSERT_EQ(run(filterCommand, "binary reverse"), 0);
  ASSERT_EQ(run(filterCommand, "purge"), 0);
  EXPECT_FALSE(isTreeFilterActive());
  EXPECT_EQ(names(), (std::vector<std::string>{"t4", "t5"}));
  EXPECT_NE(captured().printed.find("3 tree(s) previously hidden by filter deleted."), std::string::npos);
  // permdel deletes at once.
  ASSERT_EQ(readFive(), 0);
  ASSERT_EQ(run(filterCommand, "numGE=4 permdel"), 0);
  EXPECT_FALSE(isTreeFilterActive());
  EXPECT_EQ(names(), (std::vector<std::string>{"t4", "t5"}));
}

TEST_F(TreeFilterTest, SortIsStableByStoredScore) {
  CapturedOutput out;
  ASSERT_EQ(readFive(), 0);
  // No scores: refused, the order stays.
  EXPECT_EQ(run(sortTreesCommand, ""), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
  setScores({12, 10, 12, 11, 9.5});
  ASSERT_EQ(run(sortTreesCommand, ""), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"t5", "t2", "t4", "t1", "t3"}));
  for (uint32_t i = 0; i + 1 < 5; i++) EXPECT_LE(getTreeScore(nullptr, i), getTreeScore(nullptr, i + 1));
  // The topologies moved with their names.
  TreePtr tree = makeTree(5);
  loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree.get());
  EXPECT_EQ(countInternalNodes(tree.get()), 1u);
  // A filter forbids sorting.
  ASSERT_EQ(run(filterCommand, "binary"), 0);
  captured().errors.clear();
  EXPECT_EQ(run(sortTreesCommand, ""), 1);
  EXPECT_EQ(captured().errors, (std::vector<int>{782}));
}

} // namespace
