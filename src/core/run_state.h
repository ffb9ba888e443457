// The program's run state: the interrupt flag that the SIGINT handler raises and long
// computations poll, interrupt scopes, the stop-confirmation level of searches,
// noninteractive mode and stop-on-error, and the interactive questions.
#pragma once

#include "core/core_options.h"
#include <cstdint>

int setInterruptPending(int value);  // returns the previous value; clears stop-confirmed
int isInterruptPending();
int enterOrLeaveInterruptScope(int enter);
int setStopConfirmLevel(int level);  // returns the previous level
int getStopConfirmLevel();
bool isStopConfirmed();
void setStopConfirmed(bool on);
bool confirmStopSearch();

// The `defaultMode` setting: questions take their default answers without reading.
inline uint8_t &noninteractiveOption = coreOptions.noninteractive;
bool isNoninteractive();
bool setNoninteractive(bool on);
bool isStopOnError();
bool setStopOnError(bool on);
bool areCommandArgumentsPreset();
bool setCommandArgumentsPreset(bool on);

// The console command buffer belongs to the interpreter; core code reaches it through
// these hooks (installed at start-up) so that reading and error reporting can use it.
struct ConsoleInputHooks {
  int (*nextChar)();   // next character of the console command, or -1
  void (*reset)();     // drop the rest of the buffered command
  void (*stepBack)();  // move the read position back by one
};
void setConsoleInputHooks(const ConsoleInputHooks &hooks);
int nextConsoleCharViaHook();
void resetConsoleBufferViaHook();
void stepBackConsoleBufferViaHook();

// How the program ends from inside the core library (console input exhausted: 1; a command
// that would have to be read from a terminal under stop-on-error: 16). The interpreter
// installs its exit path; without one the process exits with the status.
void setProgramExitHandler(void (*handler)(int status));
[[noreturn]] void exitProgramViaHook(int status);

// The interactive questions. In noninteractive mode each prints the question with its
// default answer and takes that answer without reading.
// 1 yes, 0 no; the user's interrupt at the question is no.
int askYesNo(int defaultYes, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The index in choices of the answer (case-insensitive); suffix may be null. -1 when the user
// interrupts the question: the caller takes that as a cancel.
int askChoice(const char *prompt, const char *suffix, char defaultChar, const char *choices);
int64_t askInteger(const char *prompt, int64_t defaultValue);

// The one reset of the core's program-wide records between tests: the run state (interrupt
// flag and scopes, stop confirmation, stop-on-error, preset arguments), the console source
// and current input, the console writer's line and layout, and the log file. Settings that
// are options are reset with the options; the layers above add their own records
// (resetProgramState).
void resetCoreState();
