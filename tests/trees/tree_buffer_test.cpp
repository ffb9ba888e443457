// The tree buffer: sizes by taxon count, the encoded bytes of a tree, decoding, duplicates
// through the hash as it grows, Newick text from an encoding, the refusal of taxon counts
// whose ids would collide, the Maxtrees policies, and the exact copy of a buffer.
#include <gtest/gtest.h>

#include <memory>

#include "../support/print_capture.h"
#include "../support/temp_files.h"
#include "core/console_input.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/output_file.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {


// A random binary unrooted tree on n taxa held by tip 0.
void randomTree(Tree *tree, uint32_t n, RandomGenerator *rng) {
  makeThreeTaxonTree(tree, 0, 1, 2, n);
  for (uint32_t t = 3; t < n; t++) {
    buildTraversal(tree, 0);
    std::vector<TreeNode *> branches;
    for (TreeNode *p = tree->preorderHead; p; p = p->next) branches.push_back(p);
    TreeNode *branch = branches[randomInteger(rng, static_cast<uint32_t>(branches.size()))];
    // insertTipOnBranch needs the branch among the first two children: rotate it to the front.
    TreeNode *parent = branch->parent;
    if (parent->firstChild != branch) {
      TreeNode *prev = getPreviousSibling(branch);
      prev->nextSibling = branch->nextSibling;
      branch->nextSibling = parent->firstChild;
      parent->firstChild = branch;
      markTreeTopologyChanged(tree);
    }
    insertTipOnBranch(tree, &tree->tips[t], branch, findSpareNode(tree));
  }
  markTreeTopologyChanged(tree);
}

struct SizeCase {
  uint32_t ntax, idWidth, bytesPerTree, treesPerBlock, capacityFor100;
};

TEST(TreeBufferTest, SizesFollowTheTaxonCount) {
  const SizeCase cases[] = {
      {10, 1, 42, 512, 512},
      {63, 1, 254, 128, 128},
      {64, 2, 516, 32, 128},
      {1024, 2, 8196, 16, 112},
  };
  for (const SizeCase &c : cases) {
    BufferPtr buffer(newTreeBuffer(c.ntax, 100, nullptr, false, false, false));
    ASSERT_TRUE(buffer) << c.ntax;
    EXPECT_EQ(buffer->idWidth, c.idWidth) << c.ntax;
    EXPECT_EQ(buffer->bytesPerTree, c.bytesPerTree) << c.ntax;
    EXPECT_EQ(buffer->treesPerBlock, c.treesPerBlock) << c.ntax;
    EXPECT_EQ(buffer->capacity, c.capacityFor100) << c.ntax;
  }
  // No trees asked for still gives one block rather than a wrapped-around count.
  BufferPtr empty(newTreeBuffer(10, 0, nullptr, false, false, false));
  EXPECT_EQ(empty->capacity, 512u);
}

// Node numbers of more taxa would reach the tip flag of 2-byte ids.
TEST(TreeBufferTest, TooManyTaxaForTheIdsAreRefused) {
  testing_support::PrintCapture capture;
  BufferPtr widest(newTreeBuffer(16384, 10, nullptr, false, false, false));
  EXPECT_NE(widest, nullptr);
  EXPECT_EQ(newTreeBuffer(16385, 10, nullptr, false, false, false), nullptr);
  EXPECT_NE(testing_support::printed.find("more than 16384 taxa"), std::string::npos);
}

