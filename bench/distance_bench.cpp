// Benchmarks of the distance kernels: the pairwise Jukes-Cantor matrix of random sequences
// (with some ambiguous cells), neighbour joining on random matrices, and the tree scores of
// the neighbour-joining tree (ordinary least squares in closed form, with negative lengths
// prohibited, and weighted least squares through the normal equations).
#include <benchmark/benchmark.h>

#include <random>

#include "data/distance_matrix.h"
#include "distance/distance_calculation.h"
#include "distance/distance_types.h"
#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"
#include "distance/neighbor_joining.h"
#include "trees/tree.h"

namespace {

// A mask has one bit per state, so 1ull << (0 to 3) is a single nucleotide and 15 is all four at
// once. About one cell in 50 is ambiguous. The site planes are built from the finished record, so
// that call has to stay after the masks are filled.
DistanceSites randomSites(uint32_t taxa, uint32_t sites) {
  std::mt19937 rng(7);
  DistanceSites s;
  s.stateCount = 4;
  s.taxonCount = taxa;
  s.siteCount = sites;
  s.nucleotide = true;
  s.allStates = 15;
  s.weights.assign(sites, 1.0);
  s.masks.resize(size_t(taxa) * sites);
  for (uint64_t &m : s.masks) m = rng() % 50 == 0 ? 15 : 1ull << (rng() % 4);
  buildSitePlanes(s);
  return s;
}

// The matrix is allocated once and overwritten by each pass, so its allocation is not timed, while
// the report starts fresh each time. The triangle includes the diagonal: 50 taxa take 50 * 51 / 2
// = 1275 values for 1225 pairs.
void BM_JukesCantorMatrix(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const DistanceSites sites = randomSites(n, 2000);
  DistanceCalcSettings settings;
  settings.type = kDistanceJC;
  DistanceMatrix m;
  m.taxonCount = n;
  m.values.assign(size_t(n) * (n + 1) / 2, 0.0);
  for (auto _ : state) {
    DistanceCalcReport report;
    computePairDistances(sites, settings, m, report);
    benchmark::DoNotOptimize(m.values.data());
  }
}
BENCHMARK(BM_JukesCantorMatrix)->Arg(50)->Arg(200);

// Distances are drawn independently and not from a tree, so a tree fitted to them leaves residual
// error. Only cells with i > j are drawn; the diagonal keeps its zero.
DistanceMatrix randomMatrix(uint32_t n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.1, 1.0);
  DistanceMatrix m;
  m.taxonCount = n;
  m.values.assign(size_t(n) * (n + 1) / 2, 0.0);
  for (uint32_t i = 1; i < n; i++)
    for (uint32_t j = 0; j < i; j++) m.at(i, j) = u(rng);
  return m;
}

// A new cluster tree is made in every pass, so joins from one pass cannot carry into the next; its
// construction and destruction are part of the measured time.
void BM_NeighborJoining(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const DistanceMatrix m = randomMatrix(n);
  for (auto _ : state) {
    ClusterTree t;
    buildNeighborJoiningTree(m, false, TieBreaking{}, t);
    benchmark::DoNotOptimize(t.joins.data());
  }
}
BENCHMARK(BM_NeighborJoining)->Arg(200)->Arg(1000);

// Scores the neighbour-joining tree of a random matrix: arguments taxa, negBrLen, power.
void BM_DistanceTreeScore(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const DistanceMatrix m = randomMatrix(n);
  ClusterTree clusters;
  // Joining and conversion happen once, before the timed loop, so that scoring alone is measured.
  buildNeighborJoiningTree(m, false, TieBreaking{}, clusters);
  Tree *tree = newTree(n, 0, true);
  clusterTreeToTree(clusters, tree);
  // These options are global and outlast the run, so every run sets all four again. They must be
  // in place before the scoring object is created and its weights are checked.
  distanceOptions.objective = kObjectiveLeastSquares;
  distanceOptions.lsWts = kWeightsStandard;
  distanceOptions.negBrLen = static_cast<int32_t>(state.range(1));
  distanceOptions.power = static_cast<double>(state.range(2));
  std::unique_ptr<DistanceScoring> scoring = newDistanceScoring(m, false);
  checkDistanceWeights(*scoring, true);
  for (auto _ : state) {
    double score = 0;
    scoreTreeByDistance(scoring.get(), tree, false, 1e37, &score);
    benchmark::DoNotOptimize(score);
  }
  // The tree is a raw pointer and needs this explicit release. The scoring object is freed at
  // return, before the matrix it was created from, because locals are destroyed in reverse order.
  freeTree(tree, true);
}
// Power 0 gives the ordinary least-squares runs and power 2 the weighted ones, which go up to 500
// taxa.
BENCHMARK(BM_DistanceTreeScore)
    ->Args({200, kNegativeAllow, 0})
    ->Args({1000, kNegativeAllow, 0})
    ->Args({200, kNegativeProhibit, 0})
    ->Args({500, kNegativeProhibit, 0})
    ->Args({100, kNegativeAllow, 2})
    ->Args({100, kNegativeProhibit, 2})
    ->Args({500, kNegativeProhibit, 2});

} // namespace
BENCHMARK_MAIN();
