// Tree likelihood: the likelihood child order (children sorted by the smallest tip number
// below them, equal keys in tree order) and the optimisation order, a preorder over it from
// the root holder's child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "likelihood/likelihood_node_slots.h"
#include "likelihood/tree_likelihood.h"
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
