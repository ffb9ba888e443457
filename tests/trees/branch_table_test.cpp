// Tests of branch-length tables: the table kind chosen by criterion and rooting, the root
// rows, clustering levels, the possible-length columns and the sum-only form.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/installed_criterion.h"
#include "../support/print_capture.h"
#include "newick_trees_support.h"
#include "trees/branch_table.h"
#include "trees/tree.h"
#include "trees/tree_criterion.h"
#include "trees/tree_surgery.h"

using namespace testing_support;

namespace {

class BranchTableTest : public NewickTreesTest {
 protected:
  void SetUp() override { useTaxa({"t1", "t2", "t3", "t4"}); }
  std::string table(int32_t number, int criterion, bool sumOnly) {
    testing_support::PrintCapture capture;
    printBranchTable(tree(0), data_->get(), number, false, criterion, 1.0, sumOnly);
    return testing_support::printed;
  }
};

TEST_F(BranchTableTest, RootedDistanceTreeShowsRootRowAndClusteringLevels) {
  read({"((t1:1,t2:1):0.5,(t3:0.5,t4:0.5):1);"}, true);
  std::string text = table(1, 2, false);
  EXPECT_NE(text.find("      Clustering"), std::string::npos) << text;
  // Height 1.5 from the first taxon: the root's level is 3, the cherry (t1,t2) is 2, (t3,t4) is 1.
  EXPECT_NE(text.find("(root)                -         3.00000"), std::string::npos) << text;
  EXPECT_NE(text.find("0.50000         2.00000"), std::string::npos) << text;
  EXPECT_NE(text.find("1.00000         1.00000"), std::string::npos) << text;
  EXPECT_NE(text.find("t1 (1)                   6            1.00000               -"), std::string::npos) << text;
  EXPECT_NE(text.find("Sum                                   4.50000"), std::string::npos) << text;
}

TEST_F(BranchTableTest, RootedParsimonyTreeConnectsRootToRootWithPossibleLengths) {
  read({"((t1:1,t2:2):0.5,(t3:0.5,t4:1.5):0.75);"}, true);
  for (uint32_t s = 0; s < tree(0)->slotCount; s++) {
    tree(0)->nodes[s].minChanges = 1;
    tree(0)->nodes[s].maxChanges = 4;
  }
  std::string text = table(1, 0, false);
  EXPECT_NE(text.find("Assigned       Minimum       Maximum"), std::string::npos) << text;
  EXPECT_EQ(text.find("(root)"), std::string::npos) << text;
  EXPECT_NE(text.find("                root"), std::string::npos) << text;
  EXPECT_NE(text.find("2.00000       1.00000       4.00000"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(73, '-')), std::string::npos) << text;
}

// A rooted tree under likelihood without the clock: the real root has no branch and no row,
// in the tables of standard errors and of the zero-length test alike; the two branches below
// it have theirs. (It had a row connected to "root" with the statistics its node happened to
// hold.) Each node's standard error here is a tenth of its number, so a row shown twice or
// under another node would be seen.
TEST_F(BranchTableTest, RootedLikelihoodTreeWithoutTheClockHasNoRootRow) {
  struct StatisticsCriterion : TreeCriterion {
    int columns = kLikelihoodStandardErrors;
    int branchTableColumns() const override { return columns; }
    void branchStatistics(const TreeNode *node, double *standardError, double *lnLDifference) const override {
      *standardError = 0.1 * node->number;
      *lnLDifference = 2.0;
    }
  } criterion;
  InstalledCriterion installed(criterion);
  for (int columns : {kLikelihoodStandardErrors, kLikelihoodZeroLengthFull}) {
    SCOPED_TRACE(columns);
    criterion.columns = columns;
    read({"((t1:1,t2:2):0.5,(t3:0.5,t4:1.5):0.75);"}, true);
    const std::string text = table(1, 1, false);
    EXPECT_NE(text.find("    Standard"), std::string::npos) << text;
    EXPECT_EQ(text.find("root"), std::string::npos) << text;
    // Six branches: the header, the rule, six rows, the rule and the sum (and the footnote).
    const std::string rows = text.substr(0, text.find("Sum"));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 2 + 1 + 6 + 1) << text;
    EXPECT_NE(text.find("Sum                                   6.25000"), std::string::npos) << text;
  }
}