TEST(TreeBufferTest, EncodesTheExampleTree) {
  TreesDataSet data({"A", "B", "D", "E"});
  TreePtr tree = makeTree(4);
  // (A,(B,D),E) held by A: basal slot 6 with E and the (B,D) node in slot 5.
  linkTree(tree.get(), 4, 1, {{6, 1}, {4, 6}, {5, 6}, {3, 5}, {2, 5}});
  BufferPtr buffer(newTreeBuffer(4, 10, nullptr, false, false, false));
  ASSERT_EQ(addTreeToBuffer(tree.get(), buffer.get(), true), 1);
  const auto *bytes = static_cast<const uint8_t *>(getEncodedTree(buffer.get(), 0));
  const std::vector<uint8_t> expected = {6, 0, 5, 0x80, 4, 3, 0x81, 2, 0x82, 0x81, 0x83, 0x81, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + expected.size()), expected);

  TreePtr decoded = makeTree(4);
  EXPECT_EQ(loadTreeFromBuffer(buffer.get(), 1, decoded.get()), 4u);
  EXPECT_EQ(newickOf(decoded.get()), "(A,(B,D),E)");
  EXPECT_TRUE(decoded->flags & kTreeResolved);
  EXPECT_TRUE(decoded->flags & kTreeListsValid);
  EXPECT_EQ(decoded->tipCount, 4u);
  EXPECT_EQ(countTips(decoded.get()), 4u);
}

TEST(TreeBufferTest, DuplicatesAreFoundOnlyWhenChecked) {
  TreesDataSet data(taxonNames(6));
  TreePtr tree = makeTree(6);
  RandomGenerator rng{};
  seedRandomGenerator(&rng, 7, 0);
  randomTree(tree.get(), 6, &rng);
  BufferPtr buffer(newTreeBuffer(6, 10, nullptr, false, false, false));
  EXPECT_EQ(addTreeToBuffer(tree.get(), buffer.get(), true), 1);
  EXPECT_EQ(addTreeToBuffer(tree.get(), buffer.get(), true), 0);
  EXPECT_EQ(getDuplicateTreeNumber(buffer.get()), 1u);
  EXPECT_EQ(addTreeToBuffer(tree.get(), buffer.get(), false), 2);
  EXPECT_EQ(getBufferTreeCount(buffer.get()), 2u);
}

// Many trees on 2-byte ids: each decodes to the tree stored, the hash grows past its first
// buckets, and every stored tree is then found as a duplicate of itself.
TEST(TreeBufferTest, ManyTreesRoundTripAndAreFoundAgain) {
  const uint32_t n = 70, count = 6000;
  TreesDataSet data(taxonNames(n));
  TreePtr tree = makeTree(n), decoded = makeTree(n);
  RandomGenerator rng{};
  seedRandomGenerator(&rng, 99, 0);
  BufferPtr buffer(newTreeBuffer(n, 16, nullptr, false, false, false));
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < count; i++) {
    randomTree(tree.get(), n, &rng);
    int32_t number = addTreeToBuffer(tree.get(), buffer.get(), true);
    ASSERT_GT(number, 0);
    sortSubtrees(tree.get(), 0, nullptr);
    texts.push_back(newickOf(tree.get()));
  }
  EXPECT_GT(buffer->hash->bucketCount, 1024u);
  for (uint32_t i = 0; i < count; i += 97) {
    loadTreeFromBuffer(buffer.get(), i + 1, decoded.get());
    EXPECT_EQ(newickOf(decoded.get()), texts[i]) << i;
    EXPECT_EQ(addTreeToBuffer(decoded.get(), buffer.get(), true), 0);
    EXPECT_EQ(getDuplicateTreeNumber(buffer.get()), i + 1);
  }
}

TEST(TreeBufferTest, WritesNewickStraightFromTheEncoding) {
  TreesDataSet data({"A", "B", "W", "R"});
  TreePtr tree = makeTree(4);
  BufferPtr buffer(newTreeBuffer(4, 10, nullptr, false, false, false));
  // ((A,B),W) rooted, and the same topology held by R.
  linkTree(tree.get(), 4, 0, {{5, 0}, {6, 5}, {3, 5}, {1, 6}, {2, 6}});
  tree->root = &tree->nodes[0];
  tree->tips[3].parent = nullptr;
  ASSERT_EQ(addTreeToBuffer(tree.get(), buffer.get(), true), 1);
  linkTree(tree.get(), 4, 4, {{5, 4}, {6, 5}, {3, 5}, {1, 6}, {2, 6}});
  ASSERT_EQ(addTreeToBuffer(tree.get(), buffer.get(), true), 2);

  testing_support::TempDirectory dir("vokr_tree_buffer");
  std::string path = dir.file("out.tre");
  OutputFileWriter *writer = openOutputFileWriter(path.c_str(), 1, 0);
  ASSERT_NE(writer, nullptr);
  OutputFileWriter *previous = setCurrentOutputWriter(writer);
  EXPECT_EQ(writeEncodedTree(buffer.get(), data.get(), 1, false), 0);
  writeOutputFileText(" ");
  EXPECT_EQ(writeEncodedTree(buffer.get(), data.get(), 2, false), 0);
  writeOutputFileText(" ");
  EXPECT_EQ(writeEncodedTree(buffer.get(), data.get(), 2, true), 0);
  setCurrentOutputWriter(previous);
  closeOutputFileWriter(writer);
  EXPECT_EQ(testing_support::readFileText(path), "((A,B),W) (R,(A,B),W) (4,(1,2),3)");
}

