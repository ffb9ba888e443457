// What is kept beside the stored trees: neutral scores and weights, compact names with a
// stem and numbers, names whose digits are not a plain number, moving a tree's extras onto
// itself, the reset that keeps one tree (the trees are then not replaced), and the check that
// trees exist.
#include <gtest/gtest.h>

#include <memory>

#include "../support/print_capture.h"
#include "core/random_generators.h"
#include "trees/tree_surgery.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

// A buffer of count distinct trees on six taxa (stars of different held tips would all be
// the same shape; caterpillars in different taxon orders are not).
BufferPtr bufferOf(uint32_t count, TreeBuffer *into = nullptr) {
  Tree *tree = newTree(6, 0, true);
  TreeBuffer *buffer = into ? into : newTreeBuffer(6, 10, nullptr, false, false, false);
  RandomGenerator rng{};
  seedRandomGenerator(&rng, 3, 0);
  while (getBufferTreeCount(buffer) < count) {
    uint32_t order[] = {1, 2, 3, 4, 5};
    shuffleArray(&rng, order, 5);
    makeThreeTaxonTree(tree, 0, order[0], order[1], 6);
    for (uint32_t i = 2; i < 5; i++)
      insertTipOnBranch(tree, &tree->tips[order[i]], tree->root->firstChild->firstChild, findSpareNode(tree));
    addTreeToBuffer(tree, buffer, true);
  }
  freeTree(tree, true);
  return BufferPtr(into ? nullptr : buffer);
}

TEST(TreesInMemoryTest, MissingStoresGiveNeutralValues) {
  BufferPtr buffer = bufferOf(6);
  EXPECT_EQ(getTreeScore(buffer.get(), 2), 1e37);
  EXPECT_EQ(getTreeWeight(buffer.get(), 2), 1.0);
  EXPECT_FALSE(hasNonUnitWeights(buffer.get()));
  EXPECT_EQ(setTreeWeight(buffer.get(), 4, 2.0), 0);
  EXPECT_TRUE(hasTreeWeights(buffer.get()));
  EXPECT_TRUE(hasNonUnitWeights(buffer.get()));
  for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(getTreeWeight(buffer.get(), i), i == 4 ? 2.0 : 1.0);
  EXPECT_EQ(setTreeScore(buffer.get(), 0, 5.0), 1);  // no score store
}

TEST(TreesInMemoryTest, StemNumberedNamesNeedNoStores) {
  BufferPtr buffer = bufferOf(4);
  for (uint32_t i = 0; i < 3; i++) setTreeName(buffer.get(), ("PAR" + std::to_string(i + 1)).c_str(), i);
  setTreeName(buffer.get(), "other", 3);
  EXPECT_STREQ(buffer->nameStem, "PAR");
  EXPECT_EQ(buffer->nameBase, 1);
  EXPECT_FALSE(buffer->nameNumbersIrregular);
  dropRedundantNameStores(buffer.get());
  EXPECT_EQ(buffer->nameNumbers, nullptr);
  EXPECT_NE(buffer->explicitNames, nullptr);
  EXPECT_EQ(getTreeName(buffer.get(), 2), "PAR2");
  EXPECT_EQ(getTreeName(buffer.get(), 4), "other");
  EXPECT_EQ(maxTreeNameLength(buffer.get(), nullptr, 0), 5u);
}

// Digits with leading zeros are part of the name, not a number to be rewritten.
TEST(TreesInMemoryTest, NamesKeepTheirLeadingZeros) {
  BufferPtr buffer = bufferOf(3);
  const char *names[] = {"Tree_007", "Tree_008", "Tree_9"};
  for (uint32_t i = 0; i < 3; i++) setTreeName(buffer.get(), names[i], i);
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(getTreeName(buffer.get(), i + 1), names[i]);
  dropRedundantNameStores(buffer.get());
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(getTreeName(buffer.get(), i + 1), names[i]);
}

// Without a number store only a name that follows the numbering may be left to it: others
// ("7" as the fourth tree after an unnumbered first name, a stem's number out of turn) are
// kept as they were given.
TEST(TreesInMemoryTest, NamesOutOfTurnAreKept) {
  BufferPtr buffer = bufferOf(4);
  const char *names[] = {"best", "2", "7", "3"};
  for (uint32_t i = 0; i < 4; i++) setTreeName(buffer.get(), names[i], i);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(getTreeName(buffer.get(), i + 1), names[i]);
  BufferPtr stemmed = bufferOf(3);
  setNameStem(stemmed.get(), "Tree ", true);
  materializeTreeNames(stemmed.get());
  setTreeName(stemmed.get(), "Tree 9", 1);
  setTreeName(stemmed.get(), "Tree 3", 2);
  EXPECT_EQ(getTreeName(stemmed.get(), 1), "Tree 1");
  EXPECT_EQ(getTreeName(stemmed.get(), 2), "Tree 9");
  EXPECT_EQ(getTreeName(stemmed.get(), 3), "Tree 3");
}

