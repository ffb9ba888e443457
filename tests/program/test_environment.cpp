// Set-up of the program test binary: the subsystems assembled as at start-up, and the
// program state reset before every test.
#include <gtest/gtest.h>

#include "program/program.h"
#include "program/subsystems.h"
#include "support/state_reset.h"

namespace {

class ProgramEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    assembleSubsystems();
    testing_support::resetStateBeforeEachTest(resetProgramState);
  }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

} // namespace
