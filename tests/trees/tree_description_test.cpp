// Tree descriptions: what valid descriptions become (rooting, multifurcations, unary groups,
// lengths, ranges, translations, deleted taxa), the numbered errors of invalid ones, tree
// weights, and the checks of the ancestor-function format.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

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
      {"((A,B),E-C);", true, 601},  // a range that runs backwards names no taxa
      {"((A,B):x,C);", true, 787},
      {"[&W 1/0] ((A,B),C);", true, 771},
      {"[&W -2] ((A,B),C);", true, 770},
      {"[&W ] ((A,B),C);", true, 773},
      {"[&W 1/] ((A,B),C);", true, 772},
      // Only blanks may follow the weight inside its comment.
      {"[&W 1 2] ((A,B),C);", true, 122},
      {"[&W 1/4 x] ((A,B),C);", true, 122},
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
  ASSERT_EQ(read("[&W 1/8  ] ((A,B),(C,D),E);"), 0);
  EXPECT_DOUBLE_EQ(weight_, 0.125);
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

namespace {

// A random description of the taxa: groups of two to four members, lengths, labels (one of
// them longer than a token holds) and underscores in names.
std::string randomDescription(std::mt19937_64 &rng, const std::vector<std::string> &names) {
  std::vector<std::string> pool;
  for (const std::string &name : names) {
    std::string member = name;
    if (rng() % 2) member += ":" + std::to_string(rng() % 50) + "." + std::to_string(rng() % 1000);
    pool.push_back(member);
  }
  while (pool.size() > 1) {
    const size_t take = std::min<size_t>(pool.size(), 2 + rng() % 3);
    std::string group = "(";
    for (size_t k = 0; k < take; k++) {
      const size_t i = rng() % pool.size();
      group += (k ? "," : "") + pool[i];
      pool.erase(pool.begin() + static_cast<long>(i));
    }
    group += ")";
    if (rng() % 4 == 0) group += rng() % 5 ? "lab" + std::to_string(rng() % 9) : std::string(300, 'x');
    if (rng() % 2) group += ":" + std::to_string(rng() % 9) + "e-" + std::to_string(rng() % 3);
    pool.push_back(group);
  }
  return pool[0] + ";";
}

// The same text with empty comments put anywhere, inside names and numbers too, and tabs and
// line ends between tokens: the tokenizer reads it all, and must read the same.
std::string withCommentsAndBreaks(std::mt19937_64 &rng, const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    out += text[i];
    const bool boundary = std::strchr("(),:;", text[i]) || (i + 1 < text.size() && std::strchr("(),:;", text[i + 1]));
    if (rng() % 3 == 0) out += "[]";
    if (boundary && rng() % 4 == 0) out += rng() % 2 ? "\n" : " \t";
  }
  return out;
}

} // namespace

// Descriptions are read in runs of plain bytes and split by the description's own lexer;
// anything else goes through the tokenizer. Read either way, a description is the same tree.
TEST(DescriptionRuns, RunsAndTheTokenizerReadTheSameTrees) {
  // As written in the descriptions, and as the taxa are named (underscores read as blanks,
  // trailing blanks dropped).
  const std::vector<std::string> names = {"Alpha_one", "b2", "Gamma__", "d.e", "Eps_x_y", "f", "G7", "h_"};
  TreesDataSet data({"Alpha one", "b2", "Gamma", "d.e", "Eps x y", "f", "G7", "h"});
  const bool wasNoninteractive = setNoninteractive(true);
  std::mt19937_64 rng(20261217);
  CapturedOutput out;
  for (int k = 0; k < 40; k++) {
    const std::string plain = randomDescription(rng, names), commented = withCommentsAndBreaks(rng, plain);
    SCOPED_TRACE(plain);
    struct Reading {
      std::string newick;
      std::vector<double> lengths;
      uint32_t decimals = 0;
      bool missing = false;
    } readings[2];
    for (int form = 0; form < 2; form++) {
      TreeReader *reader = newTreeReader(data.get(), nullptr, true, true, true);
      double weight = 0;
      {
        MemoryInput input(form ? commented : plain);
        ASSERT_EQ(parseTreeStatement(reader, getWorkingTree(), true, false, false, "t", &weight), 0);
      }
      Tree *tree = getWorkingTree();
      readings[form].newick = newickOf(tree);
      for (uint32_t s = 0; s < tree->slotCount; s++)
        if (tree->nodes[s].parent) readings[form].lengths.push_back(tree->nodes[s].length);
      readings[form].decimals = reader->decimals;
      readings[form].missing = reader->lengthMissing;
      freeTreeReader(reader);
    }
    EXPECT_EQ(readings[0].newick, readings[1].newick);
    EXPECT_EQ(readings[0].lengths, readings[1].lengths);
    EXPECT_EQ(readings[0].decimals, readings[1].decimals);
    EXPECT_EQ(readings[0].missing, readings[1].missing);
  }
  EXPECT_TRUE(captured().errors.empty());
  setNoninteractive(wasNoninteractive);
}
