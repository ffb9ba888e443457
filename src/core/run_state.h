// The program's run state: the interrupt flag that the SIGINT handler raises and long
// computations poll, interrupt scopes, the stop-confirmation level of searches,
// noninteractive mode and stop-on-error, and the interactive questions.
#pragma once

#include <cstdint>

int setInterruptPending(int value);  // returns the previous value; clears stop-confirmed
int isInterruptPending();
int enterOrLeaveInterruptScope(int enter);
int setStopConfirmLevel(int level);  // returns the previous level
int getStopConfirmLevel();
bool isStopConfirmed();
void setStopConfirmed(bool on);
bool confirmStopSearch();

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

int askYesNo(int defaultYes, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int askChoice(const char *prompt, const char *suffix, char defaultChar, const char *choices);
int64_t askInteger(const char *prompt, int64_t defaultValue);
