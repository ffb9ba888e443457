// Time stamps and interval timers. The interval timer is polled against the monotonic
// clock rather than driven by a signal: a blocked signal never arrives, and an unblocked
// one without restart would break the console's reads.
#include "core/timers.h"

#include "core/memory.h"

#include <cstdio>
#include <cstring>
#include <sys/times.h>
#include <unistd.h>

namespace {
TimeStamp defaultStart;
TimeStamp defaultEnd;
// Set by stampTimer and cleared once the default end stamp is taken, so repeated reports after one
// start share the same end.
bool defaultEndDue = false;

struct TimerList {
  IntervalTimer *first = nullptr;
};
TimerList timers;

void takeStamp(TimeStamp *stamp) {
  struct tms t;
  // The return value of times counts from an arbitrary point, so elapsedTicks has meaning only as
  // a difference between two stamps.
  clock_t elapsed = times(&t);
  // User plus system time of this process; the child times that times also fills in are left out.
  stamp->cpuTicks = static_cast<int64_t>(t.tms_utime) + static_cast<int64_t>(t.tms_stime);
  stamp->elapsedTicks = static_cast<int64_t>(elapsed);
  stamp->wallSeconds = static_cast<int64_t>(std::time(nullptr));
}

// A query measured from the default start takes the end stamp first, so that "Time used"
// runs up to the first report after the work.
void resolveStamps(const TimeStamp *&start, const TimeStamp *&end) {
  if (!start) {
    start = &defaultStart;
    stampEndTimeIfPending();
  }
  if (!end) end = &defaultEnd;
}
} // namespace

int64_t monotonicNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t processCpuNanoseconds() {
  struct timespec used;
  // The fallback is as coarse as the clock tick: at 100 ticks a second each tick counts as
  // 10,000,000 ns.
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return cpuTicks() * (1000000000 / clockTicksPerSecond());
  return static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
}

// The deadline is in CPU time of the whole process: sleeping does not use it up, while several
// busy threads use it up faster than real time. Zero or negative seconds give 0, which
// isCpuDeadlinePassed takes as no deadline.
int64_t cpuDeadlineAfter(double seconds) {
  return seconds > 0 ? processCpuNanoseconds() + static_cast<int64_t>(seconds * 1e9) : 0;
}

bool isCpuDeadlinePassed(int64_t deadline) { return deadline != 0 && processCpuNanoseconds() >= deadline; }

struct IntervalTimer {
  IntervalTimerHandler handler;
  int64_t intervalNs;
  int64_t nextDueNs;
  IntervalTimer *next;
};

int64_t clockTicksPerSecond() {
  // Asked of the system once, on the first call; 100 stands in when sysconf gives no positive
  // answer, which also keeps the divisions by this value valid.
  static const int64_t ticks = [] {
    long t = sysconf(_SC_CLK_TCK);
    return static_cast<int64_t>(t > 0 ? t : 100);
  }();
  return ticks;
}

int64_t cpuTicks() {
  struct tms t;
  times(&t);
  return static_cast<int64_t>(t.tms_utime) + static_cast<int64_t>(t.tms_stime);
}

void stampTimer(TimeStamp *stamp) {
  takeStamp(stamp);
  // Stamping any timer, not just the default one, makes the default end stamp due again.
  defaultEndDue = true;
}

void startTimer() { stampTimer(&defaultStart); }

void stampEndTimeIfPending() {
  if (!defaultEndDue) return;
  // Uses takeStamp rather than stampTimer, which would mark the end stamp as due again.
  takeStamp(&defaultEnd);
  defaultEndDue = false;
}

// Reads the stamps as they are and takes no new end stamp; the format functions do that through
// resolveStamps before they call this.
double wallSeconds(const TimeStamp *start, const TimeStamp *end) {
  if (!start) start = &defaultStart;
  if (!end) end = &defaultEnd;
  int64_t whole = end->wallSeconds - start->wallSeconds;
  // From an hour up the result has whole seconds only; shorter spans use the finer tick counts.
  if (whole >= 3600) return static_cast<double>(whole);
  return static_cast<double>(end->elapsedTicks - start->elapsedTicks) / clockTicksPerSecond();
}

double cpuSeconds(const TimeStamp *start, const TimeStamp *end) {
  if (!start) start = &defaultStart;
  if (!end) end = &defaultEnd;
  return static_cast<double>(end->cpuTicks - start->cpuTicks) / clockTicksPerSecond();
}

std::string formatWallTime(const TimeStamp *start, const TimeStamp *end) {
  char text[64];
  resolveStamps(start, end);
  double seconds = wallSeconds(start, end);
  if (seconds >= 60) {
    // The fraction is cut, not rounded: 3725.8 seconds give 01:02:05.
    long s = static_cast<long>(seconds);
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%.2f sec", seconds);
  }
  return text;
}

