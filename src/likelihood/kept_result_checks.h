// Test-only check of what the likelihood code keeps and reads again by a stamp (the transition
// blocks by the eigen system's, the branch tables' pattern lists by the pattern weights'): with
// it on, each kept result about to be read is made again, or its sources compared, bit for bit
// (the kept one is still the one read). Off unless the environment sets
// VOKR_CHECK_KEPT_RESULTS, under which a difference aborts the program.
#pragma once

#include <atomic>
#include <cstdint>

struct KeptResultChecks {
  uint64_t compared = 0, differing = 0;
};
// Switched on, the counts start again from 0.
void setKeptResultChecks(bool on);
KeptResultChecks keptResultChecks();
namespace kept_results_detail {
extern std::atomic<bool> checking;
}
inline bool checkingKeptResults() { return kept_results_detail::checking.load(std::memory_order_relaxed); }
// Counts a comparison of a kept result with the one made again (aborting on a difference
// under the environment's check).
void countKeptResultCheck(bool same);
