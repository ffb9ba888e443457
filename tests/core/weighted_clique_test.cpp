/*
 * Checks maxWeightClique on graphs whose best cliques are known by construction or found by brute
 * force. A test builds a Graph, hands its row pointers and one weight per vertex to the search,
 * and gets back the clique size, the best weight, the members and, on request, a DynamicArray with
 * one bit set per optimal clique. SetList owns that array and reads it back, while bitsOf turns a
 * member list into the same bit form so that the two results can be compared. The last test
 * enumerates the vertex subsets of small pseudo-random graphs and expects the same optima from the
 * search.
 */
#include "core/weighted_clique.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

// A graph as bit rows, built from an edge list.
struct Graph {
  uint32_t n;
  std::vector<std::vector<uint64_t>> rowData;
  // Raw pointers into the inner vectors of rowData. Those vectors must not be resized after
  // construction, and a copied Graph would still point at the words of the original.
  std::vector<const Bits *> rows;
  // A row has the words that count bits need, rounded up, plus one zero word: 130 vertices give
  // (130 + 63) / 64 = 3, so 4 words.
  explicit Graph(uint32_t count) : n(count), rowData(count, std::vector<uint64_t>((count + 63) / 64 + 1, 0)) {
    for (auto &r : rowData) rows.push_back(r.data());
  }
  // Sets the bit in both rows to keep the relation symmetric. Vertex 70 is bit 6 of word 1.
  // Callers pass two different vertices, so the diagonal stays clear.
  void connect(uint32_t u, uint32_t v) {
    rowData[u][v / 64] |= uint64_t(1) << (v % 64);
    rowData[v][u / 64] |= uint64_t(1) << (u % 64);
  }
  bool adjacent(uint32_t u, uint32_t v) const { return (rowData[u][v / 64] >> (v % 64)) & 1; }
};

// The caller's DynamicArray of inline one-word bit sets (the graphs here have at most 64 vertices).
struct SetList {
  // Freed by the destructor, so a SetList must not be copied: both copies would free the same
  // array.
  DynamicArray *array = newDynamicArray(4, 0, sizeof(Bits), 0, nullptr);
  ~SetList() { freeDynamicArray(array); }
  uint32_t size() const { return getDynamicArrayCount(array); }
  Bits operator[](uint32_t i) const { return *static_cast<const Bits *>(getDynamicArrayItem(array, i)); }
  // A std::set drops order and repeats, so comparisons do not depend on the order of discovery. A
  // repeated clique would go unseen here, which is why some tests check size() as well.
  std::set<Bits> all() const {
    std::set<Bits> r;
    for (uint32_t i = 0; i < size(); i++) r.insert((*this)[i]);
    return r;
  }
};

// {0, 2} becomes 0x5. Members must be below 64, since a wider shift is undefined.
uint64_t bitsOf(const std::vector<uint32_t> &members) {
  uint64_t b = 0;
  for (uint32_t m : members) b |= uint64_t(1) << m;
  return b;
}

TEST(WeightedCliqueTest, GraphWithoutEdgesGivesTheHeaviestVertex) {
  Graph g(4);
  // Vertices 1 and 3 tie at 9; the expected member 1 pins the tie to the lower index.
  const int32_t w[] = {3, 9, 2, 9};
  uint32_t clique[4];
  int32_t best = -1;
  EXPECT_EQ(maxWeightClique(4, w, g.rows.data(), false, &best, clique, nullptr), 1u);
  EXPECT_EQ(best, 9);
  EXPECT_EQ(clique[0], 1u);
}

TEST(WeightedCliqueTest, CompleteGraphGivesAllVertices) {
  Graph g(5);
  for (uint32_t u = 0; u < 5; u++)
    for (uint32_t v = u + 1; v < 5; v++) g.connect(u, v);
  const int32_t w[] = {1, 4, 2, 8, 3};
  uint32_t clique[5];
  int32_t best = 0;
  EXPECT_EQ(maxWeightClique(5, w, g.rows.data(), false, &best, clique, nullptr), 5u);
  // 1 + 4 + 2 + 8 + 3.
  EXPECT_EQ(best, 18);
  EXPECT_EQ(std::set<uint32_t>(clique, clique + 5).size(), 5u);
}

TEST(WeightedCliqueTest, RowsOfSeveralWords) {
  Graph g(130);
  // One member in each of the three words of a row: bit 10 of word 0, bit 6 of word 1 and bit 1 of
  // word 2.
  const uint32_t members[] = {10, 70, 129};
  for (uint32_t a : members)
    for (uint32_t b : members)
      if (a < b) g.connect(a, b);
  // A rival clique of weight 4 that must lose to 2 + 5 + 2 = 9.
  g.connect(0, 1);
  std::vector<int32_t> w(130, 2);
  w[70] = 5;
  std::vector<uint32_t> clique(130);
  int32_t best = 0;
  uint32_t size = maxWeightClique(130, w.data(), g.rows.data(), false, &best, clique.data(), nullptr);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(best, 9);
  // The order of the reported members is not part of what is tested, so they are sorted before the
  // comparison.
  std::sort(clique.begin(), clique.begin() + 3);
  EXPECT_EQ(std::vector<uint32_t>(clique.begin(), clique.begin() + 3), (std::vector<uint32_t>{10, 70, 129}));
}

