// A parsimony swapping search moves to the first better rearrangement a pass meets and swaps
// the new tree from the node it moved (its clips from there outward, the first window of
// reconnection distance 1 to 4): the rearrangements it tries and the tree it ends on, against
// the passes listed one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/random_generators.h"
#include "search/parsimony_swapper.h"
#include "search_test_support.h"
#include "support/parsimony_fixture.h"

namespace {

class SwapRestartTest : public testing_support::ParsimonyFixture {};

// The rearrangements a search tries from tree until no pass finds a better tree, each pass
// from the node the last move clipped; the tree it ends on into tree.
double passesUntilNoImprovement(SwapEngine &engine, const SwapSettings &settings, SwapTopology &tree) {
  double tried = 0;
  int32_t start = -1;
  for (;;) {
    engine.tree = tree;
    const double length = scoreSwapTree(engine);
    std::vector<SwapTopology> trees;
    std::vector<double> lengths;
    listRearrangements(engine, settings, trees, lengths, nullptr, start);
    engine.tree = tree;
    const std::vector<SwapPair> pairs = listSwapPairs(engine, settings, start);
    EXPECT_EQ(pairs.size(), trees.size());
    size_t k = 0;
    while (k < lengths.size() && !(lengths[k] < length - 1e-9)) k++;
    if (k == lengths.size()) return tried + static_cast<double>(k);
    tried += static_cast<double>(k + 1);
    tree = trees[k];
    start = pairs[k].clip;
  }
}

TEST_F(SwapRestartTest, TheNextPassStartsFromTheMovedNode) {
  testing_support::resetSearchSettings();
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=100 increase=no; delete 15-64;"), 0);
  SwapEngine engine;
  ASSERT_TRUE(testing_support::startSearchEngine(engine));
  std::vector<uint32_t> order;
  for (uint32_t t = 0; t < engine.ntax; t++) order.push_back(t);
  struct Run {
    int kind;
    int32_t limit;
  };
  for (const Run run : {Run{kSwapNni, 0}, Run{kSwapSpr, 0}, Run{kSwapSpr, 2}, Run{kSwapTbr, 0}, Run{kSwapTbr, 3}})
    for (uint64_t seed : {3, 8, 21}) {
      SCOPED_TRACE(testing::Message() << "kind " << run.kind << " limit " << run.limit << " seed " << seed);
      RandomGenerator random{};
      seedRandomGenerator(&random, seedFromInteger(seed), 0);
      buildRandomSwapTree(engine, order, &random);
      SwapTopology expected = engine.tree;
      SwapSettings settings;
      settings.kind = run.kind;
      settings.reconLimit = run.limit;
      settings.keepEqual = false;
      settings.maxTrees = 1;
      std::vector<SwapTopology> trees{engine.tree};
      const double tried = passesUntilNoImprovement(engine, settings, expected);
      engine.rearrangements = 0;
      swapToLocalOptimum(engine, trees, settings);
      EXPECT_EQ(engine.rearrangements, tried);
      ASSERT_EQ(trees.size(), 1u);
      EXPECT_EQ(swapTopologyKey(trees[0], engine.ntax), swapTopologyKey(expected, engine.ntax));
    }
}

} // namespace
