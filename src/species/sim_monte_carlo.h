// The Monte Carlo site-pattern simulator: columns drawn by growing a gene tree inside a
// species tree under the multispecies coalescent and evolving one character along it, counted
// by column pattern (the current batch and all batches) and, for a chosen quartet of taxa, by
// the 256 patterns of four nucleotide states. It works outside any simulation block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "species/coalescent_gene_trees.h"
#include "species/sim_columns.h"
#include "species/sim_model.h"
#include "species/sim_tree.h"

struct RandomGenerator;

// Column patterns (one byte per taxon: the state index) and how often each was drawn.
using ColumnCounts = std::unordered_map<std::string, double>;

struct MonteCarloPatternSimulator {
  SimTree species;                 // lengths in coalescent units, heights computed
  SpeciesBranchSettings settings;  // all factors 1
  SimModel model;
  uint32_t perSpecies = 1;
  uint32_t taxonCount = 0;         // species tips x perSpecies
  RandomGenerator *characters = nullptr;  // not owned
  RandomGenerator *geneTrees = nullptr;   // not owned
  ColumnCounts batch, pooled;
  std::array<double, 256> counts{};
  uint32_t quartet[4] = {0, 1, 2, 3};
  GeneTree gene;
  ColumnSampler sampler;
};

// The simulator for a species tree (converted by the caller; its root branch is taken as
// infinitely long), perSpecies lineages per species tip and a model of fixed parameters
// (4 states). Null after an error in the model.
std::unique_ptr<MonteCarloPatternSimulator> newMonteCarloPatternSimulator(const SimTree &speciesTree,
                                                                          uint32_t perSpecies,
                                                                          const SimModelSpec &model,
                                                                          RandomGenerator *characters,
                                                                          RandomGenerator *geneTrees);
// Starts one evaluation of the composite likelihood: the gene-tree generator is seeded with 1
// once here, so that every evaluation grows the same series of gene trees however many
// batches it draws (common random numbers across evaluations).
void startMonteCarloEvaluation(MonteCarloPatternSimulator &simulator);
// Draws count columns into the batch and the pooled counts. 0, or 2 when interrupted.
int simulateMonteCarloColumns(MonteCarloPatternSimulator &simulator, uint32_t count, double theta);
// Empties the batch counts, or the pooled counts with pooled set.
void clearMonteCarloPatternTable(MonteCarloPatternSimulator &simulator, bool pooled);
// Selects the quartet whose patterns addQuartetPatternCounts counts.
void setMonteCarloQuartet(MonteCarloPatternSimulator &simulator, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// Adds every column of table to the 256 counters: state(a) + 4 state(b) + 16 state(c) +
// 64 state(d).
void addQuartetPatternCounts(MonteCarloPatternSimulator &simulator, const ColumnCounts &table);
