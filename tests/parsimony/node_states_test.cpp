// State sets read back from packed vectors, state-change costs and pairwise parsimony
// distances: identical taxa, ordered and unordered characters, directed columns stored
// complemented, and stepmatrix costs in one or both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/node_states.h"
#include "parsimony/parsimony_data.h"
#include "support/parsimony_fixture.h"

using testing_support::CapturedOutput;

namespace {

// Character 1 ordered, 2 unordered, 3 irreversible with ancestor 1, 4 of an asymmetric
// user type; taxa a and d are identical.
const char *kData = R"(#nexus
begin data; dimensions ntax=4 nchar=4; format symbols="0123" missing=?;
matrix
a 0100
b 3211
c 2011
d 0100
;
end;
begin vokr;
usertype up (stepmatrix) = 2 0 1  . 1  5 .;
ctype ord:1, unord:2, irrev:3, up:4;
ancstates *anc = 1:3, 0:remainder;
end;
)";

class NodeStatesTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    ParsimonyFixture::SetUp();
    ASSERT_EQ(testing_support::runCommands("", kData), 0);
    ASSERT_EQ(testing_support::runCommands("", "weights 2:1;"), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    ds = getActiveDataSet();
    pd = getParsimonyData(ds);
  }
  DataSet *ds = nullptr;
  ParsimonyData *pd = nullptr;
  CapturedOutput output;
};

TEST_F(NodeStatesTest, StateChangeCosts) {
  EXPECT_EQ(getStateChangeCost(ds, 2, 0, 0), 2);  // ordered
  EXPECT_EQ(getStateChangeCost(ds, 2, 0, 1), 1);  // unordered
  EXPECT_EQ(getStateChangeCost(ds, 1, 1, 1), 0);
  EXPECT_EQ(getStateChangeCost(ds, 0, 1, 3), 1);  // the user type, rows the state changed from
  EXPECT_EQ(getStateChangeCost(ds, 1, 0, 3), 5);
}

// a and b: ordered 0 and 3, weight 2: 6; unordered 1 and 2: 1; irreversible 0 and 1: 1;
// the user type counts the change that reaches the first taxon's cell from the second's:
// from 1 to 0 costs 5, from 0 to 1 costs 1. b and c: 2 + 1 + 0 + 0.
TEST_F(NodeStatesTest, PairwiseDistances) {
  EXPECT_EQ(computeParsimonyDistance(ds, 0, 3, false), 0);
  EXPECT_EQ(computeParsimonyDistance(ds, 0, 1, false), 6 + 1 + 1 + 5);
  EXPECT_EQ(computeParsimonyDistance(ds, 1, 0, false), 6 + 1 + 1 + 1);
  EXPECT_EQ(computeParsimonyDistance(ds, 0, 1, true), 6 + 1 + 1 + 1);
  EXPECT_EQ(computeParsimonyDistance(ds, 1, 2, false), 2 + 1);
  // Five characters' worth of weight compared (character 1 weighs 2).
  EXPECT_DOUBLE_EQ(divideByComparedWeight(0, 1, ds, 9), 9.0 / 5);
}

// The Fitch set of b and c's parent holds states 0 and 2 of the unordered character (mask
// 5); the ordered character's set runs from 2 to 3 (mask 12).
TEST_F(NodeStatesTest, InternalSetsReadBack) {
  const FitchLayout &L = pd->layout;
  FitchBuffer node;
  ASSERT_TRUE(node.allocate(L.nodeBytes()));
  selectFitchKernels().combineOnly(L, pd->tips.data() + L.nodeBytes() * 1, pd->tips.data() + L.nodeBytes() * 2,
                                   node.data());
  EXPECT_EQ(decodeFitchStateMask(ds, 1, node.data()), 5u);
  EXPECT_EQ(decodeFitchStateMask(ds, 0, node.data()), 12u);
  EXPECT_EQ(decodeFitchStateMask(ds, 0, pd->tips.data()), 1u);
}

// The irreversible character's ancestor is 1, so its column is stored complemented; the
// tips still read back as their cells.
TEST_F(NodeStatesTest, ComplementedColumnsReadBackAsTheCells) {
  const DirectedBlock &b = pd->irreversible;
  ASSERT_EQ(b.complemented[pd->chars[2].bitOffset], 1);
  const size_t nb = b.layout.planeBytes();
  EXPECT_EQ(decodeDirectedStateMask(ds, 2, b.tips.data()), 1u);           // a: 0
  EXPECT_EQ(decodeDirectedStateMask(ds, 2, b.tips.data() + nb * 1), 2u);  // b: 1
  EXPECT_EQ(decodeDirectedStateMask(ds, 2, b.ancestor()), 2u);            // the ancestor: 1
}

} // namespace

namespace {

// A symmetric type whose state 2 lies between 0 and 1 (0-1 costs 2, 0-2 and 1-2 cost 1),
// and an ordered character beside it. Taxon a is polymorphic (0 and 1) in the type's
// character: its cell already costs 2 within the taxon, through state 2 at no extra cost, so
// joining it to a taxon in state 2 adds nothing (the cells' closest pair would count 1).
// When the cheapest tree of the cell's states does not pass through 2 (0-1 costs 2, 0-2 3,
// 1-2 2) the join costs the cheapest change, 2, either way.
struct SymmetricDistanceCase {
  const char *c01, *c02, *c12;  // the type's costs (decimals make them real-valued)
  double ab, ba, ac;
};

class SymmetricStepmatrixDistanceTest : public testing_support::ParsimonyFixture,
                                        public testing::WithParamInterface<SymmetricDistanceCase> {};

TEST_P(SymmetricStepmatrixDistanceTest, PolymorphicCellsJoinThroughTheirVectors) {
  const SymmetricDistanceCase &k = GetParam();
  std::string data = std::string(R"(#nexus
begin data; dimensions ntax=3 nchar=2; format symbols="012" missing=?;
matrix
a (01)0
b 22
c 01
;
end;
begin vokr;
usertype sym (stepmatrix) = 3 0 1 2  . )") + k.c01 + " " + k.c02 + "  " + k.c01 + " . " + k.c12 + "  " +
                     k.c02 + " " + k.c12 + R"( .;
ctype sym:1, ord:2;
pset msTaxa=polymorph;
end;
)";
  CapturedOutput output;
  ASSERT_EQ(testing_support::runCommands("", data.c_str()), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  EXPECT_EQ(computeParsimonyDistance(ds, 0, 1, false), k.ab);
  EXPECT_EQ(computeParsimonyDistance(ds, 1, 0, false), k.ba);
  EXPECT_EQ(computeParsimonyDistance(ds, 0, 2, true), k.ac);
}

// Each distance: the type's character, then the ordered one (2 for a-b, 1 for a-c).
INSTANTIATE_TEST_SUITE_P(Costs, SymmetricStepmatrixDistanceTest,
                         testing::Values(SymmetricDistanceCase{"2", "1", "1", 0 + 2, 0 + 2, 0 + 1},
                                         SymmetricDistanceCase{"2.0", "1.0", "1.0", 0 + 2, 0 + 2, 0 + 1},
                                         SymmetricDistanceCase{"2", "3", "2", 2 + 2, 2 + 2, 0 + 1}));

} // namespace
