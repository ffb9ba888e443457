// Whole-tree lengths of real and small data sets on user trees, checked against R phangorn
// and the PHYLIP programs dnapars, pars and mix: every instruction-set path, gaps as missing
// or as a state, integer and two-decimal weights, ordered characters, and the bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "data/services.h"
#include "every_path_lengths.h"
#include "parsimony/newick_postorder.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_length.h"
#include "support/parsimony_fixture.h"

using testing_support::CapturedOutput;

namespace {

using testing_support::testDataPath;
using testing_support::readTrees;

class TreeLengthTest : public testing_support::ParsimonyFixture {
 protected:
  CapturedOutput output;
};

// Four user trees of rana.nex (tests/data/rana_user_trees.tre). With gaps as missing data:
// R phangorn: parsimony(tree, read.phyDat("rana.nex", format = "nexus", type = "DNA"),
//   method = "fitch") -> 4147 8481 8131 4126;
// PHYLIP dnapars 3.697, user trees (U), gaps recoded as "?" -> the same four lengths.
// With gaps as a fifth state: PHYLIP dnapars on the unchanged alignment -> 4349 8916 8550 4330.
TEST_F(TreeLengthTest, RanaUserTreesMatchPhangornAndDnapars) {
  ASSERT_EQ(testing_support::runCommands(testDataPath("rana.nex")), 0);
  auto trees = readTrees(testDataPath("rana_user_trees.tre"));
  ASSERT_EQ(trees.size(), 4u);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), (std::vector<double>{4147, 8481, 8131, 4126}));
  ASSERT_EQ(testing_support::runCommands("", "pset gapMode=newState;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), (std::vector<double>{4349, 8916, 8550, 4330}));
}

// R phangorn: per <- parsimony(tree, d, method = "fitch", site = "site")[attr(d, "index")] on
// the first user tree: sum(per) = 4147, sum(seq_along(per) * per) = 4196049, and the first
// twenty sites 11 0 0 1 0 1 1 0 0 0 0 0 0 4 0 7 0 7 0 0.
TEST_F(TreeLengthTest, RanaCharacterLengthsMatchPhangornSiteBySite) {
  ASSERT_EQ(testing_support::runCommands(testDataPath("rana.nex")), 0);
  auto trees = readTrees(testDataPath("rana_user_trees.tre"));
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  auto names = testing_support::activeTaxonNumbers();
  testing_support::PostorderTree t = testing_support::NewickPostorder(trees[0], names).read();
  t.bind();
  std::vector<float> per;
  EXPECT_EQ(computeCharacterLengths(getActiveDataSet(), t.tree, per), 4147);
  ASSERT_EQ(per.size(), 1976u);
  double sum = 0, checksum = 0;
  for (size_t i = 0; i < per.size(); i++) sum += per[i], checksum += double(i + 1) * per[i];
  EXPECT_EQ(sum, 4147);
  EXPECT_EQ(checksum, 4196049);
  EXPECT_EQ(std::vector<float>(per.begin(), per.begin() + 20),
            (std::vector<float>{11, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 4, 0, 7, 0, 7, 0, 0}));
}

TEST_F(TreeLengthTest, IntegerAndTwoDecimalWeightsScaleTheLength) {
  ASSERT_EQ(testing_support::runCommands(testDataPath("rana.nex")), 0);
  auto trees = readTrees(testDataPath("rana_user_trees.tre"));
  trees.resize(2);
  ASSERT_EQ(testing_support::runCommands("", "weights 3: all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), (std::vector<double>{3 * 4147, 3 * 8481}));
  // Large integer weights: sums beyond 32 bits stay exact.
  ASSERT_EQ(testing_support::runCommands("", "weights 3000000: all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), (std::vector<double>{3e6 * 4147, 3e6 * 8481}));
  // Two decimals: the same length as the weights times 100, divided by 100.
  ASSERT_EQ(testing_support::runCommands("", "weights 1.25: all, 0.07: 1-500;"), 0);
  std::vector<double> decimal = testing_support::lengthsOnEveryPath(trees);
  ASSERT_EQ(testing_support::runCommands("", "weights 125: all, 7: 1-500;"), 0);
  std::vector<double> hundredfold = testing_support::lengthsOnEveryPath(trees);
  for (size_t i = 0; i < decimal.size(); i++) EXPECT_DOUBLE_EQ(decimal[i], hundredfold[i] / 100) << i;
}

TEST_F(TreeLengthTest, BoundStopsTheLengthOnlyWhenExceeded) {
  ASSERT_EQ(testing_support::runCommands(testDataPath("rana.nex")), 0);
  auto trees = readTrees(testDataPath("rana_user_trees.tre"));
  trees.resize(1);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees, 4147), (std::vector<double>{4147}));
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees, 4146), (std::vector<double>{1e37}));
}

// Ten taxa x twelve standard characters (states 0-3, "?" missing) on two user trees.
// PHYLIP pars 3.697 (unordered), user trees: 50 and 47 steps. PHYLIP mix 3.697 (Wagner) on
// the additive binary recoding of the same characters (state s: the first s of k columns
// set): 61 and 55 steps, the lengths of the characters as ordered.
const char *kStandardData =
    "begin data; dimensions ntax=10 nchar=12; format symbols=\"0123\" missing=?; matrix\n"
    "tx0 1010330?2103\n tx1 001021013112\n tx2 02?123002030\n tx3 011122020022\n tx4 0201101?211?\n"
    "tx5 021033021122\n tx6 013022?20122\n tx7 120122131121\n tx8 130132031001\n tx9 0101011?2022\n; end;";
const std::vector<std::string> kStandardTrees = {
    "(((tx9,tx7),((tx2,tx6),tx3)),(((tx1,tx8),tx0),(tx4,tx5)));",
    "(((tx6,tx2),tx5),((tx9,tx4),((tx1,(tx3,tx0)),(tx8,tx7))));",
};

TEST_F(TreeLengthTest, StandardCharactersMatchParsUnorderedAndMixOrdered) {
  ASSERT_EQ(testing_support::runCommands("", kStandardData), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kStandardTrees), (std::vector<double>{50, 47}));
  ASSERT_EQ(testing_support::runCommands("", "ctype ord: all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kStandardTrees), (std::vector<double>{61, 55}));
}

// Multifurcating user trees. PHYLIP pars 3.697, user tree
// ((tx9,tx7,tx3),((tx2,tx6),tx8,tx0),((tx1,tx4),tx5)); on the standard data above: 54 steps.
// PHYLIP dnapars 3.697 on the eight sequences below and ((tx0,tx1,tx2,tx3),(tx4,tx5),tx6,tx7);
// 21 steps.
TEST_F(TreeLengthTest, MultifurcationsMatchPars) {
  ASSERT_EQ(testing_support::runCommands("", kStandardData), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath({"((tx9,tx7,tx3),((tx2,tx6),tx8,tx0),((tx1,tx4),tx5));"}), (std::vector<double>{54}));
}

TEST_F(TreeLengthTest, DnaMultifurcationsMatchDnapars) {
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=8 nchar=8; format datatype=dna; matrix\n"
                                             "tx0 ACGTTGCA\n tx1 ACGTAGCA\n tx2 CCTTAGCG\n tx3 GCTAAGTA\n"
                                             "tx4 ACGAAGTG\n tx5 TCGATCTA\n tx6 CAGTACTG\n tx7 GAGTCCTA\n; end;"),
            0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath({"((tx0,tx1,tx2,tx3),(tx4,tx5),tx6,tx7);"}), (std::vector<double>{21}));
}

