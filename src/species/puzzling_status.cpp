// Status lines of quartet puzzling: the elapsed wall time, then the count of quartets
// evaluated or puzzling steps completed and its share of the whole.
#include "species/puzzling_status.h"

#include "core/print_hooks.h"
#include "core/timers.h"
#include "data/analysis_preparation.h"

void PuzzlingStatus::start(int64_t nowWall) {
  startWall_ = nowWall;
  // Clearing both flags matters when an object is started again: finish goes by them, and a flag
  // left from an earlier run would bring out a closing line for a stage that has printed nothing
  // yet.
  printed_[kQuartets] = printed_[kSteps] = false;
  if (seconds_ > 0) startStatusTimer(seconds_);
}

// A stage total of 0 is shown as 100.0%, which avoids a division by zero; 50 of 200 quartets gives
// 25.0%.
void PuzzlingStatus::print(Stage stage, uint64_t count, int64_t nowWall) {
  printHooks.print("%11s", formatElapsedClock(nowWall, startWall_).c_str());
  if (stage == kQuartets)
    printHooks.print("  Number of quartets evaluated = %llu (%.1f%%)\n", static_cast<unsigned long long>(count),
                     quartets_ ? static_cast<double>(count) * 100.0 / static_cast<double>(quartets_) : 100.0);
  else
    printHooks.print("  Number of puzzling steps completed = %llu (%.1f%%)\n", static_cast<unsigned long long>(count),
                     steps_ ? static_cast<double>(count) * 100.0 / steps_ : 100.0);
  printed_[stage] = true;
}

void PuzzlingStatus::report(Stage stage, uint64_t count, int64_t nowWall, bool due) {
  if (seconds_ <= 0 || !due) return;
  clearStatusDue();
  print(stage, count, nowWall);
}

void PuzzlingStatus::finish(Stage stage, uint64_t count, int64_t nowWall) {
  // A stage that ended before its first periodic line gets no closing line either.
  if (seconds_ > 0 && printed_[stage]) print(stage, count, nowWall);
}

void PuzzlingStatus::stop() {
  if (seconds_ > 0) startStatusTimer(0);
}
