// The swapping engine with symmetric stepmatrix characters in the scorer chain's node blocks:
// every NNI, SPR and TBR neighbour, every stepwise tree (one or several held, closest and
// furthest addition), every insertion cost and every tree kept scores as the tree scored whole, and the engine finds
// what it finds with those characters on the class records, 16-bit and float costs, alone or
// beside the other classes, unrooted and rooted below an included ancestor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/random_generators.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_parsimony.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"
#include "search/parsimony_swapper.h"
#include "trees/tree.h"

namespace {

// Four-state user types: a symmetric stepmatrix in integer costs and (a decimal point) in
// float costs, and an asymmetric one.
const char *kTypes = R"(begin vokr;
usertype sym (stepmatrix) = 4 0 1 2 3  . 1 3 2  1 . 2 3  3 2 . 2  2 3 2 .;
usertype symr (stepmatrix) = 4 0 1 2 3  . 1.5 3 2  1.5 . 2 3  3 2 . 2  2 3 2 .;
usertype asym (stepmatrix) = 4 0 1 2 3  . 1 2 3  2 . 1 2  3 2 . 1  4 3 2 .;
usertype far (stepmatrix) = 4 0 1 2 3  . 1 6 1  1 . 1 6  6 1 . 1  1 6 1 .;
end;
)";

// An included ancestor of every state in turn.
const std::string kAncestor = "pset includeAnc=yes; ancstates *anc (vector) = "
                              "0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3;";

// The character classes of the cases: the symmetric stepmatrices alone, mixed with the Fitch
// classes (unordered, ordered), with the directed ones (irreversible, Dollo, asymmetric
// stepmatrix), and below an included ancestor, one of them with costs that break the
// triangle inequality ("far": two steps through state 1 cost less than the direct change).
struct Case {
  std::string commands;
  bool rooted;
};
const Case kCases[] = {
    {"ctype sym:all;", false},
    {"ctype symr:all; weights 2:3-9;", false},
    {"ctype unord:1-10, ord:11-18, sym:19-30, symr:31-40; weights 3:2 12 20 33;", false},
    {"ctype irrev:1-6, dollo:7-12, asym:13-20, sym:21-30, symr:31-40; weights 2:3 14 22 35;", true},
    {"ctype unord:1-10, sym:11-28, symr:29-40; " + kAncestor, true},
    {"ctype far:1-20, symr:21-40; " + kAncestor, true},
};

class StepmatrixBlockSwapTest : public testing_support::ParsimonyFixture {
 protected:
  static constexpr uint32_t kTaxa = 10, kChars = 40;
  void SetUp() override {
    ParsimonyFixture::SetUp();
    ASSERT_EQ(testing_support::runCommands("", testing_support::randomFourStateMatrix(11, kTaxa, kChars, 11, 12)), 0);
    ASSERT_EQ(testing_support::runCommands("", kTypes), 0);
  }
  // Engines over the active data with and without node blocks.
  bool start(SwapEngine &e, bool nodeBlocks) {
    if (prepareAnalysis(0, 0, false) != 0) return false;
    ParsimonyData *pd = getParsimonyData(getActiveDataSet());
    return pd && initSwapEngine(e, selectFitchKernels(), pd->layout, pd->tips.data(), kTaxa, pd->lengthOffset,
                                nodeBlocks);
  }
  double whole(const SwapTopology &t, uint32_t ntax) {
    Tree *tree = getWorkingTree();
    swapTopologyToTree(t, tree, ntax);
    return computeTreeParsimonyLength(getActiveDataSet(), tree, 1e37);
  }
  // Every neighbour of the engine's tree of each kind against the neighbour scored whole.
  void expectNeighboursScoredWhole(SwapEngine &e, const std::string &what) {
    const SwapTopology start = e.tree;
    EXPECT_NEAR(scoreSwapTree(e), whole(start, e.ntax), 1e-9) << what;
    for (int kind : {kSwapNni, kSwapSpr, kSwapTbr}) {
      SwapSettings st;
      st.kind = kind;
      st.reconLimit = kind == kSwapSpr ? 0 : kind == kSwapTbr ? 4 : 0;
      std::vector<SwapTopology> trees;
      std::vector<double> lengths;
      e.tree = start;
      listRearrangements(e, st, trees, lengths);
      ASSERT_FALSE(trees.empty()) << what;
      for (size_t i = 0; i < trees.size(); i++)
        ASSERT_NEAR(lengths[i], whole(trees[i], e.ntax), 1e-9) << what << " kind " << kind << " #" << i;
    }
    e.tree = start;
    scoreSwapTree(e);
  }
};

