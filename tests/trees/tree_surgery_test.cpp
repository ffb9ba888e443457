// Tree surgery: inserting and removing tips with their lists and state-set handles,
// unrooting with merged lengths, rooting, star trees, random resolution, child orders,
// pruning deleted taxa and length scaling.
#include <gtest/gtest.h>

#include <memory>

#include "core/integer_set.h"
#include "core/random_generators.h"
#include "trees/tree_surgery.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {


// Everything insert and remove may touch, slot by slot.
struct Shape {
  std::vector<const void *> links;
  bool operator==(const Shape &) const = default;
};
Shape shapeOf(const Tree *tree) {
  Shape s;
  for (uint32_t k = 0; k < tree->slotCount; k++) {
    const TreeNode &n = tree->nodes[k];
    if (!n.parent && &n != tree->root) continue;  // unattached nodes keep stale list links
    s.links.insert(s.links.end(), {n.firstChild, n.nextSibling, n.parent, n.next, n.prevOrPost, n.stateSets[0],
                                   n.stateSets[1], n.stateSets[2]});
  }
  s.links.insert(s.links.end(), {tree->root, tree->preorderHead, tree->bottomUpHead});
  return s;
}

TEST(TreeSurgeryTest, InsertThenRemoveTipRestoresLinksListsAndHandles) {
  TreesDataSet data(taxonNames(5));
  for (int branchSlot : {2, 6, 7}) {  // a tip, the basal node's child, the root holder's child
    TreePtr tree = makeTree(5);
    // Rooted ((A,B),C) on the basal root node; D is added.  Slots: X 6, Y 7.
    makeFourTaxonTree(tree.get(), -1, 2, 0, 1, 5);
    TreeNode *branch = branchSlot == 2 ? &tree->tips[1] : branchSlot == 6 ? &tree->nodes[7] : &tree->nodes[6];
    Shape before = shapeOf(tree.get());
    TreeNode *spare = findSpareNode(tree.get());
    ASSERT_NE(spare, nullptr);
    insertTipOnBranch(tree.get(), &tree->tips[3], branch, spare);
    EXPECT_TRUE(tree->flags & kTreeListsValid);
    // The lists are those a fresh build would give.
    std::vector<TreeNode *> kept;
    for (TreeNode *p = tree->preorderHead; p; p = p->next) kept.push_back(p);
    buildTraversal(tree.get(), 0);
    std::vector<TreeNode *> rebuilt;
    for (TreeNode *p = tree->preorderHead; p; p = p->next) rebuilt.push_back(p);
    EXPECT_EQ(kept, rebuilt) << branchSlot;
    removeTipFromBranch(tree.get(), &tree->tips[3]);
    EXPECT_TRUE(shapeOf(tree.get()) == before) << branchSlot;
  }
}

TEST(TreeSurgeryTest, UnrootingMergesTheBasalBranches) {
  TreesDataSet data({"A", "B", "D"});
  TreePtr tree = makeTree(3);
  // ((A:1,B:2):3,D:4): basal root 0 -> X (slot 4) -> Y (slot 5){A,B}, D.
  linkTree(tree.get(), 3, 0, {{4, 0}, {5, 4}, {3, 4}, {1, 5}, {2, 5}});
  tree->tips[0].length = 1;
  tree->tips[1].length = 2;
  tree->nodes[5].length = 3;
  tree->tips[2].length = 4;
  TreeNode *freed = unrootTree(tree.get(), nullptr, true);
  EXPECT_EQ(freed, &tree->nodes[4]);
  EXPECT_EQ(tree->root, &tree->tips[0]);
  EXPECT_FALSE(tree->flags & kTreeRooted);
  EXPECT_EQ(newickOf(tree.get()), "(A,D,B)");
  TreeNode *basal = tree->root->firstChild;
  EXPECT_DOUBLE_EQ(basal->length, 1);  // the branch to A
  EXPECT_DOUBLE_EQ(tree->tips[1].length, 2);
  EXPECT_DOUBLE_EQ(tree->tips[2].length, 7);
  EXPECT_DOUBLE_EQ(tree->tips[0].length, 0);
}

