// Runs a layer's reset of the program state before every test, so that a test binary passes
// whole and in any order (--gtest_shuffle), not only one test at a time.
#pragma once

#include <gtest/gtest.h>

namespace testing_support {

class StateResetListener : public ::testing::EmptyTestEventListener {
 public:
  explicit StateResetListener(void (*reset)()) : reset_(reset) {}
  void OnTestStart(const ::testing::TestInfo &) override { reset_(); }

 private:
  void (*reset_)();
};

inline void resetStateBeforeEachTest(void (*reset)()) {
  ::testing::UnitTest::GetInstance()->listeners().Append(new StateResetListener(reset));
}

} // namespace testing_support
