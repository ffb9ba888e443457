// The core's settings that are options (of set and log): one record, whose fields the
// option tables point at. They are reset with the options, not with the run state.
#pragma once

#include <cstdint>

struct CoreOptions {
  int8_t monitor = 1;         // `monitor`: show console output on the screen
  int32_t pause = 0;          // `pause`: 0 no, 1 silent, 2 beep, 3 msg
  int32_t outwidth = 0;       // `outwidth`: 0 means the terminal's width ("auto")
  int8_t errorBeep = 1;       // `errorBeep`
  int8_t queryBeep = 1;       // `queryBeep`
  int8_t notifyBeep = 0;      // `notifyBeep`
  int8_t fLock = 1;           // `fLock`: lock output files while they are written
  int8_t flushLog = 0;        // `flushLog`
  int8_t logReplace = 0;      // log's `replace`, `append`, `start` and `stop`
  int8_t logAppend = 0;
  int8_t logStart = 0;
  int8_t logStop = 0;
  int rng = 1;                // `rng`: the generator (kRngKiss)
  int randExp = 1;            // `randExp`: exponential deviates (kRandExpZiggurat)
  uint8_t noninteractive = 0; // `defaultMode`
};
extern CoreOptions coreOptions;
