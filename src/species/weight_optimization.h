// Weight optimisation (Ranwez and Gascuel): taxa are inserted one at a time on the branch that
// satisfies the most quartet weight, in a dynamic order (the candidate with the clearest best
// branch first) or in random orders repeated over replicates.
#pragma once

#include <cstdint>

#include "species/quartet_trees.h"

struct QuartetStore;
struct RandomGenerator;

struct WoSettings {
  bool randomOrder = false;  // random orders over replicates, else one dynamic order
  uint32_t replicates = 1;
  bool showReplicates = false;
  bool weighted = false;    // the table prints weights rather than counts
};

// 0, 1 memory, 2 interrupted; the tree of the best replicate goes to out (leaves 0..n-1).
int weightOptimizationTree(const QuartetStore *store, const WoSettings &settings, RandomGenerator *generator,
                           AssemblyTree *out);
