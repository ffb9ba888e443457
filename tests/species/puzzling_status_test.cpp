// Status lines of quartet puzzling: printed only when due and asked for, with the elapsed
// time and the share done of each stage, and a last line for a stage only when it had one.
#include <gtest/gtest.h>

#include "../support/print_capture.h"
#include "data/analysis_preparation.h"
#include "species/puzzling_status.h"

namespace {

TEST(PuzzlingStatus, LinesWhenDueAndALastLineOnlyAfterOne) {
  testing_support::PrintCapture capture;
  PuzzlingStatus status(30, 1001, 400);
  status.start(1000);
  status.report(PuzzlingStatus::kQuartets, 10, 1010, false);
  EXPECT_EQ(testing_support::printed, "");
  status.report(PuzzlingStatus::kQuartets, 231, 1031, true);
  status.finish(PuzzlingStatus::kQuartets, 1001, 4725);
  // No step line was printed: the steps' stage ends without one.
  status.finish(PuzzlingStatus::kSteps, 400, 3726);
  status.report(PuzzlingStatus::kSteps, 100, 3727, true);
  status.stop();
  EXPECT_EQ(testing_support::printed,
            "    0:00:31  Number of quartets evaluated = 231 (23.1%)\n"
            "    1:02:05  Number of quartets evaluated = 1001 (100.0%)\n"
            "    0:45:27  Number of puzzling steps completed = 100 (25.0%)\n");
  EXPECT_FALSE(isStatusDue());
}

TEST(PuzzlingStatus, NothingWithoutAnInterval) {
  testing_support::PrintCapture capture;
  PuzzlingStatus status(0, 5, 10);
  status.start(0);
  status.report(PuzzlingStatus::kSteps, 3, 40, true);
  status.finish(PuzzlingStatus::kSteps, 10, 50);
  status.stop();
  EXPECT_EQ(testing_support::printed, "");
}

} // namespace
