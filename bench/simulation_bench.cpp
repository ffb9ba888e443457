// Simulated site patterns: a million columns down a 100-taxon tree under JC and under HKY+G
// with four discrete rate categories, by the column kernel the simulation blocks use. The
// whole-program comparison with phangorn's simSeq is simulation_vs_phangorn.sh.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/random_generators.h"
#include "species/sim_columns.h"
#include "species/sim_model.h"
#include "species/sim_tree.h"

namespace {

// A caterpillar-balanced mix: a random binary rooted tree of n tips, lengths 0.01 to 0.1.
SimTree randomTree(uint32_t n, RandomGenerator *g) {
  SimTree t;
  resetSimTree(t, 2 * n - 1);
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < n; i++) {
    t.taxon[i] = static_cast<int32_t>(i);
    open.push_back(i);
  }
  uint32_t next = n;
  while (open.size() > 1) {
    uint32_t a = randomInteger(g, static_cast<uint32_t>(open.size()));
    uint32_t x = open[a];
    open.erase(open.begin() + a);
    uint32_t b = randomInteger(g, static_cast<uint32_t>(open.size()));
    uint32_t y = open[b];
    open.erase(open.begin() + b);
    uint32_t p = next++;
    linkSimChild(t, p, x);
    linkSimChild(t, p, y);
    t.length[x] = 0.01 + 0.09 * randomUniform(g);
    t.length[y] = 0.01 + 0.09 * randomUniform(g);
    open.push_back(p);
  }
  t.root = open[0];
  buildSimPreorder(t);
  return t;
}

void simulateMillionSites(benchmark::State &state, const SimModelSpec &spec) {
  RandomGenerator g{};
  seedRandomGenerator(&g, 12345, 0);
  SimTree tree = randomTree(100, &g);
  SimModel model;
  buildSimModel(spec, model);
  std::vector<uint8_t> tips(100);
  for (auto _ : state) {
    ColumnSampler sampler;
    sampler.bind(tree, model, nullptr, nullptr);
    uint64_t check = 0;
    for (uint32_t site = 0; site < 1000000; site++) {
      sampler.draw(&g, tips.data(), nullptr);
      check += tips[site % 100];
    }
    benchmark::DoNotOptimize(check);
  }
}

void BM_MillionSitesJC(benchmark::State &state) { simulateMillionSites(state, SimModelSpec{}); }

void BM_MillionSitesHkyGamma(benchmark::State &state) {
  SimModelSpec spec;
  spec.freqs[0] = 0.1, spec.freqs[1] = 0.2, spec.freqs[2] = 0.3, spec.freqs[3] = 0.4;
  spec.rates[1] = spec.rates[4] = 4;
  spec.gammaShape = 0.5;
  spec.discreteGamma = true;
  simulateMillionSites(state, spec);
}

BENCHMARK(BM_MillionSitesJC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MillionSitesHkyGamma)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
