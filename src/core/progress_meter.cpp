// Progress bars for long computations, drawn straight to standard error so they never
// reach the log, redrawn at most a thousand times, and shown only for work that lasts
// longer than a second. Every update also polls the user's interrupt.
#include "core/progress_meter.h"

#include "core/memory.h"
#include "core/run_state.h"
#include "core/timers.h"

#include <cstdio>
#include <cstring>

namespace {
// Paces and draws a text progress bar from a ProgressMeter. initProgress fills the record and
// saves the stop-confirmation level, which endProgress or freeProgress must later restore. Each
// advance or update stores the count, draws (unless the meter is silent) when the count falls on a
// multiple of step or reaches the total, and then polls the interrupt. On a locked meter the mutex
// covers count and drawing, while the poll runs after it is released.
constexpr int kBarCells = 50;
constexpr uint32_t kNoBarCount = 4294967295u;

void setTotalAndStep(ProgressMeter *m, uint32_t total) {
  m->total = total;
  // A total of 50000 gives a step of 50; a total of 300 divides to 0 and is raised to 1, because
  // drawProgress uses step as a divisor.
  int32_t step = static_cast<int32_t>(total / static_cast<uint32_t>(m->steps > 0 ? m->steps : 1000));
  m->step = step > 0 ? step : 1;
  m->finished = 0;
}

void drawBar(ProgressMeter *m) {
  if (!m->headerShown) {
    if (m->title) std::fprintf(stderr, "\n%s...", m->title);
    std::fputc('\n', stderr);
    m->headerShown = 1;
  }
  if (m->count != kNoBarCount) {
    // In double precision: a total of 0 counts as done, and large counts cannot overflow.
    double percent = m->total > 0 ? m->count * 100.0 / m->total : 100.0;
    // Each cell stands for 2 percent: 37.5 is cut to 37 and fills 18 cells.
    int filled = static_cast<int>(percent) / 2;
    // A count above the total gives more than 100 percent, which would overrun cells.
    if (filled > kBarCells) filled = kBarCells;
    if (filled < 0) filled = 0;
    char cells[kBarCells + 1];
    std::memset(cells, '#', filled);
    std::memset(cells + filled, ' ', kBarCells - filled);
    cells[kBarCells] = '\0';
    std::fprintf(stderr, "\r[%s] %.1f%% ", cells, percent);
    if (m->count >= m->total) {
      std::fputc('\n', stderr);
      m->finished = 1;
    }
  }
  std::fflush(stderr);
}

int pollInterrupt(ProgressMeter *m) {
  if (!isInterruptPending()) return 0;
  // The request stays pending here, so later polls return 2 as well until it is cleared; a meter
  // that is not interruptible discards it.
  if (m->interruptible) return 2;
  setInterruptPending(0);
  return 0;
}

// Stores the count and draws when due; the caller holds the mutex when the meter is locked.
void drawProgress(ProgressMeter *m, uint32_t count) {
  m->count = count;
  if (m->finished) return;
  // The total needs its own test because it may not be a multiple of step: 3001 has step 3 and
  // leaves remainder 1.
  if (count % static_cast<uint32_t>(m->step) != 0 && count != m->total) return;
  if (!m->headerShown && progressClock() - m->startTime < 1.0) return;
  drawBar(m);
}
} // namespace

double progressClock() { return static_cast<double>(monotonicNanoseconds()) * 1e-9; }

ProgressMeter *allocateProgressRecord() {
  return static_cast<ProgressMeter *>(allocateMemory(sizeof(ProgressMeter)));
}

ProgressMeter *freeProgressRecord(ProgressMeter *meter) {
  return static_cast<ProgressMeter *>(freeMemory(meter));
}

void clearProgressRecord(ProgressMeter *meter) {
  if (meter) std::memset(static_cast<void *>(meter), 0, sizeof *meter);
}

// Clears the whole record, lock included, so enableProgressLock must come after it.
int initProgress(ProgressMeter *meter, uint32_t total, uint32_t flags, const char *title) {
  clearProgressRecord(meter);
  meter->title = title;
  // Inside a meter an interrupt stops at once; one already pending is the user's and stays.
  meter->savedStopLevel = setStopConfirmLevel(-1);
  meter->steps = 1000;
  setTotalAndStep(meter, total);
  meter->interruptible = (flags & ProgressNotInterruptible) ? 0 : 1;
  meter->silent = (flags & ProgressSilent) ? 1 : 0;
  meter->startTime = progressClock();
  return 0;
}

ProgressMeter *newProgress(uint32_t total, uint32_t flags, const char *title) {
  ProgressMeter *meter = allocateProgressRecord();
  // On failure the caller gets null, for which advanceProgress and updateProgress return 0 without
  // polling the interrupt.
  if (meter) initProgress(meter, total, flags, title);
  return meter;
}

int advanceProgress(ProgressMeter *meter) {
  if (!meter) return 0;
  if (!meter->silent) {
    if (meter->locked) pthread_mutex_lock(&meter->mutex);
    drawProgress(meter, meter->count + 1);
    if (meter->locked) pthread_mutex_unlock(&meter->mutex);
  } else if (meter->locked) {
    pthread_mutex_lock(&meter->mutex);
    meter->count++;
    pthread_mutex_unlock(&meter->mutex);
  } else {
    meter->count++;
  }
  return pollInterrupt(meter);
}

int updateProgress(ProgressMeter *meter, uint32_t count) {
  if (!meter) return 0;
  if (meter->locked) pthread_mutex_lock(&meter->mutex);
  if (meter->silent)
    meter->count = count;
  else
    drawProgress(meter, count);
  if (meter->locked) pthread_mutex_unlock(&meter->mutex);
  return pollInterrupt(meter);
}

void restartProgress(ProgressMeter *meter, uint32_t total, const char *title) {
  if (!meter) return;
  meter->count = 0;
  setTotalAndStep(meter, total);
  if (title) {
    meter->title = title;
    // A new title is shown under the one-second rule again, still measured from the original
    // startTime.
    meter->headerShown = 0;
  }
}

void setProgressTotal(ProgressMeter *meter, uint32_t total) {
  if (meter) setTotalAndStep(meter, total);
}

void resetProgressCount(ProgressMeter *meter) {
  if (meter) meter->count = 0;
}

int64_t getProgressCount(const ProgressMeter *meter) {
  return meter ? static_cast<int64_t>(meter->count) : -1;
}

int64_t getProgressTotal(const ProgressMeter *meter) {
  return meter ? static_cast<int64_t>(meter->total) : -1;
}

void enableProgressLock(ProgressMeter *meter) {
  // Initialising a mutex twice is undefined, hence the test on locked.
  if (!meter || meter->locked) return;
  pthread_mutex_init(&meter->mutex, nullptr);
  meter->locked = 1;
}

void endProgress(ProgressMeter *meter) {
  std::fflush(stdout);
  if (meter) setStopConfirmLevel(meter->savedStopLevel);
}

int freeProgress(ProgressMeter *meter) {
  if (!meter) return 0;
  // The saved level lies in the record, so it is restored before the memory goes.
  endProgress(meter);
  if (meter->locked) pthread_mutex_destroy(&meter->mutex);
  freeProgressRecord(meter);
  return 0;
}
