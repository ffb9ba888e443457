// The clock parameterisation of node heights: parameters to heights and back in the Thorne,
// relative-age and Rambaut forms (with and without transforms), and branch lengths from heights.
#include <gtest/gtest.h>

#include <vector>

#include "likelihood/transition_probabilities.h"
#include "trees/tree.h"

namespace {

// ((t0, t1) a, (t2, t3) b) base, hanging from a spare root holder.
struct ClockTree {
  TreeNode nodes[8]{};
  Tree tree{};
  TreeNode &holder = nodes[0], &base = nodes[1], &a = nodes[2], &b = nodes[3];
  ClockTree() {
    link(&holder, {&base});
    link(&base, {&a, &b});
    link(&a, {&nodes[4], &nodes[5]});
    link(&b, {&nodes[6], &nodes[7]});
    holder.number = -1;
    for (int t = 0; t < 4; t++) nodes[4 + t].number = t;
    tree.root = &holder;
  }
  static void link(TreeNode *parent, std::vector<TreeNode *> children) {
    parent->firstChild = children[0];
    for (size_t i = 0; i < children.size(); i++) {
      children[i]->parent = parent;
      children[i]->nextSibling = i + 1 < children.size() ? children[i + 1] : nullptr;
    }
  }
};

TEST(ClockHeights, ThorneAndRelativeAgesFromParentHeights) {
  ClockTree t;
  const double thorne[3] = {2.0, 0.25, 0.5};  // root, then base's children in preorder
  setNodeHeightsFromParameters(thorne, &t.tree, kClockThorne, false, false, 0.0);
  EXPECT_EQ(t.base.height, 2.0);
  EXPECT_EQ(t.a.height, 1.5);
  EXPECT_EQ(t.b.height, 1.0);
  EXPECT_EQ(t.nodes[5].height, 0.0);
  double back[3];
  getNodeHeightParameters(back, &t.tree, kClockThorne, false, 0.0);
  for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(back[k], thorne[k]);

  const double relAge[3] = {3.0, 1.5, 4.0};
  setNodeHeightsFromParameters(relAge, &t.tree, kClockRelAge, false, false, 0.0);
  EXPECT_EQ(t.a.height, 2.0);
  EXPECT_EQ(t.b.height, 0.75);
  // Through the transforms the round trip holds as well.
  for (int kind : {kClockThorne, kClockRelAge}) {
    double free[3];
    getNodeHeightParameters(free, &t.tree, kind, true, 0.0);
    double heights[3] = {t.base.height, t.a.height, t.b.height};
    setNodeHeightsFromParameters(free, &t.tree, kind, true, false, 0.0);
    EXPECT_NEAR(t.base.height, heights[0], 1e-9) << kind;
    EXPECT_NEAR(t.a.height, heights[1], 1e-9) << kind;
    EXPECT_NEAR(t.b.height, heights[2], 1e-9) << kind;
  }
}

TEST(ClockHeights, RambautIncrementsKeepParentsAboveChildren) {
  ClockTree t;
  const double increments[3] = {0.0, 0.4, 0.1};
  setNodeHeightsFromParameters(increments, &t.tree, kClockRambaut, false, false, 0.0);
  EXPECT_EQ(t.a.height, 0.4);
  EXPECT_EQ(t.b.height, 0.1);
  EXPECT_EQ(t.base.height, 0.4);  // a zero increment: level with the higher child
  EXPECT_GE(t.base.height, t.a.height);
  EXPECT_GE(t.base.height, t.b.height);
  double back[3];
  getNodeHeightParameters(back, &t.tree, kClockRambaut, false, 0.0);
  for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(back[k], increments[k]);
  // Increments within [0, maximum branch length] (1 without a context) survive the transform.
  getNodeHeightParameters(back, &t.tree, kClockRambaut, true, 0.0);
  setNodeHeightsFromParameters(back, &t.tree, kClockRambaut, true, false, 0.0);
  EXPECT_NEAR(t.a.height, 0.4, 1e-12);
  EXPECT_NEAR(t.base.height, 0.4, 1e-12);
}

TEST(ClockHeights, BranchLengthsFromHeights) {
  ClockTree t;
  const double thorne[3] = {2.0, 0.25, 1.0};
  setNodeHeightsFromParameters(thorne, &t.tree, kClockThorne, false, false, 0.0);
  setBranchLengthsFromHeights(&t.tree, 1e-8);
  EXPECT_EQ(t.base.length, 0.0);
  EXPECT_EQ(t.a.length, 0.5);
  EXPECT_EQ(t.b.length, 2.0);
  EXPECT_EQ(t.nodes[4].length, 1.5);
  EXPECT_EQ(t.nodes[6].length, 1e-8);  // b sits at height 0: the minimum
}

}  // namespace