class MaxTreesTest : public ::testing::Test {
 protected:
  MaxTreesTest() : data_(taxonNames(5)), tree_(makeTree(5)) { rng_ = RandomGenerator{}; }
  // Adds distinct trees to the main buffer until it holds count.
  void fill(uint32_t count) {
    for (uint32_t added = getTreeCount(nullptr); added < count;) {
      randomTree(tree_.get(), 5, &rng_);
      int32_t rc = addTreeToBuffer(tree_.get(), nullptr, true);
      ASSERT_GE(rc, 0);
      if (rc > 0) added++;
    }
  }
  // Adds random trees until one is not a duplicate; returns what the buffer answered.
  int32_t addNewTree() {
    int32_t rc;
    do {
      randomTree(tree_.get(), 5, &rng_);
      rc = addTreeToBuffer(tree_.get(), nullptr, true);
    } while (rc == 0);
    return rc;
  }
  TreesDataSet data_;
  TreePtr tree_;
  RandomGenerator rng_;
};

TEST_F(MaxTreesTest, PolicyNoRefusesWithoutAskingAndAutoRaises) {
  seedRandomGenerator(&rng_, 5, 0);
  treeOptions.maxtrees = 10;
  ASSERT_NE(getTreeBuffer(nullptr), nullptr);
  treeOptions.increase = 0;
  fill(10);
  testing_support::PrintCapture capture;
  EXPECT_EQ(addNewTree(), kTreeMaxtreesReached);
  EXPECT_FALSE(isMaxTreesLimitHit());
  setMaxTreesLimitHit(true);
  EXPECT_EQ(addTreeToBuffer(tree_.get(), nullptr, true), kTreeBufferFull);
  EXPECT_EQ(getTreeCount(nullptr), 10u);
  EXPECT_EQ(testing_support::printed, "");

  setMaxTreesLimitHit(false);
  treeOptions.increase = 2;
  treeOptions.autoInc = 10;
  EXPECT_EQ(addTreeToBuffer(tree_.get(), nullptr, true), 11);
  EXPECT_EQ(getMaxTrees(), 20);
  EXPECT_GE(getBufferCapacity(getTreeBuffer(nullptr)), 21u);
}

// Asked in a batch run, the question takes its default: no.
TEST_F(MaxTreesTest, PromptDefaultsToNoWhenNoninteractive) {
  seedRandomGenerator(&rng_, 6, 0);
  treeOptions.maxtrees = 3;
  treeOptions.increase = 1;
  fill(3);
  bool was = setNoninteractive(true);
  testing_support::PrintCapture capture;
  EXPECT_EQ(addNewTree(), kTreeMaxtreesReached);
  setNoninteractive(was);
  EXPECT_TRUE(isMaxTreesLimitHit());
  EXPECT_NE(testing_support::printed.find("The limit of 3 trees (= 'Maxtrees') has been reached."), std::string::npos);
  EXPECT_EQ(getTreeCount(nullptr), 3u);
  EXPECT_EQ(getMaxTrees(), 3);
}

