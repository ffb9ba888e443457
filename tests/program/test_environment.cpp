// Set-up of the program test binary: the subsystems assembled as at start-up, and the
// program state reset before every test.
#include "program/program.h"
#include "program/subsystems.h"
#include "support/state_reset.h"

namespace {
const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetProgramState, assembleSubsystems));
} // namespace
