/*
 * Checks a progress meter that draws a text bar on standard error. A meter is created with a
 * total, advanced or set to a count, and freed, which ends the line and restores the stop level.
 * Drawing waits until a second has passed, so the tests move the start time back instead of
 * sleeping. Advancing also reports a pending interrupt through its return value.
 */
#include "core/progress_meter.h"

#include "core/run_state.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Pretends the meter started two seconds ago, past the one-second delay before drawing.
void startedLongAgo(ProgressMeter *meter) { meter->startTime = progressClock() - 2.0; }

TEST(ProgressMeterTest, ShortWorkShowsNothing) {
  CaptureStderr();
  ProgressMeter *meter = newProgress(10, 0, "Quick");
  // Ten advances take far less than a second, so the meter is freed before anything is drawn.
  for (int i = 0; i < 10; i++) EXPECT_EQ(advanceProgress(meter), 0);
  freeProgress(meter);
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(ProgressMeterTest, BarGoesOnlyToStandardError) {
  CaptureStdout();
  CaptureStderr();
  ProgressMeter *meter = newProgress(10, 0, "Computing");
  // Has to come before the first advance, or the early steps would fall within the delay and the
  // 10% bar would be missing.
  startedLongAgo(meter);
  for (int i = 0; i < 10; i++) advanceProgress(meter);
  freeProgress(meter);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(err.substr(0, 14), "\nComputing...\n");
  std::string last = "\r[" + std::string(50, '#') + "] 100.0% \n";
  ASSERT_GE(err.size(), last.size());
  EXPECT_EQ(err.substr(err.size() - last.size()), last);
  // The bar has 50 places, one for every 2%, so 10% is 5 marks and 45 blanks.
  EXPECT_NE(err.find("\r[#####" + std::string(45, ' ') + "] 10.0% "), std::string::npos);
}

TEST(ProgressMeterTest, RedrawnAtMostAThousandTimes) {
  CaptureStderr();
  ProgressMeter *meter = newProgress(5000, 0, nullptr);
  // 5000 / 1000 = 5: the bar is redrawn on every fifth advance, which gives the 1000 carriage
  // returns counted below.
  EXPECT_EQ(meter->step, 5);
  startedLongAgo(meter);
  for (int i = 0; i < 5000; i++) advanceProgress(meter);
  freeProgress(meter);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\r'), 1000);
}

TEST(ProgressMeterTest, ZeroTotalAndLargeCountsAreSafe) {
  CaptureStderr();
  ProgressMeter *meter = newProgress(0, 0, "Nothing");
  startedLongAgo(meter);
  // With a total of 0 there is no fraction to compute, and the meter shows 100%.
  EXPECT_EQ(updateProgress(meter, 0), 0);
  freeProgress(meter);
  EXPECT_NE(GetCapturedStderr().find("] 100.0% \n"), std::string::npos);

  CaptureStderr();
  meter = newProgress(4000000000u, 0, nullptr);
  startedLongAgo(meter);
  updateProgress(meter, 3000000000u); // count x 100 does not fit in 32 bits
  freeProgress(meter);
  // 75% of 50 places is 37.5, which is rounded down to 37 marks.
  EXPECT_NE(GetCapturedStderr().find("\r[" + std::string(37, '#') + std::string(13, ' ') + "] 75.0% "),
            std::string::npos);
}

TEST(ProgressMeterTest, InterruptsAndStopLevel) {
  int savedLevel = setStopConfirmLevel(1);
  ProgressMeter *meter = newProgress(100, ProgressSilent, nullptr);
  EXPECT_EQ(getStopConfirmLevel(), -1); // an interrupt inside a meter stops without asking
  setInterruptPending(1);
  EXPECT_EQ(advanceProgress(meter), 2);
  freeProgress(meter);
  // Freeing the meter brings back the level that was in force when it was created.
  EXPECT_EQ(getStopConfirmLevel(), 1);

  meter = newProgress(100, ProgressNotInterruptible | ProgressSilent, nullptr);
  setInterruptPending(1);
  // A meter that cannot be interrupted uses up the request: it returns 0, clears the pending flag
  // and still counts the step.
  EXPECT_EQ(advanceProgress(meter), 0);
  EXPECT_EQ(isInterruptPending(), 0);
  EXPECT_EQ(getProgressCount(meter), 1);
  freeProgress(meter);
  EXPECT_EQ(getProgressCount(nullptr), -1);
  EXPECT_EQ(freeProgress(nullptr), 0);
  setStopConfirmLevel(savedLevel);
}

TEST(ProgressMeterTest, LockedMeterCountsEveryAdvanceFromTwoThreads) {
  ProgressMeter *meter = newProgress(20000, ProgressSilent, nullptr);
  // The lock is switched on before the second thread starts; without it two threads could read the
  // same count and lose a step.
  enableProgressLock(meter);
  auto work = [meter] {
    for (int i = 0; i < 10000; i++) advanceProgress(meter);
  };
  std::thread other(work);
  work();
  // The count is read only after the join, when both threads have made their 10000 advances.
  other.join();
  EXPECT_EQ(getProgressCount(meter), 20000);
  freeProgress(meter);
}

} // namespace