// The answers are read only at a terminal: piped input holds the next commands, which the
// question leaves where they are, taking its noninteractive answer.
TEST_F(MaxTreesTest, PromptReadsAnswersOnlyAtATerminal) {
  seedRandomGenerator(&rng_, 7, 0);
  treeOptions.maxtrees = 3;
  treeOptions.increase = 1;
  fill(3);
  std::string answers = "y\n5\n1\n";
  FILE *typed = fmemopen(answers.data(), answers.size(), "r");
  ASSERT_NE(typed, nullptr);
  setConsoleInputSource(typed, 1);
  testing_support::PrintCapture capture;
  EXPECT_GT(addNewTree(), 0);
  EXPECT_EQ(getMaxTrees(), 5);
  EXPECT_FALSE(isMaxTreesLimitHit());
  std::fclose(typed);

  fill(5);
  std::string commands = "y\n9\n1\n";
  FILE *piped = fmemopen(commands.data(), commands.size(), "r");
  ASSERT_NE(piped, nullptr);
  setConsoleInputSource(piped, 0);
  EXPECT_EQ(addNewTree(), kTreeMaxtreesReached);
  EXPECT_EQ(std::fgetc(piped), 'y');  // nothing read
  setConsoleInputSource(nullptr, -1);
  std::fclose(piped);
  EXPECT_FALSE(isNoninteractive());
  EXPECT_TRUE(isMaxTreesLimitHit());
  EXPECT_EQ(getMaxTrees(), 5);
  EXPECT_EQ(getTreeCount(nullptr), 5u);
}

TEST_F(MaxTreesTest, LoweringMaxtreesTruncatesAndIsAnnounced) {
  seedRandomGenerator(&rng_, 8, 0);
  treeOptions.maxtrees = 10;
  treeOptions.increase = 0;
  fill(6);
  testing_support::PrintCapture capture;
  EXPECT_EQ(validateMaxTrees(int64_t(kMaxMaxTrees) + 1, 0), 1);
  EXPECT_NE(testing_support::printed.find("error 733"), std::string::npos);
  EXPECT_EQ(setMaxTrees(4), 0);
  EXPECT_EQ(getTreeCount(nullptr), 4u);
  printMaxTreesChange(10, 100);
  EXPECT_NE(testing_support::printed.find("\nMaxtrees reset to 4\n"), std::string::npos);
}

// The hash after a change that ran out of memory: every entry names a stored tree, and
// unless the hash is marked incomplete, every stored tree (all distinct) is found through it.
void expectHashConsistent(TreeBuffer *buffer) {
  const HashTable *hash = buffer->hash;
  for (uint32_t bucket = 0; bucket < getHashBucketCount(hash); bucket++)
    for (uint32_t n = getHashBucketHead(hash, bucket); n; n = getHashChainNextOf(hash, n))
      EXPECT_LE(n, buffer->count) << "bucket " << bucket;
  if (buffer->hashIncomplete) return;
  for (uint32_t i = 1; i <= buffer->count; i++) {
    const auto *stored = static_cast<const uint8_t *>(getEncodedTree(buffer, i - 1));
    std::vector<uint8_t> encoding(stored, stored + buffer->bytesPerTree);
    EXPECT_EQ(findDuplicateEncoding(buffer, encoding.data()), i);
  }
}

// Memory runs out from the call on: every allocation fails until the flag is cleared.
struct MemoryGone {
  MemoryGone() {
    setAllocationFailureHook([] {});
    reportAllocationFailure();
  }
  ~MemoryGone() {
    clearAllocationFailure();
    setAllocationFailureHook(nullptr);
  }
};

// Maxtrees changed when memory runs out: the change fails, and the trees, their hash and
// Maxtrees stay as they were (lowering it dropped trees and left entries for them in the hash).
TEST_F(MaxTreesTest, ChangeFailingForMemoryLeavesTheTreesAsTheyWere) {
  for (const int32_t value : {4, 30}) {
    SCOPED_TRACE(value);
    seedRandomGenerator(&rng_, 9, 0);
    treeOptions.maxtrees = 10;
    treeOptions.increase = 0;
    fill(6);
    TreeBuffer *main = getTreeBuffer(nullptr);
    const uint32_t capacity = getBufferCapacity(main);
    {
      MemoryGone gone;
      EXPECT_EQ(setMaxTrees(value), 1);
    }
    EXPECT_EQ(getMaxTrees(), 10);
    EXPECT_EQ(getTreeCount(nullptr), 6u);
    EXPECT_EQ(getBufferCapacity(main), capacity);
    expectHashConsistent(main);
  }
}

} // namespace

