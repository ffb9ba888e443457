// A small reference simulator for the coalescent quartet tests: DNA sites under the
// multispecies coalescent with Jukes-Cantor mutation on a rooted species tree given as parent
// links and node ages (one lineage per species), written straight into a quartet pattern set.
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "species/quartet_data.h"

namespace testing_support {

// Species-tree nodes 0..tips-1 are the tips (age 0); the others have ages; parent -1 for the root.
struct SpeciesTreeLayout {
  uint32_t tips;
  std::vector<int> parent;
  std::vector<double> age;
};

// A gene-tree node: its parent (-1 for the root) and its age; tips first, parents after
// their children.
struct Gene {
  int parent = -1;
  double time = 0;
};

// One gene tree under the coalescent on the species tree.
inline std::vector<Gene> simulateGeneTree(const SpeciesTreeLayout &s, std::mt19937_64 &rng) {
  std::vector<Gene> genes(s.tips);
  std::vector<std::vector<int>> lineages(s.parent.size());
  for (uint32_t t = 0; t < s.tips; t++) lineages[t].push_back(static_cast<int>(t));
  // Species nodes by age: children before parents.
  std::vector<int> order(s.parent.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return s.age[a] < s.age[b]; });
  std::exponential_distribution<double> unit(1.0);
  for (int node : order) {
    double start = s.age[node];
    double end = s.parent[node] < 0 ? INFINITY : s.age[s.parent[node]];
    std::vector<int> &pool = lineages[node];
    double t = start;
    while (pool.size() > 1) {
      double k = static_cast<double>(pool.size());
      t += unit(rng) / (k * (k - 1) / 2);
      if (t > end) break;
      std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
      size_t i = pick(rng), j = pick(rng);
      while (j == i) j = pick(rng);
      int joined = static_cast<int>(genes.size());
      genes.push_back({-1, t});
      genes[pool[i]].parent = joined;
      genes[pool[j]].parent = joined;
      if (i < j) std::swap(i, j);
      pool.erase(pool.begin() + static_cast<long>(i));
      pool.erase(pool.begin() + static_cast<long>(j));
      pool.push_back(joined);
    }
    if (s.parent[node] >= 0)
      for (int g : pool) lineages[s.parent[node]].push_back(g);
  }
  return genes;
}

// One site's states at the tips: a gene tree, then JC changes down it.
inline void simulateSite(const SpeciesTreeLayout &s, double theta, std::mt19937_64 &rng, std::vector<uint8_t> &states) {
  std::vector<Gene> genes = simulateGeneTree(s, rng);
  // States from the gene root down (parents are made after their children).
  std::vector<uint8_t> state(genes.size());
  std::uniform_int_distribution<int> base(0, 3), other(1, 3);
  std::uniform_real_distribution<double> u(0, 1);
  for (size_t g = genes.size(); g-- > 0;) {
    if (genes[g].parent < 0) {
      state[g] = static_cast<uint8_t>(base(rng));
      continue;
    }
    double length = theta * (genes[genes[g].parent].time - genes[g].time) / 2;
    uint8_t up = state[genes[g].parent];
    state[g] = u(rng) < 0.75 * (1 - std::exp(-4 * length / 3)) ? static_cast<uint8_t>((up + other(rng)) % 4) : up;
  }
  states.assign(state.begin(), state.begin() + s.tips);
}

// A pattern set of the simulated sites (four states, no ambiguities).
inline QuartetPatternSet simulatePatterns(const SpeciesTreeLayout &s, double theta, uint32_t sites, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::map<std::vector<uint8_t>, uint32_t> index;
  std::vector<std::vector<uint8_t>> columns;
  QuartetPatternSet set;
  set.taxonCount = s.tips;
  set.stateCount = 4;
  set.siteCount = sites;
  set.codeMasks = {1, 2, 4, 8, 15};
  std::vector<uint8_t> column;
  for (uint32_t k = 0; k < sites; k++) {
    simulateSite(s, theta, rng, column);
    auto [it, added] = index.emplace(column, static_cast<uint32_t>(columns.size()));
    if (added) {
      columns.push_back(column);
      set.counts.push_back(0);
    }
    set.counts[it->second] += 1;
    set.patternOfSite.push_back(it->second);
    set.siteCharacter.push_back(k);
  }
  set.patternCount = static_cast<uint32_t>(columns.size());
  set.codes.resize(uint64_t(s.tips) * set.patternCount);
  for (uint32_t p = 0; p < set.patternCount; p++)
    for (uint32_t t = 0; t < s.tips; t++) set.codes[uint64_t(t) * set.patternCount + p] = columns[p][t];
  set.originalCounts = set.counts;
  return set;
}

} // namespace testing_support
