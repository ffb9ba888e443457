// The Monte Carlo site-pattern simulator: one gene tree and one character per column, the
// column's pattern counted in the batch and the pooled tables, and quartet pattern counters.
#include "species/sim_monte_carlo.h"

#include <cfloat>

#include "core/random_generators.h"
#include "core/run_state.h"

// Estimates site-pattern frequencies by drawing many independent columns, each on a gene tree of
// its own. The simulator is made once, with its own copy of the species tree; an evaluation then
// restarts the gene-tree generator, draws batches, and adds a table of columns to the counters of
// the chosen quartet. Only the gene-tree generator is restarted, while the one for characters runs
// on.
std::unique_ptr<MonteCarloPatternSimulator> newMonteCarloPatternSimulator(const SimTree &speciesTree,
                                                                          uint32_t perSpecies,
                                                                          const SimModelSpec &model,
                                                                          RandomGenerator *characters,
                                                                          RandomGenerator *geneTrees) {
  auto sim = std::make_unique<MonteCarloPatternSimulator>();
  SimModelSpec spec = model;
  // The quartet counters are indexed in base 4, so the spec's own state count is overruled.
  spec.stateCount = 4;
  if (buildSimModel(spec, sim->model)) return nullptr;
  sim->species = speciesTree;
  sim->species.length[sim->species.root] = DBL_MAX;
  computeSimTreeHeights(sim->species);
  sim->perSpecies = perSpecies ? perSpecies : 1;
  sim->taxonCount = sim->species.tipCount * sim->perSpecies;
  sim->characters = characters;
  sim->geneTrees = geneTrees;
  return sim;
}

void startMonteCarloEvaluation(MonteCarloPatternSimulator &simulator) {
  seedRandomGenerator(simulator.geneTrees, 1, 0);
}

int simulateMonteCarloColumns(MonteCarloPatternSimulator &sim, uint32_t count, double theta) {
  std::string column(sim.taxonCount, '\0');
  for (uint32_t i = 0; i < count; i++) {
    // Polled on the first column and every 1024 after it. Columns counted before an interrupt stay
    // in both tables.
    if ((i & 1023) == 0 && isInterruptPending()) return 2;
    simulateGeneTree(sim.species, sim.settings, nullptr, sim.perSpecies, theta, sim.geneTrees, sim.gene);
    // The sampler has to be bound again for each column, because the gene tree has just been
    // replaced.
    sim.sampler.bind(sim.gene.tree, sim.model, nullptr, nullptr);
    sim.sampler.draw(sim.characters, reinterpret_cast<uint8_t *>(column.data()), nullptr);
    // The bytes are state indices, not letters. The table keeps its own copy of a new key, so the
    // buffer can be reused.
    sim.batch[column] += 1;
    sim.pooled[column] += 1;
  }
  return 0;
}

void clearMonteCarloPatternTable(MonteCarloPatternSimulator &simulator, bool pooled) {
  (pooled ? simulator.pooled : simulator.batch).clear();
}

void setMonteCarloQuartet(MonteCarloPatternSimulator &simulator, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  simulator.quartet[0] = a;
  simulator.quartet[1] = b;
  simulator.quartet[2] = c;
  simulator.quartet[3] = d;
}

void addQuartetPatternCounts(MonteCarloPatternSimulator &sim, const ColumnCounts &table) {
  for (const auto &[column, n] : table) {
    auto state = [&](int k) { return static_cast<uint32_t>(static_cast<uint8_t>(column[sim.quartet[k]])); };
    // States 1, 0, 2, 3 go to counter 1 + 0 + 32 + 192 = 225. Counts add to what is there, so
    // calls for several tables accumulate.
    sim.counts[state(0) + 4 * state(1) + 16 * state(2) + 64 * state(3)] += n;
  }
}
