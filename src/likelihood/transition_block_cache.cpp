// Which models' blocks may be kept, and the test-only check of the kept blocks.
#include "likelihood/transition_block_cache.h"

#include <cstdio>
#include <cstdlib>

#include "core/eigen_system.h"
#include "core/special_functions.h"
#include "likelihood/model.h"
#include "likelihood/transition_probabilities.h"

namespace kept_blocks_detail {
namespace {
const bool checkedByEnvironment = std::getenv("VOKR_CHECK_KEPT_BLOCKS") != nullptr;
std::atomic<uint64_t> compared{0}, differing{0};
}  // namespace
std::atomic<bool> checking{checkedByEnvironment};
}  // namespace kept_blocks_detail

uint64_t keptBlockStamp(const Model *model) {
  // Any other exponential may read more than its argument (the gamma mixture of the ML
  // distances reads its shape).
  const bool usualExponential = !model->expFunction || model->expFunction == expClamped;
  if (model->transition != transitionEigen || !model->eigen || model->eigen->n != 4 || !usualExponential) return 0;
  return model->eigen->stamp;
}

void setKeptBlockChecks(bool on) {
  using namespace kept_blocks_detail;
  if (on) {
    compared = 0;
    differing = 0;
  }
  checking = on || checkedByEnvironment;
}

KeptBlockChecks keptBlockChecks() {
  using namespace kept_blocks_detail;
  return {compared.load(), differing.load()};
}

void countKeptBlockCheck(bool same) {
  using namespace kept_blocks_detail;
  compared.fetch_add(1, std::memory_order_relaxed);
  if (same) return;
  differing.fetch_add(1, std::memory_order_relaxed);
  if (checkedByEnvironment) {
    std::fprintf(stderr, "A kept transition block differs from the block made again.\n");
    std::abort();
  }
}
