// The rearrangements the threshold and implied-weights swapping tries: every neighbour of a
// tree once, as many as the known counts of unrooted binary trees give.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/print_capture.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "search/weighted_fit_search.h"

namespace {

// A caterpillar (0,1,(2,(3,...))) and a balanced tree of eight taxa as swap topologies,
// hung from tip 0.
SwapTopology caterpillar(uint32_t n) {
  SwapTopology t;
  // An unrooted binary tree of n tips has n - 2 internal nodes, 2n - 2 in all; tips take 0 to n -
  // 1. n must be at least 3, or the write to parent[n] falls outside the array.
  t.parent.assign(2 * n - 2, -1);
  t.kids.assign(2 * (2 * n - 2), -1);
  t.holder = 0;
  t.top = static_cast<int32_t>(n);
  // Tip 0 is the holder: its own parent and both its child slots stay -1, and the link to the top
  // shows only here.
  t.parent[n] = 0;
  // Internal node n + i joins taxon i + 1 and the next internal node (the last two taxa last).
  for (uint32_t i = 0; i + 2 < n; i++) {
    const auto node = static_cast<int32_t>(n + i);
    const auto tip = static_cast<int32_t>(i + 1);
    // For n = 5 the joins are 5: (1, 6), 6: (2, 7) and 7: (3, 4); the last one takes tip n - 1
    // because no internal node follows.
    const int32_t next = i + 3 < n ? node + 1 : static_cast<int32_t>(n - 1);
    t.kids[2 * size_t(node)] = tip;
    t.kids[2 * size_t(node) + 1] = next;
    t.parent[size_t(tip)] = node;
    t.parent[size_t(next)] = node;
  }
  return t;
}

SwapTopology balancedEight() {
  // 0 holds the top 8: (1, 9); 9: (10, 11); 10: (2, 3); 11: (12, 13); 12: (4, 5); 13: (6, 7).
  SwapTopology t;
  t.parent.assign(14, -1);
  t.kids.assign(28, -1);
  t.holder = 0;
  t.top = 8;
  // Each row is a node and its two children; the children of node v sit at kids[2v] and kids[2v +
  // 1].
  const int32_t joins[][3] = {{8, 1, 9}, {9, 10, 11}, {10, 2, 3}, {11, 12, 13}, {12, 4, 5}, {13, 6, 7}};
  t.parent[8] = 0;
  for (const auto &j : joins)
    for (int k = 0; k < 2; k++) {
      t.kids[2 * size_t(j[0]) + size_t(k)] = j[k + 1];
      t.parent[size_t(j[k + 1])] = j[0];
    }
  return t;
}

TEST(WeightedFitSearchTest, NeighbourCountsMatchTheKnownCounts) {
  for (uint32_t n : {5u, 6u, 8u, 10u})
    for (const SwapTopology &t : {caterpillar(n)}) {
      // NNI: 2(n - 3) neighbours; SPR: 2(n - 3)(2n - 7) for every tree.
      EXPECT_EQ(weightedSwapNeighbours(t, n, kSwapNni).size(), 2 * (n - 3)) << n;
      // For n = 5 this is 2 * 2 * 3 = 12, for n = 8 it is 2 * 5 * 9 = 90, the figure the balanced
      // tree must also give.
      EXPECT_EQ(weightedSwapNeighbours(t, n, kSwapSpr).size(), 2 * (n - 3) * (2 * n - 7)) << n;
    }
  const SwapTopology b = balancedEight();
  EXPECT_EQ(weightedSwapNeighbours(b, 8, kSwapNni).size(), 10u);
  EXPECT_EQ(weightedSwapNeighbours(b, 8, kSwapSpr).size(), 90u);
}

TEST(WeightedFitSearchTest, TbrNeighboursHoldTheSprOnesAndMore) {
  for (const SwapTopology &t : {caterpillar(8), balancedEight()}) {
    const auto spr = weightedSwapNeighbours(t, 8, kSwapSpr);
    const auto tbr = weightedSwapNeighbours(t, 8, kSwapTbr);
    EXPECT_GT(tbr.size(), spr.size());
    // std::includes needs both ranges sorted, so this also relies on the neighbours coming back in
    // ascending order.
    EXPECT_TRUE(std::includes(tbr.begin(), tbr.end(), spr.begin(), spr.end()));
  }
}

TEST(WeightedFitSearchTest, OptionsNotFollowedYetAreRefusedByName) {
  const SearchOptions saved = searchOptions;
  struct Case {
    void (*set)();
    const char *error;
  };
  const Case cases[] = {
      {[] {}, ""},
      {[] { searchOptions.hold = 2; }, "Holding more than one tree at each step of stepwise addition"},
      {[] { searchOptions.keep = 40; }, "Keeping trees by score ('Keep')"},
      {[] { searchOptions.nbest = 3; }, "Saving the N best trees"},
      {[] { searchOptions.chuckScore = 40; }, "Limits on trees of a given score ('ChuckScore')"},
      {[] { searchOptions.steepest = 1; }, "Steepest descent"},
      {[] { searchOptions.ecr = 1; }, "Contract-and-refine swapping"},
  };
  for (const Case &c : cases) {
    // Every case starts from the same neutral settings, so the one option its setter changes is
    // the only cause of a refusal.
    searchOptions = saved;
    searchOptions.hold = 1;
    searchOptions.keep = 0;
    searchOptions.nbest = 0;
    searchOptions.chuckScore = 0;
    searchOptions.steepest = 0;
    searchOptions.ecr = 0;
    c.set();
    testsupport::PrintCapture capture;
    const int rc = checkWeightedSearchOptions();
    // The first case changes nothing and has an empty text: it expects no output and a return of
    // 0, the others their message and 1.
    const std::string expected =
        c.error[0] ? std::string("error 0: ") + c.error + " under threshold parsimony or implied weights is not available yet."
                   : "";
    EXPECT_EQ(testsupport::printed, expected);
    EXPECT_EQ(rc, c.error[0] ? 1 : 0);
  }
  // EXPECT failures do not leave the test, so the global options are restored even after a
  // mismatch.
  searchOptions = saved;
}

} // namespace
