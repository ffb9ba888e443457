// The decomposition engine's per-pattern loops for every processor, and the choice of the
// loops for the processor at hand.
#include "likelihood/decomposition_kernels.h"

#include "likelihood/decomposition_kernels_impl.h"

namespace decomposition_generic {
void runPlanBlock(const PlannedStep *steps, size_t count, uint32_t states, uint32_t categories, uint32_t first,
                  uint32_t last, double *room) {
  decomposition_loops::runSteps(steps, count, states, categories, first, last, room);
}

void sumEdge(const EdgeSumsJob &job, uint32_t first, uint32_t last, double *sums) {
  decomposition_loops::edgeSums4(job, first, last, sums);
}
} // namespace decomposition_generic

PlanBlockRunner planBlockRunner(LikelihoodIsa isa) {
  return isa == LikelihoodIsa::Avx2 ? decomposition_avx2::runPlanBlock : decomposition_generic::runPlanBlock;
}

EdgeSumsRunner edgeSumsRunner(LikelihoodIsa isa) {
  return isa == LikelihoodIsa::Avx2 ? decomposition_avx2::sumEdge : decomposition_generic::sumEdge;
}
