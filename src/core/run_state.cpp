// Run-state flags shared by the interpreter and long computations, and the interactive
// questions, which read their answers through the console line reader.
#include "core/run_state.h"

#include "core/log_file.h"

#include "core/console_input.h"
#include "core/console_writer.h"
#include "core/messages.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// The run state: what a command run or a search is doing now. Options (defaultMode) live
// with the option variables; the hooks below are wiring installed once at start-up.
struct RunState {
  // Written by the SIGINT handler: a lock-free atomic word.
  std::atomic<int> interruptFlag{0};
  bool stopConfirmed = false;
  int scopeDepth = 0;
  int stopConfirmLevel = 0;
  bool stopOnError = false;
  bool argumentsPreset = false;
};
static_assert(std::atomic<int>::is_always_lock_free);
RunState run;

ConsoleInputHooks consoleHooks = {nullptr, nullptr, nullptr};
void (*exitHandler)(int) = nullptr;
} // namespace

int setInterruptPending(int value) {
  run.stopConfirmed = false;
  return run.interruptFlag.exchange(value, std::memory_order_relaxed);
}

int isInterruptPending() { return run.interruptFlag.load(std::memory_order_relaxed); }

int enterOrLeaveInterruptScope(int enter) {
  if (enter) {
    // Only the outermost scope starts afresh: an interrupt that arrives while a command runs
    // (between two replicates, say) must still stop it when the next inner scope is entered.
    if (run.scopeDepth == 0) {
      run.stopConfirmed = false;
      run.interruptFlag.store(0, std::memory_order_relaxed);
    }
    return ++run.scopeDepth;
  }
  if (run.scopeDepth > 0) run.scopeDepth--;
  if (run.scopeDepth > 0) return run.scopeDepth;
  int flag = run.interruptFlag.exchange(0, std::memory_order_relaxed);
  run.stopConfirmed = false;
  return flag;
}

int setStopConfirmLevel(int level) {
  int old = run.stopConfirmLevel;
  run.stopConfirmLevel = level;
  return old;
}
int getStopConfirmLevel() { return run.stopConfirmLevel; }
bool isStopConfirmed() { return run.stopConfirmed; }
void setStopConfirmed(bool on) { run.stopConfirmed = on; }

// 1 yes, 0 no, -1 interrupted.
static int askYesNoOrInterrupted(int defaultYes, const char *text) {
  std::string question = std::string(text) + " (" + (defaultYes ? "Y/n" : "y/N") + ") ";
  return askChoice(question.c_str(), nullptr, defaultYes ? 'y' : 'n', "NY");
}

bool confirmStopSearch() {
  if (run.stopConfirmed || run.stopConfirmLevel < 1) return true;
  // A second interrupt at the question insists on the stop.
  if (askYesNoOrInterrupted(1, "Do you really want to stop the search?") != 0)
    run.stopConfirmed = true;
  else
    run.interruptFlag.store(0, std::memory_order_relaxed);
  return isInterruptPending() != 0;
}


bool isNoninteractive() { return noninteractiveOption != 0; }
bool setNoninteractive(bool on) {
  bool old = noninteractiveOption != 0;
  noninteractiveOption = on ? 1 : 0;
  return old;
}
bool isStopOnError() { return run.stopOnError; }
bool setStopOnError(bool on) {
  bool old = run.stopOnError;
  run.stopOnError = on;
  return old;
}
bool areCommandArgumentsPreset() { return run.argumentsPreset; }
bool setCommandArgumentsPreset(bool on) {
  bool old = run.argumentsPreset;
  run.argumentsPreset = on;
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

void setProgramExitHandler(void (*handler)(int)) { exitHandler = handler; }

void exitProgramViaHook(int status) {
  if (exitHandler) exitHandler(status);
  finishPendingOutputLine();
  std::fflush(stdout);
  std::exit(status);
}

// ---- Questions ----

// Noninteractive answer: the question, then the answer as typed (with the line ends in the
// text). The answer finishes the question's line, so it is shown wherever the question was,
// also while the console output is off (a simulation's replicates).
static void showDefaultAnswer(const char *question, const char *answerText) {
  outputPrompt(question);
  const int monitor = setMonitorSetting(1);
  printHooks.print("%s", answerText);
  setMonitorSetting(monitor);
}

int askChoice(const char *prompt, const char *suffix, char defaultChar, const char *choices) {
  std::string question = prompt ? prompt : "";
  if (suffix) question += suffix;
  int defaultIndex = findCharIndex(choices, defaultChar, 0);
  if (defaultIndex < 0) defaultIndex = 0;
  if (isNoninteractive()) {
    const char answer[4] = {defaultChar, '\n', '\n', '\0'};
    showDefaultAnswer(question.c_str(), answer);
    return defaultIndex;
  }
  int savedFlag = isInterruptPending();
  int missing = 0;
  int index;
  while (true) {
    run.stopConfirmed = false;
    run.interruptFlag.store(0, std::memory_order_relaxed);
    char line[16];
    int c = -1; // no line: an answer of no character
    int rc = readUserLine(question.c_str(), line, sizeof line, 0);
    if (rc == 1) {
      // The user's interrupt is no answer, least of all the default one.
      index = -1;
      break;
    }
    if (rc == 0) {
      if (line[0] == '\n')
        c = defaultChar;
      else {
        const char *p = line;
        while (*p == ' ' || *p == '\t') p++;
        c = static_cast<unsigned char>(*p);
      }
    }
    index = c > 0 ? findCharIndex(choices, c, 0) : -1;
    if (index >= 0) break;
    handleMissingInput(nullptr, &missing, 50);
  }
  run.interruptFlag.store(savedFlag, std::memory_order_relaxed);
  return index;
}

int askYesNo(int defaultYes, const char *fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return askYesNoOrInterrupted(defaultYes, text) == 1 ? 1 : 0;
}

int64_t askInteger(const char *prompt, int64_t defaultValue) {
  if (isNoninteractive()) {
    showDefaultAnswer(prompt, (std::to_string(defaultValue) + "\n").c_str());
    return defaultValue;
  }
  std::string question = prompt ? prompt : "";
  if (!question.empty()) question.pop_back();
  question += " (" + std::to_string(defaultValue) + "):";
  int savedFlag = isInterruptPending();
  const bool terminal = isConsoleInputTerminal();
  bool savedSuppressed = terminal ? setErrorLocationSuppressed(true) : false;
  int missing = 0;
  int64_t value = defaultValue;
  while (true) {
    run.stopConfirmed = false;
    run.interruptFlag.store(0, std::memory_order_relaxed);
    char line[32];
    if (readUserLine(question.c_str(), line, sizeof line, 0) < 0) {
      handleMissingInput(nullptr, &missing, 50);
      continue;
    }
    line[std::strcspn(line, "\n")] = '\0';
    trimBlanks(line, 0);
    if (line[0] == '\0') {
      value = defaultValue;
      break;
    }
    if (parseLong64(line, &value) == 0) break;
    printHooks.error(108, "Invalid integer value: %s", line);
    handleMissingInput(nullptr, &missing, 50);
  }
  if (terminal) setErrorLocationSuppressed(savedSuppressed);
  run.interruptFlag.store(savedFlag, std::memory_order_relaxed);
  return value;
}

void resetCoreState() {
  run.interruptFlag.store(0, std::memory_order_relaxed);
  run.stopConfirmed = false;
  run.scopeDepth = 0;
  run.stopConfirmLevel = 0;
  run.stopOnError = false;
  run.argumentsPreset = false;
  resetConsoleWriterState();
  resetConsoleInputState();
  resetLogFileState();
}
