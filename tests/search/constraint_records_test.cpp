// Tests of the constraint records: the two-plane combination and join rules on single groups,
// whole-tree tests of monophyly and backbone groups against a direct test on the trees'
// descendant sets (random trees, rooted and unrooted, binary and with polytomies), and
// convexity with its looseness.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/random_generators.h"
#include "search/constraint_records.h"
#include "search/constraints.h"
#include "trees/tree.h"
#include "trees/tree_generation.h"
#include "trees/tree_surgery.h"

namespace {

using Groups = std::vector<std::vector<uint64_t>>;

std::vector<uint64_t> setOf(std::initializer_list<uint32_t> taxa) {
  std::vector<uint64_t> set(1, 0);
  for (uint32_t t : taxa) set[0] |= uint64_t(1) << t;
  return set;
}

// Tips 0-2 as taxa of one group {0, 1}; record 3 is the combination.
struct JoinCase {
  int32_t x, y;  // taxa, or kConstraintRootHolder / kConstraintWildcard
  bool combinedOk, joinOk;
};

TEST(ConstraintRecords, TwoChildCombinationAndJoinFollowTheFitchRule) {
  const Groups groups{setOf({0, 1})};
  ConstraintTerms terms;
  terms.groups = &groups;
  const JoinCase cases[] = {
      {0, 1, true, true},                                   // {1} and {1}: inside, no step
      {0, 2, true, true},                                   // {1} and {0}: one step, allowed
      {2, kConstraintRootHolder, true, true},               // outside with the root holder
      {0, kConstraintWildcard, true, true},                 // a wildcard costs nothing
      {kConstraintWildcard, kConstraintRootHolder, true, true},
  };
  for (const JoinCase &c : cases) {
    ConstraintTreeData d;
    ASSERT_TRUE(newConstraintTreeData(terms, 3, 8, d));
    setConstraintTipRecord(d, 0, c.x);
    setConstraintTipRecord(d, 1, c.y);
    combineConstraintRecords(d, 0, 1, 4);
    EXPECT_EQ(d.ok[4] != 0, c.combinedOk) << c.x << " " << c.y;
    EXPECT_EQ(testConstraintJoin(d, 0, 1), c.joinOk) << c.x << " " << c.y;
  }
  // A step spent below cannot be spent again: ({0} joined to {1}) then joined to {0}... of a
  // subtree holding both states, a second step for the group fails.
  ConstraintTreeData d;
  ASSERT_TRUE(newConstraintTreeData(terms, 3, 8, d));
  setConstraintTipRecord(d, 0, 0);  // {1}
  setConstraintTipRecord(d, 1, 2);  // {0}
  combineConstraintRecords(d, 0, 1, 4);
  setConstraintTipRecord(d, 2, 1);  // {1}
  setConstraintTipRecord(d, 3, 2);  // {0}
  combineConstraintRecords(d, 2, 3, 5);
  EXPECT_TRUE(d.ok[4] && d.ok[5]);
  combineConstraintRecords(d, 4, 5, 6);
  EXPECT_FALSE(d.ok[6]);
  EXPECT_FALSE(testConstraintJoin(d, 4, 5));
  EXPECT_TRUE(isBranchRequiredByConstraint(d, 0, 1));
  EXPECT_FALSE(isBranchRequiredByConstraint(d, 0, 2));
}

// The path step combines a node's record and, only when it changed, its branch's final record.
// The NNI test of four subtrees n, s, g (above), u: the moved tree splits {s, g} from {u, n};
// a nonzero result rejects it (the sense flips under converse).
TEST(ConstraintRecords, PathStepAndNniMoveTest) {
  const Groups groups{setOf({0, 1})};
  ConstraintTerms terms;
  terms.groups = &groups;
  ConstraintTreeData d;
  ASSERT_TRUE(newConstraintTreeData(terms, 4, 8, d));
  for (uint32_t t = 0; t < 4; t++) setConstraintTipRecord(d, t, static_cast<int32_t>(t));
  // p (4) := {0, 1} of taxa 0 and 2, its final record (5) with taxon 1 above: {1}; again:
  // unchanged, the final record is left alone.
  EXPECT_EQ(combineConstraintPathStep(d, 0, 2, 4, 1, 5), 1);
  EXPECT_TRUE(isBranchRequiredByConstraint(d, 2, 4) == false && isBranchRequiredByConstraint(d, 2, 5));
  EXPECT_EQ(d.ok[5], 1);
  d.ok[5] = 0;
  EXPECT_EQ(combineConstraintPathStep(d, 0, 2, 4, 1, 5), 0);
  EXPECT_EQ(d.ok[5], 0);
  // Taxa 0 and 1 (the group) and 2 and 3: {0, 2} | {1, 3} breaks the group, {2, 3} | {0, 1} keeps it.
  struct Case {
    uint32_t n, s, g, u;
    bool keeps;
  };
  const Case cases[] = {{0, 2, 3, 1, true}, {0, 1, 2, 3, false}, {3, 0, 1, 2, true}, {2, 0, 3, 1, false}};
  for (const Case &c : cases)
    for (bool converse : {false, true})
      EXPECT_EQ(testNniMoveAgainstConstraint(d, c.n, c.s, c.g, c.u, 6, converse), c.keeps == converse ? 1 : 0)
          << c.n << c.s << c.g << c.u << converse;
}

// The star of the clusters left by neighbour joining: whether the group {0, 1, 2} of six taxa
// may still be a split of a tree joining them. Clusters are lists of taxa, joined in order.
TEST(ConstraintRecords, StarOfClustersTellsWhetherTheGroupCanStillForm) {
  const Groups groups{setOf({0, 1, 2})};
  ConstraintTerms terms;
  terms.groups = &groups;
  struct Case {
    std::vector<std::vector<int32_t>> clusters;
    bool ok;
  };
  const Case cases[] = {
      {{{0, 1}, {2}, {3}, {4}, {5}}, true},    // a part of the group joined
      {{{0, 3}, {1}, {2}, {4}, {5}}, false},   // a member with an outsider, the rest apart
      {{{0, 1, 2, 3}, {4}, {5}}, true},        // the group with an outsider, the rest outside
      {{{0, 3}, {1, 4}, {2}, {5}}, false},     // two mixed clusters
      {{{0, 1, 2}, {3, 4, 5}}, true},          // the split itself
      {{{3, 4, 5, 0}, {1, 2}}, true},          // two clusters always make a tree
  };
  for (const Case &c : cases) {
    ConstraintTreeData d;
    ASSERT_TRUE(newConstraintTreeData(terms, 6, 16, d));
    for (uint32_t k = 0; k < 6; k++) setConstraintTipRecord(d, k, static_cast<int32_t>(k));
    std::vector<uint32_t> roots;
    uint32_t next = 6;
    for (const std::vector<int32_t> &cluster : c.clusters) {
      uint32_t root = static_cast<uint32_t>(cluster[0]);
      for (size_t k = 1; k < cluster.size(); k++) {
        evaluateConstraintNodeBinary(d, next, root, static_cast<uint32_t>(cluster[k]));
        root = next++;
      }
      roots.push_back(root);
    }
    EXPECT_EQ(evaluateConstraintStar(d, 15, roots.data(), static_cast<uint32_t>(roots.size()), UINT32_MAX), c.ok)
        << c.clusters.size() << " clusters, first of " << c.clusters[0].size();
  }
}

// Whether the tree holds the group among the taxa of universe: as a clade of a rooted tree, as
// a split of an unrooted one (descendant sets seen from the root).
bool holdsGroup(Tree *tree, uint64_t group, uint64_t universe) {
  group &= universe;
  const int size = __builtin_popcountll(group), all = __builtin_popcountll(universe);
  const bool rooted = (tree->flags & kTreeRooted) != 0;
  if (size <= 1 || (!rooted && all - size <= 1) || size == all) return true;
  computeDescendantSets(tree);
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (!p->taxa) continue;
    uint64_t below = p->taxa[0] & universe;
    if (!rooted && tree->root >= tree->tips && tree->root < tree->tips + tree->ntax)
      below &= ~(uint64_t(1) << (tree->root - tree->tips));  // the tip it hangs from is above
    if (below == group || (!rooted && below == (universe & ~group))) return true;
  }
  return false;
}