TEST(TreeSurgeryTest, RerootingKeepsLengthsOnTheirBranches) {
  TreePtr tree = makeTree(4);
  linkTree(tree.get(), 4, 1, {{5, 1}, {2, 5}, {6, 5}, {3, 6}, {4, 6}});
  tree->nodes[5].length = 1;
  tree->tips[1].length = 2;
  tree->nodes[6].length = 3;
  tree->tips[2].length = 4;
  tree->tips[3].length = 5;
  rerootAtNode(tree.get(), &tree->tips[3], true);
  EXPECT_EQ(tree->root, &tree->tips[3]);
  EXPECT_DOUBLE_EQ(tree->tips[3].length, 0);
  EXPECT_DOUBLE_EQ(tree->nodes[6].length, 5);  // D's branch is now above node 6
  EXPECT_DOUBLE_EQ(tree->nodes[5].length, 3);
  EXPECT_DOUBLE_EQ(tree->tips[0].length, 1);
  EXPECT_DOUBLE_EQ(tree->tips[2].length, 4);
  EXPECT_DOUBLE_EQ(tree->tips[1].length, 2);
}

// The branch tests belong to the branch and move with it like its length; the node records
// (here the optimisation link, pointed at the node itself) stay with their node.
TEST(TreeSurgeryTest, RerootingMovesBranchRecordsAndLeavesNodeRecords) {
  for (bool moveBranchData : {true, false}) {
    TreePtr tree = makeTree(4);
    linkTree(tree.get(), 4, 1, {{5, 1}, {2, 5}, {6, 5}, {3, 6}, {4, 6}});
    for (uint32_t k = 1; k <= 6; k++) {
      TreeNode &n = tree->nodes[k];
      n.length = k;
      n.likelihoodBranch = {10.0 * k, 100.0 * k};
      n.likelihood.nextOptimization = &n;
    }
    rerootAtNode(tree.get(), &tree->tips[3], moveBranchData);
    for (uint32_t k = 1; k <= 6; k++) {
      const TreeNode &n = tree->nodes[k];
      EXPECT_EQ(n.likelihood.nextOptimization, &n) << k;
      if (&n == tree->root) continue;
      EXPECT_DOUBLE_EQ(n.likelihoodBranch.lnLDifference, 10.0 * n.length) << k << moveBranchData;
      EXPECT_DOUBLE_EQ(n.likelihoodBranch.lengthStandardError, 100.0 * n.length) << k << moveBranchData;
    }
    EXPECT_DOUBLE_EQ(tree->nodes[6].length, moveBranchData ? 4 : 6);  // D's branch, or node 6's own
  }
}

// The holder that steps down takes the branch record of the child that replaces it, and each
// keeps its own node record.
TEST(TreeSurgeryTest, PromotedChildHandsItsBranchRecordToTheOldHolder) {
  TreePtr tree = makeTree(4);
  linkTree(tree.get(), 4, 0, {{5, 0}, {6, 5}, {7, 5}, {1, 6}, {2, 6}, {3, 7}, {4, 7}});
  TreeNode *holder = &tree->nodes[0], *child = &tree->nodes[5];
  child->length = 2;
  child->likelihoodBranch = {3.0, 0.5};
  holder->likelihood.nextOptimization = holder;
  child->likelihood.nextOptimization = child;
  TreeNode *old = nullptr;
  EXPECT_EQ(promoteRootChild(tree.get(), &old), child);
  EXPECT_EQ(old, holder);
  EXPECT_DOUBLE_EQ(holder->length, 2);
  EXPECT_DOUBLE_EQ(holder->likelihoodBranch.lnLDifference, 3.0);
  EXPECT_DOUBLE_EQ(holder->likelihoodBranch.lengthStandardError, 0.5);
  EXPECT_EQ(holder->likelihood.nextOptimization, holder);
  EXPECT_EQ(child->likelihood.nextOptimization, child);
}

TEST(TreeSurgeryTest, RootInsertedAboveAChildOrdersByNodeNumber) {
  TreePtr tree = makeTree(4);
  linkTree(tree.get(), 4, 3, {{5, 3}, {1, 5}, {2, 5}, {4, 5}});  // held by C
  TreeNode *spare = findSpareNode(tree.get());
  insertRootAboveChild(tree.get(), &tree->nodes[5], spare);
  EXPECT_EQ(tree->root, spare);
  EXPECT_EQ(spare->firstChild, &tree->tips[2]);  // C (2) before the node numbered 4
  EXPECT_EQ(spare->firstChild->nextSibling, &tree->nodes[5]);
}

