// Settings read by the command interpreter, and the output-file switches that many
// commands share. The option catalogue ties each one to its name, default and help.
#pragma once

#include <cstdint>

#include "interp/option_registry.h"

struct InterpOptions {
  // Output-file switches shared by the commands that write files (not persistent).
  uint8_t replace;
  uint8_t append;
  // General settings.
  uint8_t showAbbrev;
  uint8_t underscores;   // 0 convert to blanks, 1 keep
  uint8_t hashComments;
  uint8_t allowEnd;
  uint8_t warnReset;
  uint8_t warnTSave;
  uint8_t warnBlkName;
  uint8_t errorStop;
  int32_t initSeeds;     // retired
  // checkVersion: seconds to wait for the server.
  int32_t timelimit;
  OptionText updateServer;  // address of the update server; empty: none set
  // beginBySubset.
  int32_t warnNoData;    // 0 no, 1 yes, 2 each
  uint8_t deleteAllMiss;
  // assume: names of the sets to apply.
  OptionText assumeTypeset;
  OptionText assumeWtset;
  OptionText assumeExset;
  // saveAssum.
  char *saveAssumFile;   // path buffer, made by the command
};

extern InterpOptions interpOptions;
