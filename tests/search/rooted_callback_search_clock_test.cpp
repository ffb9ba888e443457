// Rooted trees in the search by whole-tree scores (the molecular clock): the unrooted trees of
// the taxa and a root marker are the rooted trees of the taxa, every partial tree of the exact
// search holds the marker, constraints mean clades, and the marked topology becomes a rooted
// tree of the taxa.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "search/criterion_callback_search.h"
#include "search/parsimony_swapper.h"
#include "trees/tree.h"

namespace {

struct Enumeration {
  uint64_t complete = 0;
  uint64_t partialWithoutMarker = 0;
  std::set<std::vector<uint64_t>> keys;
};

// Every tree of the exact search without bounds over n taxa and the marker (tip n), under the
// constraint when given.
Enumeration enumerateRooted(uint32_t n, const SwapSettings *constraint = nullptr) {
  Enumeration e;
  PartialTreeSearch s;
  s.ntax = n + 1;
  s.rootMarker = true;
  s.bounded = false;
  s.constraint = constraint;
  s.scorer = {[](void *context, const UnrootedTopology &t, uint32_t ntax, int32_t, double) {
                if (t.adj[ntax - 1][0] < 0) static_cast<Enumeration *>(context)->partialWithoutMarker++;
                return 1.0;
              },
              &e};
  s.upperBound = [] { return 1e37; };
  s.complete = [&](const SwapTopology &t, double) {
    e.complete++;
    e.keys.insert(swapTopologyKey(t, n + 1));
    return true;
  };
  EXPECT_EQ(searchPartialTrees(s), 0);
  return e;
}

// (2n - 3)!! rooted binary trees of n taxa, each once.
TEST(RootedCallbackSearchClock, ExactSearchVisitsEveryRootedTreeOnce) {
  const struct {
    uint32_t taxa;
    uint64_t trees;
  } cases[] = {{3, 3}, {4, 15}, {5, 105}, {6, 945}, {7, 10395}};
  for (const auto &c : cases) {
    const Enumeration e = enumerateRooted(c.taxa);
    EXPECT_EQ(e.complete, c.trees) << c.taxa << " taxa";
    EXPECT_EQ(e.keys.size(), c.trees) << c.taxa << " taxa";
    // The marker is in every partial tree, so every partial tree is a rooted tree.
    EXPECT_EQ(e.partialWithoutMarker, 0u) << c.taxa << " taxa";
  }
}

// A group of a constraint is a clade of the rooted tree: with {0, 1} four taxa give the three
// rooted trees of {0 1}, 2 and 3 (as a split of the unrooted tree it would allow five rootings).
// A backbone with the marker among its taxa: restricted to 0, 1 and 2 the tree must be
// ((0,1),2); taxon 3 may join any of the five branches of that rooted tree.
TEST(RootedCallbackSearchClock, ConstraintsHoldAsClades) {
  const std::vector<std::vector<uint64_t>> groups{{0x3}};
  SwapSettings positive;
  positive.groups = &groups;
  EXPECT_EQ(enumerateRooted(4, &positive).complete, 3u);

  SwapSettings backbone;
  backbone.groups = &groups;
  std::vector<uint64_t> taxa{0x7};
  addRootMarkerToBackbone(taxa, 4);
  EXPECT_EQ(taxa[0], 0x17u);
  backbone.backboneTaxa = &taxa;
  EXPECT_EQ(enumerateRooted(4, &backbone).complete, 5u);

  // Past the first word the marker's bit gets a word of its own.
  std::vector<uint64_t> wide{~uint64_t(0)};
  addRootMarkerToBackbone(wide, 64);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[1], 1u);
}

// ((0,1),(2,3)) with the marker on the branch of (0,1): the rooted tree ((0,1),(2,3)); a partial
// topology leaves the absent taxa out.
TEST(RootedCallbackSearchClock, MarkedTopologyBecomesRootedTree) {
  std::unique_ptr<Tree, void (*)(Tree *)> tree(newTree(4, 0, true), [](Tree *t) { freeTree(t, true); });
  ASSERT_TRUE(tree);
  // Tips 0-3, marker 4; inner nodes 5 (0, 1, 6), 6 (5, 7, 4), 7 (6, 2, 3).
  UnrootedTopology t;
  t.adj = {{5, -1, -1}, {5, -1, -1}, {7, -1, -1}, {7, -1, -1}, {6, -1, -1},
           {0, 1, 6},   {5, 7, 4},   {6, 2, 3}};
  markedRootTopologyToTree(t, 5, tree.get());
  EXPECT_TRUE(tree->flags & kTreeRooted);
  EXPECT_TRUE(tree->flags & kTreeResolved);
  EXPECT_EQ(tree->tipCount, 4u);
  TreeNode *top = tree->root->firstChild;
  ASSERT_TRUE(top);
  EXPECT_EQ(top->nextSibling, nullptr);  // the root holder has one child, the root
  std::set<uint64_t> clades;
  for (TreeNode *c = top->firstChild; c; c = c->nextSibling) clades.insert(c->taxa[0]);
  EXPECT_EQ(clades, (std::set<uint64_t>{0x3, 0xC}));

  // Without taxon 3: ((0,1),2).
  UnrootedTopology partial;
  partial.adj = {{5, -1, -1}, {5, -1, -1}, {6, -1, -1}, {-1, -1, -1}, {6, -1, -1},
                 {0, 1, 6},   {5, 2, 4},   {-1, -1, -1}};
  markedRootTopologyToTree(partial, 5, tree.get());
  EXPECT_EQ(tree->tipCount, 3u);
  EXPECT_FALSE(tree->flags & kTreeResolved);
  top = tree->root->firstChild;
  clades.clear();
  for (TreeNode *c = top->firstChild; c; c = c->nextSibling) clades.insert(c->taxa[0]);
  EXPECT_EQ(clades, (std::set<uint64_t>{0x3, 0x4}));
}

} // namespace
