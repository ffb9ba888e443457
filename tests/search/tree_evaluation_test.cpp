// The evaluation of one tree for output: the parsimony score of a stored tree (against
// R phangorn), the remembered score, distance scores, and the questions of the
// rooting-settings check with their default answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <fstream>
#include <string>

#include "support/interp_test_support.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/state_reconstruction.h"
#include "support/parsimony_fixture.h"
#include "search/tree_evaluation.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"

using testing_support::CapturedOutput;
using testing_support::captured;

namespace {

class TreeEvaluationTest : public testing_support::ParsimonyFixture {
 protected:
  int run(const std::string &text) { return testing_support::runCommands("", text); }
  CapturedOutput output;
};

// R phangorn: parsimony(read.tree("rana_user_trees.tre")[[2]], read.phyDat("rana.nex",
// format = "nexus", type = "DNA")) -> 8481.
TEST_F(TreeEvaluationTest, ParsimonyScoreIsRemembered) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  std::ifstream in(testing_support::testDataPath("rana_user_trees.tre"));
  std::string line, second;
  int k = 0;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '(' && ++k == 2) second = line;
  ASSERT_EQ(run("begin trees; tree b = " + second + " end; pset threshold=none;"), 0);
  ASSERT_EQ(run("pscores;"), 0);  // prepares the data under parsimony
  Tree *tree = getWorkingTree();
  ASSERT_NE(loadTreeFromBuffer(nullptr, 1, tree), 0u);
  double score = 0;
  EXPECT_EQ(evaluateAndRootTree(tree, getActiveDataSet(), 1, false, false, &score), 0);
  EXPECT_EQ(score, 8481);
  EXPECT_TRUE(hasCachedTreeScore(1));
  EXPECT_EQ(getCachedTreeScore(), 8481);
  // Without scoring nothing is remembered.
  EXPECT_EQ(evaluateAndRootTree(tree, getActiveDataSet(), 1, false, true, nullptr), 0);
  EXPECT_FALSE(hasCachedTreeScore(1));
  EXPECT_EQ(evaluateTreeForDescription(tree, getActiveDataSet(), 1, false), 0);
  EXPECT_TRUE(hasCachedTreeScore(1));
}

// Under distances the evaluation fits the tree to the mean character differences (by hand:
// every branch 0.25, four pairs off by 0.25, sum of squares 0.25) and remembers the score, and
// a change of the data is seen at the next evaluation. (Likelihood evaluations: the end-to-end
// cases.)
TEST_F(TreeEvaluationTest, DistanceEvaluatesAndRemembersItsScore) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=2; format datatype=dna; matrix\n"
                "a AC\n b AG\n c CC\n d CG\n; end; begin trees; tree x = [&U] ((a,b),(c,d)); end; set criterion=distance;"),
            0);
  Tree *tree = getWorkingTree();
  ASSERT_NE(loadTreeFromBuffer(nullptr, 1, tree), 0u);
  double score = 0;
  EXPECT_EQ(evaluateAndRootTree(tree, getActiveDataSet(), 1, false, false, &score), 0);
  EXPECT_NEAR(score, 0.25, 1e-12);
  EXPECT_TRUE(hasCachedTreeScore(1));
  // Without the second character the distances fit the tree exactly: the scoring state made
  // for the first evaluation is not reused.
  ASSERT_EQ(run("exclude 2;"), 0);
  ASSERT_NE(loadTreeFromBuffer(nullptr, 1, tree), 0u);
  EXPECT_EQ(evaluateAndRootTree(tree, getActiveDataSet(), 1, false, false, &score), 0);
  EXPECT_NEAR(score, 0.0, 1e-12);
  // A distance setting that changes forgets the remembered score; one given its own value keeps it.
  ASSERT_EQ(run("dset undefMult=2;"), 0);
  EXPECT_TRUE(hasCachedTreeScore(1));
  ASSERT_EQ(run("dset undefMult=3;"), 0);
  EXPECT_FALSE(hasCachedTreeScore(1));
}

