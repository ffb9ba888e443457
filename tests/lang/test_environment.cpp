// Set-up of the lang test binary: the program-wide records are reset before every test.
#include <gtest/gtest.h>

#include "lang/lang_state.h"
#include "support/state_reset.h"

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override { testing_support::resetStateBeforeEachTest(resetCommandLanguageState); }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace
