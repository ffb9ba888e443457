// Set-up of the core test binary: the core's program-wide records are reset before every
// test.
#include <gtest/gtest.h>

#include "core/run_state.h"
#include "support/state_reset.h"

namespace {

class CoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { testing_support::resetStateBeforeEachTest(resetCoreState); }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

} // namespace
