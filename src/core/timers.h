// Time stamps for the "Time used" lines (wall-clock and processor time between two stamps),
// the current date text, and periodic interval timers that pace the search status output.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "core/print_hooks.h"

struct TimeStamp {
  int64_t cpuTicks;     // processor ticks used by the process (user + system)
  int64_t wallSeconds;  // time() at the stamp
  int64_t elapsedTicks; // clock ticks since an arbitrary point (times())
};

int64_t cpuTicks();
// Nanoseconds on the monotonic clock, from an arbitrary start: for measuring intervals.
int64_t monotonicNanoseconds();
int64_t clockTicksPerSecond();
// Processor time used by the process (user + system, all its threads) in nanoseconds. The
// search time limits run on it, so time spent waiting or sharing the machine is not counted.
int64_t processCpuNanoseconds();
// A deadline that many seconds of processor time from now; 0 (none) when seconds is not positive.
int64_t cpuDeadlineAfter(double seconds);
// True when the deadline is set and the process has used the processor time up to it.
bool isCpuDeadlinePassed(int64_t deadline);
// Records the stamp; marks the default end stamp as due.
void stampTimer(TimeStamp *stamp);
void startTimer(); // stamps the default start
void stampEndTimeIfPending();
// Null arguments stand for the default start and end stamps.
double wallSeconds(const TimeStamp *start, const TimeStamp *end);
double cpuSeconds(const TimeStamp *start, const TimeStamp *end);
std::string formatWallTime(const TimeStamp *start, const TimeStamp *end);
std::string formatCpuTime(const TimeStamp *start, const TimeStamp *end);
std::string formatElapsedClock(int64_t endWall, int64_t startWall);
std::string currentTimeText();  // as ctime, without the newline
// "Time used<label> = <wall> (CPU time = <cpu>)", through printFn (null: the print hook).
void printTimeUsed(const TimeStamp *start, const TimeStamp *end, int indent, const char *label,
                   PrintFunction printFn);

// A periodic timer without signals: the handler runs from pollIntervalTimers (called at
// the status checks of long loops) once for every interval that has passed on the
// monotonic clock. Handlers only raise the caller's flag.
using IntervalTimerHandler = void (*)();
struct IntervalTimer;
IntervalTimer *createIntervalTimer(IntervalTimerHandler handler, int milliseconds);
void deleteIntervalTimer(IntervalTimer *timer);
// Runs the handlers of the timers that are due; returns how many times handlers ran.
int pollIntervalTimers();
int pollIntervalTimer(IntervalTimer *timer);