TEST(TreesInMemoryTest, PlainNumberNamesPrintAsNumbers) {
  TreesDataSet data(taxonNames(6));
  bufferOf(3, getTreeBuffer(nullptr));
  for (uint32_t i = 0; i < 3; i++) setTreeName(nullptr, std::to_string(i + 1).c_str(), i);
  char text[64];
  EXPECT_STREQ(formatTreeNumberAndName(2, 0, text, sizeof text), "2");
  EXPECT_STREQ(formatTreeNumberAndName(2, 4, text, sizeof text), "   2");
  setTreeName(nullptr, "best", 2);
  EXPECT_STREQ(formatTreeNumberAndName(3, 0, text, sizeof text), "3 (\"best\")");
}

// Copying a tree's extras onto itself must not free the name it would move.
TEST(TreesInMemoryTest, ExtrasCopiedOntoThemselvesStay) {
  BufferPtr buffer = bufferOf(3);
  setTreeName(buffer.get(), "alpha", 0);
  setTreeName(buffer.get(), "beta", 1);
  setTreeWeight(buffer.get(), 1, 3.0);
  EXPECT_EQ(copyTreeExtras(buffer.get(), 1, buffer.get(), 1), 0);
  EXPECT_EQ(getTreeName(buffer.get(), 2), "beta");
  EXPECT_EQ(moveTrees(buffer.get(), 2, 1, 1, true, true), 0);
  EXPECT_EQ(getTreeName(buffer.get(), 1), "beta");
  EXPECT_EQ(getTreeWeight(buffer.get(), 0), 3.0);
}

TEST(TreesInMemoryTest, ResetKeepingOneTreeMovesItFirst) {
  TreesDataSet data(taxonNames(6));
  TreeBuffer *main = getTreeBuffer(nullptr);
  bufferOf(5, main);
  std::vector<uint8_t> third(static_cast<uint8_t *>(getEncodedTree(main, 2)),
                             static_cast<uint8_t *>(getEncodedTree(main, 2)) + main->bytesPerTree);
  setTreeName(main, "keep", 2);
  // The tree kept stays labelled as it was: only a reset that keeps none replaces the trees.
  int replaced = 0;
  const ListenerId listener = treesReplacedEvent().add([&replaced] { replaced++; });
  resetTrees(0, 3);
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(getTreeCount(nullptr), 1u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(getEncodedTree(main, 0)),
                                 static_cast<uint8_t *>(getEncodedTree(main, 0)) + main->bytesPerTree),
            third);
  EXPECT_EQ(getTreeName(main, 1), "keep");
  resetTrees(0, 0);
  EXPECT_EQ(replaced, 1);
  treesReplacedEvent().remove(listener);
  EXPECT_EQ(getTreeCount(nullptr), 0u);
  EXPECT_FALSE(hasTreeNames(main));
}

TEST(TreesInMemoryTest, RequireTreesReportsTheMissingTrees) {
  TreesDataSet data(taxonNames(6));
  testing_support::PrintCapture capture;
  EXPECT_EQ(requireTrees(true, 0, nullptr), 1);
  EXPECT_NE(testing_support::printed.find("error 704: There are no trees in memory."), std::string::npos);
  bufferOf(1, getTreeBuffer(nullptr));
  EXPECT_EQ(requireTrees(true, 0, nullptr), 0);
}

TEST(TreesInMemoryTest, UnsavedAnalysisTreesAreThoseOfSearches) {
  TreesDataSet data(taxonNames(6));
  bufferOf(2, getTreeBuffer(nullptr));
  setTreesSaved(false);
  for (int source : {kSourceUserDefined, kSourceTreeFile, kSourceRandom, kSourceAllPossible}) {
    setTreeSource(source);
    EXPECT_FALSE(haveUnsavedAnalysisTrees()) << source;
  }
  setTreeSource(kSourceHeuristic);
  EXPECT_TRUE(haveUnsavedAnalysisTrees());
  setTreesSaved(true);
  EXPECT_FALSE(haveUnsavedAnalysisTrees());
}

} // namespace
