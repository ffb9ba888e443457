// The tree object: slot numbering and reset, traversal lists, descendant sets, display
// numbers and labels, copies and snapshots, the busiest node, path lengths from the tip that
// holds the tree, and the taxa-present set of a tree with a unary node.
#include <gtest/gtest.h>

#include <memory>

#include "core/integer_set.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {


// ((A,B),(C,D)) on four taxa: unrooted and held by A, or rooted on the basal root node.
// Slots: tips 1..4, internal 5..8.
void linkFourTaxa(Tree *tree, bool rooted) {
  if (rooted)
    linkTree(tree, 4, 0, {{5, 0}, {6, 5}, {7, 5}, {1, 6}, {2, 6}, {3, 7}, {4, 7}});
  else
    linkTree(tree, 4, 1, {{5, 1}, {2, 5}, {6, 5}, {3, 6}, {4, 6}});
}

std::vector<uint32_t> preorderSlots(Tree *tree) {
  std::vector<uint32_t> slots;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) slots.push_back(slotOf(tree, p));
  return slots;
}

TEST(TreeTest, ResetNumbersSlotsAndKeepsOnlyLastingFlags) {
  TreePtr tree = makeTree(5);
  tree->flags = 0x3FF;
  resetTree(tree.get(), 5);
  EXPECT_EQ(tree->slotCount, 11u);
  for (uint32_t k = 0; k < 11; k++) EXPECT_EQ(tree->nodes[k].number, static_cast<int32_t>(k) - 1);
  for (uint32_t t = 0; t < 5; t++) EXPECT_EQ(tree->tips[t].taxa[0], Bits(1) << t);
  EXPECT_EQ(tree->flags, 0x002u | 0x004u | 0x008u | 0x020u | 0x200u);
  EXPECT_EQ(tree->tips, &tree->nodes[1]);
}

// Resetting only the nodes a small tree used leaves the tree as a whole reset does: built
// on four of seven taxa, traversed and given descendant sets, then reset both ways.
TEST(TreeTest, ResettingTheUsedNodesMatchesAWholeReset) {
  TreesDataSet data(taxonNames(7));
  auto build = [](Tree *tree) {
    resetTree(tree, 7);
    TreeNode *u = &tree->nodes[8], *v = &tree->nodes[9];
    tree->root = &tree->tips[1];
    appendChild(tree->root, u);
    appendChild(u, &tree->tips[3]);
    appendChild(u, v);
    appendChild(v, &tree->tips[4]);
    appendChild(v, &tree->tips[6]);
    markTreeTopologyChanged(tree);
    buildTraversal(tree, 0);
    computeDescendantSets(tree);
    for (uint32_t t = 0; t < 7; t++) tree->tips[t].scratchKey = static_cast<int32_t>(t) + 1;
  };
  TreePtr whole = makeTree(7), part = makeTree(7);
  build(whole.get());
  build(part.get());
  resetTree(whole.get(), 7);
  TreeNode *const used[] = {&part->nodes[0], &part->nodes[8], &part->nodes[9], &part->nodes[2],
                            &part->nodes[4], &part->nodes[5], &part->nodes[7]};
  resetTreeNodes(part.get(), 7, used, 7);
  EXPECT_EQ(part->root, nullptr);
  EXPECT_EQ(part->preorderHead, nullptr);
  EXPECT_EQ(part->flags, whole->flags);
  for (uint32_t k = 0; k < whole->slotCount; k++) {
    const TreeNode &a = whole->nodes[k], &b = part->nodes[k];
    EXPECT_EQ(b.firstChild, nullptr) << k;
    EXPECT_EQ(b.nextSibling, nullptr) << k;
    EXPECT_EQ(b.parent, nullptr) << k;
    EXPECT_EQ(b.next, nullptr) << k;
    EXPECT_EQ(b.prevOrPost, nullptr) << k;
    EXPECT_EQ(b.scratchKey, a.scratchKey) << k;
    EXPECT_EQ(b.number, a.number) << k;
    if (k >= 1 && k <= 7) EXPECT_EQ(b.taxa[0], a.taxa[0]) << k;
  }
}

TEST(TreeTest, TraversalStartsBelowTheHolderAndWalksBackToTheStart) {
  TreesDataSet data(taxonNames(4));
  TreePtr tree = makeTree(4);
  linkFourTaxa(tree.get(), false);
  buildTraversal(tree.get(), 0);
  EXPECT_EQ(tree->preorderHead, &tree->nodes[5]);
  EXPECT_EQ(tree->root->next, &tree->nodes[5]);
  std::vector<uint32_t> forward = preorderSlots(tree.get());
  EXPECT_EQ(forward, (std::vector<uint32_t>{5, 2, 6, 3, 4}));
  std::vector<uint32_t> backward;
  for (TreeNode *p = tree->bottomUpHead; p; p = p->prevOrPost) backward.push_back(slotOf(tree.get(), p));
  EXPECT_EQ(backward, (std::vector<uint32_t>{4, 3, 6, 2, 5}));

  buildTraversal(tree.get(), 1);
  std::vector<uint32_t> post;
  for (TreeNode *p = tree->bottomUpHead; p; p = p->prevOrPost) post.push_back(slotOf(tree.get(), p));
  EXPECT_EQ(post, (std::vector<uint32_t>{2, 3, 4, 6, 5}));
  EXPECT_TRUE(tree->flags & kTreePostorderLists);
}

