// Tests of rooting for output: outgroup rooting (one or several outgroup taxa, polytomy and
// paraphyly settings) against R ape root(), midpoint rooting against phangorn midpoint(), and
// the division of the root branch.
#include <gtest/gtest.h>

#include "../support/print_capture.h"
#include "core/integer_set.h"
#include "data/data_set.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/tree_surgery.h"
#include "tree_groups_support.h"

using namespace testing_support;

namespace {

class RootingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    treeOptions.rootMethod = kRootOutgroup;
    treeOptions.forcePolytomy = 0;
    treeOptions.outRoot = 0;
  }
  void TearDown() override { SetUp(); }
};

void setOutgroup(DataSet *ds, const std::string &letters) {
  Set *set = newSet(ds->activeTaxonCount);
  for (char c : letters) addSetMember(set, static_cast<uint32_t>(c - 'A'));
  ds->taxa->outgroupTaxa = set;
}

// ((A,B),(C,D),(E,F),G) held by A.
void sevenTaxonTree(Tree *tree) { treeOfGroups(tree, 7, {"CDEFG", "CD", "EF"}, false); }

} // namespace

TEST_F(RootingTest, OutgroupRootingMatchesApe) {
  struct Case {
    const char *outgroup;
    int outRoot;
    bool forcePolytomy;
    std::set<std::string> clusters;
  } cases[] = {
      // ape root(t, "C", resolve.root = TRUE): ((((A,B),(E,F),G),D),C)
      {"C", 0, false, {"ABDEFG", "ABEFG", "AB", "EF"}},
      // ape root(t, c("C","D"), resolve.root = TRUE): (((A,B),(E,F),G),(C,D))
      {"CD", 2, false, {"ABEFG", "AB", "EF", "CD"}},
      // No outgroup: the first taxon roots the tree, as ape root(t, "A", resolve.root = TRUE).
      {"", 0, false, {"BCDEFG", "CDEFG", "CD", "EF"}},
      // One outgroup taxon with a basal polytomy: C beside D and the rest.
      {"C", 0, true, {"ABEFG", "AB", "EF"}},
  };
  for (const auto &c : cases) {
    TreesDataSet data(taxonNames(7));
    if (c.outgroup[0]) setOutgroup(data.get(), c.outgroup);
    treeOptions.outRoot = c.outRoot;
    treeOptions.forcePolytomy = c.forcePolytomy;
    TreePtr tree = makeTree(7);
    sevenTaxonTree(tree.get());
    ASSERT_EQ(rootTree(tree.get(), data.get(), 1, false, false, false), 0);
    EXPECT_EQ(groupsOf(tree.get(), false), c.clusters) << c.outgroup << " " << newickOf(tree.get(), tree->root);
  }
}

TEST_F(RootingTest, NonMonophyleticIngroupIsNoted) {
  TreesDataSet data(taxonNames(7));
  setOutgroup(data.get(), "CE");
  treeOptions.outRoot = 2;
  TreePtr tree = makeTree(7);
  sevenTaxonTree(tree.get());
  clearRootingBrokeIngroup();
  testsupport::PrintCapture capture;
  ASSERT_EQ(rootTree(tree.get(), data.get(), 1, true, false, false), 0);
  EXPECT_TRUE(rootingBrokeIngroup());
  EXPECT_NE(testsupport::printed.find("Note: Tree can not be rooted such that specified ingroup is monophyletic."),
            std::string::npos);
}

TEST_F(RootingTest, ParaphyleticOutgroupPutsTheFirstOutgroupTaxonAlone) {
  TreesDataSet data(taxonNames(7));
  setOutgroup(data.get(), "CD");
  treeOptions.outRoot = 1;
  TreePtr tree = makeTree(7);
  sevenTaxonTree(tree.get());
  ASSERT_EQ(rootTree(tree.get(), data.get(), 1, false, false, false), 0);
  EXPECT_EQ(groupsOf(tree.get(), false).count("ABDEFG"), 1u);
}

TEST_F(RootingTest, MidpointRootingMatchesPhangorn) {
  // ((A:1,B:2):1,(C:1,D:6):2,(E:0.5,F:0.5):1,G:1); phangorn midpoint() gives
  // ((((A:1,B:2):1,(E:0.5,F:0.5):1,G:1):2,C:1):0.5,D:5.5);
  TreesDataSet data(taxonNames(7));
  treeOptions.rootMethod = kRootMidpoint;
  TreePtr tree = makeTree(7);
  sevenTaxonTree(tree.get());
  const double tipLengths[] = {1, 2, 1, 6, 0.5, 0.5, 1};
  for (int t = 0; t < 7; t++) tree->tips[t].length = tipLengths[t];
  tree->tips[0].length = 0.0;  // A holds the tree: its branch is on its child
  computeDescendantSets(tree.get());
  for (uint32_t k = 8; k < tree->slotCount; k++) {
    TreeNode *p = &tree->nodes[k];
    if (!p->firstChild) continue;
    std::string s = setToLetters(p->taxa, 7);
    p->length = s == "CD" ? 2.0 : s == "EF" ? 1.0 : s == "CDEFG" ? 1.0 : s == "BCDEFG" ? 1.0 : 0.0;
  }
  // Held by A, the node above A carries A's branch (1) and AB's branch (1) is on CDEFG.
  ASSERT_EQ(rootTree(tree.get(), data.get(), 1, false, false, true), 0);
  EXPECT_EQ(groupsOf(tree.get(), false), (std::set<std::string>{"ABCEFG", "ABEFG", "AB", "EF"}));
  TreeNode *d = &tree->tips[3];
  ASSERT_EQ(d->parent, tree->root);
  EXPECT_NEAR(d->length, 5.5, 1e-9);
  for (TreeNode *c = tree->root->firstChild; c; c = c->nextSibling)
    if (c != d) {
      EXPECT_NEAR(c->length, 0.5, 1e-9);
    }
}

TEST_F(RootingTest, RootBranchDivision) {
  // A root branch of 1.0 whose lower side reaches 0.2 further and whose upper side 0.6.
  TreesDataSet data(taxonNames(4));
  TreePtr tree = makeTree(4);
  struct Case {
    double c, d, total, lower, upper;
  } cases[] = {{0.2, 0.6, 1.0, 0.7, 0.3}, {2.0, 0.0, 1.0, 0.1, 0.9}, {0.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 1e-9, 5e-10, 5e-10}};
  for (const auto &c : cases) {
    resetTree(tree.get(), 4);
    // lower: a node over tip A (length c) and B (length c); upper: over C (length d) and D.
    TreeNode *lower = &tree->nodes[5], *upper = &tree->nodes[6];
    lower->firstChild = &tree->tips[0];
    tree->tips[0].nextSibling = &tree->tips[1];
    tree->tips[0].parent = tree->tips[1].parent = lower;
    tree->tips[0].length = tree->tips[1].length = c.c;
    upper->firstChild = &tree->tips[2];
    tree->tips[2].nextSibling = &tree->tips[3];
    tree->tips[2].parent = tree->tips[3].parent = upper;
    tree->tips[2].length = tree->tips[3].length = c.d;
    RootSplit split = splitRootBranchAtMidpoint(lower, upper, c.total, 0.1);
    EXPECT_NEAR(split.lower, c.lower, 1e-12) << c.c << " " << c.d;
    EXPECT_NEAR(split.upper, c.upper, 1e-12) << c.c << " " << c.d;
  }
}
