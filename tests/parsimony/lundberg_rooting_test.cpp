// Lundberg rooting: the branch where the ancestor joins at least cost, including ties,
// weights, ordered characters and missing ancestral states; multifurcating trees by the
// exact cost of joining each branch.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/console_writer.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/lundberg_rooting.h"
#include "parsimony_criterion.h"
#include "support/parsimony_fixture.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"

using testing_support::CapturedOutput;

namespace {

class LundbergRootingTest : public testing_support::ParsimonyFixture {
 protected:
  // The ancestor chosen here must not outlive the test (other tests read the current one).
  void TearDown() override {
    testing_support::runCommands("", "begin vokr; assume ancStates=standard; end;");
    treeOptions.rootMethod = kRootOutgroup;
    testing_support::ParsimonyFixture::TearDown();
  }
  void load(const std::string &matrix, const std::string &tree, const std::string &ancestor,
            const std::string &extra = "") {
    std::string text = "#nexus\nbegin data; dimensions ntax=5 nchar=4; format symbols=\"0123\";\nmatrix " + matrix +
                       ";\nend;\nbegin trees; utree t = " + tree + ";\nend;\nbegin vokr;\n" + extra +
                       "ancStates *anc (vector) = " + ancestor + ";\nend;\n";
    ASSERT_EQ(testing_support::runCommands("", text), 0) << testing_support::captured().lastMessage;
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  }
  Tree *tree() {
    Tree *t = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(getTreeBuffer(getActiveDataSet()), 1, t), 0u);
    return t;
  }
  static std::set<std::string> tipsBelow(Tree *t, TreeNode *n) { return testing_support::tipNamesBelow(t, n); }
  // The smaller side of the located root branch (the names of its taxa).
  static std::string rootSide(Tree *t) {
    std::set<std::string> below = tipsBelow(t, t->rootBranch[0]);
    if (t->rootBranch[0] == t->root || below.size() * 2 > t->ntax || below.empty()) {
      std::set<std::string> all, rest;
      for (uint32_t s = 1; s <= t->ntax; s++) all.insert(getNodeTaxonName(t, &t->nodes[s]));
      for (const std::string &n : all)
        if (!below.count(n)) rest.insert(n);
      below = rest;
    }
    std::string out;
    for (const std::string &n : below) out += n;
    return out;
  }
  CapturedOutput output;
};

const char *kLadder = "A 0000\nB 1000\nC 1100\nD 1110\nE 1111\n";

TEST_F(LundbergRootingTest, RootGoesWhereTheAncestorJoinsCheapest) {
  struct Case {
    const char *matrix, *tree, *ancestor, *side;
  } cases[] = {
      // The ancestor equals A: the root is beside A, however the tree is written.
      {kLadder, "(B,(A,(C,(D,E))))", "0 0 0 0", "A"},
      {kLadder, "(A,B,(C,(D,E)))", "0 0 0 0", "A"},
      // Equal to E: beside E.
      {kLadder, "(B,(A,(C,(D,E))))", "1 1 1 1", "E"},
      // Missing ancestral states take no part: the first character alone puts A apart.
      {kLadder, "(B,(A,(C,(D,E))))", "0 ? ? ?", "A"},
      // Ordered-type distance counts: state 3 lies beyond E's 2 in the last character.
      {"A 0000\nB 1000\nC 1100\nD 1110\nE 1112\n", "(B,(A,(C,(D,E))))", "1 1 1 3", "E"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " anc " + c.ancestor);
    load(c.matrix, c.tree, c.ancestor, "ctype ord: all;\n");
    Tree *t = tree();
    ASSERT_EQ(locateLundbergRoot(t, getActiveDataSet(), false), 0);
    EXPECT_EQ(rootSide(t), c.side);
    TearDown();  // a fresh data set for the next case
    SetUp();
  }
}

TEST_F(LundbergRootingTest, TiesAreListedWhenAsked) {
  load(kLadder, "(B,(A,(C,(D,E))))", "1 1 0 0");
  Tree *t = tree();
  ASSERT_EQ(locateLundbergRoot(t, getActiveDataSet(), true), 0);
  std::string text = testing_support::captured().printed;
  EXPECT_NE(text.find("Ties found in Lundberg rooting"), std::string::npos) << text;
  EXPECT_NE(text.find(" <--> "), std::string::npos);
  // The first met of the backward walk keeps the root: one of the tied branches.
  std::string side = rootSide(t);
  EXPECT_TRUE(side == "C" || side == "DE" || side == "AB") << side;
}

TEST_F(LundbergRootingTest, RootTreeRootsBesideTheLocatedBranch) {
  testing_support::ParsimonyAnswers criterion;
  testing_support::InstalledCriterion installed(criterion);
  load(kLadder, "(B,(A,(C,(D,E))))", "0 0 0 0");
  treeOptions.rootMethod = kRootLundberg;
  Tree *t = tree();
  ASSERT_EQ(rootTree(t, getActiveDataSet(), 1, false, false, false), 0);
  ASSERT_NE(t->root, nullptr);
  std::set<std::string> sides;
  for (TreeNode *k = t->root->firstChild; k; k = k->nextSibling) {
    std::string names;
    for (const std::string &n : tipsBelow(t, k)) names += n;
    sides.insert(names);
  }
  EXPECT_EQ(sides, (std::set<std::string>{"A", "BCDE"}));
}

TEST_F(LundbergRootingTest, MultifurcatingTreesAreRootedByTheExactJoiningCost) {
  // Costs worked by hand: in the star the all-zero ancestor joins only A's branch freely; in
  // (A,B,(C,D,E)) the ancestor 1111 joins only E's (joining D would add a change of
  // character 4); with 1100 every branch of C, D, E and the one above them ties (the node
  // (C,D,E) may take state 0 for character 3).
  struct Case {
    const char *tree, *ancestor, *side;
  } cases[] = {
      {"(A,B,C,D,E)", "0 0 0 0", "A"},
      {"(A,B,(C,D,E))", "1 1 1 1", "E"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " anc " + c.ancestor);
    load(kLadder, c.tree, c.ancestor);
    Tree *t = tree();
    ASSERT_EQ(locateLundbergRoot(t, getActiveDataSet(), false), 0) << testing_support::captured().lastMessage;
    EXPECT_EQ(rootSide(t), c.side);
    TearDown();
    SetUp();
  }
  load(kLadder, "(B,A,(C,D,E))", "1 1 0 0");
  Tree *t = tree();
  ASSERT_EQ(locateLundbergRoot(t, getActiveDataSet(), true), 0);
  std::string side = rootSide(t);
  EXPECT_TRUE(side == "C" || side == "D" || side == "E" || side == "AB") << side;
  std::string text = testing_support::captured().printed;
  size_t ties = 0;
  for (size_t at = text.find(" <--> "); at != std::string::npos; at = text.find(" <--> ", at + 1)) ties++;
  EXPECT_EQ(ties, 4u) << text;
}

} // namespace
