// Tree likelihood: the likelihood child order and the optimisation order; rooted trees taken
// off their root for scoring and rooted again; and scoring on an engine of known optimum (the
// approximation limit, branches set to zero, user branch lengths).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/separable_objective_support.h"
#include "likelihood/tree_likelihood.h"
#include "support/print_capture.h"
#include "trees/newick_trees_support.h"
#include "trees/tree.h"

using namespace testing_support;

namespace {

// A node's label for the test: its tip name, or the sorted names below it in brackets.
std::string label(Tree *tree, TreeNode *node) {
  if (!node->firstChild) return getNodeTaxonName(tree, node);
  std::string text = "(";
  for (TreeNode *c = getLikelihoodFirstChild(node); c; c = getLikelihoodNextSibling(c)) {
    if (text.size() > 1) text += ",";
    text += label(tree, c);
  }
  return text + ")";
}

std::vector<std::string> optimisationOrder(Tree *tree) {
  std::vector<std::string> order;
  for (TreeNode *x = getNextOptimizationNode(tree->root); x; x = getNextOptimizationNode(x))
    order.push_back(label(tree, x));
  return order;
}

class LikelihoodOrderTest : public NewickTreesTest {};

TEST_F(LikelihoodOrderTest, ChildrenSortedBySmallestTipAndVisitedInPreorder) {
  useTaxa(numberedTaxa(6));
  read({"(t1,((t5,t3),t4),(t6,t2));"}, false);
  Tree *tree = this->tree(0);
  orderTreeForLikelihood(tree);
  ASSERT_EQ(getNodeTaxonName(tree, tree->root), "t1");
  EXPECT_EQ(label(tree, tree->root->firstChild), "((t2,t6),((t3,t5),t4))");
  EXPECT_EQ(optimisationOrder(tree),
            (std::vector<std::string>{"((t2,t6),((t3,t5),t4))", "(t2,t6)", "t2", "t6", "((t3,t5),t4)", "(t3,t5)",
                                      "t3", "t5", "t4"}));
  // Every node's key is the smallest tip number below it.
  EXPECT_EQ(getLikelihoodSortKey(tree->root->firstChild), 1);
}

TEST_F(LikelihoodOrderTest, MultifurcationsAndRepeatedOrdering) {
  useTaxa(numberedTaxa(7));
  read({"(t7,(t6,t4,(t5,t1),t3),t2);"}, false);
  Tree *tree = this->tree(0);
  orderTreeForLikelihood(tree);
  std::string first = label(tree, tree->root->firstChild);
  std::vector<std::string> order = optimisationOrder(tree);
  // Every branch once, the holder's tip aside; a multifurcation's children sorted too.
  // The tree hangs from t1, so t7 sits below the four-way node beside t2.
  ASSERT_EQ(getNodeTaxonName(tree, tree->root), "t1");
  EXPECT_EQ(order, (std::vector<std::string>{"(((t2,t7),t3,t4,t6),t5)", "((t2,t7),t3,t4,t6)", "(t2,t7)", "t2", "t7",
                                             "t3", "t4", "t6", "t5"}));
  // Ordering again gives the same order.
  orderTreeForLikelihood(tree);
  EXPECT_EQ(label(tree, tree->root->firstChild), first);
  EXPECT_EQ(optimisationOrder(tree), order);
}

} // namespace

namespace {

// The rooted shape with lengths, children in name order: "(a:1,b:2):0".
std::string shape(Tree *tree, TreeNode *node, bool lengths) {
  std::string text;
  if (!node->firstChild) {
    text = getNodeTaxonName(tree, node);
  } else {
    std::vector<std::string> parts;
    for (TreeNode *c = node->firstChild; c; c = c->nextSibling) parts.push_back(shape(tree, c, lengths));
    std::sort(parts.begin(), parts.end());
    text = "(";
    for (const std::string &p : parts) text += (text.size() > 1 ? "," : "") + p;
    text += ")";
  }
  if (lengths) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ":%g", node->length);
    text += buffer;
  }
  return text;
}

class RootingForLikelihoodTest : public NewickTreesTest {
 protected:
  void SetUp() override { saved_ = likelihoodOptions.userBrLens; }
  void TearDown() override { likelihoodOptions.userBrLens = saved_; }
  uint8_t saved_ = 0;
};

TEST_F(RootingForLikelihoodTest, UnrootedForScoringAndRootedAgainAtTheSamePlace) {
  useTaxa(numberedTaxa(5));
  for (bool userLengths : {false, true}) {
    likelihoodOptions.userBrLens = userLengths;
    read({"((t4:0.1,t5:0.2):0.3,(t1:0.4,(t2:0.5,t3:0.6):0.7):0.8);"}, true);
    Tree *tree = this->tree(0);
    ASSERT_TRUE(tree->flags & kTreeRooted);
    TreeNode *basal = tree->root->firstChild;
    std::string before = shape(tree, basal, false), withLengths = shape(tree, basal, true);

    RootingMemo memo = unrootForLikelihood(tree, userLengths);
    EXPECT_FALSE(tree->flags & kTreeRooted);
    EXPECT_EQ(tree->root->firstChild->nextSibling, nullptr);  // hangs from a tip
    EXPECT_FALSE(tree->root->firstChild == nullptr);
    // Scoring changes lengths; user lengths come back as they were.
    for (uint32_t k = 0; k < tree->slotCount; k++) tree->nodes[k].length *= 2.0;
    if (userLengths)
      for (uint32_t k = 0; k < tree->slotCount; k++) tree->nodes[k].length /= 2.0;
    restoreRooting(tree, memo.first, memo.second, memo.rootChild, memo.freed,
                   userLengths ? memo.savedLengths.data() : nullptr);

    EXPECT_TRUE(tree->flags & kTreeRooted) << userLengths;
    ASSERT_EQ(tree->root, &tree->nodes[0]);
    TreeNode *again = tree->root->firstChild;
    EXPECT_EQ(shape(tree, again, false), before) << userLengths;
    if (userLengths) {
      EXPECT_EQ(shape(tree, again, true), withLengths);
    } else {
      // Unmerged, the joined branch kept the first side's length (0.3, doubled by the scoring);
      // it is divided again between the two sides.
      double sum = again->firstChild->length + again->firstChild->nextSibling->length;
      EXPECT_NEAR(sum, 0.6, 1e-12);
      EXPECT_GE(again->firstChild->length, 1e-8);
      EXPECT_GE(again->firstChild->nextSibling->length, 1e-8);
    }
  }
}

} // namespace

