// Tests of condensing: duplicates are dropped and the weights and names of the trees that
// stay move with them.
#include <gtest/gtest.h>

#include "trees/tree_condensing.h"
#include "support/installed_criterion.h"
#include "tree_groups_support.h"

using namespace testing_support;

TEST(TreeCondensingTest, DroppedDuplicatesTakeNoExtrasAlong) {
  TreesDataSet data(taxonNames(6));
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  TreePtr tree = makeTree(6);
  const std::vector<std::vector<std::string>> trees = {{"CD"}, {"EF"}, {"CD"}, {"CDEF"}, {"EF"}, {"BC"}};
  for (uint32_t i = 0; i < trees.size(); i++) {
    treeOfGroups(tree.get(), 6, trees[i], false);
    ASSERT_GT(addTreeToBuffer(tree.get(), buffer, false), 0);
    setTreeWeight(buffer, i, 10.0 + i);
    setTreeName(buffer, ("tree_" + std::to_string(i + 1)).c_str(), i);
  }
  ASSERT_EQ(eliminateDuplicateTrees(buffer), 4);
  ASSERT_EQ(getBufferTreeCount(buffer), 4u);
  const uint32_t original[] = {1, 2, 4, 6};
  const std::vector<std::string> groups[] = {{"CD"}, {"EF"}, {"CDEF"}, {"BC"}};
  for (uint32_t k = 0; k < 4; k++) {
    EXPECT_DOUBLE_EQ(getTreeWeight(buffer, k), 10.0 + original[k] - 1) << k;
    EXPECT_EQ(getTreeName(buffer, k + 1), "tree_" + std::to_string(original[k])) << k;
    loadTreeFromBuffer(buffer, k + 1, tree.get());
    std::set<std::string> expected(groups[k].begin(), groups[k].end());
    EXPECT_EQ(groupsOf(tree.get(), true), expected) << k;
  }
  // The hash knows the moved trees: a copy of the third is a duplicate of tree 3.
  treeOfGroups(tree.get(), 6, {"CDEF"}, false);
  EXPECT_EQ(addTreeToBuffer(tree.get(), buffer, true), 0);
  EXPECT_EQ(getDuplicateTreeNumber(buffer), 3u);
}

// Under likelihood a branch not longer than the minimum length goes; under distance only an
// exactly zero one. The tree holds CD (1e-9), EF (0.5) and CDEF (0).
TEST(TreeCondensingTest, ShortBranchesCollapseByTheCriterionRule) {
  TreesDataSet data(taxonNames(6));
  TreePtr tree = makeTree(6);
  auto build = [&]() {
    treeOfGroups(tree.get(), 6, {"CD", "EF", "CDEF"}, false);
    computeDescendantSets(tree.get());
    for (TreeNode *p = tree->preorderHead; p; p = p->next) {
      if (!p->firstChild || p->number < 6) continue;
      std::string taxa;
      for (uint32_t t = 0; t < 6; t++)
        if ((p->taxa[0] >> t) & 1) taxa += static_cast<char>('A' + t);
      p->length = taxa == "CD" ? 1e-9 : taxa == "EF" ? 0.5 : 0.0;
    }
  };
  build();
  EXPECT_TRUE(collapseShortBranches(tree.get(), 1e-8));
  EXPECT_EQ(groupsOf(tree.get(), true), (std::set<std::string>{"EF"}));
  build();
  EXPECT_TRUE(collapseShortBranches(tree.get(), 0.0));
  EXPECT_EQ(groupsOf(tree.get(), true), (std::set<std::string>{"CD", "EF"}));
  // Nothing left to collapse; the basal node stays.
  EXPECT_FALSE(collapseShortBranches(tree.get(), 0.0));
}

