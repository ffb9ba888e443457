// Run-state flags shared by the interpreter and long computations.
#include "core/run_state.h"

#include <atomic>
#include <csignal>

namespace {
// Written by the SIGINT handler: a lock-free atomic word.
std::atomic<int> interruptFlag{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool stopConfirmed = false;
int scopeDepth = 0;
int stopConfirmLevel = 0;
bool noninteractive = false;
bool stopOnError = false;
bool argumentsPreset = false;
ConsoleInputHooks consoleHooks = {nullptr, nullptr, nullptr};
} // namespace

int setInterruptPending(int value) {
  stopConfirmed = false;
  return interruptFlag.exchange(value, std::memory_order_relaxed);
}

int isInterruptPending() { return interruptFlag.load(std::memory_order_relaxed); }

int enterOrLeaveInterruptScope(int enter) {
  if (enter) {
    stopConfirmed = false;
    interruptFlag.store(0, std::memory_order_relaxed);
    return ++scopeDepth;
  }
  if (scopeDepth > 0) scopeDepth--;
  if (scopeDepth > 0) return scopeDepth;
  int flag = interruptFlag.exchange(0, std::memory_order_relaxed);
  stopConfirmed = false;
  return flag;
}

int setStopConfirmLevel(int level) {
  int old = stopConfirmLevel;
  stopConfirmLevel = level;
  return old;
}
int getStopConfirmLevel() { return stopConfirmLevel; }
bool isStopConfirmed() { return stopConfirmed; }
void setStopConfirmed(bool on) { stopConfirmed = on; }

bool confirmStopSearch() {
  if (stopConfirmed || stopConfirmLevel < 1) return true;
  if (askYesNo(1, "Do you really want to stop the search?"))
    stopConfirmed = true;
  else
    interruptFlag.store(0, std::memory_order_relaxed);
  return isInterruptPending() != 0;
}

bool isNoninteractive() { return noninteractive; }
bool setNoninteractive(bool on) {
  bool old = noninteractive;
  noninteractive = on;
  return old;
}
bool isStopOnError() { return stopOnError; }
bool setStopOnError(bool on) {
  bool old = stopOnError;
  stopOnError = on;
  return old;
}
bool areCommandArgumentsPreset() { return argumentsPreset; }
bool setCommandArgumentsPreset(bool on) {
  bool old = argumentsPreset;
  argumentsPreset = on;
  return old;
}

void setConsoleInputHooks(const ConsoleInputHooks &hooks) { consoleHooks = hooks; }
int nextConsoleCharViaHook() { return consoleHooks.nextChar ? consoleHooks.nextChar() : -1; }
void resetConsoleBufferViaHook() {
  if (consoleHooks.reset) consoleHooks.reset();
}
void stepBackConsoleBufferViaHook() {
  if (consoleHooks.stepBack) consoleHooks.stepBack();
}

// Until the console reader exists every question takes its default answer.
int __attribute__((weak)) askYesNo(int defaultYes, const char *, ...) { return defaultYes ? 1 : 0; }
int __attribute__((weak)) askChoice(const char *, const char *, char defaultChar, const char *choices) {
  for (int i = 0; choices[i]; i++)
    if ((choices[i] | 0x20) == (defaultChar | 0x20)) return i;
  return 0;
}
int64_t __attribute__((weak)) askInteger(const char *, int64_t defaultValue) { return defaultValue; }
