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

// The sums at one edge of four-state data: its tables (weighted by the category
// probabilities; an internal edge's transposed), the outside values over its top and bottom
// vertices (pattern x category x 4), and for a tip edge the tip's codes, whose rows of the
// tables take the place of the bottom values.
struct EdgeSumsJob {
  const double *tables[3] = {nullptr, nullptr, nullptr};  // the probabilities, first and second derivatives
  int records = 1;                                         // how many of them are summed
  size_t categoryStride = 0;                               // from one category's table to the next
  const uint8_t *codes = nullptr;
  const double *top = nullptr;
  const double *bottom = nullptr;
  uint32_t categories = 0;
};
// Writes, for every pattern from first to last, L and (as the job asks) its first and second
// derivatives into sums (three per pattern, the unasked ones 0).
using EdgeSumsRunner = void (*)(const EdgeSumsJob &job, uint32_t first, uint32_t last, double *sums);
EdgeSumsRunner edgeSumsRunner(LikelihoodIsa isa);

namespace decomposition_generic {
void runPlanBlock(const PlannedStep *steps, size_t count, uint32_t states, uint32_t categories, uint32_t first,
                  uint32_t last, double *room);
void sumEdge(const EdgeSumsJob &job, uint32_t first, uint32_t last, double *sums);
} // namespace decomposition_generic
namespace decomposition_avx2 {
void runPlanBlock(const PlannedStep *steps, size_t count, uint32_t states, uint32_t categories, uint32_t first,
                  uint32_t last, double *room);
void sumEdge(const EdgeSumsJob &job, uint32_t first, uint32_t last, double *sums);
} // namespace decomposition_avx2
