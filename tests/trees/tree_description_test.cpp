// Tree descriptions: what valid descriptions become (rooting, multifurcations, unary groups,
// lengths, ranges, translations, deleted taxa), the numbered errors of invalid ones, tree
// weights, and the checks of the ancestor-function format.
#include <gtest/gtest.h>

#include "core/integer_set.h"
#include "core/run_state.h"
#include "data/taxon_status.h"
#include "trees/tree_description.h"
#include "trees/tree_surgery.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

// Reads one tree statement (comments and description) from text.
class DescriptionTest : public ::testing::Test {
 protected:
  // Questions take their defaults, as in a batch run.
  DescriptionTest() : data_({"A", "B", "C", "D", "E"}) { wasNoninteractive_ = setNoninteractive(true); }
  ~DescriptionTest() override {
    freeTreeReader(reader_);
    setNoninteractive(wasNoninteractive_);
  }

  int read(const std::string &text, bool rooted = true, bool storeLengths = false) {
    freeTreeReader(reader_);
    reader_ = newTreeReader(data_.get(), nullptr, storeLengths, true, true);
    MemoryInput input(text);
    weight_ = 0;
    return parseTreeStatement(reader_, getWorkingTree(), rooted, false, false, "t", &weight_);
  }
  Tree *tree() { return getWorkingTree(); }
  std::string newick() { return newickOf(tree()); }

  TreesDataSet data_;
  TreeReader *reader_ = nullptr;
  double weight_ = 0;
  bool wasNoninteractive_;
};

TEST_F(DescriptionTest, RootingFollowsTheCommandAndTheComments) {
  CapturedOutput out;
  ASSERT_EQ(read("((A,B),(D,E));", true), 0);
  EXPECT_TRUE(tree()->flags & kTreeRooted);
  EXPECT_EQ(newick(), "((A,B),(D,E))");
  ASSERT_EQ(read("((A,B),(D,E));", false), 0);
  EXPECT_FALSE(tree()->flags & kTreeRooted);
  EXPECT_EQ(tree()->root, &tree()->tips[0]);
  EXPECT_EQ(newick(), "(A,(D,E),B)");
  ASSERT_EQ(read("[&U] (A,B,(C,D,E));", true), 0);
  EXPECT_FALSE(tree()->flags & kTreeRooted);
  EXPECT_EQ(newick(), "(A,B,(C,D,E))");
}

// Once trees are stored, another rooting is refused.
TEST_F(DescriptionTest, RootedAndUnrootedTreesDoNotMix) {
  CapturedOutput out;
  ASSERT_EQ(read("[&U] ((A,B),(D,E),C);"), 0);
  ASSERT_GT(addTreeToBuffer(tree(), nullptr, false), 0);
  EXPECT_EQ(read("[&R] ((A,B),(D,E),C);"), 1);
  EXPECT_EQ(captured().errors, (std::vector<int>{729}));
}

TEST_F(DescriptionTest, UnaryGroupsGiveWayAndLengthsGoToTheirNodes) {
  CapturedOutput out;
  ASSERT_EQ(read("(A,(B),D);"), 0);
  EXPECT_EQ(newick(), "(A,B,D)");
  ASSERT_EQ(read("(A,(B,E):2.5,D);", true, true), 0);
  EXPECT_EQ(newick(), "(A,(B,E),D)");
  TreeNode *be = tree()->tips[1].parent;
  EXPECT_DOUBLE_EQ(be->length, 2.5);
  for (uint32_t t : {0u, 1u, 3u, 4u}) EXPECT_EQ(tree()->tips[t].length, 0.0) << t;
  EXPECT_EQ(tree()->root->firstChild->length, 0.0);
  EXPECT_EQ(reader_->firstInconsistentTree, 1u);
  EXPECT_EQ(reader_->decimals, 1u);
}

TEST_F(DescriptionTest, RangesAndTranslationsNameTaxa) {
  CapturedOutput out;
  ASSERT_EQ(read("(A-C,(D,E));"), 0);
  EXPECT_EQ(newick(), "(A,B,C,(D,E))");
  freeTreeReader(reader_);
  reader_ = newTreeReader(data_.get(), nullptr, false, true, true);
  reader_->translate = newTranslateTable(2);
  addTranslation(reader_->translate, "1", "E", 4);
  addTranslation(reader_->translate, "2", "D", -1);
  hashTranslateTable(reader_->translate);
  MemoryInput input("(1,2,(A,B,C));");
  ASSERT_EQ(parseTreeStatement(reader_, tree(), true, false, false, "t", nullptr), 0);
  EXPECT_EQ(newick(), "(E,D,(A,B,C))");
}

