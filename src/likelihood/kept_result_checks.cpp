// The counts of the test-only check of kept results, and the environment's switch.
#include "likelihood/kept_result_checks.h"

#include <cstdio>
#include <cstdlib>

namespace kept_results_detail {
namespace {
// Any value switches the check on, even an empty one. Defined before checking, which takes its
// initial value from it.
const bool checkedByEnvironment = std::getenv("VOKR_CHECK_KEPT_RESULTS") != nullptr;
std::atomic<uint64_t> compared{0}, differing{0};
}  // namespace
std::atomic<bool> checking{checkedByEnvironment};
}  // namespace kept_results_detail

void setKeptResultChecks(bool on) {
  using namespace kept_results_detail;
  if (on) {
    compared = 0;
    differing = 0;
  }
  // Under the environment's check, passing false leaves checking on.
  checking = on || checkedByEnvironment;
}

KeptResultChecks keptResultChecks() {
  using namespace kept_results_detail;
  // Two separate loads: a difference counted between them shows in differing but not yet in
  // compared.
  return {compared.load(), differing.load()};
}

void countKeptResultCheck(bool same) {
  using namespace kept_results_detail;
  // Relaxed suffices, as the counts order no other data.
  compared.fetch_add(1, std::memory_order_relaxed);
  if (same) return;
  differing.fetch_add(1, std::memory_order_relaxed);
  if (checkedByEnvironment) {
    std::fprintf(stderr, "A result kept by its stamp differs from the one made again.\n");
    std::abort();
  }
}