TEST(ConstraintRecords, WholeTreeTestsMatchTheTreesGroups) {
  RandomGenerator rng{};
  seedRandomGenerator(&rng, 17, 3);
  const uint32_t ntax = 9;
  std::unique_ptr<Tree, void (*)(Tree *)> tree(newTree(ntax, 0, true), [](Tree *t) { freeTree(t, true); });
  int passed = 0, failed = 0;
  for (int trial = 0; trial < 400; trial++) {
    const bool rooted = trial % 2 == 1, backbone = trial % 4 >= 2;
    buildRandomTree(tree.get(), ntax, rooted, &rng);
    // Some trees get polytomies.
    for (uint32_t k = 0; k < 3 && trial % 3 == 0; k++) {
      ensureTraversal(tree.get(), 0);
      TreeNode *victim = &tree->nodes[ntax + 2 + randomInteger(&rng, ntax - 3)];
      if (victim->parent && victim->firstChild && victim->parent != tree->root) collapseBranch(tree.get(), victim);
    }
    markTreeTopologyChanged(tree.get());
    ensureTraversal(tree.get(), 0);
    Groups groups;
    // A pair and a random set of taxa.
    const uint32_t a = randomInteger(&rng, ntax), b = (a + 1 + randomInteger(&rng, ntax - 1)) % ntax;
    groups.push_back(setOf({a, b}));
    groups.push_back({randomInteger(&rng, (1u << ntax) - 1) + 1});
    std::vector<uint64_t> named{(uint64_t(1) << ntax) - 1};
    if (backbone) named[0] = (randomInteger(&rng, (1u << ntax) - 1) + 1) | 0x7;
    ConstraintTerms terms;
    terms.kind = backbone ? kConstraintBackbone : kConstraintMonophyly;
    terms.groups = &groups;
    terms.backboneTaxa = backbone ? &named : nullptr;
    bool expected = true;
    for (const auto &g : groups) expected = expected && holdsGroup(tree.get(), g[0], named[0]);
    EXPECT_EQ(treeSatisfiesConstraint(tree.get(), terms, false), expected) << "trial " << trial;
    EXPECT_EQ(treeSatisfiesConstraint(tree.get(), terms, true), !expected) << "trial " << trial;
    (expected ? passed : failed)++;
  }
  // Both outcomes were exercised.
  EXPECT_GT(passed, 15);
  EXPECT_GT(failed, 15);
}

