// The neighbour-joining starting tree as the swapper takes it: the distance tree of the
// active taxa becomes a swap topology that gives the same tree back.
#include <gtest/gtest.h>

#include "data/data_block_fixture.h"
#include "distance/distance_options.h"
#include "distance/distance_types.h"
#include "distance/neighbor_joining.h"
#include "search/parsimony_swapper.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

using NeighborJoiningStartTest = testing_support::DataBlockFixture;

TEST_F(NeighborJoiningStartTest, DistanceTreeBecomesSwapTopology) {
  const std::string block = testing_support::dataBlockOfTestFile("laurasiatherian9.nex");
  ASSERT_FALSE(block.empty());
  read(block);
  distanceOptions.distance = kDistanceJC;
  Tree *tree = newTree(9, 0, true);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(buildDistanceStartTree(ds(), tree, false), 0);
  SwapTopology t;
  ASSERT_TRUE(treeToSwapTopology(tree, 9, t));
  // The topology gives back the same tree: the same number of branches between every pair.
  Tree *back = newTree(9, 0, true);
  ASSERT_NE(back, nullptr);
  swapTopologyToTree(t, back, 9);
  for (Tree *x : {tree, back}) {
    setAllBranchLengths(x, 1.0);
    computeDescendantSets(x);
  }
  for (uint32_t i = 1; i < 9; i++)
    for (uint32_t j = 0; j < i; j++) {
      EXPECT_GE(tipPathLength(tree, i, j), 2.0);
      EXPECT_EQ(tipPathLength(back, i, j), tipPathLength(tree, i, j)) << i << "," << j;
    }
  freeTree(back, true);
  freeTree(tree, true);
}

} // namespace
