// A fixture for tests that start worker threads: errors are captured into `printed`, and after
// each test every worker it started must have been joined.
#pragma once

#include <gtest/gtest.h>

#include "core/print_hooks.h"
#include "core/thread_pool.h"
#include "support/print_capture.h"
#include "support/thread_count.h"

namespace testing_support {

class WorkerThreadTest : public ::testing::Test {
protected:
  // `owner` names what the workers belong to in the failure message ("pool", "group").
  explicit WorkerThreadTest(const char *owner) : owner_(owner) {}

  void SetUp() override {
    saved_ = printHooks;
    printHooks.error = errorIntoTranscript;
    printed.clear();
    threadsBefore = countWorkerThreads();
  }
  void TearDown() override {
    printHooks = saved_;
    setThreadCreationFailureAfter(-1);
    EXPECT_EQ(settledWorkerThreadCount(threadsBefore), threadsBefore)
        << "a worker outlived its " << owner_;
  }

  int threadsBefore = 0; // worker threads alive before the test

private:
  const char *owner_;
  PrintHooks saved_{};
};

} // namespace testing_support
