// The quartet votes of gene trees (vASTRAL): each quartet's weight over 200 gene trees simulated
// under the coalescent with DendroPy equals a count over the trees' splits, a star or a
// polytomy votes only where it resolves, and QFM on the votes gives the species tree.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../trees/trees_test_support.h"
#include "species/qfm_assembly.h"
#include "species/quartet_store.h"
#include "species/quartet_trees.h"
#include "support/test_data.h"

using namespace testing_support;

namespace {

using Clusters = std::vector<std::vector<uint64_t>>;

// A Newick topology over single-letter taxa A.. into an unrooted tree.
struct NewickReader {
  const std::string &text;
  size_t at = 0;
  AssemblyTree tree{26};
  uint32_t node() {
    if (text[at] == '(') {
      at++;
      uint32_t v = tree.newInternal();
      for (;;) {
        tree.link(v, node());
        if (text[at++] == ')') break;
      }
      return v;
    }
    return static_cast<uint32_t>(text[at++] - 'A');
  }
};

Clusters clustersOfNewick(const std::string &text, uint32_t n) {
  NewickReader reader{text};
  reader.node();
  AssemblyTree &t = reader.tree;
  for (uint32_t v = 26; v < t.adjacent.size(); v++)
    if (t.adjacent[v].size() == 2) {
      uint32_t x = t.adjacent[v][0], y = t.adjacent[v][1];
      t.unlink(v, x);
      t.unlink(v, y);
      t.link(x, y);
    }
  return t.clustersFrom(0, n);
}

bool in(const std::vector<uint64_t> &c, uint32_t t) { return c[0] >> t & 1; }

int shownBySplits(const Clusters &clusters, uint32_t i, uint32_t j, uint32_t k, uint32_t l) {
  for (const auto &c : clusters) {
    if (in(c, i) + in(c, j) + in(c, k) + in(c, l) != 2) continue;
    return in(c, i) == in(c, j) ? 0 : in(c, i) == in(c, k) ? 1 : 2;
  }
  return -1;
}

TEST(VastralVotes, GeneTreeVotesEqualACountOverSplitsAndGiveTheSpeciesTree) {
  std::ifstream in(testing_support::testDataPath("coalescent_gene_trees.txt"));
  std::string line;
  std::getline(in, line);  // provenance
  const uint32_t n = 8;
  QuartetStore *votes = newQuartetStore(n, kDenseQuartetStore, false, false, nullptr);
  std::vector<double> expected(votes->capacity, 0.0);
  TreePtr tree = makeTree(n);
  int trees = 0;
  while (std::getline(in, line)) {
    Clusters clusters = clustersOfNewick(line, n);
    ASSERT_EQ(clusters.size(), n - 3) << line;
    ASSERT_EQ(buildTreeFromClusters(tree.get(), n, clusters), 0);
    addDisplayedQuartets(votes, tree.get());
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = i + 1; j < n; j++)
        for (uint32_t k = j + 1; k < n; k++)
          for (uint32_t l = k + 1; l < n; l++) {
            const uint32_t tops[3][4] = {{i, j, k, l}, {i, k, j, l}, {i, l, j, k}};
            int shown = shownBySplits(clusters, i, j, k, l);
            expected[denseQuartetSlot(votes, tops[shown][0], tops[shown][1], tops[shown][2], tops[shown][3])] += 1;
          }
    trees++;
  }
  EXPECT_EQ(trees, 200);
  for (uint64_t slot = 0; slot < votes->capacity; slot++) EXPECT_EQ(votes->weights[slot], expected[slot]) << slot;
  AssemblyTree species(0);
  ASSERT_EQ(runQFM(votes, QfmSettings{}, &species), 0);
  Clusters truth = clustersOfNewick("((((A,B),C),D),(((E,F),G),H))", n);
  Clusters found = species.clustersFrom(0, n);
  EXPECT_EQ(std::set<std::vector<uint64_t>>(found.begin(), found.end()),
            std::set<std::vector<uint64_t>>(truth.begin(), truth.end()));
  freeQuartetStore(votes);
}

TEST(VastralVotes, StarsAndPolytomiesVoteOnlyWhereResolved) {
  const uint32_t n = 8;
  QuartetStore *votes = newQuartetStore(n, kDenseQuartetStore, false, false, nullptr);
  TreePtr tree = makeTree(n);
  ASSERT_EQ(buildTreeFromClusters(tree.get(), n, {}), 0);
  addDisplayedQuartets(votes, tree.get());
  EXPECT_EQ(votes->nonZero, 0u);
  // Four pairs around one polytomy: the 16 quartets with one taxon of each pair are unresolved,
  // the other 54 of the 70 vote.
  ASSERT_EQ(buildTreeFromClusters(tree.get(), n, clustersOfNewick("((A,B),(C,D),(E,F),(G,H))", n)), 0);
  addDisplayedQuartets(votes, tree.get());
  EXPECT_EQ(votes->nonZero, 54u);
  EXPECT_EQ(quartetWeight(votes, 0, 1, 2, 4), 1.0f);  // AB|CE
  for (auto [a, b, c, d] : {std::array<uint32_t, 4>{0, 2, 4, 6}, {0, 4, 2, 6}, {0, 6, 2, 4}})
    EXPECT_EQ(quartetWeight(votes, a, b, c, d), 0.0f);  // A, C, E, G
  freeQuartetStore(votes);
}

} // namespace
