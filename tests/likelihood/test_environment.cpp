// Set-up of the likelihood test binary: the option catalogue holds the data, tree, distance
// and likelihood tables with every setting at its default, the layers up to the likelihood code
// register their listeners as at start-up, and the program-wide records are reset before every
// test; allocations on the members of a thread group fail while a test asks them to.
#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "data/data_options.h"
#include "data/services.h"
#include "distance/distance_options.h"
#include "distance/services.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/member_allocations.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "support/likelihood_startup_records.h"
#include "support/program_wide_options.h"
#include "support/state_reset.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

void installLikelihoodCatalogue() {
  static constexpr OptionBlockGroup groups[] = {
      testing_support::programWideOptionBlocks, testing_support::outputFileOptionBlocks,
      dataOptionBlocks, treeOptionBlocks, distanceOptionBlocks, likelihoodOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  registerDataListeners();
  registerTreeListeners();
  registerDistanceListeners();
  registerLikelihoodListeners();
}

// Every test starts from the default settings and without the engine or the named models,
// whatever the test before it set or left behind (a default model built for other data would
// otherwise keep that data's state space).
void resetLikelihoodTestState() {
  testing_support::releaseLikelihoodEngineAndModels();
  resetTreeState();
  resetOptionSet(0, true);
}

const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetLikelihoodTestState, installLikelihoodCatalogue));

} // namespace

namespace {

std::atomic<bool> failingGroupMemberAllocations{false};

// The members' threads are known by their name.
bool onThreadGroupMember() {
  char name[16] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  return std::strncmp(name, "vmq-thread-gro", 14) == 0;
}

[[maybe_unused]] bool failingOnThisThread() {
  return failingGroupMemberAllocations.load(std::memory_order_relaxed) && onThreadGroupMember();
}

} // namespace

void failGroupMemberAllocations(bool on) { failingGroupMemberAllocations.store(on, std::memory_order_relaxed); }

#if !defined(__SANITIZE_ADDRESS__)
// Kept out of line: inlined into a new-expression's caller, the compiler would take the free
// for a mismatch of malloc and delete.
[[gnu::noinline]] void *operator new(std::size_t size) {
  if (failingOnThisThread()) throw std::bad_alloc();
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#endif