// Asked without a buffer, the rootedness is that of the trees in memory; asking creates nothing.
TEST(TreeBufferTest, RootednessWithoutABufferIsThatOfTheTreesInMemory) {
  EXPECT_FALSE(areTreesRooted(nullptr));
  TreesDataSet data(taxonNames(4));
  EXPECT_FALSE(areTreesRooted(nullptr));
  EXPECT_EQ(data.get()->treeBuffer, nullptr);
  TreeBuffer *main = getTreeBuffer(nullptr);
  ASSERT_NE(main, nullptr);
  setTreesRooted(main, true);
  EXPECT_TRUE(areTreesRooted(nullptr));
  setTreesRooted(main, false);
  EXPECT_FALSE(areTreesRooted(nullptr));
}

// An exact copy keeps what a copy made tree by tree does not: the names as they were stored,
// the flags, the node values, and the trees left out of the hash (stored without the
// duplicate check), which stay out of it; and it owns its names.
TEST(TreeBufferTest, CloneKeepsEveryStoreNameAndHashEntry) {
  // 300 taxa: topologies and lengths stored in chunks of huge pages.
  for (const uint32_t n : {6u, 300u}) {
    SCOPED_TRACE(n);
    TreesDataSet data(taxonNames(n));
    TreePtr tree = makeTree(n);
    RandomGenerator rng{};
    seedRandomGenerator(&rng, 11, 0);
    BufferPtr source(newTreeBuffer(n, 10, nullptr, false, true, false));
    ASSERT_EQ(createBranchLengthStore(source.get()), 0);
    const char *names[] = {"PAR1", "PAR2", "other"};
    for (uint32_t i = 0; i < 3; i++) {
      randomTree(tree.get(), n, &rng);
      for (uint32_t s = 0; s < tree->slotCount; s++) tree->nodes[s].length = 0.25 * (s + 1) + i;
      ASSERT_EQ(addTreeToBuffer(tree.get(), source.get(), i < 2), static_cast<int32_t>(i + 1));
      ASSERT_EQ(storeBranchLengths(source.get(), tree.get(), i, true, 3), 0);
      ASSERT_EQ(setTreeName(source.get(), names[i], i), 0);
      ASSERT_EQ(setTreeScore(source.get(), i, 10.0 + i), 0);
    }
    ASSERT_EQ(setTreeWeight(source.get(), 1, 2.5), 0);
    ASSERT_EQ(storeNodeValues(source.get(), tree.get()), 0);
    ASSERT_TRUE(source->hashIncomplete);

    BufferPtr copy(cloneTreeBuffer(source.get()));
    ASSERT_NE(copy, nullptr);
    source.reset();  // the copy owns everything it holds
    EXPECT_EQ(getBufferTreeCount(copy.get()), 3u);
    EXPECT_TRUE(copy->hashIncomplete);
    EXPECT_TRUE(hasNonUnitWeights(copy.get()));
    EXPECT_TRUE(hasNodeValues(copy.get()));
    EXPECT_EQ(getBranchLengthDecimals(copy.get()), 3u);
    TreePtr decoded = makeTree(n);
    for (uint32_t i = 0; i < 3; i++) {
      EXPECT_EQ(getTreeName(copy.get(), i + 1), names[i]);
      EXPECT_EQ(getTreeScore(copy.get(), i), 10.0 + i);
      EXPECT_EQ(getTreeWeight(copy.get(), i), i == 1 ? 2.5 : 1.0);
    }
    EXPECT_EQ(getExplicitTreeName(copy.get(), 1), nullptr);  // PAR1 follows the stem's numbering
    // The third tree, stored without the check, is not found as a duplicate of itself; the
    // others are.
    for (uint32_t i = 0; i < 3; i++) {
      loadTreeFromBuffer(copy.get(), i + 1, decoded.get());
      EXPECT_EQ(findStoredTree(copy.get(), decoded.get(), 0), i < 2 ? i + 1 : 0u) << i;
    }
  }
}