// The plain-array form the scoring kernels walk: every child comes before its parent.
TEST(TreeTest, PostorderSlotsPutChildrenBeforeParents) {
  TreePtr tree = makeTree(4);
  linkFourTaxa(tree.get(), true);
  std::vector<uint32_t> order(tree->slotCount);
  uint32_t n = collectPostorderSlots(tree.get(), order.data());
  order.resize(n);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 6, 3, 4, 7, 5}));
  std::vector<TreeNode *> nodes(tree->slotCount);
  buildTraversal(tree.get(), 0);
  EXPECT_EQ(collectPostorder(tree.get(), nodes.data()), 7u);
  std::vector<bool> seen(tree->slotCount);
  for (uint32_t i = 0; i < 7; i++) {
    for (TreeNode *c = nodes[i]->firstChild; c; c = c->nextSibling) EXPECT_TRUE(seen[slotOf(tree.get(), c)]);
    seen[slotOf(tree.get(), nodes[i])] = true;
  }
}

TEST(TreeTest, DescendantSetsCountTheHolderTipOfUnrootedTrees) {
  for (bool rooted : {false, true}) {
    TreePtr tree = makeTree(4);
    linkFourTaxa(tree.get(), rooted);
    EXPECT_EQ(computeDescendantSets(tree.get()), 4u) << rooted;
    EXPECT_TRUE(tree->flags & kTreeSetsValid);
  }
  TreePtr tree = makeTree(4);
  linkFourTaxa(tree.get(), true);
  computeDescendantSets(tree.get());
  EXPECT_EQ(tree->nodes[6].taxa[0], 0x3u);
  EXPECT_EQ(tree->nodes[5].taxa[0], 0xFu);
  Bits cd = 0xC;
  EXPECT_EQ(findNodeWithSet(&cd, tree.get()), &tree->nodes[7]);
  Bits bc = 0x6;
  EXPECT_EQ(findSmallestCladeContaining(tree.get(), &bc), &tree->nodes[5]);
}

TEST(TreeTest, DisplayNumbersFollowAllTaxaAndLabelsNameNodes) {
  TreesDataSet data(taxonNames(8));
  TreePtr tree = makeTree(8, 3);
  TreeNode *internal = &tree->nodes[8 + 1];  // number 8
  EXPECT_EQ(getNodeDisplayNumber(internal, tree.get()), 8u + 4);
  EXPECT_EQ(getNodeDisplayNumber(&tree->tips[2], tree.get()), 3u);
  char label[32];
  EXPECT_STREQ(getNodeLabel(&tree->nodes[0], tree.get(), data.get(), label, sizeof label), "root");
  EXPECT_STREQ(getNodeLabel(&tree->tips[2], tree.get(), data.get(), label, sizeof label), "C");
  EXPECT_STREQ(getNodeLabel(internal, tree.get(), data.get(), label, sizeof label), "node_12");
}

TEST(TreeTest, CopyRelinksAndSnapshotRestoresExactly) {
  TreesDataSet data(taxonNames(4));
  TreePtr tree = makeTree(4);
  linkFourTaxa(tree.get(), false);
  buildTraversal(tree.get(), 0);
  TreePtr copy = makeTree(4);
  copyTree(tree.get(), copy.get());
  EXPECT_FALSE(copy->flags & kTreeListsValid);
  buildTraversal(copy.get(), 0);
  EXPECT_EQ(preorderSlots(copy.get()), preorderSlots(tree.get()));
  EXPECT_EQ(newickOf(copy.get()), "(A,B,(C,D))");

  Tree *snapshot = snapshotTree(tree.get(), nullptr);
  ASSERT_NE(snapshot, nullptr);
  std::vector<uint32_t> before = preorderSlots(tree.get());
  uint32_t flagsBefore = tree->flags;
  tree->nodes[5].firstChild = &tree->nodes[6];  // damage the links
  tree->root = &tree->nodes[3];
  tree->flags = 0;
  snapshotTree(snapshot, tree.get());
  EXPECT_EQ(tree->root, &tree->nodes[1]);
  EXPECT_EQ(tree->flags, flagsBefore);
  EXPECT_EQ(preorderSlots(tree.get()), before);
  EXPECT_EQ(newickOf(tree.get()), "(A,B,(C,D))");
  freeTree(snapshot, false);
}

