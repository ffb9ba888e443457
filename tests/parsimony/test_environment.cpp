// Set-up of the parsimony test binary: the program-wide records are reset before every test.
#include "lang/lang_state.h"
#include "support/state_reset.h"

namespace {
const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetCommandLanguageState));
} // namespace
