// Parsimony on the tree object: lengths of trees read with getTrees against the plain-array
// kernels and R phangorn, the full pass's branch steps and part lengths, trees missing taxa
// and multifurcations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "data/services.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "support/parsimony_fixture.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_surgery.h"

using testing_support::CapturedOutput;

namespace {

std::string testDataPath(const char *name) {
  const char *dir = std::getenv("VOKR_TEST_DATA");
  return std::string(dir ? dir : "tests/data") + "/" + name;
}

class TreeParsimonyTest : public testing_support::ParsimonyFixture {
 protected:
  void loadRana() {
    ASSERT_EQ(testing_support::runCommands(testDataPath("rana.nex")), 0);
    ASSERT_EQ(testing_support::runCommands("", "getTrees file=" + testDataPath("rana_user_trees.tre") + ";"), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    ASSERT_EQ(getTreeCount(getActiveDataSet()), 4u);
  }
  Tree *load(uint32_t number) {
    Tree *tree = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(getTreeBuffer(getActiveDataSet()), number, tree), 0u);
    return tree;
  }
  CapturedOutput output;
};

// R phangorn: parsimony(tree, read.phyDat("rana.nex", format = "nexus", type = "DNA"),
//   method = "fitch") on the four trees of rana_user_trees.tre -> 4147 8481 8131 4126.
TEST_F(TreeParsimonyTest, RanaTreesMatchPhangornAndThePostorderArrays) {
  loadRana();
  const double expected[] = {4147, 8481, 8131, 4126};
  DataSet *ds = getActiveDataSet();
  for (uint32_t i = 0; i < 4; i++) {
    Tree *tree = load(i + 1);
    EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), expected[i]) << i;
    TreePostorderArrays arrays;
    ASSERT_TRUE(makeFitchTreeOfTree(tree, ds->activeTaxonCount, arrays));
    EXPECT_EQ(computeFitchTreeLength(ds, arrays.tree, 1e37), expected[i]) << i;
    // The bound stops the length only when it is exceeded.
    EXPECT_EQ(computeTreeParsimonyLength(ds, tree, expected[i]), expected[i]);
    EXPECT_EQ(computeTreeParsimonyLength(ds, tree, expected[i] - 1), 1e37);

    TreeStateSets sets;
    ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
    EXPECT_EQ(runTreeDownpass(sets), expected[i]);
    EXPECT_EQ(runTreeFullPass(sets), expected[i]);
    // Every branch splits the length into the subtree below, the branch and the rest.
    for (TreeNode *p = tree->preorderHead; p; p = p->next) {
      if (p == tree->root) continue;
      uint32_t s = slotOf(tree, p);
      EXPECT_EQ(sets.subtreeLength[s] + sets.branchSteps[s] + sets.upperLength[s], expected[i]);
      EXPECT_GE(sets.branchSteps[s], 0);
    }
  }
}

// The branch steps of the full pass equal the length of the tree rerooted on that branch,
// minus the two parts: checked by joining each subtree's preliminary set to its upper set.
TEST_F(TreeParsimonyTest, UpperSetsGiveTheRestOfTheTree) {
  loadRana();
  DataSet *ds = getActiveDataSet();
  Tree *tree = load(1);
  TreeStateSets sets;
  ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
  ASSERT_EQ(runTreeFullPass(sets), 4147);
  const FitchLayout &L = sets.data->layout;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (p == tree->root || p == getStartNode(tree)) continue;  // the start has no branch here
    FitchLength steps;
    selectFitchKernels().connect(L, nodeStateSet(p, kPreliminarySet), nodeStateSet(p, kUpperSet), steps, FitchBound{},
                                 nullptr);
    EXPECT_EQ(fitchLengthValue(L, steps), sets.branchSteps[slotOf(tree, p)]);
  }
}

// Four taxa, two binary characters (0011 and 0110), counted by hand: the star 2 + 2; ab|cd
// 1 + 2, ac|bd 2 + 2, bc|ad 2 + 1; ((a,b),c) without d 1 + 1.
TEST_F(TreeParsimonyTest, SubsetsAndMultifurcations) {
  ASSERT_EQ(testing_support::runCommands(
                "", "begin data; dimensions ntax=4 nchar=2; format symbols=\"01\"; matrix a 00 b 01 c 11 d 10; end;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  Tree *tree = getWorkingTree();
  makeStarTree(tree, 4, false, 4, nullptr);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 4);  // two per character
  TreePostorderArrays arrays;
  ASSERT_TRUE(makeFitchTreeOfTree(tree, 4, arrays));
  EXPECT_EQ(computeFitchTreeLength(ds, arrays.tree, 1e37), 4);
  TreeStateSets sets;
  ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
  EXPECT_EQ(runTreeDownpass(sets), 4);
  EXPECT_EQ(runTreeFullPass(sets), -1);  // not binary

  // ((a,b),c) with d left out: character 1 (0,0,1) one step, character 2 (0,1,1) one step.
  makeThreeTaxonTree(tree, 2, 0, 1, 4);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 2);
  EXPECT_FALSE(makeFitchTreeOfTree(tree, 4, arrays));
  makeFourTaxonTree(tree, 3, 2, 0, 1, 4);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 3);
  ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
  EXPECT_EQ(runTreeFullPass(sets), 3);
  makeFourTaxonTree(tree, 3, 1, 0, 2, 4);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 4);
  ASSERT_EQ(bindTreeStateSets(tree, ds, sets), 0);
  EXPECT_EQ(runTreeFullPass(sets), 4);
  makeFourTaxonTree(tree, 3, 0, 1, 2, 4);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 3);
}

} // namespace
