// Helpers of the simulation tests: small trees from Newick-like child lists, the chi-squared
// statistic with pooled small cells and its upper quantile, and a seeded generator.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/random_generators.h"
#include "species/sim_tree.h"

namespace sim_test {

inline RandomGenerator seeded(uint32_t seed) {
  RandomGenerator g{};
  seedRandomGenerator(&g, seed, 0);
  return g;
}

// A tree from parent indices and lengths; tips are the nodes without children, their taxon
// given by taxa (-1 for internal nodes).
inline SimTree makeTree(const std::vector<int32_t> &parents, const std::vector<double> &lengths,
                        const std::vector<int32_t> &taxa) {
  SimTree t;
  resetSimTree(t, static_cast<uint32_t>(parents.size()));
  for (uint32_t i = 0; i < parents.size(); i++) {
    t.length[i] = lengths[i];
    t.taxon[i] = taxa[i];
    if (parents[i] < 0)
      t.root = i;
    else
      linkSimChild(t, static_cast<uint32_t>(parents[i]), i);
  }
  buildSimPreorder(t);
  computeSimTreeHeights(t);
  return t;
}

// Upper quantile of chi-squared with df degrees of freedom (Wilson-Hilferty), z the normal
// quantile (3.09 for 0.001).
inline double chiSquaredQuantile(double df, double z) {
  double a = 2.0 / (9.0 * df);
  double c = 1.0 - a + z * std::sqrt(a);
  return df * c * c * c;
}

struct ChiSquared {
  double statistic = 0;
  double df = 0;
};

// Observed counts against probabilities; cells with expected count below 5 are pooled.
inline ChiSquared chiSquared(const std::vector<double> &observed, const std::vector<double> &probs, double total) {
  ChiSquared r;
  double pooledObserved = 0, pooledExpected = 0;
  uint32_t cells = 0;
  for (size_t i = 0; i < probs.size(); i++) {
    double e = probs[i] * total;
    if (e < 5) {
      pooledObserved += observed[i];
      pooledExpected += e;
      continue;
    }
    r.statistic += (observed[i] - e) * (observed[i] - e) / e;
    cells++;
  }
  if (pooledExpected > 0) {
    r.statistic += (pooledObserved - pooledExpected) * (pooledObserved - pooledExpected) / pooledExpected;
    cells++;
  }
  r.df = cells > 1 ? cells - 1 : 1;
  return r;
}

}  // namespace sim_test
