// Set-up of the parsimony test binary: the program-wide records are reset before every test.
#include "trees/services.h"
#include "support/state_reset.h"

namespace {
const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetTreeState));
} // namespace
