// Whole-tree lengths of irreversible (Camin-Sokal) and Dollo characters on rooted user
// trees, against PHYLIP mix and dollop, with and without user ancestral states, on every
// instruction-set path; the recoding of columns whose ancestor is 1. The same binary matrix
// also scores two-state user types, which are binary characters times their cost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "every_path_lengths.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

using testing_support::CapturedOutput;

namespace {


// The three rooted user trees of the reference runs (PHYLIP intree).
const std::vector<std::string> kTrees = {
    "((((t0,t1),t2),t3),((t4,t5),(t6,t7)));",
    "(((t0,t4),(t1,t5)),((t2,t6),(t3,t7)));",
    "(t0,(t1,(t2,(t3,(t4,(t5,(t6,t7)))))));",
};

class DirectedLengthTest : public testing_support::ParsimonyFixture {
 protected:
  CapturedOutput output;
};

// PHYLIP mix 3.697, options U (user trees) and P (Camin-Sokal), no ancestors: 31 28 33.
// With option A and the ancestors 1100110011: 30 31 41.
TEST_F(DirectedLengthTest, IrreversibleMatchesMixCaminSokal) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaBinary), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype irrev:all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{31, 28, 33}));
  ASSERT_EQ(testing_support::runCommands("", "ancstates *anc = 1: 1 2 5 6 9 10, 0: remainder;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{30, 31, 41}));
}

// PHYLIP dollop 3.697, option U, counts the losses below the single origin of state 1 with
// the ancestor 0: 28 31 23; with option A and the ancestors 1100110011: 31 29 29. The length
// here also counts that origin, one step for each of the ten characters: 38 41 33 with the
// all-zero ancestor, 41 39 39 with the given one. With the ancestor missing (the standard
// ancestral states) each character's root takes its cheaper state: 30 32 33.
TEST_F(DirectedLengthTest, DolloMatchesDollopPlusTheOrigin) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaBinary), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype dollo:all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{30, 32, 33}));
  ASSERT_EQ(testing_support::runCommands("", "ancstates *zero = 0: all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{38, 41, 33}));
  ASSERT_EQ(testing_support::runCommands("", "ancstates *anc = 1: 1 2 5 6 9 10, 0: remainder;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{41, 39, 39}));
}

// A down-directed irreversible character with a missing ancestor is stored complemented:
// its changes run from 1 to 0, so the Camin-Sokal length is that of the flipped matrix.
// PHYLIP mix 3.697 (U, P) on the matrix with 0 and 1 exchanged: 39 40 45.
TEST_F(DirectedLengthTest, DownDirectedIrreversibleIsTheFlippedMatrix) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaBinary), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype irrev.dn:all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{30, 32, 45}));
}

