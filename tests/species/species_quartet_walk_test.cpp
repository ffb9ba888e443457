// The quartet walk of a rooted species tree: each 4-set of tips visited once with the shape and
// internal nodes it has on the tree (against a brute-force reading of the tree), the edge cases
// of four tips, cherries and polytomies, the expansion into lineage quartets; and the pattern
// counts of lineage quartets with and without their cache.
#include "species/species_quartet_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "../trees/trees_test_support.h"
#include "msc_simulation_support.h"
#include "species/quartet_count_cache.h"
#include "species/quartet_pattern_classes.h"
#include "species/species_map.h"
#include "trees/tree.h"

using namespace testing_support;

namespace {

struct Visit {
  std::array<uint32_t, 4> taxa;
  bool balanced;
  std::array<TreeNode *, 3> nodes;
};

void record(SpeciesQuartetWalk *walk, uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool balanced) {
  static_cast<std::vector<Visit> *>(walk->client)
      ->push_back({{a, b, c, d}, balanced, {walk->quartetNodes[0], walk->quartetNodes[1], walk->quartetNodes[2]}});
}

std::vector<Visit> walkAll(Tree *tree) {
  std::vector<Visit> visits;
  SpeciesQuartetWalk walk;
  EXPECT_EQ(forEachSpeciesQuartet(&walk, tree, record, &visits), 0);
  return visits;
}

// A rooted tree hanging from the basal slot: (child slot, parent slot) links in child order.
TreePtr rootedTree(uint32_t ntax, const std::vector<std::pair<uint32_t, uint32_t>> &links) {
  TreePtr tree = makeTree(ntax);
  linkTree(tree.get(), ntax, 0, links);
  return tree;
}

TreeNode *ancestorOf(std::vector<TreeNode *> tips) {
  auto depth = [](TreeNode *p) {
    int d = 0;
    for (; p->parent; p = p->parent) d++;
    return d;
  };
  TreeNode *a = tips[0];
  for (size_t k = 1; k < tips.size(); k++) {
    TreeNode *b = tips[k];
    while (a != b) {
      if (depth(a) >= depth(b))
        a = a->parent;
      else
        b = b->parent;
    }
  }
  return a;
}

TEST(SpeciesQuartetWalk, FourTipTreesAndCherries) {
  // ((P,Q),(R,S)): slots 1-4 tips, 5 root, 6 (P,Q), 7 (R,S).
  TreePtr balanced = rootedTree(4, {{5, 0}, {6, 5}, {7, 5}, {1, 6}, {2, 6}, {3, 7}, {4, 7}});
  std::vector<Visit> v = walkAll(balanced.get());
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].balanced);
  // The second pair comes in the walk's order: its later tip first.
  EXPECT_EQ(v[0].taxa, (std::array<uint32_t, 4>{0, 1, 3, 2}));
  Tree *t = balanced.get();
  EXPECT_EQ(v[0].nodes, (std::array<TreeNode *, 3>{&t->nodes[5], &t->nodes[6], &t->nodes[7]}));
  // (((P,Q),R),S): 5 root, 6 (P,Q,R), 7 (P,Q).
  TreePtr caterpillar = rootedTree(4, {{5, 0}, {6, 5}, {4, 5}, {7, 6}, {3, 6}, {1, 7}, {2, 7}});
  v = walkAll(caterpillar.get());
  ASSERT_EQ(v.size(), 1u);
  EXPECT_FALSE(v[0].balanced);
  EXPECT_EQ(v[0].taxa, (std::array<uint32_t, 4>{0, 1, 2, 3}));
  t = caterpillar.get();
  EXPECT_EQ(v[0].nodes, (std::array<TreeNode *, 3>{&t->nodes[5], &t->nodes[6], &t->nodes[7]}));
}

TEST(SpeciesQuartetWalk, PolytomySplitTwoOneOneIsNotVisited) {
  // Root with three children: (P,Q), R, S. The 4-set {P,Q,R,S} splits 2+1+1 there.
  TreePtr tree = rootedTree(4, {{5, 0}, {6, 5}, {3, 5}, {4, 5}, {1, 6}, {2, 6}});
  EXPECT_TRUE(walkAll(tree.get()).empty());
}

