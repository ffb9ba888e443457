// Set-up of the program test binary: the subsystems assembled as at start-up.
#include <gtest/gtest.h>

#include "program/subsystems.h"

namespace {

class ProgramEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { assembleSubsystems(); }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

} // namespace
