// Settings read by the core library (console writer, log file, files, random numbers).
// The option catalogue ties each one to its option name, default and help.
#pragma once

#include <cstdint>

struct CoreOptions {
  uint8_t monitor;      // console output shown on the screen
  uint8_t errorBeep;
  uint8_t queryBeep;
  uint8_t notifyBeep;
  uint8_t flushLog;     // flush the log after every line
  uint8_t fLock;        // lock output files while written
  uint8_t defaultMode;  // noninteractive: questions take their default answers
  uint8_t randExp;      // exponential deviates: 0 inversion, 1 ziggurat (copied to the generators)
  int32_t outwidth;     // 0: the terminal's width
  int32_t pause;        // 0 no, 1 silent, 2 beep, 3 msg
  // The log command's own switches.
  uint8_t logReplace;
  uint8_t logAppend;
  uint8_t logStart;
  uint8_t logStop;
};

extern CoreOptions coreOptions;
