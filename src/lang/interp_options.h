// Settings read by the command language, and the output-file switches that many
// commands share. The option catalogue ties each one to its name, default and help.
#pragma once

#include <cstdint>

#include "lang/option_catalogue.h"
#include "lang/option_registry.h"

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
};

extern InterpOptions interpOptions;

// Hooks that pass changes of the output width and log flushing on to the core components.
int onOutwidthChanged(OptionDescriptor *option);
int onFlushLogChanged(OptionDescriptor *option);

// The help of the replace switch of the commands that write files.
extern const char *const kReplaceOptionHelp;

// The command language's option tables (the output-file switches).
std::span<const OptionSetBlock> langOptionBlocks();
