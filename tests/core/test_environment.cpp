// Set-up of the core test binary: the core's program-wide records are reset before every
// test.
#include "core/run_state.h"
#include "support/state_reset.h"

namespace {
const auto *const environment =
    ::testing::AddGlobalTestEnvironment(new testing_support::ResetEnvironment(resetCoreState));
} // namespace