// A copy takes every branch record and leaves the destination's node records (the vectors
// of an engine tree stay its own); a snapshot carries the node records too.
TEST(TreeTest, CopiesTakeBranchRecordsAndSnapshotsNodeRecords) {
  TreePtr tree = makeTree(4);
  linkFourTaxa(tree.get(), false);
  TreePtr copy = makeTree(4);
  for (uint32_t k = 0; k < tree->slotCount; k++) {
    tree->nodes[k].likelihoodBranch = {1.0 + k, 2.0 + k};
    tree->nodes[k].likelihood.nextOptimization = &tree->nodes[k];
    copy->nodes[k].likelihood.nextOptimization = &copy->nodes[k];
  }
  copyTree(tree.get(), copy.get());
  for (uint32_t k = 0; k < tree->slotCount; k++) {
    EXPECT_DOUBLE_EQ(copy->nodes[k].likelihoodBranch.lnLDifference, 1.0 + k) << k;
    EXPECT_DOUBLE_EQ(copy->nodes[k].likelihoodBranch.lengthStandardError, 2.0 + k) << k;
    EXPECT_EQ(copy->nodes[k].likelihood.nextOptimization, &copy->nodes[k]) << k;
  }

  Tree *snapshot = snapshotTree(tree.get(), nullptr);
  ASSERT_NE(snapshot, nullptr);
  for (uint32_t k = 0; k < tree->slotCount; k++) {
    tree->nodes[k].likelihood.nextOptimization = nullptr;
    tree->nodes[k].likelihoodBranch = {};
  }
  snapshotTree(snapshot, tree.get());
  for (uint32_t k = 0; k < tree->slotCount; k++) {
    EXPECT_EQ(tree->nodes[k].likelihood.nextOptimization, &tree->nodes[k]) << k;
    EXPECT_DOUBLE_EQ(tree->nodes[k].likelihoodBranch.lnLDifference, 1.0 + k) << k;
  }
  freeTree(snapshot, false);
}

TEST(TreeTest, BusiestNodeOfFourTaxaIsTheFirstInternalNodeMetBottomUp) {
  TreePtr tree = makeTree(4);
  linkFourTaxa(tree.get(), false);
  computeDescendantSets(tree.get());
  EXPECT_EQ(findBusiestNode(tree.get()), &tree->nodes[6]);
}

// The tip that holds an unrooted tree has no parent: the path from it is still measured.
TEST(TreeTest, PathLengthFromTheHolderTip) {
  TreePtr tree = makeTree(4);
  linkFourTaxa(tree.get(), false);  // A holds; basal 5 with B and (C,D)
  tree->nodes[5].length = 1;        // the branch to A
  tree->tips[1].length = 2;         // B
  tree->nodes[6].length = 3;
  tree->tips[2].length = 4;  // C
  tree->tips[3].length = 5;  // D
  computeDescendantSets(tree.get());
  EXPECT_DOUBLE_EQ(tipPathLength(tree.get(), 0, 2), 1 + 3 + 4);
  EXPECT_DOUBLE_EQ(tipPathLength(tree.get(), 2, 0), 1 + 3 + 4);
  EXPECT_DOUBLE_EQ(tipPathLength(tree.get(), 1, 3), 2 + 3 + 5);
  EXPECT_DOUBLE_EQ(tipPathLength(tree.get(), 2, 3), 4 + 5);
  EXPECT_DOUBLE_EQ(tipPathLength(tree.get(), 0, 0), 0);
}

// A node left with one child after pruning is internal: its number is no taxon.
TEST(TreeTest, TaxaPresentHoldsTipsOnly) {
  TreePtr tree = makeTree(4);
  linkTree(tree.get(), 4, 1, {{5, 1}, {2, 5}, {6, 5}, {3, 6}});  // node 6 keeps only C
  computeTaxaPresent(tree.get());
  EXPECT_EQ(setSize(tree->taxaPresent), 3u);
  EXPECT_TRUE(isSetMember(tree->taxaPresent, 0));
  EXPECT_TRUE(isSetMember(tree->taxaPresent, 1));
  EXPECT_TRUE(isSetMember(tree->taxaPresent, 2));
  EXPECT_FALSE(hasAllTaxa(tree.get()));
}

TEST(TreeTest, RenumberingGivesTheBasalNodeTheLastNumber) {
  TreePtr tree = makeTree(4);
  linkFourTaxa(tree.get(), true);
  EXPECT_EQ(renumberInternalNodes(tree.get()), 7u);
  EXPECT_EQ(tree->nodes[6].number, 4);
  EXPECT_EQ(tree->nodes[7].number, 5);
  EXPECT_EQ(tree->nodes[5].number, 6);
}

} // namespace
