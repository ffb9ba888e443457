// The rearrangements a swapping pass tries, counted per tree, kind and reconnection limit: each
// tree one move away once (a move whose tree another clip gives is left to that one), by the
// whole-tree (criterion callback) swapper and by the parsimony count.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "search/criterion_callback_search.h"
#include "search/parsimony_swapper.h"

namespace {

// A tree hung from taxon 0: the top node first, then each internal node with its two children.
struct Join {
  int32_t node, left, right;
};

SwapTopology hungTree(uint32_t n, const std::vector<Join> &joins) {
  SwapTopology t;
  t.parent.assign(2 * size_t(n) - 2, -1);
  t.kids.assign(2 * t.parent.size(), -1);
  t.holder = 0;
  t.top = joins.front().node;
  t.parent[size_t(t.top)] = 0;
  for (const Join &j : joins) {
    t.kids[2 * size_t(j.node)] = j.left;
    t.kids[2 * size_t(j.node) + 1] = j.right;
    t.parent[size_t(j.left)] = t.parent[size_t(j.right)] = j.node;
  }
  return t;
}

// ((0,1),2,(3,4)), hung from 0 below node 5.
const std::vector<Join> kFive{{5, 1, 6}, {6, 2, 7}, {7, 3, 4}};
// The caterpillar (0,1,(2,(3,(4,5)))) and the three cherries ((0,1),(2,3),(4,5)) of six taxa.
const std::vector<Join> kSixCaterpillar{{6, 1, 7}, {7, 2, 8}, {8, 3, 9}, {9, 4, 5}};
const std::vector<Join> kSixCherries{{6, 1, 7}, {7, 8, 9}, {8, 2, 3}, {9, 4, 5}};
// (0,1,((2,(3,4)),((5,6),(7,8)))).
const std::vector<Join> kNine{{9, 1, 10}, {10, 11, 12}, {11, 2, 13}, {13, 3, 4}, {12, 14, 15}, {14, 5, 6}, {15, 7, 8}};

// The counts, from a separate enumeration of the (clip, rerooting, regraft) pairs that gives
// each neighbour once (checked against every bisection and reconnection), and by hand for the
// five-taxon tree: clipped in preorder 5, 1, 6, 2, 7, 3, 4, SPR tries 2 (5: the subtree rerooted
// on 3 or 4, the holder beside them), 2 (1 beside 3 or 4), 0, 1 (2 beside 1), 1 (7 beside 1),
// 3 and 3 (3 beside 2, above 5 and beside 1; 4 alike): 12 = 2(n - 3)(2n - 7); at distance 1 the
// four NNI neighbours alone (2, 7, 3 and 4 beside their parent's sibling). SPR: 2(n - 3)(2n - 7)
// at every shape without a limit; TBR depends on the shape.
struct CountCase {
  const char *name;
  uint32_t n;
  const std::vector<Join> *joins;
  int kind;
  int32_t limit;
  size_t count;
};

const CountCase kCounts[] = {
    {"five", 5, &kFive, kSwapNni, 0, 4},
    {"five", 5, &kFive, kSwapSpr, 1, 4},
    {"five", 5, &kFive, kSwapSpr, 2, 12},
    {"five", 5, &kFive, kSwapSpr, 0, 12},
    {"five", 5, &kFive, kSwapTbr, 1, 4},
    {"five", 5, &kFive, kSwapTbr, 0, 12},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapNni, 0, 6},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapSpr, 2, 22},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapSpr, 0, 30},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapTbr, 2, 26},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapTbr, 0, 34},
    {"six cherries", 6, &kSixCherries, kSwapNni, 0, 6},
    {"six cherries", 6, &kSixCherries, kSwapSpr, 2, 30},
    {"six cherries", 6, &kSixCherries, kSwapTbr, 0, 30},
    {"nine", 9, &kNine, kSwapNni, 0, 12},
    {"nine", 9, &kNine, kSwapSpr, 1, 12},
    {"nine", 9, &kNine, kSwapSpr, 2, 68},
    {"nine", 9, &kNine, kSwapSpr, 3, 116},
    {"nine", 9, &kNine, kSwapSpr, 0, 132},
    {"nine", 9, &kNine, kSwapTbr, 2, 92},
    {"nine", 9, &kNine, kSwapTbr, 3, 156},
    {"nine", 9, &kNine, kSwapTbr, 0, 172},
};

TEST(SwapRearrangementCountsTest, EachNeighbourIsTriedOnce) {
  for (const CountCase &c : kCounts) {
    SCOPED_TRACE(testing::Message() << c.name << " kind " << c.kind << " limit " << c.limit);
    const SwapTopology t = hungTree(c.n, *c.joins);
    const auto tried = callbackRearrangementKeys(t, c.n, c.kind, c.limit);
    EXPECT_EQ(tried.size(), c.count);
    EXPECT_EQ(std::set<std::vector<uint64_t>>(tried.begin(), tried.end()).size(), c.count);
    SwapEngine engine;
    initTopologyEngine(engine, c.n);
    engine.tree = t;
    SwapSettings settings;
    settings.kind = c.kind;
    settings.reconLimit = c.limit;
    EXPECT_EQ(countRearrangements(engine, settings), static_cast<double>(c.count));
  }
}

// Five taxa, NNI: the moves in the order tried, each a subtree beside its parent's sibling in
// the preorder of the clipped nodes: 2 and 7 beside 1, then 3 and 4 beside 2.
TEST(SwapRearrangementCountsTest, NniMovesComeInTheClipOrder) {
  const SwapTopology t = hungTree(5, kFive);
  auto key = [](const std::vector<Join> &joins) { return swapTopologyKey(hungTree(5, joins), 5); };
  const std::vector<std::vector<uint64_t>> expected{
      key({{5, 6, 7}, {6, 1, 2}, {7, 3, 4}}),  // (0,(1,2),(3,4))
      key({{5, 6, 2}, {6, 1, 7}, {7, 3, 4}}),  // (0,(1,(3,4)),2)
      key({{5, 1, 6}, {6, 4, 7}, {7, 2, 3}}),  // ((0,1),4,(2,3))
      key({{5, 1, 6}, {6, 3, 7}, {7, 2, 4}}),  // ((0,1),3,(2,4))
  };
  EXPECT_EQ(callbackRearrangementKeys(t, 5, kSwapNni), expected);
}

} // namespace