// An unrooted tree hung from one of its internal nodes (as outgroup rooting leaves it): the
// nodes below that node are connected to it by its number; only a rooted tree's basal root
// node reads "root".
TEST_F(BranchTableTest, UnrootedTreeHungFromAnInternalNodeConnectsToItsNumber) {
  read({"(t1:1,t2:2,(t3:0.5,t4:1.5):0.75);"}, false);
  Tree *t = tree(0);
  TreeNode *cherry = t->tips[2].parent;
  ASSERT_NE(cherry, nullptr);
  rerootAtNode(t, cherry, true);
  t->root = cherry;
  markTreeTopologyChanged(t);
  // Rooted for display on the branch between the cherry and the rest, as outgroup rooting does.
  t->rootBranch[0] = t->tips[0].parent;
  t->rootBranch[1] = cherry;
  const std::string text = table(1, 2, false);
  EXPECT_EQ(text.find("root"), std::string::npos) << text;
  const std::string number = std::to_string(getNodeDisplayNumber(cherry, t));
  for (const char *tip : {"t3 (3)", "t4 (4)"})
    EXPECT_NE(text.find(std::string(tip) + std::string(26 - 6 - number.size(), ' ') + number), std::string::npos) << text;
  EXPECT_NE(text.find("Sum                                   5.75000"), std::string::npos) << text;
}

// Outgroup rooting hangs an unrooted tree from the upper end of its root branch, whatever
// node that is: every other branch keeps its row, the first child of the holder included (it
// is the tip of taxon 1 when the outgroup is the clade holding taxon 1, where that row went
// missing and the sum lacked its length).
TEST_F(BranchTableTest, UnrootedTreeHeldAtEveryRootBranchShowsEveryBranchOnce) {
  useTaxa({"t1", "t2", "t3", "t4", "t5", "t6"});
  const char *text = "((t1:1,t2:2):0.5,(t3:3,t4:4):0.25,(t5:5,t6:6):0.125);";
  read({text}, false);
  const uint32_t slots = tree(0)->slotCount;
  for (uint32_t s = 0; s < slots; s++) {
    read({text}, false);
    Tree *t = tree(0);
    TreeNode *lower = &t->nodes[s];
    TreeNode *upper = lower->parent;
    if (!upper || !lower->firstChild) continue;  // root branches below internal nodes
    rerootAtNode(t, upper, true);
    t->rootBranch[0] = lower;
    t->rootBranch[1] = upper;
    const std::string table = this->table(1, 2, false);
    EXPECT_NE(table.find("Sum                                  21.87500"), std::string::npos) << table;
    for (int tip = 1; tip <= 6; tip++) {
      const std::string label = "t" + std::to_string(tip) + " (" + std::to_string(tip) + ")";
      EXPECT_NE(table.find(label), std::string::npos) << label << "\n" << table;
    }
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4 + 9 + 2) << table;  // header, 9 branches, sum
  }
}

TEST_F(BranchTableTest, SumOnlyPrintsOnlyTheSumLine) {
  read({"((t1:1,t2:2):0.5,(t3:0.5,t4:1.5):0.75);"}, true);
  EXPECT_EQ(table(1, 1, true), "  Sum of branch lengths = 6.25000\n");
}

TEST_F(BranchTableTest, TreeNumberZeroShowsInitialAndFinalLengths) {
  read({"((t1:1,t2:2):0.5,(t3:0.5,t4:1.5):0.75);"}, true);
  for (uint32_t s = 0; s < tree(0)->slotCount; s++) tree(0)->nodes[s].minChanges = 9;
  std::string text = table(0, 1, false);
  EXPECT_NE(text.find("--- Branch lengths ---"), std::string::npos) << text;
  EXPECT_NE(text.find("9.00000       1.50000"), std::string::npos) << text;
}

// The zero-length test's columns for the -lnL difference the likelihood code gives a branch.
// A branch held at zero that makes some site impossible gets the likelihood's infinite score
// (9e36) as its -lnL: the difference is infinite, not a 37-digit number overrunning the row.
TEST_F(BranchTableTest, ZeroLengthTestShowsDifferenceAndProbability) {
  struct ZeroLengthCriterion : TreeCriterion {
    double difference = 0;
    int branchTableColumns() const override { return kLikelihoodZeroLengthCrude; }
    void branchStatistics(const TreeNode *, double *standardError, double *lnLDifference) const override {
      *standardError = 0.125;
      *lnLDifference = difference;
    }
  } criterion;
  InstalledCriterion installed(criterion);
  const struct {
    double difference;
    const char *columns;
  } cases[] = {
      {0.0005, "     0.12500      <0.001    1.000\n"},
      {1.92, "     0.12500       1.920    0.050\n"},
      {20, "     0.12500      20.000   <0.001\n"},
      {9e36 - 62.8, "     0.12500    Infinite   <0.001\n"},
  };
  for (const auto &c : cases) {
    read({"(t1:1,t2:2,(t3:0.5,t4:1.5):0.75);"}, false);
    criterion.difference = c.difference;
    const std::string text = table(1, 1, false);
    EXPECT_NE(text.find("lnL diff      P*"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("1.00000") + c.columns), std::string::npos) << c.difference << "\n" << text;
  }
}

} // namespace