TEST(SpeciesQuartetWalk, PolytomySplitsWhenAsked) {
  // (((A,B),C,D,(E,F,G)),H,I): tips A-I in slots 1-9; the root 10 has three children (11, H, I),
  // 11 has four ((A,B) in 12, C, D, (E,F,G) in 13). A 4-set is resolved as an unrooted quartet
  // when a clade holds two of its tips: two of A,B (21 sets), two of E,F,G (45), two of H,I (21),
  // less those counted twice (3 + 1 + 3): 80. Split 2+1+1 at a polytomy are the 21 with H and I
  // (at the root) and 22 at node 11 (A,B with two of C, D and E-G: 7; two of E-G with two of
  // (A,B), C and D: 15), so the walk for binary trees visits 80 - 43 = 37.
  TreePtr tree = rootedTree(9, {{10, 0}, {11, 10}, {8, 10}, {9, 10}, {12, 11}, {3, 11}, {4, 11}, {13, 11},
                                {1, 12}, {2, 12}, {5, 13}, {6, 13}, {7, 13}});
  Tree *t = tree.get();
  EXPECT_EQ(walkAll(t).size(), 37u);
  std::vector<Visit> visits;
  SpeciesQuartetWalk walk;
  walk.polytomySplits = true;
  ASSERT_EQ(forEachSpeciesQuartet(&walk, t, record, &visits), 0);
  const std::vector<std::vector<uint32_t>> clades = {{0, 1}, {4, 5, 6}, {7, 8}};
  auto inClade = [](const std::vector<uint32_t> &clade, uint32_t x) {
    return std::find(clade.begin(), clade.end(), x) != clade.end();
  };
  std::set<std::array<uint32_t, 4>> seen;
  for (const Visit &v : visits) {
    std::array<uint32_t, 4> sorted = v.taxa;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(seen.insert(sorted).second) << "visited twice";
    // The first two tips and the last two are the two sides of a clade's split.
    bool split = false;
    for (const auto &c : clades) {
      const bool a = inClade(c, v.taxa[0]), b = inClade(c, v.taxa[1]), x = inClade(c, v.taxa[2]),
                 y = inClade(c, v.taxa[3]);
      split = split || (a == b && x == y && a != x);
    }
    EXPECT_TRUE(split) << v.taxa[0] << v.taxa[1] << v.taxa[2] << v.taxa[3];
    TreeNode *a = &t->tips[v.taxa[0]], *b = &t->tips[v.taxa[1]], *c = &t->tips[v.taxa[2]], *d = &t->tips[v.taxa[3]];
    TreeNode *all = ancestorOf({a, b, c, d});
    if (ancestorOf({c, d}) == all && ancestorOf({a, b, c}) == all) {
      // At a polytomy: balanced, rooted at the node between c and d.
      EXPECT_TRUE(v.balanced);
      EXPECT_EQ(v.nodes, (std::array<TreeNode *, 3>{all, ancestorOf({a, b}), all}));
    }
  }
  EXPECT_EQ(seen.size(), 80u);
}

TEST(SpeciesQuartetWalk, EveryQuartetOnceWithItsShapeAndNodes) {
  // Ten tips: (((A,B),(C,(D,E))),((F,G),(H,(I,J)))) in slots 1-10, internal 11-19.
  TreePtr tree = rootedTree(10, {{11, 0},  {12, 11}, {13, 11}, {14, 12}, {15, 12}, {1, 14}, {2, 14}, {3, 15},
                                 {16, 15}, {4, 16},  {5, 16},  {17, 13}, {18, 13}, {6, 17}, {7, 17}, {8, 18},
                                 {19, 18}, {9, 19},  {10, 19}});
  Tree *t = tree.get();
  std::vector<Visit> visits = walkAll(t);
  std::set<std::array<uint32_t, 4>> seen;
  for (const Visit &v : visits) {
    std::array<uint32_t, 4> sorted = v.taxa;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(seen.insert(sorted).second) << "visited twice";
    TreeNode *a = &t->tips[v.taxa[0]], *b = &t->tips[v.taxa[1]], *c = &t->tips[v.taxa[2]], *d = &t->tips[v.taxa[3]];
    TreeNode *all = ancestorOf({a, b, c, d});
    EXPECT_EQ(v.nodes[0], all);
    if (v.balanced) {
      EXPECT_EQ(v.nodes[1], ancestorOf({a, b}));
      EXPECT_EQ(v.nodes[2], ancestorOf({c, d}));
      EXPECT_NE(ancestorOf({a, b}), all);
      EXPECT_NE(ancestorOf({c, d}), all);
    } else {
      EXPECT_EQ(v.nodes[1], ancestorOf({a, b, c}));
      EXPECT_EQ(v.nodes[2], ancestorOf({a, b}));
      EXPECT_NE(ancestorOf({a, b, c}), all);
      EXPECT_NE(ancestorOf({a, b}), ancestorOf({a, b, c}));
    }
  }
  EXPECT_EQ(seen.size(), 210u);  // 10 choose 4
  EXPECT_EQ(countSpeciesQuartets(t, nullptr, nullptr, nullptr), 210u);
}

