// The swapping engine on data whose every tree has an impossible length (a stepmatrix change
// that no tree can make): it swaps the starting tree all the same, but keeps no tree of such a
// length (neither the start nor a rearrangement as an equal tree) and says it met one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "search/criterion.h"
#include "search/parsimony_swapper.h"
#include "support/command_runner.h"
#include "support/parsimony_fixture.h"

namespace {

// Character 5 (oneway: state 0 reaches 1, nothing else) needs two roots for T0, T2 (state 0)
// and T3 to T5 (state 2); character 6 (sink: nothing leaves state 2) cannot leave the
// ancestor's state 2 for the terminals' states 0 and 1.
const char *kData = R"(#NEXUS
begin data;
  dimensions ntax=6 nchar=6;
  format symbols="012" missing=?;
  matrix
  T0 000000
  T1 000011
  T2 111000
  T3 111020
  T4 011121
  T5 011121
  ;
end;
begin vokr;
usertype oneway (stepmatrix) = 3 0 1 2  . 1 i  i . i  i i .;
usertype sink (stepmatrix) = 3 0 1 2  . 1 1  1 . 1  i i .;
ctype oneway:5, sink:6;
ancStates *anc = 2:6, 0:remainder;
end;
)";

class ImpossibleLengthSwapTest : public testing_support::ParsimonyFixture {};

TEST_F(ImpossibleLengthSwapTest, TreesOfImpossibleLengthAreSwappedButNeverKept) {
  struct Case {
    const char *exclude;  // the other impossible character
    int kind;
    bool keepEqual;
  };
  // Before, the start came back as a kept tree of length 1e37, and with keepEqual the
  // rearrangements of the same length filled the buffer (sink), or the start was not even
  // swapped (oneway: "not input to branch swapping").
  const Case cases[] = {
      {"exclude 6;", kSwapTbr, true}, {"exclude 6;", kSwapSpr, false}, {"exclude 6;", kSwapNone, true},
      {"exclude 5;", kSwapTbr, true}, {"exclude 5;", kSwapNni, true},  {"exclude 5;", kSwapSpr, false},
  };
  ASSERT_EQ(testing_support::runCommands("", kData), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.exclude) + " swap kind " + std::to_string(c.kind));
    ASSERT_EQ(testing_support::runCommands("", std::string("include all; ") + c.exclude), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    DataSet *ds = getActiveDataSet();
    ParsimonyData *pd = getParsimonyData(ds);
    ASSERT_NE(pd, nullptr);
    SwapEngine e;
    ASSERT_TRUE(initSwapEngine(e, selectFitchKernels(), pd->layout, pd->tips.data(), ds->activeTaxonCount,
                               getParsimonyLengthOffset(ds, true), true));
    std::vector<uint32_t> order;
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) order.push_back(t);
    const double start = buildStepwiseTree(e, order);
    EXPECT_GE(start, 1e36);  // the stepwise tree is impossible too
    std::vector<SwapTopology> trees{e.tree};
    std::vector<double> lengths{start};
    SwapSettings st;
    st.kind = c.kind;
    st.keepEqual = c.keepEqual;
    st.maxTrees = 100;
    SwapOutcome out;
    const double best = swapToLocalOptimum(e, trees, lengths, st, out);
    EXPECT_TRUE(trees.empty());
    EXPECT_TRUE(lengths.empty());
    EXPECT_GE(best, 1e37);
    EXPECT_TRUE(out.impossible);
    EXPECT_FALSE(out.overflow);
    EXPECT_EQ(out.skippedStarts, 0u);
    if (c.kind != kSwapNone) EXPECT_GT(e.rearrangements, 0);
  }
}

} // namespace
