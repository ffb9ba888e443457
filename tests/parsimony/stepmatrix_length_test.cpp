// Whole-tree lengths of stepmatrix characters (asymmetric and symmetric user types) on
// rooted user trees against R phangorn's sankoff(), in 16-bit and float costs and on every
// instruction-set path; per-character lengths; 16-bit overflow reported as error 516.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "every_path_lengths.h"
#include "data/character_status.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_length.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"

using testing_support::CapturedOutput;

namespace {


// Rows: the state changed from. "asym" charges 1 per step up and 1 more than the distance
// down; "sym" is an arbitrary metric. With real, one cost of each is written with a decimal
// point, which makes the type's costs floats.
std::string types(bool real) {
  const std::string one = real ? "1.0" : "1";
  return "begin vokr; usertype asym (stepmatrix) = 4 0 1 2 3  . " + one + " 2 3  2 . 1 2  3 2 . 1  4 3 2 .;\n"
         "usertype sym (stepmatrix) = 4 0 1 2 3  . " + one + " 3 2  1 . 2 3  3 2 . 2  2 3 2 .;\n"
         "ctype asym:1-4, sym:5-8; end;\n";
}

const std::vector<std::string> kTrees = {
    "((((t0,t1),t2),t3),((t4,t5),(t6,t7)));",
    "(((t0,t4),(t1,t5)),((t2,t6),(t3,t7)));",
    "(t0,(t1,(t2,(t3,(t4,(t5,(t6,t7)))))));",
};

class StepmatrixLengthTest : public testing_support::ParsimonyFixture {
 protected:
  void checkPhangornLengths(bool real) {
    ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
    ASSERT_EQ(testing_support::runCommands("", types(real)), 0);
    EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{73, 66, 73}));
    ASSERT_EQ(testing_support::runCommands("", "exclude 5-8;"), 0);
    EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{33, 29, 33}));
    ASSERT_EQ(testing_support::runCommands("", "include all; exclude 1-4;"), 0);
    EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees), (std::vector<double>{40, 37, 40}));
  }
  CapturedOutput output;
};

// R phangorn 2.11.1: sankoff(tree, phyDat(m, type = "USER", levels = 0:3), cost = t(C)) with
// C the costs above (phangorn's cost matrix is indexed [child state, parent state]) on the
// rooted trees: characters 1-4 (asym) 33 29 33, characters 5-8 (sym) 40 37 40.
TEST_F(StepmatrixLengthTest, ShortCostsMatchPhangornSankoff) { checkPhangornLengths(false); }
TEST_F(StepmatrixLengthTest, FloatCostsMatchPhangornSankoff) { checkPhangornLengths(true); }

// R phangorn 2.11.1, sankoff() on the multifurcating tree ((t0,t1,t2),(t3,t4,(t5,t6,t7)));
// characters 1-4 (asym) 35, characters 5-8 (sym) 44.
TEST_F(StepmatrixLengthTest, MultifurcationsMatchPhangorn) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", types(false)), 0);
  const std::vector<std::string> tree{"((t0,t1,t2),(t3,t4,(t5,t6,t7)));"};
  EXPECT_EQ(testing_support::lengthsOnEveryPath(tree), std::vector<double>{79});
  ASSERT_EQ(testing_support::runCommands("", "exclude 5-8;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(tree), std::vector<double>{35});
}

// With every change costing 1 a stepmatrix scores as the unordered class: the rana user
// trees with 150 of the sites so typed keep their Fitch lengths (R phangorn
// parsimony(method = "fitch"): 4147 8481 8131 4126, gaps as missing). (Typing all 1976
// sites takes the type command seconds: it rescans the data flags for every character.)
TEST_F(StepmatrixLengthTest, UnitCostsScoreAsUnorderedOnRana) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "begin vokr; usertype unit (stepmatrix) = 4 A C G T  . 1 1 1  1 . 1 1  "
                                             "1 1 . 1  1 1 1 .; ctype unit:1-150; end;"),
            0);
  auto trees = testing_support::readTrees(testing_support::testDataPath("rana_user_trees.tre"));
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), (std::vector<double>{4147, 8481, 8131, 4126}));
}