namespace {

// A stand-in for the criterion: under parsimony it keeps only the branch above E and F, or
// fails; under distances it fits lengths CD 1e-9, EF 0.5 and CDEF 0, or fails.
struct CondensingCriterion : TreeCriterion {
  int criterionCode = 0;
  bool fails = false;
  int criterion() const override { return criterionCode; }
  bool givesBranchLengths(int) const override { return true; }
  int markPositiveBranches(Tree *tree, DataSet *, int, std::vector<uint8_t> *keep) override {
    if (fails) return 1;
    keep->assign(tree->slotCount, 0);
    computeDescendantSets(tree);
    for (TreeNode *p = tree->preorderHead; p; p = p->next)
      if (p->firstChild && p->taxa && p->taxa[0] == 0x30) (*keep)[slotOf(tree, p)] = 1;
    return 0;
  }
  int fitBranchLengths(Tree *tree, DataSet *) override {
    if (fails) return 1;
    computeDescendantSets(tree);
    for (TreeNode *p = tree->preorderHead; p; p = p->next) {
      if (!p->firstChild || !p->taxa) continue;
      p->length = p->taxa[0] == 0x0c ? 1e-9 : p->taxa[0] == 0x30 ? 0.5 : 0.0;
    }
    return 0;
  }
};

} // namespace

// Branches the parsimony layer does not mark are collapsed; the basal node stays; a failure
// of the layer collapses nothing and says so.
TEST(TreeCondensingTest, ParsimonyCollapseKeepsTheMarkedBranches) {
  TreesDataSet data(taxonNames(6));
  TreePtr tree = makeTree(6);
  CondensingCriterion criterion;
  testing_support::InstalledCriterion installed(criterion);
  treeOfGroups(tree.get(), 6, {"CD", "EF", "CDEF"}, false);
  EXPECT_EQ(collapseZeroLengthBranches(tree.get(), data.get(), kCollapseMaxBrlen), 1);
  EXPECT_EQ(groupsOf(tree.get(), true), (std::set<std::string>{"EF"}));
  EXPECT_EQ(collapseZeroLengthBranches(tree.get(), data.get(), kCollapseMaxBrlen), 0);
  criterion.fails = true;
  treeOfGroups(tree.get(), 6, {"CD", "EF"}, false);
  EXPECT_EQ(collapseZeroLengthBranches(tree.get(), data.get(), kCollapseMinBrlen), -1);
  EXPECT_EQ(groupsOf(tree.get(), true), (std::set<std::string>{"CD", "EF"}));
}

// Under distances the tree is fitted first and only a branch of length exactly 0 goes (CD at
// 1e-9 stays); without scoring first the lengths held decide; a failed fit collapses nothing.
TEST(TreeCondensingTest, DistanceCollapseTakesExactZerosOfTheFit) {
  TreesDataSet data(taxonNames(6));
  TreePtr tree = makeTree(6);
  CondensingCriterion criterion;
  criterion.criterionCode = 2;
  testing_support::InstalledCriterion installed(criterion);
  treeOfGroups(tree.get(), 6, {"CD", "EF", "CDEF"}, false);
  EXPECT_EQ(collapseZeroLengthBranches(tree.get(), data.get(), kCollapseMaxBrlen), 1);
  EXPECT_EQ(groupsOf(tree.get(), true), (std::set<std::string>{"CD", "EF"}));
  treeOfGroups(tree.get(), 6, {"CD", "EF", "CDEF"}, false);
  for (uint32_t k = 0; k < tree->slotCount; k++) tree->nodes[k].length = 1.0;
  EXPECT_EQ(collapseZeroLengthBranches(tree.get(), data.get(), kCollapseMaxBrlen, false), 0);
  EXPECT_EQ(groupsOf(tree.get(), true), (std::set<std::string>{"CD", "EF", "CDEF"}));
  criterion.fails = true;
  EXPECT_EQ(collapseZeroLengthBranches(tree.get(), data.get(), kCollapseMaxBrlen), -1);
  EXPECT_EQ(groupsOf(tree.get(), true), (std::set<std::string>{"CD", "EF", "CDEF"}));
}
