// Gene trees grown backwards in time inside a species tree under the multispecies coalescent:
// lineages coalesce within each species branch at rate n(n-1)/2 over the branch's relative
// population size, join their sister's lineages at each species node, and, with a migration
// matrix, move between branches that exist at the same time. Gene branch lengths come out in
// substitutions per site through theta and the species branches' local rates.
#pragma once

#include <cstdint>
#include <vector>

#include "species/sim_columns.h"
#include "species/sim_tree.h"

struct RandomGenerator;

// What each species branch (indexed by species-tree node) changes about the process. Empty
// vectors stand for factors of 1 and no local models.
struct SpeciesBranchSettings {
  std::vector<double> rateFactor;
  std::vector<double> popsizeFactor;
  std::vector<const SimModel *> localModel;
};

// Backward migration: entry [x * nodes + y] is the rate at which a lineage in branch x moves
// to branch y: M in coalescent units, or (probabilities) the per-generation m, used as
// 2 x ne x popsize(x) x m.
struct MigrationSettings {
  std::vector<double> matrix;
  bool probabilities = false;
  double ne = 1e6;
  bool present() const { return !matrix.empty(); }
};

struct GeneTree {
  SimTree tree;                                       // tips: taxon g x perSpecies + i
  std::vector<int32_t> label;                         // smallest tip below each node
  std::vector<int32_t> speciesBranch;                 // where each gene node lies
  std::vector<std::vector<BranchSegment>> segments;   // filled only with local models
  // Working lists of the growth (lineages per species node), kept from tree to tree so that
  // growing the next one reuses their memory.
  std::vector<std::vector<uint32_t>> lineages;
  std::vector<uint32_t> joined;
};

// Grows one gene tree. The species tree's lengths are in coalescent units (2N generations)
// and its root branch is infinitely long; heights must be computed. perSpecies lineages start
// in every species tip (tips in taxon order). False, with the tree unfinished, when migration
// is so fast that more than kMostMigrationEvents events pass before the lineages coalesce.
constexpr uint64_t kMostMigrationEvents = 10000000;
bool simulateGeneTree(const SimTree &species, const SpeciesBranchSettings &settings,
                      const MigrationSettings *migration, uint32_t perSpecies, double theta,
                      RandomGenerator *generator, GeneTree &out);

// The mean time to coalescence of two lineages in a symmetric two-deme island model that
// never merges, each lineage moving at backward rate M (coalescent units, demes of relative
// size 1): 2 when sampled in the same deme, 2 + 1 / (2M) when sampled in different ones.
double twoDemeMeanCoalescenceTime(double migrationRate, bool sameDeme);