TEST_F(TreeLengthTest, OnlyConstantCharactersGiveNoLength) {
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=4 nchar=3; format datatype=dna; matrix\n"
                                             "a AC?\n b AC?\n c A??\n d AC?\n; end;"),
            0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath({"((a,b),(c,d));", "(a,b,c,d);"}), (std::vector<double>{0, 0}));
}

// Two binary characters on the caterpillar of eight taxa: 01010101 takes 4 steps (minimum
// 1), 00001111 one step. Threshold 2: min(1 + 2, 4) + 1 = 4. Implied weights, K = 2: fits
// 3/6 and 1, score -1.5; with gPeeWee 50 and 100 percent, score -15.
TEST_F(TreeLengthTest, ThresholdAndImpliedWeightScores) {
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=8 nchar=2; format symbols=\"01\"; matrix\n"
                                             "t0 00\n t1 10\n t2 00\n t3 10\n t4 01\n t5 11\n t6 01\n t7 11\n; end;"),
            0);
  const std::string caterpillar = "(((((((t0,t1),t2),t3),t4),t5),t6),t7);";
  auto names = testing_support::activeTaxonNumbers();
  auto score = [&](const char *settings) {
    EXPECT_EQ(testing_support::runCommands("", settings), 0);
    EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
    testing_support::PostorderTree t = testing_support::NewickPostorder(caterpillar, names).read();
    t.bind();
    return computeParsimonyScore(getActiveDataSet(), t.tree);
  };
  EXPECT_EQ(score("pset threshold=none goloboff=no;"), 5);
  EXPECT_EQ(score("pset threshold=2;"), 4);
  EXPECT_EQ(score("pset threshold=none goloboff=yes gK=2;"), -1.5);
  EXPECT_DOUBLE_EQ(score("pset gPeeWee=yes;"), -15);
}

} // namespace
