// Progress meters: a bar on standard error (never in the log) for long computations, which
// also polls the user's interrupt. A meter may carry a mutex so that the members of a
// thread group can advance it.
#pragma once

#include <cstdint>
#include <pthread.h>

enum : uint32_t { ProgressNotInterruptible = 0x10, ProgressSilent = 0x40 };

struct ProgressMeter {
  const char *title;        // shown once above the bar; must outlive the meter
  uint32_t count;
  uint32_t total;
  int32_t savedStopLevel;   // the stop-confirmation level before the meter was started
  uint8_t interruptible;
  uint8_t locked;
  int32_t steps;            // the bar is redrawn at most this many times
  int32_t step;             // total / steps, at least 1
  uint8_t headerShown;
  uint8_t finished;
  uint8_t silent;
  double startTime;         // monotonic seconds
  pthread_mutex_t mutex;
};

ProgressMeter *newProgress(uint32_t total, uint32_t flags, const char *title);
int initProgress(ProgressMeter *meter, uint32_t total, uint32_t flags, const char *title);
// 0, or 2 when the user interrupted and the meter is interruptible.
int advanceProgress(ProgressMeter *meter);
int updateProgress(ProgressMeter *meter, uint32_t count);
void restartProgress(ProgressMeter *meter, uint32_t total, const char *title);
void setProgressTotal(ProgressMeter *meter, uint32_t total);
void resetProgressCount(ProgressMeter *meter);
int64_t getProgressCount(const ProgressMeter *meter); // -1 for a null meter
int64_t getProgressTotal(const ProgressMeter *meter);
void enableProgressLock(ProgressMeter *meter);
void endProgress(ProgressMeter *meter);
int freeProgress(ProgressMeter *meter);
ProgressMeter *allocateProgressRecord();
ProgressMeter *freeProgressRecord(ProgressMeter *meter);
void clearProgressRecord(ProgressMeter *meter);
// The monotonic clock of the meters, in seconds.
double progressClock();