// The evaluated tree is rooted by the outgroup (the first taxon when none is set) and its
// branches carry the reconstruction's changes, which add up to the tree length under each
// optimization (length 7 by hand: one change in each of characters 1-5, two in 6).
TEST_F(TreeEvaluationTest, EvaluationRootsAndGivesParsimonyBranchLengths) {
  ASSERT_EQ(run("begin data; dimensions ntax=5 nchar=6; format datatype=dna; matrix\n"
                "A AACGTT\n B AACGTA\n C AGCTTA\n D GGTTCA\n E GGTTCC\n; end;"
                "begin trees; utree one = (A,B,(C,(D,E))); end; pscores;"),
            0);
  for (int opt : {0, 1, 2}) {
    SCOPED_TRACE(opt);
    parsimonyOptions.opt = opt;
    Tree *tree = getWorkingTree();
    ASSERT_NE(loadTreeFromBuffer(nullptr, 1, tree), 0u);
    double score = 0;
    ASSERT_EQ(evaluateAndRootTree(tree, getActiveDataSet(), 1, false, false, &score), 0);
    EXPECT_EQ(score, 7);
    double sum = 0;
    for (uint32_t s = 0; s < tree->slotCount; s++)
      if (tree->nodes[s].parent || &tree->nodes[s] != tree->root) sum += tree->nodes[s].length;
    EXPECT_DOUBLE_EQ(sum, 7);
    bool firstTaxonBelowRoot = false;
    for (TreeNode *c = tree->root->firstChild; c; c = c->nextSibling) firstTaxonBelowRoot |= c->number == 0;
    EXPECT_TRUE(firstTaxonBelowRoot || tree->root->number == 0);
  }
  parsimonyOptions.opt = 0;
}

// The tips below a node, as letters (taxon 0 is A).
std::string tipsBelow(const TreeNode *node) {
  if (!node->firstChild) return std::string(1, static_cast<char>('A' + node->number));
  std::string letters;
  for (const TreeNode *c = node->firstChild; c; c = c->nextSibling) letters += tipsBelow(c);
  std::sort(letters.begin(), letters.end());
  return letters;
}

// Each branch of a rooted tree by the tips below it, with its length.
std::map<std::string, double> branchesOf(const Tree *tree) {
  std::map<std::string, double> branches;
  for (uint32_t s = 0; s < tree->slotCount; s++) {
    const TreeNode &node = tree->nodes[s];
    if (node.parent) branches[tipsBelow(&node)] = node.length;
  }
  return branches;
}

