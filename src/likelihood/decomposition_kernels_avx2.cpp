// The decomposition engine's per-pattern loops compiled for AVX2: the four-state blocks of a
// pattern and category fill one register.
#include "likelihood/decomposition_kernels.h"

#include "likelihood/decomposition_kernels_impl.h"

namespace decomposition_avx2 {
void runPlanBlock(const PlannedStep *steps, size_t count, uint32_t states, uint32_t categories, uint32_t first,
                  uint32_t last, double *room) {
  decomposition_loops::runSteps(steps, count, states, categories, first, last, room);
}

void sumEdge(const EdgeSumsJob &job, uint32_t first, uint32_t last, double *sums) {
  decomposition_loops::edgeSums4(job, first, last, sums);
}
} // namespace decomposition_avx2