// Polymorphic and uncertain cells: with unit costs the stepmatrix characters score as
// unordered ones, the steps within polymorphic taxa included.
TEST_F(StepmatrixLengthTest, PolymorphicCellsScoreAsUnorderedWithUnitCosts) {
  ASSERT_EQ(testing_support::runCommands("", R"(#nexus
begin data; dimensions ntax=6 nchar=3; format symbols="012" missing=?;
matrix
a 0(01)2
b 1{12}0
c (012)21
d 200
e 1(12)2
f 2{01}(02)
;
end;
)"),
            0);
  const std::vector<std::string> trees{"(((a,b),c),((d,e),f));", "(((a,d),(b,e)),(c,f));"};
  ASSERT_EQ(testing_support::runCommands("", "pset msTaxa=polymorph;"), 0);
  const std::vector<double> polymorph = testing_support::lengthsOnEveryPath(trees);
  std::vector<double> unordered = polymorph;
  ASSERT_EQ(testing_support::runCommands("", "begin vokr; usertype unit (stepmatrix) = 3 0 1 2  . 1 1  1 . 1  1 1 .; "
                                             "ctype unit:all; end;"),
            0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), unordered);
  ASSERT_EQ(testing_support::runCommands("", "pset msTaxa=uncertain;"), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype unord:all;"), 0);
  unordered = testing_support::lengthsOnEveryPath(trees);
  ASSERT_EQ(testing_support::runCommands("", "ctype unit:all;"), 0);
  EXPECT_EQ(testing_support::lengthsOnEveryPath(trees), unordered);
  // Read as polymorphism the cells add their own steps.
  EXPECT_GT(polymorph[0], unordered[0]);
}

// R phangorn 2.11.1, sankoff(..., site = "site") on the first tree: 9 6 8 10 | 9 10 11 10.
TEST_F(StepmatrixLengthTest, CharacterLengthsMatchPhangornSiteBySite) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", types(false)), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  testing_support::PostorderTree t = testing_support::userTree(kTrees[0]);
  std::vector<float> per;
  EXPECT_EQ(computeCharacterLengths(getActiveDataSet(), t.tree, per), 73);
  EXPECT_EQ(per, (std::vector<float>{9, 6, 8, 10, 9, 10, 11, 10}));
}

// Two changes of cost 20000 leave the 16-bit range: the length is refused with error 516
// instead of wrapping to a negative sum; the same costs as floats score.
TEST_F(StepmatrixLengthTest, ShortCostOverflowIsReportedAndFloatCostsScore) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", "begin vokr; usertype big (stepmatrix) = 4 0 1 2 3 . 20000 20000 20000  20000 . "
                                             "20000 20000  20000 20000 . 20000  20000 20000 20000 .; ctype big:1; exclude 2-8; end;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++) {
    if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
    testing_support::captured().errors.clear();
    testing_support::PostorderTree t = testing_support::userTree(kTrees[0]);
    EXPECT_EQ(computeFitchTreeLengthWith(getActiveDataSet(), t.tree, 1e37, getFitchKernels(static_cast<FitchIsa>(i))),
              1e37)
        << fitchIsaName(static_cast<FitchIsa>(i));
    EXPECT_EQ(testing_support::captured().errors, std::vector<int>{516});
  }
}

TEST_F(StepmatrixLengthTest, LargeFloatCostsScore) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", "begin vokr; usertype big (stepmatrix) = 4 0 1 2 3 . 20000.0 20000 20000  20000 . "
                                             "20000 20000  20000 20000 . 20000  20000 20000 20000 .; ctype big:1; "
                                             "exclude 2-8; end;"),
            0);
  // Character 1 holds 0 1 2 3 0 1 2 3: with equal costs it takes its unordered Fitch
  // length, six changes on the first tree.
  EXPECT_EQ(testing_support::lengthsOnEveryPath(kTrees)[0], 6 * 20000.0);
}

} // namespace

namespace {

// Five taxa; character 1 holds 0 1 2 0 1, character 2 holds 0 0 0 0 1, character 3 holds
// 0 1 0 1 1.
const char *kSmall = R"(#nexus
begin data; dimensions ntax=5 nchar=3; format symbols="0123" missing=?;
matrix
a 000
b 101
c 200
d 001
e 111
;
end;
)";