TEST(ConstraintRecords, ConvexityAllowsTheLoosenessInExtraChanges) {
  // Subsets {0,1,2} and {3,4,5} on the caterpillar (0,(1,(2,(3,(4,5))))): connected, one
  // change. On (3,(0,(1,(2,(4,5))))) the second subset is split: two changes, one extra.
  const Groups subsets{setOf({0, 1, 2}), setOf({3, 4, 5})};
  std::unique_ptr<Tree, void (*)(Tree *)> tree(newTree(6, 0, true), [](Tree *t) { freeTree(t, true); });
  struct Case {
    uint32_t order[6];
    int32_t looseness;
    bool pass;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5}, 0, true},
      {{3, 0, 1, 2, 4, 5}, 0, false},
      {{3, 0, 1, 2, 4, 5}, 1, true},
      {{0, 3, 1, 4, 2, 5}, 1, false},  // alternating: three changes, two extra
      {{0, 3, 1, 4, 2, 5}, 2, true},
  };
  for (const Case &c : cases) {
    buildCaterpillarTree(tree.get(), 6);
    // Relabel the tips in the order given.
    std::unique_ptr<Tree, void (*)(Tree *)> relabelled(newTree(6, 0, true), [](Tree *t) { freeTree(t, true); });
    permuteTreeTips(tree.get(), relabelled.get(), c.order);
    ConstraintTerms terms;
    terms.kind = kConstraintConvexity;
    terms.groups = &subsets;
    terms.looseness = c.looseness;
    EXPECT_EQ(treeSatisfiesConstraint(relabelled.get(), terms, false), c.pass) << c.looseness;
  }
  // Taxa in no subset fit anywhere: with no subset present every tree passes.
  const Groups none{setOf({})};
  ConstraintTerms terms;
  terms.kind = kConstraintConvexity;
  terms.groups = &none;
  buildCaterpillarTree(tree.get(), 6);
  EXPECT_TRUE(treeSatisfiesConstraint(tree.get(), terms, false));
}

} // namespace

namespace {

// (A,((x,y),(z,w))) hung from A: a branch is needed when it holds a group apart from the rest
// (among the taxa a backbone names). Slots: tips A-E 1-5, inner nodes 6 (top), 7 and 8.
TEST(ConstraintRecords, BranchesRequiredAreThoseHoldingAGroupApart) {
  std::unique_ptr<Tree, void (*)(Tree *)> tree(newTree(5, 0, true), [](Tree *t) { freeTree(t, true); });
  struct Case {
    uint32_t seven[2], eight[2];  // tip slots
    Groups groups;
    int kind;
    std::vector<uint64_t> named;
    uint8_t top, first, second;
  } cases[] = {
      {{2, 3}, {4, 5}, {setOf({1, 2})}, kConstraintMonophyly, {}, 0, 1, 0},
      {{2, 3}, {4, 5}, {setOf({3, 4})}, kConstraintMonophyly, {}, 0, 0, 1},  // D,E: seen from below
      // Backbone A-D with the group {A,B}: E (unnamed) sits with B; the split A,B | C,D is the
      // branch above (C,D), and (B,E) alone parts no named taxa worth a group.
      {{2, 5}, {3, 4}, {setOf({0, 1})}, kConstraintBackbone, setOf({0, 1, 2, 3}), 0, 0, 1},
  };
  for (const Case &c : cases) {
    resetTree(tree.get(), 5);
    auto link = [&](uint32_t child, uint32_t parent) {
      TreeNode *ch = &tree->nodes[child], *p = &tree->nodes[parent];
      ch->parent = p;
      ch->nextSibling = p->firstChild;
      p->firstChild = ch;
    };
    tree->root = &tree->nodes[1];
    link(6, 1);
    link(8, 6);
    link(7, 6);
    link(c.seven[1], 7);
    link(c.seven[0], 7);
    link(c.eight[1], 8);
    link(c.eight[0], 8);
    tree->flags &= ~kTreeRooted;
    markTreeTopologyChanged(tree.get());
    ConstraintTerms terms;
    terms.kind = c.kind;
    terms.groups = &c.groups;
    terms.backboneTaxa = c.kind == kConstraintBackbone ? &c.named : nullptr;
    ASSERT_TRUE(treeSatisfiesConstraint(tree.get(), terms, false));
    const std::vector<uint8_t> required = branchesRequiredByConstraint(tree.get(), terms);
    EXPECT_EQ(required[6], c.top) << c.kind;
    EXPECT_EQ(required[7], c.first) << c.kind;
    EXPECT_EQ(required[8], c.second) << c.kind;
  }
}

} // namespace