TEST(TreeSurgeryTest, StarTreeOfASetHangsFromItsFirstTaxon) {
  TreePtr tree = makeTree(8);
  Set *set = newSet(8);
  for (uint32_t t : {2u, 5u, 7u}) addSetMember(set, t);
  makeStarTree(tree.get(), 8, false, 8, set);
  EXPECT_EQ(tree->root, &tree->tips[2]);
  TreeNode *hub = &tree->nodes[9];
  EXPECT_EQ(tree->root->firstChild, hub);
  EXPECT_EQ(hub->firstChild, &tree->tips[5]);
  EXPECT_EQ(hub->firstChild->nextSibling, &tree->tips[7]);
  EXPECT_EQ(tree->tipCount, 3u);
  EXPECT_FALSE(tree->flags & kTreeRooted);
  freeSet(set);
}

TEST(TreeSurgeryTest, RandomResolutionUsesNMinusThreeSparesAndRepeats) {
  const uint32_t n = 9;
  auto resolve = [&](uint64_t seed) {
    TreePtr tree = makeTree(n);
    makeStarTree(tree.get(), n, false, n, nullptr);
    RandomGenerator rng{};
    seedRandomGenerator(&rng, seed, 0);
    resolvePolytomiesRandomly(tree.get(), &rng);
    EXPECT_EQ(checkFullyResolved(tree.get()), 1);
    EXPECT_EQ(countInternalNodes(tree.get()), n - 2);  // the hub and n - 3 spares
    EXPECT_EQ(countTips(tree.get()), n);
    return newickOf(tree.get());
  };
  EXPECT_EQ(resolve(12345), resolve(12345));
}

TEST(TreeSurgeryTest, LargerSubtreesFirstKeepsEqualSiblingsInOrder) {
  TreesDataSet data(taxonNames(7));
  TreePtr tree = makeTree(7);
  // Root 0 -> X(8){ P(9){A,B}, Q(10){C,D,E}, R(11){F,G} }
  linkTree(tree.get(), 7, 0,
           {{8, 0}, {9, 8}, {10, 8}, {11, 8}, {1, 9}, {2, 9}, {3, 10}, {4, 10}, {5, 10}, {6, 11}, {7, 11}});
  sortSubtrees(tree.get(), 2, nullptr);
  EXPECT_EQ(newickOf(tree.get()), "((C,D,E),(A,B),(F,G))");
  sortSubtrees(tree.get(), 1, nullptr);
  EXPECT_EQ(newickOf(tree.get()), "((A,B),(F,G),(C,D,E))");
  sortSubtrees(tree.get(), 0, nullptr);
  EXPECT_EQ(newickOf(tree.get()), "((A,B),(C,D,E),(F,G))");
}

TEST(TreeSurgeryTest, PruningADeletedHolderRehangsFromTheLowestKeptTaxon) {
  TreesDataSet data(taxonNames(5));
  TreePtr tree = makeTree(5);
  // Held by A: (A,(B,C),(D,E))
  linkTree(tree.get(), 5, 1, {{6, 1}, {7, 6}, {8, 6}, {2, 7}, {3, 7}, {4, 8}, {5, 8}});
  Set *deleted = newSet(5);
  addSetMember(deleted, 0);
  addSetMember(deleted, 3);
  uint32_t map[] = {0, 1, 2, 3, 4};
  pruneDeletedTaxa(tree.get(), deleted, map, false);
  EXPECT_EQ(tree->root, &tree->tips[1]);
  EXPECT_EQ(newickOf(tree.get()), "(B,E,C)");
  EXPECT_FALSE(tree->tips[0].parent);
  freeSet(deleted);
}

// A negative factor asks for total length 1; a tree without length stays as it is.
TEST(TreeSurgeryTest, ScalingToUnitLength) {
  TreePtr tree = makeTree(4);
  linkTree(tree.get(), 4, 1, {{5, 1}, {2, 5}, {6, 5}, {3, 6}, {4, 6}});
  setAllBranchLengths(tree.get(), 0.0);
  EXPECT_DOUBLE_EQ(scaleBranchLengths(tree.get(), -1), 1.0);
  for (TreeNode *p = tree->preorderHead; p; p = p->next) EXPECT_EQ(p->length, 0.0);
  setAllBranchLengths(tree.get(), 2.0);
  EXPECT_DOUBLE_EQ(scaleBranchLengths(tree.get(), -1), 0.1);
  double sum = 0;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) sum += p->length;
  EXPECT_DOUBLE_EQ(sum, 1.0);
}

} // namespace
