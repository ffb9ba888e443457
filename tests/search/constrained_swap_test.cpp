// Constraints in the swapper: the per-node constraint records must refuse exactly the
// rearrangements (swapping and counting them) and stepwise insertions whose trees break the
// constraint (a positive one; keep exactly those that break it under converse), as the
// whole-tree test decides on the moved tree: monophyly, backbone and convexity, on unrooted
// trees and on trees hung from an included ancestor (rooting them or not); the same for the
// insertions of branch-and-bound, whose records are made from the topology alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/random_generators.h"
#include "search_test_support.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"
#include "search/bandb_general.h"
#include "search/constraint_records.h"
#include "search/constraints.h"
#include "search/parsimony_swapper.h"
#include "search/swap_constraint_records.h"

namespace {

std::vector<uint64_t> setOf(std::initializer_list<uint32_t> taxa) {
  std::vector<uint64_t> set(1, 0);
  for (uint32_t t : taxa) set[0] |= uint64_t(1) << t;
  return set;
}

// One constraint: its groups (convexity: the partition's subsets) over taxa 0..7, and for a
// backbone the taxa it names.
struct ConstraintCase {
  const char *name;
  int kind;
  std::vector<std::vector<uint64_t>> groups;
  std::vector<uint64_t> backboneTaxa;
  int32_t looseness;
};

const ConstraintCase kCases[] = {
    {"monophyly", kConstraintMonophyly, {setOf({0, 1}), setOf({0, 1, 2, 3}), setOf({5, 6})}, {}, 0},
    {"monophyly, one big group", kConstraintMonophyly, {setOf({1, 2, 3, 4, 5})}, {}, 0},
    // Taxa 6 and 7 (and any past 7) are free of the backbone.
    {"backbone", kConstraintBackbone, {setOf({0, 1}), setOf({0, 1, 2})}, setOf({0, 1, 2, 3, 4, 5}), 0},
    // Taxa 6 and 7 (and any past 7) are in no subset.
    {"convexity", kConstraintConvexity, {setOf({0, 1, 2}), setOf({3, 4}), setOf({5})}, {}, 0},
    {"convexity, looseness 1", kConstraintConvexity, {setOf({0, 1, 2}), setOf({3, 4})}, {}, 1},
    {"convexity, looseness 2", kConstraintConvexity, {setOf({0, 2}), setOf({1, 3}), setOf({4, 5})}, {}, 2},
};

SwapSettings settingsOf(const ConstraintCase &c, bool converse, bool ancestorRoots) {
  SwapSettings st;
  st.groups = &c.groups;
  st.backboneTaxa = c.kind == kConstraintBackbone ? &c.backboneTaxa : nullptr;
  st.convexity = c.kind == kConstraintConvexity;
  st.looseness = c.looseness;
  st.converse = converse;
  st.ancestorRoots = ancestorRoots;
  return st;
}

class ConstrainedSwapTest : public testing_support::ParsimonyFixture {
 protected:
  // The trees to swap: a constrained stepwise tree (it keeps a positive constraint, so its
  // neighbours go both ways) and random trees.
  std::vector<SwapTopology> startTrees(SwapEngine &engine, const SwapSettings &positive, uint32_t taxa, int seed) {
    std::vector<uint32_t> order(taxa);
    for (uint32_t t = 0; t < taxa; t++) order[t] = t;
    std::vector<SwapTopology> trees;
    buildStepwiseTree(engine, order, &positive);
    trees.push_back(engine.tree);
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(seed), 0);
    for (int r = 0; r < 2; r++) {
      buildRandomSwapTree(engine, order, &random);
      trees.push_back(engine.tree);
    }
    return trees;
  }

