// The neighbour-joining starting tree as the swapper takes it: the distance tree of the
// active taxa becomes a swap topology that gives the same tree back. The join test under a
// constraint: unrooted for neighbour joining (groups as splits), rooted for UPGMA (clades).
#include <gtest/gtest.h>

#include "data/data_block_fixture.h"
#include "data/distance_matrix.h"
#include "distance/distance_options.h"
#include "distance/distance_types.h"
#include "distance/neighbor_joining.h"
#include "search/distance_search.h"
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

// The starting trees under a constraint: taxa 1 and 6, apart in both plain trees, are a split
// of the neighbour-joining tree and a clade of the (rooted) UPGMA tree.
TEST_F(NeighborJoiningStartTest, ConstrainedStartTreesHoldTheGroup) {
  const std::string block = testing_support::dataBlockOfTestFile("laurasiatherian9.nex");
  ASSERT_FALSE(block.empty());
  read(block);
  distanceOptions.distance = kDistanceJC;
  const std::vector<std::vector<uint64_t>> groups{{0b100001}};
  ConstraintTerms terms;
  terms.groups = &groups;
  for (bool upgma : {false, true}) {
    SCOPED_TRACE(upgma ? "UPGMA" : "NJ");
    Tree *tree = newTree(9, 0, true);
    ASSERT_NE(tree, nullptr);
    ConstrainedJoinTest join;
    ASSERT_TRUE(prepareConstrainedJoinTest(join, terms, 9, upgma));
    ASSERT_EQ(buildDistanceStartTree(ds(), tree, upgma), 0);
    EXPECT_FALSE(treeSatisfiesConstraint(tree, terms, false));
    ASSERT_EQ(buildDistanceStartTree(ds(), tree, upgma, &join.test), 0);
    EXPECT_EQ((tree->flags & kTreeRooted) != 0, upgma);
    EXPECT_TRUE(treeSatisfiesConstraint(tree, terms, false));
    freeTree(tree, true);
  }
}

// The taxa below each node of a clustering (taxa, then the joins), one bit per taxon.
std::vector<uint64_t> clusterSets(const ClusterTree &t) {
  std::vector<uint64_t> sets(t.taxonCount + t.joins.size(), 0);
  for (uint32_t k = 0; k < t.taxonCount; k++) sets[k] = uint64_t(1) << k;
  for (size_t s = 0; s < t.joins.size(); s++) sets[t.taxonCount + s] = sets[t.joins[s].a] | sets[t.joins[s].b];
  return sets;
}

// Five taxa, ultrametric: ((0,1) at height 1, (2,3) at height 2) at height 3, 4 at height 4.
// Plain clustering gives the clades {0,1}, {2,3}, {0,1,2,3}.
TEST(ConstrainedJoinTest, ClusteringsKeepTheGroupAsSplitOrClade) {
  DistanceMatrix m;
  m.taxonCount = 5;
  m.values.assign(15, 0.0);
  const double lower[] = {2, 6, 6, 6, 6, 4, 8, 8, 8, 8};
  size_t k = 0;
  for (uint32_t i = 1; i < 5; i++)
    for (uint32_t j = 0; j < i; j++) m.at(i, j) = lower[k++];
  const uint64_t all = 31;
  const struct {
    uint64_t group;
    bool rooted;    // UPGMA with the rooted test, else neighbour joining
    bool plainHas;  // the plain clustering already holds the group
  } cases[] = {
      {0b00101, false, false},  // {0,2}: joins refused until it is a split
      {0b00101, true, false},   // ... a clade under UPGMA
      {0b11100, false, true},   // {2,3,4}: the split {0,1} | rest is there already
      {0b11100, true, false},   // ... but not as a clade: the root must stay outside
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << (c.rooted ? " UPGMA" : " NJ"));
    const std::vector<std::vector<uint64_t>> groups{{c.group}};
    ConstraintTerms terms;
    terms.groups = &groups;
    ConstrainedJoinTest join;
    ASSERT_TRUE(prepareConstrainedJoinTest(join, terms, 5, c.rooted));
    ClusterTree plain, constrained;
    auto build = [&](const ClusterJoinTest *test, ClusterTree &out) {
      return c.rooted ? buildUpgmaTree(m, TieBreaking{}, out, test)
                      : buildNeighborJoiningTree(m, false, TieBreaking{}, out, test);
    };
    ASSERT_EQ(build(nullptr, plain), 0);
    ASSERT_EQ(build(&join.test, constrained), 0);
    auto holds = [&](const ClusterTree &t) {
      for (uint64_t set : clusterSets(t))
        if (set == c.group || (!c.rooted && (set ^ all) == c.group)) return true;
      return false;
    };
    EXPECT_EQ(holds(plain), c.plainHas);
    EXPECT_TRUE(holds(constrained));
  }
}

} // namespace