// A deleted taxon is left out once the question is answered yes (as a batch run does).
TEST_F(DescriptionTest, DeletedTaxaArePruned) {
  CapturedOutput out;
  addSetMember(data_.get()->taxa->deletedTaxa, 1);
  rebuildActiveTaxa(data_.get());
  ASSERT_EQ(read("(A:1,B:2,(C:3,D:4),E:5);", true, true), 0);
  EXPECT_TRUE(reader_->prunedDeleted);
  EXPECT_EQ(tree()->ntax, 4u);
  // Tips are active taxa: C, D and E are tips 1, 2 and 3.
  Tree *t = tree();
  EXPECT_EQ(t->tips[1].parent, t->tips[2].parent);
  EXPECT_EQ(t->tips[0].parent, t->tips[3].parent);
  EXPECT_EQ(t->tips[1].parent->parent, t->tips[0].parent);
  EXPECT_EQ(countTips(t), 4u);
  EXPECT_DOUBLE_EQ(tree()->tips[1].length, 3);
  EXPECT_DOUBLE_EQ(tree()->tips[3].length, 5);
}

struct ErrorCase {
  const char *text;
  bool rooted;
  int error;
};

TEST_F(DescriptionTest, InvalidDescriptionsAreReported) {
  const ErrorCase cases[] = {
      {"A;", true, 725},
      {";", true, 118},
      {"((A,B),(C,D),E;", true, 725},
      {"((A,B),(C,D),E),F;", true, 728},
      {"((A,B),(C,A),E);", true, 748},
      {"(A,B);", false, 721},
      {"(A,());", true, 720},
      {"((A,B),(C,Q),E);", true, 602},
      {"((A,B):x,C);", true, 787},
      {"[&W 1/0] ((A,B),C);", true, 771},
      {"[&W -2] ((A,B),C);", true, 770},
      {"[&W ] ((A,B),C);", true, 773},
      {"[&W 1/] ((A,B),C);", true, 772},
  };
  for (const ErrorCase &c : cases) {
    CapturedOutput out;
    EXPECT_EQ(read(c.text, c.rooted), 1) << c.text;
    EXPECT_EQ(captured().errors, (std::vector<int>{c.error})) << c.text;
  }
  CapturedOutput out;
  EXPECT_EQ(read("((A,B),C);", true), 0);  // three taxa make a rooted tree
}

TEST_F(DescriptionTest, WeightsComeFromTheComment) {
  CapturedOutput out;
  ASSERT_EQ(read("[&W 1/4] ((A,B),(C,D),E);"), 0);
  EXPECT_DOUBLE_EQ(weight_, 0.25);
  ASSERT_EQ(read("[&R] [&W 3] ((A,B),(C,D),E);"), 0);
  EXPECT_DOUBLE_EQ(weight_, 3.0);
  ASSERT_EQ(read("((A,B),(C,D),E);"), 0);
  EXPECT_DOUBLE_EQ(weight_, 1.0);
}

// Node k's ancestor is the k-th number: tips 1-5, internal nodes 6-9 (0 for the root).
TEST_F(DescriptionTest, AncestorFunctionsAreChecked) {
  auto readAncestors = [&](const char *text) {
    freeTreeReader(reader_);
    reader_ = newTreeReader(data_.get(), nullptr, false, true, true);
    reader_->ancestorFunction = true;
    MemoryInput input(text);
    return parseTreeStatement(reader_, tree(), true, false, false, "t", nullptr);
  };
  {
    CapturedOutput out;
    ASSERT_EQ(readAncestors("6 6 7 7 9 8 8 9 0;"), 0);
    EXPECT_EQ(newick(), "(E,((A,B),(C,D)))");
  }
  const ErrorCase cases[] = {
      {"6 6 7 7 9 8 8 9 8;", true, 724},       // the top climbs back into its subtree
      {"6 6 7 7 9 8 0 9 0;", true, 724},       // two roots
      {"6 6 7 7 9 7 6 9 0;", true, 724},       // 6 and 7 form a cycle
      {"6 6 7 7 9 9 9 9 0;", true, 724},       // node 7 has no children
      {"6 6 7 7 12 8 8 9 0;", true, 726},      // beyond the nodes
      {"6 6 7 7 9 8 8 9 0 9 9;", true, 724},   // more nodes than a tree has
  };
  for (const ErrorCase &c : cases) {
    CapturedOutput out;
    EXPECT_EQ(readAncestors(c.text), 1) << c.text;
    EXPECT_EQ(captured().errors, (std::vector<int>{c.error})) << c.text;
  }
}

} // namespace