  // Every neighbour of every start tree, for every case, sense and swap kind: the records'
  // verdict is the whole-tree test's on the moved tree. Both verdicts must occur.
  void expectRecordsDecideAsWholeTrees(uint32_t taxa, bool ancestorRoots, int seed) {
    SwapEngine engine;
    ASSERT_TRUE(testing_support::startSearchEngine(engine));
    for (const ConstraintCase &c : kCases) {
      const std::vector<SwapTopology> starts = startTrees(engine, settingsOf(c, false, ancestorRoots), taxa, seed);
      size_t kept = 0, refused = 0;
      for (bool converse : {false, true})
        for (int kind : {kSwapNni, kSwapSpr, kSwapTbr})
          for (int32_t limit : {0, 2}) {
            if (kind == kSwapNni && limit) continue;
            SwapSettings st = settingsOf(c, converse, ancestorRoots);
            st.kind = kind;
            st.reconLimit = limit;
            for (const SwapTopology &start : starts) {
              engine.tree = start;
              std::vector<SwapTopology> trees;
              std::vector<double> lengths;
              std::vector<uint8_t> keeps;
              listRearrangements(engine, st, trees, lengths, &keeps);
              ASSERT_EQ(keeps.size(), trees.size());
              std::set<std::vector<uint64_t>> keeping;
              for (size_t i = 0; i < trees.size(); i++) {
                const bool whole = satisfiesConstraint(trees[i], engine.ntax, st);
                EXPECT_EQ(keeps[i] != 0, whole) << c.name << " converse " << converse << " kind " << kind
                                                << " limit " << limit << " neighbour " << i;
                (whole ? kept : refused)++;
                if (whole) keeping.insert(swapTopologyKey(trees[i], engine.ntax));
              }
              // Counting the rearrangements (countSwaps) refuses the same trees.
              engine.tree = start;
              EXPECT_EQ(countConstrainedRearrangements(engine, st), static_cast<double>(keeping.size()))
                  << c.name << " converse " << converse << " kind " << kind << " limit " << limit;
            }
          }
      EXPECT_GT(kept, 0u) << c.name;
      EXPECT_GT(refused, 0u) << c.name;
    }
  }

  // Every insertion of every unplaced taxon into partial random trees: the records' verdict is
  // the whole-tree test's on the tree with the taxon joined (the constraint restricted to the
  // taxa in it). Both verdicts must occur (a loose convexity may refuse none). The records
  // come from the full pass with the state sets (stepwise addition) or, topologyPass, from
  // the topology alone (branch-and-bound).
  void expectInsertionsDecideAsWholeTrees(uint32_t taxa, bool ancestorRoots, int seed, bool topologyPass = false) {
    SwapEngine engine;
    ASSERT_TRUE(testing_support::startSearchEngine(engine));
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(seed), 0);
    size_t kept = 0, refused = 0;
    for (const ConstraintCase &c : kCases) {
      const SwapSettings st = settingsOf(c, false, ancestorRoots);
      for (uint32_t placed = 3; placed < taxa; placed++)
        for (int r = 0; r < 3; r++) {
          std::vector<uint32_t> order(taxa);
          for (uint32_t t = 0; t < taxa; t++) order[t] = t;
          // A random choice of the taxa placed.
          for (uint32_t i = taxa - 1; i > 0; i--)
            std::swap(order[i], order[randomInteger(&random, i + 1)]);
          const std::vector<uint32_t> in(order.begin(), order.begin() + placed);
          buildRandomSwapTree(engine, in, &random);
          SwapConstraintState topologyRecords;
          SwapConstraintState &records = topologyPass ? topologyRecords : engine.constraint;
          ASSERT_TRUE(beginSwapConstraint(records, st, engine.ntax, engine.tree.ancestor,
                                          static_cast<uint32_t>(engine.tree.parent.size())));
          scoreSwapTree(engine);
          if (topologyPass) swapConstraintFullPass(records, engine.tree, engine.order);
          int32_t m = 0;
          while (engine.tree.parent[m] >= 0 || m == engine.tree.top || m < static_cast<int32_t>(engine.ntax)) m++;
          for (uint32_t taxon = 0; taxon < taxa; taxon++) {
            if (engine.tree.parent[taxon] >= 0 || static_cast<int32_t>(taxon) == engine.tree.holder) continue;
            for (int32_t y : engine.order) {
              SwapTopology trial = engine.tree;
              joinTipAbove(trial, static_cast<int32_t>(taxon), y, m);
              const bool whole = satisfiesConstraint(trial, engine.ntax, st);
              EXPECT_EQ(insertionKeepsConstraint(records, taxon, y), whole)
                  << c.name << " placed " << placed << " taxon " << taxon << " branch " << y;
              (whole ? kept : refused)++;
            }
          }
          endSwapConstraint(records);
        }
    }
    EXPECT_GT(kept, 0u);
    EXPECT_GT(refused, 0u);
  }
};

