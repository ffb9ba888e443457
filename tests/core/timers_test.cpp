/*
 * Checks how time differences are computed and printed, and how interval timers fire. The
 * formatting tests build their stamps with stampAt instead of reading a clock, so the expected
 * texts are exact. The timer test does sleep for real, and therefore sets a lower bound on the
 * firings.
 */
#include "core/timers.h"
#include "support/print_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using testing_support::printIntoTranscript;
using testing_support::printed;


// Takes seconds and converts cpu and elapsed to clock ticks; wall stays in whole seconds. Adding
// 0.5 before the cast rounds to the nearest tick, since a product just below a whole number would
// otherwise lose one.
TimeStamp stampAt(double cpu, int64_t wall, double elapsed) {
  int64_t tps = clockTicksPerSecond();
  return TimeStamp{static_cast<int64_t>(cpu * tps + 0.5), wall, static_cast<int64_t>(elapsed * tps + 0.5)};
}

TEST(TimersTest, TimeUsedLine) {
  TimeStamp start = stampAt(0, 1000, 0);
  TimeStamp end = stampAt(12.34, 1075, 75);
  printed.clear();
  printTimeUsed(&start, &end, 2, "", printIntoTranscript);
  EXPECT_EQ(printed, "  Time used = 00:01:15 (CPU time = 12.34 sec)\n");
  printed.clear();
  // With 0 in place of 2 the label, the indent and the newline are all left out.
  printTimeUsed(&start, &end, 0, nullptr, printIntoTranscript);
  EXPECT_EQ(printed, "00:01:15 (CPU time = 12.34 sec)");
}

TEST(TimersTest, Formats) {
  TimeStamp start = stampAt(0, 0, 0);
  // The two clocks disagree on purpose, 7200 seconds against 0.01, so the result shows which one
  // was used.
  TimeStamp end = stampAt(75.5, 7200, 0.01);
  EXPECT_EQ(formatCpuTime(&start, &end), "00:01:15.5");
  EXPECT_EQ(wallSeconds(&start, &end), 7200.0); // from an hour on: whole wall seconds
  EXPECT_EQ(formatWallTime(&start, &end), "02:00:00");
  TimeStamp shortEnd = stampAt(0.5, 1, 1.25);
  EXPECT_EQ(formatWallTime(&start, &shortEnd), "1.25 sec"); // below an hour: clock ticks
  EXPECT_EQ(formatElapsedClock(3725, 0), "1:02:05");
  EXPECT_EQ(currentTimeText().size(), 24u);
}

TEST(TimersTest, CpuTimeSecondsNeverShowSixty) {
  // The seconds are rounded to tenths: a minute's last twentieth of a second carries into the
  // minutes (and hours) instead of showing as 60.0.
  struct Case {
    // 119.96 rounds to 1200 tenths, hence two full minutes, while 119.94 stays at 1199. 61.25 lies
    // midway between two tenths and is expected to go down.
    double cpu;
    const char *expected;
  } cases[] = {
      {119.96, "00:02:00.0"}, {119.94, "00:01:59.9"}, {3599.99, "01:00:00.0"}, {60.0, "00:01:00.0"}, {61.25, "00:01:01.2"},
  };
  TimeStamp start = stampAt(0, 0, 0);
  for (const Case &c : cases) {
    TimeStamp end = stampAt(c.cpu, 0, 0);
    EXPECT_EQ(formatCpuTime(&start, &end), c.expected) << c.cpu;
  }
}

int firings = 0;
void countFiring() { firings++; }

TEST(TimersTest, IntervalTimerFiresWhenPolledAfterItsInterval) {
  firings = 0;
  IntervalTimer *timer = createIntervalTimer(countFiring, 1);
  ASSERT_NE(timer, nullptr);
  // Three intervals of a millisecond pass, but nothing fires until the poll, which then calls
  // countFiring once for each firing it reports.
  usleep(3000);
  int fired = pollIntervalTimers();
  EXPECT_GE(fired, 2); // one firing per interval passed
  EXPECT_EQ(firings, fired);
  deleteIntervalTimer(timer);
  // Longer than the interval, so a timer that was still registered would fire here.
  usleep(2000);
  EXPECT_EQ(pollIntervalTimers(), 0);
  EXPECT_EQ(createIntervalTimer(countFiring, 0), nullptr);
}

} // namespace