// Midpoint rooting locates the root on MINF lengths; under ACCTRAN or DELTRAN the lengths are
// then those of the rooted tree, not the MINF lengths the root was located on. Reference:
// R phangorn 2.11.1, with d the data below and t = read.tree(text = "(A,B,(C,(D,E)));"):
// midpoint(acctran(t, d)) roots the tree between (D,E) and (A,B,C), as the MINF lengths do,
// and acctran(midpoint(acctran(t, d)), d) gives ((D:0,E:1):1.5,((A:1,B:0):2,C:0):1.5),
// length 7. phangorn halves the root branch; here its 3 changes fall where the root's
// states put them, the first state of each tied set (by hand: characters 1 and 3 change on
// the (D,E) side, character 5 on the other). MINF divides the root branch by the midpoint
// rule instead: 0.5 and 2.5.
TEST_F(TreeEvaluationTest, MidpointRootedTreesTakeTheLengthsOfTheirOptimization) {
  ASSERT_EQ(run("begin data; dimensions ntax=5 nchar=6; format datatype=dna; matrix\n"
                "A AACGTT\n B AACGTA\n C AGCTTA\n D GGTTCA\n E GGTTCC\n; end;"
                "begin trees; utree one = (A,B,(C,(D,E))); end; pscores; set rootMethod=midpoint;"),
            0);
  const struct {
    int opt;
    std::map<std::string, double> branches;
  } cases[] = {
      {kAccTran, {{"A", 1}, {"B", 0}, {"C", 0}, {"D", 0}, {"E", 1}, {"AB", 2}, {"ABC", 1}, {"DE", 2}}},
      {kDelTran, {{"A", 1}, {"B", 0}, {"C", 0}, {"D", 0}, {"E", 1}, {"AB", 2}, {"ABC", 1}, {"DE", 2}}},
      {kMinF, {{"A", 1}, {"B", 0}, {"C", 0}, {"D", 0}, {"E", 1}, {"AB", 2}, {"ABC", 0.5}, {"DE", 2.5}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.opt);
    parsimonyOptions.opt = c.opt;  // ACCTRAN and DELTRAN: as when the change to MINF is declined
    Tree *tree = getWorkingTree();
    ASSERT_NE(loadTreeFromBuffer(nullptr, 1, tree), 0u);
    double score = 0;
    ASSERT_EQ(evaluateAndRootTree(tree, getActiveDataSet(), 1, false, false, &score), 0);
    EXPECT_EQ(score, 7);
    EXPECT_EQ(parsimonyOptions.opt, c.opt);
    EXPECT_EQ(branchesOf(tree), c.branches);
  }
  parsimonyOptions.opt = 0;
  treeOptions.rootMethod = 0;
}

// Every branch carries its least and greatest possible changes, weighted. By hand, on
// ((a,b),(c,d)): character 1 (A A C C) needs one change between the pairs: on the unrooted
// tree every most-parsimonious reconstruction puts it on the central branch (least and
// greatest 1); on the rooted tree the central branch is two branches below the root, and
// the change may sit on either (least 0, greatest 1 each). Character 2 (A C A A, weight 2)
// changes only on the branch to b: least and greatest 2 there. Every other branch carries none.
TEST_F(TreeEvaluationTest, BranchesCarryTheirLeastAndGreatestChanges) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=2; format datatype=dna; matrix\n"
                "a AA\n b AC\n c CA\n d CA\n; end; wts 2: 2;"),
            0) << captured().lastMessage;
  const struct {
    const char *rooting;
    double leastSum, greatestSum, centralLeast;
  } cases[] = {{"[&U]", 3, 3, 1}, {"[&R]", 2, 4, 0}};
  for (const auto &c : cases) {
    const char *rooting = c.rooting;
    SCOPED_TRACE(rooting);
    ASSERT_EQ(run(std::string("clearTrees; begin trees; tree one = ") + rooting + " ((a,b),(c,d)); end; pscores;"), 0)
        << captured().lastMessage;
    Tree *tree = getWorkingTree();
    ASSERT_NE(loadTreeFromBuffer(nullptr, 1, tree), 0u);
    double score = 0;
    ASSERT_EQ(evaluateAndRootTree(tree, getActiveDataSet(), 1, false, false, &score), 0);
    EXPECT_EQ(score, 3);
    double leastSum = 0, greatestSum = 0;
    for (uint32_t s = 0; s < tree->slotCount; s++) {
      const TreeNode &node = tree->nodes[s];
      leastSum += node.minChanges;
      greatestSum += node.maxChanges;
      EXPECT_LE(node.minChanges, node.maxChanges);
      if (!node.firstChild && node.number == 1) {  // b
        EXPECT_EQ(node.minChanges, 2);
        EXPECT_EQ(node.maxChanges, 2);
      }
      const TreeNode *first = node.firstChild, *second = first ? first->nextSibling : nullptr;
      bool cdPair = second && !second->nextSibling && !first->firstChild && !second->firstChild &&
                    first->number + second->number == 5;
      if (cdPair) {
        EXPECT_EQ(node.minChanges, c.centralLeast);
        EXPECT_EQ(node.maxChanges, 1);
      }
    }
    EXPECT_EQ(leastSum, c.leastSum);
    EXPECT_EQ(greatestSum, c.greatestSum);
  }
}

// Noninteractive runs take the default answers: yes for the MINF and ACCTRAN questions, no
// for leaving Lundberg or midpoint rooting.
TEST_F(TreeEvaluationTest, RootingSettingsTakeTheDefaultAnswers) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=2; format symbols=\"012\"; matrix\n"
                "a 00\n b 01\n c 12\n d 12\n; end; begin trees; tree x = [&U] ((a,b),(c,d)); end;"),
            0);
  DataSet *ds = getActiveDataSet();
  bool savedMode = setNoninteractive(true);
  ASSERT_EQ(run("set rootMethod=midpoint; pset opt=accTran;"), 0);
  EXPECT_EQ(checkRootingSettings(true, ds), 0);
  EXPECT_EQ(parsimonyOptions.opt, 2) << "switched to MINF";
  ASSERT_EQ(run("ctype irrev: 1;"), 0);
  EXPECT_EQ(checkRootingSettings(true, ds), -1) << "MINF needs ord or unord; then midpoint is kept";
  EXPECT_EQ(parsimonyOptions.opt, 0) << "switched to ACCTRAN";
  EXPECT_EQ(treeOptions.rootMethod, 2);
  setNoninteractive(savedMode);
}

} // namespace