TEST(SpeciesQuartetWalk, SpeciesExpandIntoLineageQuartets) {
  TreesDataSet data{{"a1", "a2", "b1", "c1", "c2", "c3", "d1"}};
  SpeciesMap map;
  map.speciesCount = 4;
  map.members = {0, 1, 2, 3, 4, 5, 6};
  map.memberCounts = {2, 1, 3, 1};
  map.speciesOfLineage = {0, 0, 1, 2, 2, 2, 3};
  map.firstMember = {&map.members[0], &map.members[2], &map.members[3], &map.members[6]};
  TreePtr tree = rootedTree(4, {{5, 0}, {6, 5}, {7, 5}, {1, 6}, {2, 6}, {3, 7}, {4, 7}});
  SpeciesQuartetWalk walk;
  walk.speciesMap = &map;
  walk.dataSet = data.get();
  std::vector<Visit> visits;
  forEachSpeciesQuartet(&walk, tree.get(), record, &visits);
  // The species quartet comes as (A, B, D, C); lineages nest in that order.
  ASSERT_EQ(visits.size(), 6u);
  std::vector<std::array<uint32_t, 4>> taxa;
  for (const Visit &v : visits) taxa.push_back(v.taxa);
  EXPECT_EQ(taxa, (std::vector<std::array<uint32_t, 4>>{
                      {0, 2, 6, 3}, {0, 2, 6, 4}, {0, 2, 6, 5}, {1, 2, 6, 3}, {1, 2, 6, 4}, {1, 2, 6, 5}}));
  uint64_t lineages = 0;
  EXPECT_EQ(countSpeciesQuartets(tree.get(), &map, data.get(), &lineages), 1u);
  EXPECT_EQ(lineages, 6u);
}

TEST(QuartetCountCache, CachedCountsEqualFreshCountsInTheOrderOfTheFirstVisit) {
  // Six tips in three cherries (6, 7, 8); node 9 joins 6 and 7, the root 10 joins 9 and 8.
  SpeciesTreeLayout layout{6, {6, 6, 7, 7, 8, 8, 9, 9, 10, 10, -1}, {0, 0, 0, 0, 0, 0, 0.2, 0.3, 0.1, 0.5, 0.9}};
  QuartetPatternSet patterns = simulatePatterns(layout, 0.05, 3000, 11);
  std::unique_ptr<QuartetData> record = newQuartetData(6, false, false, &patterns, 1);
  markUsableSites(record.get(), &patterns, AmbiguityMode::Distribute);
  QuartetCountCache fresh, cached;
  ASSERT_EQ(prepareQuartetCounting(&fresh, &patterns, record.get(), AmbiguityMode::Distribute, false, false), 0);
  ASSERT_EQ(prepareQuartetCounting(&cached, &patterns, record.get(), AmbiguityMode::Distribute, false, true), 0);
  EXPECT_EQ(cached.quartetCount, 15u);
  // Each 4-subset once in one order fills its slot; a later visit in another order reuses it.
  std::map<std::array<uint32_t, 4>, std::vector<double>> first;
  for (uint32_t a = 0; a < 6; a++)
    for (uint32_t b = a + 1; b < 6; b++)
      for (uint32_t c = b + 1; c < 6; c++)
        for (uint32_t d = c + 1; d < 6; d++) {
          double total = getQuartetPatternCounts(&fresh, c, a, d, b, false);
          EXPECT_DOUBLE_EQ(total, 3000.0);
          std::vector<double> counts(fresh.current, fresh.current + 256);
          EXPECT_DOUBLE_EQ(getQuartetPatternCounts(&cached, c, a, d, b, false), total);
          EXPECT_EQ(std::vector<double>(cached.current, cached.current + 256), counts);
          // Position order (d, c, a, b): pattern 64 s(d) + 16 s(c) + 4 s(a) + s(b).
          std::vector<double> direct(256, 0.0);
          for (uint32_t p = 0; p < patterns.patternCount; p++)
            direct[64 * patterns.row(b)[p] + 16 * patterns.row(d)[p] + 4 * patterns.row(c)[p] + patterns.row(a)[p]] +=
                patterns.counts[p];
          EXPECT_EQ(counts, direct);
          getQuartetPatternCounts(&cached, a, b, c, d, false);
          EXPECT_EQ(std::vector<double>(cached.current, cached.current + 256), counts);
        }
  clearQuartetCountCache(&cached);
  getQuartetPatternCounts(&cached, 0, 1, 2, 3, false);
  getQuartetPatternCounts(&fresh, 0, 1, 2, 3, false);
  EXPECT_EQ(std::vector<double>(cached.current, cached.current + 256),
            std::vector<double>(fresh.current, fresh.current + 256));
  freeQuartetCounting(&fresh);
  freeQuartetCounting(&cached);
}

} // namespace