// Per-character steps on the first tree. PHYLIP mix 3.697 (U, P, option 4):
// 3 4 4 3 2 3 3 3 2 4. PHYLIP dollop 3.697 (U, A with ancestors 0000000000, option 4)
// reversions: 4 3 3 2 1 3 4 4 1 3, each one below the origin counted here. Weight 3 on
// characters 1-5 goes through the weight tables: 3 x 16 + 15 and 3 x 18 + 20.
TEST_F(DirectedLengthTest, CharacterLengthsAndWeightsMatchMixAndDollop) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaBinary), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype irrev:all;"), 0);
  testing_support::lengthsOnEveryPath(kTrees);
  std::vector<float> per;
  testing_support::PostorderTree t = testing_support::userTree(kTrees[0]);
  EXPECT_EQ(computeCharacterLengths(getActiveDataSet(), t.tree, per), 31);
  EXPECT_EQ(per, (std::vector<float>{3, 4, 4, 3, 2, 3, 3, 3, 2, 4}));
  ASSERT_EQ(testing_support::runCommands("", "weights 3:1-5;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath({kTrees[0]}), std::vector<double>{63});

  ASSERT_EQ(testing_support::runCommands("", "ctype dollo:all; weights 1:all; ancstates *zero = 0: all;"), 0);
  testing_support::lengthsOnEveryPath(kTrees);
  EXPECT_EQ(computeCharacterLengths(getActiveDataSet(), t.tree, per), 38);
  EXPECT_EQ(per, (std::vector<float>{5, 4, 4, 3, 2, 4, 5, 5, 2, 4}));
  ASSERT_EQ(testing_support::runCommands("", "weights 3:1-5;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath({kTrees[0]}), std::vector<double>{74});
}

// Missing cells (t1 character 1, t3 character 2, t6 character 9). PHYLIP mix 3.697 (U, P):
// 28 27 29. PHYLIP dollop 3.697 (U): 27 28 22 losses, plus the ten origins here with the
// all-zero ancestor.
TEST_F(DirectedLengthTest, MissingCellsMatchMixAndDollop) {
  std::string matrix = testing_support::kEightTaxaBinary;
  matrix.replace(matrix.find("t1 1100000100"), 13, "t1 ?100000100");
  matrix.replace(matrix.find("t3 0111010001"), 13, "t3 0?11010001");
  matrix.replace(matrix.find("t6 1010110100"), 13, "t6 10101101?0");
  ASSERT_EQ(testing_support::runCommands("", matrix), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype irrev:all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{28, 27, 29}));
  ASSERT_EQ(testing_support::runCommands("", "ctype dollo:all; ancstates *zero = 0: all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{37, 38, 32}));
}

// A multifurcating tree, ((t0,t1,t2),(t3,t4,(t5,t6,t7))); (PHYLIP mix reads no
// multifurcations): under Camin-Sokal each character costs one gain per largest group of
// taxa in state 1 that is a subtree or a child of a node, 3 4 4 4 3 3 3 2 3 4 = 33.
TEST_F(DirectedLengthTest, IrreversibleMultifurcations) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaBinary), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype irrev:all;"), 0);
  const std::vector<std::string> tree{"((t0,t1,t2),(t3,t4,(t5,t6,t7)));"};
  EXPECT_EQ(testing_support::lengthsOnEveryPath(tree), std::vector<double>{33});
  std::vector<float> per;
  testing_support::PostorderTree t = testing_support::userTree(tree[0]);
  computeCharacterLengths(getActiveDataSet(), t.tree, per);
  EXPECT_EQ(per, (std::vector<float>{3, 4, 4, 4, 3, 3, 3, 2, 3, 4}));
}

// tests/data/directed_random.nex on its two rooted trees: 300 characters fill three units.
// PHYLIP mix 3.697 (U, P): 2167 2258. PHYLIP dollop 3.697 (U, A with the all-zero ancestor):
// 2139 2212 losses, plus 300 origins here.
TEST_F(DirectedLengthTest, ManyUnitsMatchMixAndDollop) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("directed_random.nex")), 0);
  auto trees = testing_support::readTrees(testing_support::testDataPath("directed_random_trees.tre"));
  ASSERT_EQ(trees.size(), 2u);
  ASSERT_EQ(testing_support::runCommands("", "ctype irrev:all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), (std::vector<double>{2167, 2258}));
  ASSERT_EQ(testing_support::runCommands("", "ctype dollo:all; ancstates *zero = 0: all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), (std::vector<double>{2439, 2512}));
}

// Two-state characters of a symmetric user type are scored as binary characters whose
// steps cost the type's cost. R phangorn 2.11.1, sankoff(tree, phyDat(m, type = "USER",
// levels = 0:1), cost = matrix(c(0, c, c, 0), 2)) on the three trees: cost 3 gives 81 84 78
// and cost 1.5 gives 40.5 42 39; per site on the first tree with cost 3:
// 9 9 9 6 6 9 9 9 6 9.
TEST_F(DirectedLengthTest, TwoStateUserTypesAreBinaryCharactersTimesTheirCost) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaBinary), 0);
  ASSERT_EQ(testing_support::runCommands("", "begin vokr; usertype three (stepmatrix) = 2 0 1  . 3  3 .; ctype three:all; end;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{81, 84, 78}));
  EXPECT_EQ(getParsimonyData(getActiveDataSet())->chars[0].cls, kClassBinary);
  std::vector<float> per;
  testing_support::PostorderTree t = testing_support::userTree(kTrees[0]);
  computeCharacterLengths(getActiveDataSet(), t.tree, per);
  EXPECT_EQ(per, (std::vector<float>{9, 9, 9, 6, 6, 9, 9, 9, 6, 9}));
  ASSERT_EQ(testing_support::runCommands("", "begin vokr; usertype half (stepmatrix) = 2 0 1  . 1.5  1.5 .; ctype half:all; end;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{40.5, 42, 39}));
}

// A column constant among the taxa still changes below an ancestor that lacks the taxa's
// state. PHYLIP mix 3.697 (U, P, A with ancestors 00, option 4) on the columns 1111 and 1110:
// 1 and 2 steps; dollop 3.697 (U, A 00, option 4): 0 and 1 reversions, each below its one
// origin: 1 and 2. The asymmetric type (0 to 1 costs 2, 1 to 0 costs 1) by hand: 2 from the
// ancestor 0 to the root in state 1. An ancestor holding the taxa's state adds nothing.
TEST_F(DirectedLengthTest, ConstantColumnsStepFromADifferentAncestor) {
  ASSERT_EQ(testing_support::runCommands("", R"(#nexus
begin data; dimensions ntax=4 nchar=5; format symbols="01" missing=?;
matrix
A 11111
B 11111
C 11111
D 10101
;
end;
begin vokr; usertype up2 (stepmatrix) = 2 0 1  . 2  1 .;
ctype irrev: 1 2, dollo: 3 4, up2: 5; end;
)"),
            0);
  const std::vector<std::string> tree = {"((A,B),(C,D));"};
  struct Case {
    const char *ancestor;
    double length;
    std::vector<float> perCharacter;
  } cases[] = {
      {"ancstates *zero (vector) = 0 0 0 0 0;", 8, {1, 2, 1, 2, 2}},
      {"ancstates *one (vector) = 1 1 1 1 1;", 2, {0, 1, 0, 1, 0}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.ancestor);
    ASSERT_EQ(testing_support::runCommands("", k.ancestor), 0);
    EXPECT_EQ(testing_support::lengthsOnEveryPath(tree), (std::vector<double>{k.length}));
    std::vector<float> per;
    testing_support::PostorderTree t = testing_support::userTree(tree[0]);
    computeCharacterLengths(getActiveDataSet(), t.tree, per);
    EXPECT_EQ(per, k.perCharacter);
  }
}

// Trees read into memory: one of every taxon scores its directed characters as the
// postorder arrays do, with minima over all taxa; one without a taxon is refused with a
// message (its directed and stepmatrix lengths and minima would need the missing taxon's
// share taken out), and a lower length or minima are never reported.
TEST_F(DirectedLengthTest, TreesInMemoryWithoutEveryTaxonAreRefused) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("directed_random.nex")), 0);
  auto trees = testing_support::readTrees(testing_support::testDataPath("directed_random_trees.tre"));
  ASSERT_EQ(trees.size(), 2u);
  std::string without = trees[0];
  without.replace(without.find("(x05,x12)"), 9, "x05");
  ASSERT_EQ(testing_support::runCommands("", "ctype dollo: 1-100; ctype irrev: 101-200; begin trees; tree whole = [&R] " +
                                                 trees[0] + " tree less = [&R] " + without + " end;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  testing_support::PostorderTree arrays = testing_support::userTree(trees[0]);
  const double expected = computeFitchTreeLength(ds, arrays.tree, 1e37);
  ASSERT_LT(expected, 1e37);
  Tree *tree = getWorkingTree();
  ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(ds), 1, tree), 0u);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), expected);
  EXPECT_EQ(computeMinMaxLengthsForTree(tree, ds), 0);
  const double maxSum = getParsimonyData(ds)->maxLengthSum;

  CapturedOutput output;
  ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(ds), 2, tree), 0u);
  EXPECT_EQ(computeTreeParsimonyLength(ds, tree, 1e37), 1e37);
  EXPECT_EQ(computeMinMaxLengthsForTree(tree, ds), 1);
  EXPECT_EQ(testing_support::captured().errors.size(), 2u);
  EXPECT_NE(testing_support::captured().lastMessage.find("trees that hold every active taxon"), std::string::npos);
  EXPECT_FALSE(getParsimonyData(ds)->minMaxValid);
  // Back on the whole tree the minima and maxima are those of every taxon again.
  ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(ds), 1, tree), 0u);
  EXPECT_EQ(computeMinMaxLengthsForTree(tree, ds), 0);
  EXPECT_EQ(getParsimonyData(ds)->maxLengthSum, maxSum);
}

} // namespace