TEST_F(StepmatrixBlockSwapTest, EveryNeighbourAndInsertionScoresAsTheWholeTree) {
  for (const Case &c : kCases) {
    ASSERT_EQ(testing_support::runCommands("", c.commands), 0) << c.commands;
    SwapEngine e;
    ASSERT_TRUE(start(e, true)) << c.commands;
    ASSERT_TRUE(e.nodeBlocks) << c.commands;
    EXPECT_EQ(e.rootedClasses, c.rooted) << c.commands;
    std::vector<uint32_t> order(kTaxa);
    for (uint32_t t = 0; t < kTaxa; t++) order[t] = t;
    const double stepwise = buildStepwiseTree(e, order);
    EXPECT_NEAR(stepwise, whole(e.tree, e.ntax), 1e-9) << c.commands;
    expectNeighboursScoredWhole(e, c.commands + " stepwise");
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(5), 0);
    for (int r = 0; r < 3; r++) {
      const double length = buildRandomSwapTree(e, order, &random);
      EXPECT_NEAR(length, whole(e.tree, e.ntax), 1e-9) << c.commands;
      expectNeighboursScoredWhole(e, c.commands + " random " + std::to_string(r));
    }
  }
}

// With the blocks and with the class records the engine builds the same stepwise trees
// (closest, furthest, held) of the same lengths and swaps to the same trees.
TEST_F(StepmatrixBlockSwapTest, BlocksAndClassRecordsFindTheSameTrees) {
  for (const Case &c : kCases) {
    ASSERT_EQ(testing_support::runCommands("", c.commands), 0) << c.commands;
    SwapEngine blocks, records;
    ASSERT_TRUE(start(blocks, true)) << c.commands;
    ASSERT_TRUE(start(records, false)) << c.commands;
    ASSERT_TRUE(blocks.nodeBlocks);
    ASSERT_FALSE(records.nodeBlocks);
    std::vector<uint32_t> order(kTaxa);
    for (uint32_t t = 0; t < kTaxa; t++) order[t] = t;
    for (int pick : {0, 1, 2}) {
      SCOPED_TRACE(c.commands + " pick " + std::to_string(pick));
      const std::vector<uint32_t> o = pick ? dynamicAdditionOrder(blocks, pick) : order;
      if (pick) {
        EXPECT_EQ(o, dynamicAdditionOrder(records, pick));
      }
      const double a = buildStepwiseTree(blocks, o, nullptr, pick), b = buildStepwiseTree(records, o, nullptr, pick);
      EXPECT_NEAR(a, b, 1e-9);
      EXPECT_EQ(swapTopologyKey(blocks.tree, blocks.ntax), swapTopologyKey(records.tree, records.ntax));
      EXPECT_NEAR(a, whole(blocks.tree, blocks.ntax), 1e-9);
      std::vector<SwapTopology> heldA, heldB;
      std::vector<double> lengthsA, lengthsB;
      buildHeldStepwiseTrees(blocks, o, 4, nullptr, heldA, lengthsA, pick);
      buildHeldStepwiseTrees(records, o, 4, nullptr, heldB, lengthsB, pick);
      ASSERT_EQ(heldA.size(), heldB.size());
      for (size_t k = 0; k < heldA.size(); k++) {
        EXPECT_NEAR(lengthsA[k], lengthsB[k], 1e-9);
        EXPECT_EQ(swapTopologyKey(heldA[k], blocks.ntax), swapTopologyKey(heldB[k], records.ntax));
        EXPECT_NEAR(lengthsA[k], whole(heldA[k], blocks.ntax), 1e-9);
      }
    }
    // The cost of every taxon left out on every branch of a tree of the first six.
    const std::vector<uint32_t> few(order.begin(), order.begin() + 6);
    buildStepwiseTree(blocks, few);
    buildStepwiseTree(records, few);
    ASSERT_EQ(blocks.order, records.order);
    for (uint32_t taxon = 6; taxon < kTaxa; taxon++)
      for (int32_t y : blocks.order)
        EXPECT_NEAR(insertionLength(blocks, taxon, y), insertionLength(records, taxon, y), 1e-9)
            << c.commands << " taxon " << taxon << " branch " << y;
    for (int kind : {kSwapNni, kSwapSpr, kSwapTbr}) {
      SCOPED_TRACE(c.commands + " kind " + std::to_string(kind));
      RandomGenerator random{};
      seedRandomGenerator(&random, seedFromInteger(9), 0);
      buildRandomSwapTree(blocks, order, &random);
      records.tree = blocks.tree;
      SwapSettings st;
      st.kind = kind;
      st.maxTrees = 30;
      std::vector<SwapTopology> treesA{blocks.tree}, treesB{records.tree};
      const double bestA = swapToLocalOptimum(blocks, treesA, st), bestB = swapToLocalOptimum(records, treesB, st);
      EXPECT_NEAR(bestA, bestB, 1e-9);
      ASSERT_EQ(treesA.size(), treesB.size());
      for (size_t k = 0; k < treesA.size(); k++) {
        EXPECT_EQ(swapTopologyKey(treesA[k], blocks.ntax), swapTopologyKey(treesB[k], records.ntax));
        EXPECT_NEAR(whole(treesA[k], blocks.ntax), bestA, 1e-9);
      }
      EXPECT_EQ(blocks.rearrangements, records.rearrangements);
    }
  }
}