std::string formatCpuTime(const TimeStamp *start, const TimeStamp *end) {
  char text[64];
  resolveStamps(start, end);
  double seconds = cpuSeconds(start, end);
  if (seconds >= 60) {
    long minutes = static_cast<long>(seconds) / 60;
    // Splitting off whole minutes first keeps the fraction for the seconds field: 125.5 seconds
    // become 2 minutes and 5.5, printed as 00:02:05.5.
    double rest = seconds - static_cast<double>(minutes * 60);
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%04.1f", rest);
    // At 3599.97 seconds the rest is 59.97, which prints as "60.0"; the carry makes it 60 minutes
    // and "00.0", so the result is 01:00:00.0.
    if (std::strcmp(secondsText, "60.0") == 0) {  // rounded up to the next minute
      minutes++;
      std::snprintf(secondsText, sizeof secondsText, "00.0");
    }
    std::snprintf(text, sizeof text, "%02ld:%02ld:%s", minutes / 60, minutes % 60, secondsText);
  } else {
    std::snprintf(text, sizeof text, "%.2f sec", seconds);
  }
  return text;
}

// Takes the end before the start. Hours are not padded, so a difference of 3725 seconds gives
// 1:02:05.
std::string formatElapsedClock(int64_t endWall, int64_t startWall) {
  char text[64];
  long s = static_cast<long>(endWall - startWall);
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string currentTimeText() {
  time_t now = std::time(nullptr);
  char buffer[64];
  if (!ctime_r(&now, buffer)) return "";
  // Cuts the newline that ctime_r puts at the end; if there were none, this would just rewrite the
  // terminator.
  buffer[std::strcspn(buffer, "\n")] = '\0';
  return buffer;
}

void printTimeUsed(const TimeStamp *start, const TimeStamp *end, int indent, const char *label,
                   PrintFunction printFn) {
  if (!printFn) printFn = printHooks.print;
  if (indent > 0) printFn("%*s", indent, "");
  if (label) printFn("Time used%s = ", label);
  // The two calls may run in either order: whichever is first takes a pending end stamp and the
  // other reuses it, so both times refer to the same moment.
  printFn("%s (CPU time = %s)", formatWallTime(start, end).c_str(), formatCpuTime(start, end).c_str());
  if (label) printFn("\n");
}

IntervalTimer *createIntervalTimer(IntervalTimerHandler handler, int milliseconds) {
  // A positive interval is required because pollIntervalTimer divides by it.
  if (!handler || milliseconds <= 0) return nullptr;
  IntervalTimer *timer = static_cast<IntervalTimer *>(allocateMemory(sizeof(IntervalTimer)));
  if (!timer) return nullptr;
  timer->handler = handler;
  timer->intervalNs = static_cast<int64_t>(milliseconds) * 1000000;
  timer->nextDueNs = monotonicNanoseconds() + timer->intervalNs;
  timer->next = timers.first;
  timers.first = timer;
  return timer;
}

void deleteIntervalTimer(IntervalTimer *timer) {
  if (!timer) return;
  // Walks the links rather than the nodes, so removing the first timer needs no special case.
  for (IntervalTimer **p = &timers.first; *p; p = &(*p)->next) {
    if (*p == timer) {
      *p = timer->next;
      break;
    }
  }
  freeMemory(timer);
}

int pollIntervalTimer(IntervalTimer *timer) {
  if (!timer) return 0;
  int64_t now = monotonicNanoseconds();
  if (now < timer->nextDueNs) return 0;
  // With a 10 ms interval, due at 100 ms and polled at 137 ms, this is 37 / 10 + 1 = 4 intervals,
  // and the next due time becomes 140 ms. That keeps the original rhythm and lies after now.
  int64_t intervals = (now - timer->nextDueNs) / timer->intervalNs + 1;
  // Moved on before the handler runs, since the timer may be gone afterwards. It advances by the
  // full number of intervals, so firings beyond the cap of 1000 are dropped, not made up later.
  timer->nextDueNs += intervals * timer->intervalNs;
  // Each interval that passed counts as one firing, as a periodic signal would have.
  int fired = intervals > 1000 ? 1000 : static_cast<int>(intervals);
  IntervalTimerHandler handler = timer->handler; // the handler may delete the timer
  for (int i = 0; i < fired; i++) handler();
  return fired;
}

int pollIntervalTimers() {
  int fired = 0;
  // New timers go to the front of the list, so one created by a handler is first polled on the
  // next pass.
  for (IntervalTimer *t = timers.first; t;) {
    IntervalTimer *next = t->next; // a handler may delete its own timer
    fired += pollIntervalTimer(t);
    t = next;
  }
  return fired;
}
