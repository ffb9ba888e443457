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

// A test binary's environment: an optional set-up once, then the reset before every test.
class ResetEnvironment : public ::testing::Environment {
 public:
  explicit ResetEnvironment(void (*reset)(), void (*setUp)() = nullptr)
      : reset_(reset), setUp_(setUp) {}
  void SetUp() override {
    if (setUp_ != nullptr) setUp_();
    resetStateBeforeEachTest(reset_);
  }

 private:
  void (*reset_)();
  void (*setUp_)();
};

} // namespace testing_support