// Closest and furthest addition below an included ancestor start from the pair whose tree with
// the ancestor is the shortest or the longest, the ancestor's own states counted in every class
// (the Fitch sets too), with the blocks and with the class records alike.
TEST_F(StepmatrixBlockSwapTest, ClosestAndFurthestPairsCountTheAncestorsStates) {
  for (const std::string types : {"ctype unord:all;", "ctype ord:1-20, sym:21-30, symr:31-40;"})
    for (bool nodeBlocks : {true, false}) {
      ASSERT_EQ(testing_support::runCommands("", types + kAncestor), 0);
      SwapEngine e;
      ASSERT_TRUE(start(e, nodeBlocks)) << types;
      ASSERT_TRUE(e.rootedClasses);
      // Every pair's tree with the ancestor, scored whole by the engine.
      double least = 1e300, most = -1;
      uint32_t closest[2] = {0, 0}, furthest[2] = {0, 0};
      for (uint32_t a = 0; a < kTaxa; a++)
        for (uint32_t b = a + 1; b < kTaxa; b++) {
          const double length = buildStepwiseTree(e, {a, b});
          if (length < least - 1e-9) least = length, closest[0] = a, closest[1] = b;
          if (length > most + 1e-9) most = length, furthest[0] = a, furthest[1] = b;
        }
      const std::vector<uint32_t> byClosest = dynamicAdditionOrder(e, 1), byFurthest = dynamicAdditionOrder(e, 2);
      EXPECT_EQ(byClosest[1], closest[0]) << types << nodeBlocks;
      EXPECT_EQ(byClosest[2], closest[1]) << types << nodeBlocks;
      EXPECT_EQ(byFurthest[1], furthest[0]) << types << nodeBlocks;
      EXPECT_EQ(byFurthest[2], furthest[1]) << types << nodeBlocks;
    }
}

} // namespace
