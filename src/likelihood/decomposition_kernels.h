// The decomposition engine's per-pattern loops (cluster combinations and outside steps) over
// one block of patterns, compiled once for every processor and once for AVX2; the engine picks
// one at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "likelihood/kernels/pruning_rows.h"

struct PlannedStep;

// Runs count planned steps, in order, over the patterns from first to last; room holds
// 2 x states x states values.
using PlanBlockRunner = void (*)(const PlannedStep *steps, size_t count, uint32_t states, uint32_t categories,
                                 uint32_t first, uint32_t last, double *room);

// The runner for the instruction set (AVX2, else the one for every processor).
PlanBlockRunner planBlockRunner(LikelihoodIsa isa);

namespace decomposition_generic {
void runPlanBlock(const PlannedStep *steps, size_t count, uint32_t states, uint32_t categories, uint32_t first,
                  uint32_t last, double *room);
}
namespace decomposition_avx2 {
void runPlanBlock(const PlannedStep *steps, size_t count, uint32_t states, uint32_t categories, uint32_t first,
                  uint32_t last, double *room);
}
