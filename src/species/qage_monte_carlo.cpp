// qAge's Monte Carlo pattern probabilities: the species tree handed to the simulator with its
// tips numbered in tree order, the walk's lineages mapped to the simulated columns, the batches
// of one evaluation and the probabilities of a lineage quartet.
#include "species/qage_monte_carlo.h"

#include <algorithm>
#include <cfloat>

#include "core/print_hooks.h"
#include "data/data_set.h"
#include "species/qage_model.h"
#include "species/sim_tree.h"
#include "species/species_map.h"
#include "trees/tree.h"

namespace {

void mapLineage(QAgeMonteCarlo &mc, uint32_t lineage, uint32_t column) {
  if (lineage >= mc.columnOfLineage.size()) mc.columnOfLineage.resize(lineage + 1, -1);
  mc.columnOfLineage[lineage] = static_cast<int32_t>(column);
}

} // namespace

int prepareQAgeMonteCarlo(QAgeMonteCarlo &mc, QAgeState *state, const DataSet *dataSet, const SpeciesMap *map,
                          const SimModelSpec &model, uint32_t batchColumns, double pseudocount) {
  SimTree species = simTreeFromTree(state->tree);
  // Tips numbered 0..K-1 in tree order; perSpecies columns per tip.
  uint32_t perSpecies = 1;
  if (map)
    for (uint32_t n : map->memberCounts) perSpecies = std::max(perSpecies, n);
  mc.columnOfLineage.clear();
  mc.speciesNodeAge.assign(species.size(), -1);
  uint32_t tip = 0;
  for (uint32_t k : species.preorder) {
    if (species.slot[k] >= 0) mc.speciesNodeAge[k] = state->indexOfSlot[static_cast<uint32_t>(species.slot[k])];
    if (!species.isTip(k)) continue;
    const uint32_t number = static_cast<uint32_t>(species.taxon[k]);
    species.taxon[k] = static_cast<int32_t>(tip);
    if (!map) {
      mapLineage(mc, number, tip);
    } else {
      for (uint32_t i = 0; i < map->memberCounts[number]; i++)
        mapLineage(mc, dataSet->taxa->taxonToActive[map->firstMember[number][i]], tip * perSpecies + i);
    }
    tip++;
  }
  mc.batchColumns = std::max(batchColumns, 1u);
  mc.pseudocount = pseudocount;
  mc.columns = 0;
  seedRandomGenerator(&mc.characters, 1, 0);
  seedRandomGenerator(&mc.geneTrees, 1, 0);
  mc.simulator = newMonteCarloPatternSimulator(species, perSpecies, model, &mc.characters, &mc.geneTrees);
  if (!mc.simulator) return printHooks.error(0, "The model '%s' cannot be used for simulation.", model.name.c_str());
  QAgeMonteCarlo *record = &mc;
  state->simulateForEvaluation = [record](QAgeState *s) { return simulateQAgeBatches(*record, s) == 0; };
  state->lineageProbabilities = [record](uint32_t a, uint32_t b, uint32_t c, uint32_t d, double *out) {
    qAgeMonteCarloProbabilities(*record, a, b, c, d, out);
  };
  return 0;
}

int simulateQAgeBatches(QAgeMonteCarlo &mc, const QAgeState *state) {
  MonteCarloPatternSimulator &sim = *mc.simulator;
  SimTree &species = sim.species;
  // Branch lengths in coalescent units from the current ages; the root branch stays infinite.
  for (uint32_t k : species.preorder) {
    if (static_cast<int32_t>(k) == static_cast<int32_t>(species.root)) continue;
    auto ageOf = [&](uint32_t node) { return mc.speciesNodeAge[node] >= 0 ? state->age[mc.speciesNodeAge[node]] : 0.0; };
    species.length[k] = std::max(ageOf(static_cast<uint32_t>(species.parent[k])) - ageOf(k), 0.0);
  }
  computeSimTreeHeights(species);
  startMonteCarloEvaluation(sim);
  clearMonteCarloPatternTable(sim, true);
  mc.columns = 0;
  for (uint32_t b = 0; b < kQAgeMonteCarloBatches; b++) {
    clearMonteCarloPatternTable(sim, false);
    if (simulateMonteCarloColumns(sim, mc.batchColumns, state->theta) != 0) return 2;
    mc.columns += mc.batchColumns;
  }
  return 0;
}

void qAgeMonteCarloProbabilities(QAgeMonteCarlo &mc, uint32_t a, uint32_t b, uint32_t c, uint32_t d, double *out) {
  MonteCarloPatternSimulator &sim = *mc.simulator;
  auto column = [&](uint32_t lineage) { return static_cast<uint32_t>(mc.columnOfLineage[lineage]); };
  // The counters put their first taxon in the lowest bits: (b, a, c, d) gives the walk's order.
  setMonteCarloQuartet(sim, column(b), column(a), column(c), column(d));
  std::fill(sim.counts.begin(), sim.counts.end(), mc.pseudocount);
  addQuartetPatternCounts(sim, sim.pooled);
  const double total = mc.columns + 256 * mc.pseudocount;
  for (uint32_t i = 0; i < 256; i++) out[i] = sim.counts[i] / total;
}