// A hub state 3 one step from each of 0, 1 and 2, which lie two steps apart.
const char *kHub = "begin vokr; usertype hub (stepmatrix) = 4 0 1 2 3  . 2 2 1  2 . 2 1  2 2 . 1  1 1 1 .; ctype hub:1-2; end;";

class StepmatrixStatesTest : public StepmatrixLengthTest {
 protected:
  double length(const char *text) {
    EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
    testing_support::PostorderTree t = testing_support::userTree(text);
    return computeFitchTreeLengthWith(getActiveDataSet(), t.tree, 1e37, selectFitchKernels());
  }
};

// The unobserved hub joins 0, 1 and 2 for 3 where the observed states alone need 4: with
// stepMatrix=threePlus1 (the default) and allStates the hub is a state of character 1, with
// obsOnly it is not. Character 2 (0 0 0 0 1) is uninformative: the star on state 0 costs
// its minimum, 2.
TEST_F(StepmatrixStatesTest, ThreePlusOneAddsTheHubState) {
  ASSERT_EQ(testing_support::runCommands("", kSmall), 0);
  ASSERT_EQ(testing_support::runCommands("", kHub), 0);
  ASSERT_EQ(testing_support::runCommands("", "exclude 2-3;"), 0);
  const char *tree = "(((a,d),(b,e)),c);";
  EXPECT_EQ(length(tree), 3);
  ParsimonyData *pd = getParsimonyData(getActiveDataSet());
  EXPECT_EQ(pd->stepmatrix.states[0], (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(stepmatrixMinimumLength(getActiveDataSet(), pd, 0), 3);
  ASSERT_EQ(testing_support::runCommands("", "pset stepMatrix=obsOnly;"), 0);
  EXPECT_EQ(length(tree), 4);
  EXPECT_EQ(pd->stepmatrix.states[0], (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(stepmatrixMinimumLength(getActiveDataSet(), pd, 0), 4);
  ASSERT_EQ(testing_support::runCommands("", "pset stepMatrix=allStates; include 2;"), 0);
  EXPECT_EQ(length(tree), 3 + 2);
  EXPECT_EQ(pd->stepmatrix.states[0], (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_TRUE(getActiveDataSet()->charStatus[1] & kCharUninformative);
  EXPECT_FALSE(getActiveDataSet()->charStatus[0] & kCharUninformative);
}

// Minimum and maximum lengths of a stepmatrix character: the cheapest tree joining its
// states (3 through the hub) and its length on the star tree (a hub at the centre: 5).
TEST_F(StepmatrixStatesTest, MinimumAndStarLengths) {
  ASSERT_EQ(testing_support::runCommands("", kSmall), 0);
  ASSERT_EQ(testing_support::runCommands("", kHub), 0);
  ASSERT_EQ(testing_support::runCommands("", "exclude 2-3;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  ASSERT_EQ(computeMinMaxLengths(getActiveDataSet()), 0);
  ParsimonyData *pd = getParsimonyData(getActiveDataSet());
  EXPECT_EQ(pd->minLength[0], 3);
  EXPECT_EQ(pd->maxLength[0], 5);
}

// State 0 cannot be reached from state 1: with the ancestor in state 1 and a taxon in state
// 0, no tree has a length (error 516); with the standard ancestor the root is free.
TEST_F(StepmatrixStatesTest, ImpossibleFromTheAncestorIsAnOverflow) {
  ASSERT_EQ(testing_support::runCommands("", kSmall), 0);
  ASSERT_EQ(testing_support::runCommands("", "begin vokr; usertype oneway (stepmatrix) = 2 0 1  . 1  i .; ctype oneway:3; "
                                             "exclude 1-2; end;"),
            0);
  const char *tree = "(((a,d),(b,e)),c);";
  EXPECT_EQ(length(tree), 2);
  ASSERT_EQ(testing_support::runCommands("", "ancstates *one = 1: all;"), 0);
  testing_support::captured().errors.clear();
  EXPECT_EQ(length(tree), 1e37);
  EXPECT_EQ(testing_support::captured().errors, std::vector<int>{516});
}

} // namespace