// ---- Scoring on the separable engine: start score, approximation limit, zeroed branches,
// user branch lengths ----

namespace {

class TreeScoringTest : public SeparableOptimisationTest {
 protected:
  void SetUp() override {
    SeparableOptimisationTest::SetUp();
    LikelihoodContext *c = context_.get();
    c->startLengthMethod = 3;  // keep the lengths the tree has
    c->approximationLimit = 5.0;
    c->approximationFactor = 1.05;
  }
  std::vector<double> lengths() const {
    std::vector<double> out;
    for (uint32_t s = 2; s <= 8; s++) out.push_back(tree_->nodes[s].length);
    return out;
  }
};

TEST_F(TreeScoringTest, ApproximateScoreAboveTheLimitRejectsWithoutPasses) {
  testing_support::PrintCapture capture;
  setLikelihoodFlag(context_.get(), kLikeApproxLimit | kLikeLogIterations, true);
  double s = separableLnL(nullptr, nullptr);
  double bound = s / 1.05 - 0.5;
  std::vector<double> before = lengths();
  EXPECT_DOUBLE_EQ(evaluateTreeLikelihood(tree_.get(), context_.get(), bound), s);
  EXPECT_EQ(lengths(), before);
  EXPECT_DOUBLE_EQ(records_.get()->kernels.approximateScore, s);
  char expected[256];
  std::snprintf(expected, sizeof expected, "\nMaximum-likelihood iterations (target=%.8f):\n pass 0:%.8f (rejected)\n",
                bound, s);
  EXPECT_EQ(testing_support::printed, expected);
}

TEST_F(TreeScoringTest, WithinTheLimitThePassesRunAndTheErrorIsLogged) {
  testing_support::PrintCapture capture;
  setLikelihoodFlag(context_.get(), kLikeApproxLimit | kLikeLogIterations | kLikeApproxStartLengths, true);
  double s = separableLnL(nullptr, nullptr);
  double v = evaluateTreeLikelihood(tree_.get(), context_.get(), s / 1.05 + 0.5);
  for (uint32_t slot = 2; slot <= 8; slot++)
    EXPECT_NEAR(tree_->nodes[slot].length, objective_.optimum(slot), 1e-9) << slot;
  EXPECT_DOUBLE_EQ(records_.get()->kernels.lastScore, v);
  EXPECT_GT(getLastPassCount(), 1);
  char error[64];
  std::snprintf(error, sizeof error, "approximation error=%.2f%%\n\n", 100.0 * std::fabs(v - s) / v);
  EXPECT_NE(testing_support::printed.find(std::string(getLastPassCount() % 50 + 1, ' ') + " " + error), std::string::npos)
      << testing_support::printed;
}

TEST_F(TreeScoringTest, BranchesShorterThanTwiceTheMinimumBecomeZeroWhenNoWorse) {
  objective_.k[8] = 0.5;  // internal branch with its optimum below zero
  tree_->nodes[8].length = 3e-8;
  evaluateTreeLikelihood(tree_.get(), context_.get(), kNoLikelihoodScore);
  EXPECT_EQ(tree_->nodes[8].length, 0.0);
  EXPECT_NEAR(tree_->nodes[2].length, objective_.optimum(2), 1e-9);
}

TEST_F(TreeScoringTest, UserBranchLengthsAreClampedWithNotesAndScoredAsTheyAre) {
  testing_support::PrintCapture capture;
  setLikelihoodFlag(context_.get(), kLikeUserBranchLengths, true);
  tree_->nodes[2].length = 1e-9;   // a tip
  tree_->nodes[7].length = -0.5;   // internal
  tree_->nodes[5].length = 20.0;   // above the maximum
  double v = evaluateTreeLikelihood(tree_.get(), context_.get(), kNoLikelihoodScore);
  EXPECT_EQ(lengths(), (std::vector<double>{1e-8, 0.1, 0.1, 10.0, 0.1, 0.0, 0.1}));
  EXPECT_NEAR(v, separableLnL(nullptr, nullptr), 1e-12);
  EXPECT_EQ(testing_support::printed,
            "\n  NOTE: \bOne or more terminal branch lengths < 1e-08 reset to 1e-08\n"
            "\n  NOTE: \bOne or more internal branch lengths < 0 reset to 0\n"
            "\n  NOTE: \bOne or more branch lengths > 10 reset to 10\n");
}

} // namespace
