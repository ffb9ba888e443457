// The status lines of quartet puzzling (the puzzle command's dstatus): every so many seconds
// the elapsed time and how many quartets have been evaluated or puzzling steps completed.
#pragma once

#include <cstdint>

class PuzzlingStatus {
public:
  enum Stage { kQuartets = 1, kSteps = 2 };
  // seconds 0: no status lines. quartets and steps are the totals of the two stages.
  PuzzlingStatus(int32_t seconds, uint64_t quartets, uint32_t steps)
      : seconds_(seconds), quartets_(quartets), steps_(steps) {}
  // Remembers the start (wall seconds) and starts the status timer.
  void start(int64_t nowWall);
  // The line of the stage with count done when one is due (due: the status timer's flag,
  // cleared once the line is printed).
  void report(Stage stage, uint64_t count, int64_t nowWall, bool due);
  // The stage's last line (count done) when a line of the stage was printed before.
  void finish(Stage stage, uint64_t count, int64_t nowWall);
  // Stops the timer.
  void stop();
  bool active() const { return seconds_ > 0; }

private:
  void print(Stage stage, uint64_t count, int64_t nowWall);
  int32_t seconds_;
  uint64_t quartets_;
  uint32_t steps_;
  int64_t startWall_ = 0;
  bool printed_[3] = {false, false, false};
};