TEST(WeightedCliqueTest, EmptyAndSingleVertexGraphs) {
  int32_t best = 123;
  uint32_t clique[1] = {77};
  SetList sets;
  // With no vertices, null weights and rows are accepted and best keeps its old value.
  EXPECT_EQ(maxWeightClique(0, nullptr, nullptr, true, &best, clique, sets.array), 0u);
  EXPECT_EQ(best, 123);
  Graph g(1);
  const int32_t w[] = {5};
  EXPECT_EQ(maxWeightClique(1, w, g.rows.data(), true, &best, clique, sets.array), 1u);
  EXPECT_EQ(best, 5);
  EXPECT_EQ(clique[0], 0u);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0], 1u);
}

TEST(WeightedCliqueTest, AllOptimaCollectsEveryOptimalClique) {
  Graph g(4);
  g.connect(0, 1);
  g.connect(2, 3);
  // Both edges weigh 5: 2 + 3 for {0, 1}, which is 0x3, and 4 + 1 for {2, 3}, which is 0xC.
  const int32_t w[] = {2, 3, 4, 1};
  uint32_t clique[4];
  int32_t best = 0;
  SetList sets;
  EXPECT_EQ(maxWeightClique(4, w, g.rows.data(), true, &best, clique, sets.array), 2u);
  EXPECT_EQ(best, 5);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets.all(), (std::set<Bits>{0x3u, 0xCu}));

  EXPECT_EQ(maxWeightClique(4, w, g.rows.data(), false, &best, clique, sets.array), 2u);
  EXPECT_EQ(sets.size(), 0u);  // cleared, and nothing collected without allOptima
}

TEST(WeightedCliqueTest, TiesKeepSizeAndMembersTogether) {
  // {0, 1} and {2} both weigh 4; whichever is reported, its size matches its members.
  Graph g(3);
  g.connect(0, 1);
  const int32_t w[] = {2, 2, 4};
  uint32_t clique[3];
  int32_t best = 0;
  SetList sets;
  uint32_t size = maxWeightClique(3, w, g.rows.data(), true, &best, clique, sets.array);
  EXPECT_EQ(best, 4);
  ASSERT_EQ(sets.size(), 2u);
  std::vector<uint32_t> members(clique, clique + size);
  // The reported clique must be the set collected last, either 0x3 with size 2 or 0x4 with size 1.
  EXPECT_EQ(bitsOf(members), sets[sets.size() - 1]);
  int32_t sum = 0;
  for (uint32_t m : members) sum += w[m];
  EXPECT_EQ(sum, best);
}

TEST(WeightedCliqueTest, AgreesWithExhaustiveSearch) {
  uint32_t state = 12345;
  // A linear congruential step modulo 2^32 from a fixed seed, so a failing round number can be
  // reproduced.
  auto next = [&state]() { return state = state * 1664525u + 1013904223u; };
  for (int round = 0; round < 60; round++) {
    // From 2 to 12 vertices, which keeps the enumeration below at 4095 masks or fewer.
    uint32_t n = 2 + next() % 11;
    Graph g(n);
    std::vector<int32_t> w(n);
    for (uint32_t u = 0; u < n; u++) {
      // Weights run from 1 to 6. The shift drops the low bits, which repeat with short periods
      // under a power-of-two modulus.
      w[u] = int32_t(1 + (next() >> 8) % 6);
      for (uint32_t v = u + 1; v < n; v++)
        if ((next() >> 8) % 100 < 55) g.connect(u, v);
    }
    // Exhaustive: the best weight and every clique that reaches it.
    int32_t bestWeight = 0;
    std::set<uint64_t> optimal;
    // Starting at 1 leaves out the empty set; as the weights are positive, it could not be an
    // optimum anyway.
    for (uint64_t mask = 1; mask < (uint64_t(1) << n); mask++) {
      bool isClique = true;
      int32_t sum = 0;
      // Stops at the first missing edge. The sum is then partial, which does no harm because the
      // mask is skipped below.
      for (uint32_t u = 0; u < n && isClique; u++) {
        if (!((mask >> u) & 1)) continue;
        sum += w[u];
        for (uint32_t v = u + 1; v < n; v++)
          if (((mask >> v) & 1) && !g.adjacent(u, v)) isClique = false;
      }
      if (!isClique) continue;
      // A better sum empties the set first, and the next line then inserts the mask that set the
      // new best. A tie skips the clearing and joins the others.
      if (sum > bestWeight) bestWeight = sum, optimal.clear();
      if (sum == bestWeight) optimal.insert(mask);
    }
    for (bool all : {false, true}) {
      std::vector<uint32_t> clique(n);
      int32_t best = -1;
      SetList sets;
      uint32_t size = maxWeightClique(n, w.data(), g.rows.data(), all, &best, clique.data(), sets.array);
      ASSERT_EQ(best, bestWeight) << "round " << round;
      std::vector<uint32_t> members(clique.begin(), clique.begin() + size);
      ASSERT_TRUE(optimal.count(bitsOf(members))) << "round " << round;
      if (all) {
        EXPECT_EQ(sets.all(), optimal) << "round " << round;
        EXPECT_EQ(bitsOf(members), sets[sets.size() - 1]);
      }
    }
  }
}

} // namespace
