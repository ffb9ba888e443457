// qAge's site-pattern probabilities by simulation: before every evaluation of the objective the
// species tree, at its current ages and theta, drives the Monte Carlo simulator in batches, and
// each lineage quartet's probabilities are its simulated pattern counts plus a pseudocount.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/random_generators.h"
#include "species/sim_model.h"
#include "species/sim_monte_carlo.h"

struct QAgeState;
struct SpeciesMap;
struct DataSet;

// Batches drawn per evaluation.
constexpr uint32_t kQAgeMonteCarloBatches = 10;

struct QAgeMonteCarlo {
  std::unique_ptr<MonteCarloPatternSimulator> simulator;
  RandomGenerator characters{}, geneTrees{};
  std::vector<int32_t> speciesNodeAge;  // by simulator species node: the age index, -1 for tips
  std::vector<int32_t> columnOfLineage; // by the walk's lineage number; -1 when not in the tree
  uint32_t batchColumns = 100000;
  double pseudocount = 0.5;
  double columns = 0;  // simulated columns behind the pooled table
};

// Makes the simulator for the state's tree (lineages of each species from the map, or one per
// tip without one) and the model, both generators seeded with 1, and installs the hooks through
// which the state's likelihood walk draws its probabilities from it. The record must outlive
// the state's use of the hooks. 0, or 1 when the model cannot be built.
int prepareQAgeMonteCarlo(QAgeMonteCarlo &mc, QAgeState *state, const DataSet *dataSet, const SpeciesMap *map,
                          const SimModelSpec &model, uint32_t batchColumns, double pseudocount);
// The batches at the state's current ages and theta: the pooled table then holds
// batches x batchColumns columns. 0, or 2 when interrupted.
int simulateQAgeBatches(QAgeMonteCarlo &mc, const QAgeState *state);
// The 256 pattern probabilities of lineage quartet (a, b, c, d) (index 64 s(d) + 16 s(c) +
// 4 s(a) + s(b)) from the pooled table: (count + pseudocount) / (columns + 256 pseudocount).
void qAgeMonteCarloProbabilities(QAgeMonteCarlo &mc, uint32_t a, uint32_t b, uint32_t c, uint32_t d, double *out256);
