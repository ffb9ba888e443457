// Helpers of the quartet tests: random unrooted trees in assembly form, and which topology of
// four taxa a set of splits shows.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "species/quartet_trees.h"

namespace quartet_test_support {

using Clusters = std::vector<std::vector<uint64_t>>;

// A random unrooted binary tree on n leaves by insertion on random edges.
inline AssemblyTree randomAssemblyTree(uint32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  AssemblyTree t(n);
  uint32_t hub = t.newInternal();
  for (uint32_t i = 0; i < 3; i++) t.link(hub, i);
  for (uint32_t leaf = 3; leaf < n; leaf++) {
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t v = 0; v < t.adjacent.size(); v++)
      for (uint32_t w : t.adjacent[v])
        if (v < w) edges.emplace_back(v, w);
    auto [a, b] = edges[random() % edges.size()];
    t.insertOnEdge(a, b, leaf);
  }
  return t;
}

inline bool inCluster(const std::vector<uint64_t> &c, uint32_t t) { return c[t / 64] >> (t % 64) & 1; }

// The topology of i, j, k, l that the clusters show: 0 ij|kl, 1 ik|jl, 2 il|jk, -1 none.
inline int shownBySplits(const Clusters &clusters, uint32_t i, uint32_t j, uint32_t k, uint32_t l) {
  for (const auto &c : clusters) {
    if (inCluster(c, i) + inCluster(c, j) + inCluster(c, k) + inCluster(c, l) != 2) continue;
    if (inCluster(c, i) == inCluster(c, j)) return 0;
    return inCluster(c, i) == inCluster(c, k) ? 1 : 2;
  }
  return -1;
}

} // namespace quartet_test_support
