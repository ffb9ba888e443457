// A parsimony swapping search moves to the first better rearrangement a pass meets and swaps
// the new tree from the node it moved (its clips from there outward, the first window of
// reconnection distance 1 to 4): the rearrangements it tries and the tree it ends on, against
// the passes listed one by one. And the NNI climbs of a 2-ECR pass, each from a node moved
// beside its parent's sibling.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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

// Every tree of the same length (each character changes on one tip's branch alone): a 2-ECR
// pass finds nothing to move to and tries, besides the 14 other resolutions of each site, for
// each node x whose grandparent is not the holder the NNI pass of the tree with x moved beside
// its parent's sibling, clipping from x outward, with no move of x, its new sibling, parent,
// parent's sibling or grandparent, nor onto their branches. Under a rearrangement limit just
// past the first phase, the trees kept as equally good are those of the first phase and of the
// first moves of the first climb (of the first node with an NNI move), in the order of its pass.
TEST_F(SwapRestartTest, ContractAndRefineClimbsFromEachMovedNode) {
  testing_support::resetSearchSettings();
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=9 nchar=3; format symbols=\"01\"; matrix "
                                             "a 100 b 010 c 001 d 000 e 000 f 000 g 000 h 000 i 000; end;"),
            0);
  SwapEngine engine;
  ASSERT_TRUE(testing_support::startSearchEngine(engine));
  std::vector<uint32_t> order;
  for (uint32_t t = 0; t < engine.ntax; t++) order.push_back(t);
  auto other = [](const SwapTopology &t, int32_t v, int32_t kid) {
    return t.kids[2 * v] == kid ? t.kids[2 * v + 1] : t.kids[2 * v];
  };
  SwapSettings nni;
  nni.kind = kSwapNni;
  // The trees of the climb from x moved (as moved), in the order tried.
  auto climb = [&](int32_t x, const SwapTopology &moved) {
    const int32_t q = moved.parent[x], g = moved.parent[q];
    const int32_t five[5] = {x, other(moved, q, x), q, g == moved.holder ? -1 : other(moved, g, q), g};
    auto left = [&](int32_t v) { return std::find(five, five + 5, v) != five + 5; };
    engine.tree = moved;
    const std::vector<SwapPair> pairs = listSwapPairs(engine, nni, x);
    std::vector<SwapTopology> trees, out;
    std::vector<double> lengths;
    engine.tree = moved;
    listRearrangements(engine, nni, trees, lengths, nullptr, x);
    EXPECT_EQ(trees.size(), pairs.size());
    for (size_t i = 0; i < pairs.size() && i < trees.size(); i++)
      if (!left(pairs[i].clip) && !left(pairs[i].regraft)) out.push_back(trees[i]);
    return out;
  };
  for (uint64_t seed : {2, 5, 9}) {
    SCOPED_TRACE(seed);
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(seed), 0);
    buildRandomSwapTree(engine, order, &random);
    const SwapTopology tree = engine.tree;
    auto internal = [&](int32_t v) { return tree.kids[2 * v] >= 0; };
    double firstPhase = 0, climbs = 0;
    for (int32_t v = int32_t(engine.ntax); v < int32_t(tree.parent.size()); v++) {
      if (tree.parent[v] < 0 || !internal(v)) continue;
      const int32_t a = tree.kids[2 * v], b = tree.kids[2 * v + 1];
      firstPhase += 14.0 * ((internal(a) && internal(b)) + (v != tree.top) * (internal(a) + internal(b)));
    }
    // Each climb starts from the tree of an NNI move: x beside its parent's sibling.
    std::vector<SwapTopology> moves;
    std::vector<double> lengths;
    listRearrangements(engine, nni, moves, lengths);
    engine.tree = tree;
    const std::vector<SwapPair> movePairs = listSwapPairs(engine, nni);
    ASSERT_EQ(moves.size(), movePairs.size());
    for (size_t k = 0; k < moves.size(); k++) climbs += static_cast<double>(climb(movePairs[k].clip, moves[k]).size());
    SwapSettings settings;
    settings.ecr = true;
    settings.keepEqual = false;
    settings.maxTrees = 1;
    std::vector<SwapTopology> trees{tree};
    engine.tree = tree;
    engine.rearrangements = 0;
    swapToLocalOptimum(engine, trees, settings);
    EXPECT_EQ(engine.rearrangements, firstPhase + climbs);
    auto keptUnder = [&](double limit) {
      SwapSettings keeping = settings;
      keeping.keepEqual = true;
      keeping.maxTrees = 1000;
      keeping.rearrLimit = limit;
      std::vector<SwapTopology> kept{tree};
      engine.tree = tree;
      engine.rearrangements = 0;
      swapToLocalOptimum(engine, kept, keeping);
      std::set<std::vector<uint64_t>> keys;
      for (const SwapTopology &t : kept) keys.insert(swapTopologyKey(t, engine.ntax));
      return keys;
    };
    std::set<std::vector<uint64_t>> expected = keptUnder(firstPhase);
    const std::vector<SwapTopology> first = climb(movePairs.front().clip, moves.front());
    ASSERT_GE(first.size(), 3u);
    for (size_t i = 0; i < 3; i++) expected.insert(swapTopologyKey(first[i], engine.ntax));
    EXPECT_EQ(keptUnder(firstPhase + 3), expected);
  }
}

} // namespace
