// The run state's interrupt scopes: the outermost scope starts without a pending interrupt and
// reports it when left; inner scopes keep an interrupt that is already pending.
#include "core/run_state.h"

#include <gtest/gtest.h>

#include "core/progress_meter.h"

namespace {

TEST(RunStateTest, OutermostScopeClearsAStaleInterruptAndReportsANewOne) {
  setInterruptPending(1);  // from before the command: not this command's
  EXPECT_EQ(enterOrLeaveInterruptScope(1), 1);
  EXPECT_EQ(isInterruptPending(), 0);
  setInterruptPending(1);
  EXPECT_EQ(enterOrLeaveInterruptScope(0), 1);  // the outermost reports it...
  EXPECT_EQ(isInterruptPending(), 0);           // ...and clears it
}

TEST(RunStateTest, InnerScopesKeepAPendingInterrupt) {
  enterOrLeaveInterruptScope(1);
  setInterruptPending(1);  // arrives between two steps of the command
  setStopConfirmed(true);
  EXPECT_EQ(enterOrLeaveInterruptScope(1), 2);
  EXPECT_NE(isInterruptPending(), 0);
  EXPECT_TRUE(isStopConfirmed());
  EXPECT_EQ(enterOrLeaveInterruptScope(0), 1);  // an inner scope only counts down
  EXPECT_NE(isInterruptPending(), 0);
  EXPECT_EQ(enterOrLeaveInterruptScope(0), 1);
  EXPECT_EQ(isInterruptPending(), 0);
}

TEST(RunStateTest, AMeterStartedWithAnInterruptPendingStopsAtItsFirstStep) {
  enterOrLeaveInterruptScope(1);
  setInterruptPending(1);
  ProgressMeter *meter = newProgress(10, ProgressSilent, nullptr);
  EXPECT_EQ(advanceProgress(meter), 2);
  freeProgress(meter);
  enterOrLeaveInterruptScope(0);
}

} // namespace
