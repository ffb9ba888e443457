// Rake-and-compress hierarchies: how many clusters a shape gives, that children's rows come
// before their parent's, that every merge joins clusters that touch, and that the height stays
// logarithmic on the deepest shape there is (a caterpillar) as on balanced and random ones.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "likelihood/decomposition_tree.h"

namespace {

// A caterpillar of n tips below the holder: a spine of internal vertices, each with one tip.
DecompositionShape caterpillar(uint32_t n) {
  DecompositionShape s;
  s.addVertex(-1);
  int32_t spine = s.addVertex(0);
  for (uint32_t i = 0; i + 2 < n; i++) {
    s.addVertex(spine);
    spine = s.addVertex(spine);
  }
  s.addVertex(spine);
  s.addVertex(spine);
  return s;
}

// A tree of n tips below the holder made by splitting random tips (seeded).
DecompositionShape randomShape(uint32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  DecompositionShape s;
  s.addVertex(-1);
  int32_t top = s.addVertex(0);
  std::vector<int32_t> tips{s.addVertex(top), s.addVertex(top)};
  while (tips.size() < n) {
    const size_t at = random() % tips.size();
    const int32_t v = tips[at];
    tips[at] = s.addVertex(v);
    tips.push_back(s.addVertex(v));
  }
  return s;
}

DecompositionShape balanced(uint32_t levels) {
  DecompositionShape s;
  s.addVertex(-1);
  std::vector<int32_t> layer{s.addVertex(0)};
  for (uint32_t l = 0; l < levels; l++) {
    std::vector<int32_t> next;
    for (int32_t v : layer) {
      next.push_back(s.addVertex(v));
      next.push_back(s.addVertex(v));
    }
    layer = next;
  }
  return s;
}

// Checks the hierarchy of a shape and returns its height.
int32_t checkHierarchy(const DecompositionShape &shape, DecompositionOrder order) {
  DecompositionTree d;
  EXPECT_EQ(buildDecompositionTree(shape, d, order), 0);
  const int32_t edges = static_cast<int32_t>(shape.size()) - 1;
  EXPECT_EQ(d.baseCount, edges);
  // Every edge but the top one is merged, two clusters at a time.
  EXPECT_EQ(static_cast<int32_t>(d.clusters.size()), 2 * edges - 2);
  EXPECT_EQ(d.clusters[0].number, 0);
  EXPECT_EQ(d.clusters[0].parent, -1);
  EXPECT_EQ(d.clusters[static_cast<size_t>(d.root)].parent, -1);
  EXPECT_EQ(getSiblingCluster(d, d.root), -1);
  EXPECT_EQ(d.clusters[static_cast<size_t>(d.root)].top, shape.first[0]);
  EXPECT_TRUE(d.clusters[static_cast<size_t>(d.root)].singleBoundary());
  std::vector<int> numbers(d.clusters.size(), 0);
  for (size_t i = 0; i < d.clusters.size(); i++) {
    const DecompCluster &c = d.clusters[i];
    numbers[static_cast<size_t>(c.number)]++;
    if (c.isBase()) {
      EXPECT_EQ(d.vertexCluster[static_cast<size_t>(c.edge)], static_cast<int32_t>(i));
      continue;
    }
    const DecompCluster &l = d.clusters[static_cast<size_t>(c.left)], &r = d.clusters[static_cast<size_t>(c.right)];
    EXPECT_LT(c.left, static_cast<int32_t>(i));
    EXPECT_LT(c.right, static_cast<int32_t>(i));
    EXPECT_EQ(c.height, 1 + std::max(l.height, r.height));
    EXPECT_LT(l.round, c.round);
    EXPECT_LT(r.round, c.round);
    EXPECT_EQ(getSiblingCluster(d, c.left), c.right);
    // The two touch: they hang from one vertex, or one's bottom is the other's top.
    const bool touch = l.top == r.top || l.bottom == r.top || r.bottom == l.top;
    EXPECT_TRUE(touch) << i;
    if (order == kOrderEngine) {
      // The engine's order: the upper cluster first, or the one-boundary one of two siblings.
      if (l.top == r.top) EXPECT_TRUE(l.singleBoundary()) << i;
      else EXPECT_EQ(l.bottom, r.top) << i;
      EXPECT_EQ(c.top, l.top) << i;
    }
  }
  for (int count : numbers) EXPECT_EQ(count, 1);
  return d.height();
}

TEST(DecompositionTreeTest, CountsRowsAndMergesOfEveryShapeAndOrder) {
  const DecompositionShape shapes[] = {caterpillar(3), caterpillar(4), caterpillar(57), balanced(5),
                                       randomShape(200, 1), randomShape(33, 2)};
  for (const DecompositionShape &s : shapes)
    for (DecompositionOrder order : {kOrderByAge, kOrderSingleFirst, kOrderEngine}) {
      SCOPED_TRACE(s.size());
      SCOPED_TRACE(order);
      checkHierarchy(s, order);
    }
}

// The deepest tree there is (a caterpillar of 1,000 tips is 999 edges deep) gets a hierarchy of
// height at most 2 log2(n), as balanced and random trees do.
TEST(DecompositionTreeTest, HeightIsLogarithmicInTheTipCount) {
  const uint32_t n = 1000;
  const double bound = 2.0 * std::log2(n);
  for (DecompositionOrder order : {kOrderByAge, kOrderEngine}) {
    EXPECT_LE(checkHierarchy(caterpillar(n), order), bound) << order;
    EXPECT_LE(checkHierarchy(randomShape(n, 3), order), bound) << order;
    EXPECT_LE(checkHierarchy(balanced(10), order), 2.0 * std::log2(1024)) << order;
  }
}

TEST(DecompositionTreeTest, RefusesShapesItCannotBuild) {
  DecompositionTree d;
  DecompositionShape empty;
  empty.addVertex(-1);
  EXPECT_NE(buildDecompositionTree(empty, d, kOrderEngine), 0);
  // The holder must have one child: the top edge.
  DecompositionShape twoTop;
  twoTop.addVertex(-1);
  twoTop.addVertex(0);
  twoTop.addVertex(0);
  EXPECT_NE(buildDecompositionTree(twoTop, d, kOrderEngine), 0);
  // One edge below the holder: only the top cluster, which is the root.
  DecompositionShape one;
  one.addVertex(-1);
  one.addVertex(0);
  EXPECT_EQ(buildDecompositionTree(one, d, kOrderEngine), 0);
  EXPECT_EQ(d.root, 0);
}

} // namespace