TEST_F(ConstrainedSwapTest, RecordsDecideEveryRearrangementOfUnrootedTreesAsTheWholeTree) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  for (auto [taxa, seed] : {std::pair{8u, 3}, {12u, 11}}) {
    ASSERT_EQ(testing_support::runCommands("", "restore all; delete " + std::to_string(taxa + 1) + "-64;"), 0);
    expectRecordsDecideAsWholeTrees(taxa, false, seed);
  }
}

// The ancestor tip is the holder: rooting the tree (groups are clades) or free (splits).
TEST_F(ConstrainedSwapTest, RecordsDecideEveryRearrangementOfTreesWithAnAncestorAsTheWholeTree) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", "usertype asym (stepmatrix) = 4 0 1 2 3  . 1 2 3  2 . 1 2  3 2 . 1  "
                                             "4 3 2 .; ctype asym:1-4, dollo:5-6;"),
            0);
  for (bool ancestorRoots : {true, false}) expectRecordsDecideAsWholeTrees(8, ancestorRoots, 5);
}

TEST_F(ConstrainedSwapTest, RecordsDecideEveryStepwiseInsertionAsTheWholeTree) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "delete 11-64;"), 0);
  expectInsertionsDecideAsWholeTrees(10, false, 7);
}

TEST_F(ConstrainedSwapTest, RecordsDecideEveryStepwiseInsertionWithAnAncestorAsTheWholeTree) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype dollo:1-6;"), 0);
  for (bool ancestorRoots : {true, false}) expectInsertionsDecideAsWholeTrees(8, ancestorRoots, 9);
}

// Branch-and-bound's records, made from the partial tree's topology alone: unrooted trees held
// by a taxon, and trees hung from the ancestor (rooted there, or free).
TEST_F(ConstrainedSwapTest, TopologyRecordsDecideEveryInsertionAsTheWholeTree) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "delete 11-64;"), 0);
  expectInsertionsDecideAsWholeTrees(10, false, 13, true);
}

TEST_F(ConstrainedSwapTest, TopologyRecordsDecideEveryInsertionWithAnAncestorAsTheWholeTree) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype dollo:1-6;"), 0);
  for (bool ancestorRoots : {true, false}) expectInsertionsDecideAsWholeTrees(8, ancestorRoots, 17, true);
}

// Four taxa and no informative character: all three trees are equally short, and the two
// neighbours of AB|CD break the group {A, B}. Holding one tree, a search under the group finds
// no tree worth keeping beyond it: the buffer is not full for trees the constraint refuses
// (without the constraint it is).
TEST_F(ConstrainedSwapTest, RefusedTreesDoNotFillTheBuffer) {
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=4 nchar=4; format symbols=\"01\";"
                                             "matrix A 0000 B 0001 C 0010 D 0100; end;"),
            0);
  SwapEngine engine;
  ASSERT_TRUE(testing_support::startSearchEngine(engine));
  const std::vector<std::vector<uint64_t>> groups{setOf({0, 1})};
  struct Full {
    int calls = 0;
    static void told(void *context, long, double) { static_cast<Full *>(context)->calls++; }
  };
  for (bool constrained : {true, false})
    for (int kind : {kSwapNni, kSwapSpr, kSwapTbr}) {
      Full full;
      SwapSettings st;
      st.kind = kind;
      st.maxTrees = 1;
      st.groups = constrained ? &groups : nullptr;
      st.onFull = Full::told;
      st.context = &full;
      buildStepwiseTree(engine, {0, 1, 2, 3}, &st);
      std::vector<SwapTopology> trees{engine.tree};
      std::vector<double> lengths;
      SwapOutcome outcome;
      swapToLocalOptimum(engine, trees, lengths, st, outcome);
      ASSERT_EQ(trees.size(), 1u);
      EXPECT_TRUE(satisfiesConstraint(trees[0], 4, settingsOf(kCases[0], false, false)) || !constrained);
      EXPECT_EQ(outcome.overflow, !constrained) << kind;
      EXPECT_EQ(full.calls, constrained ? 0 : 1) << kind;
    }
}

} // namespace
