// The command table: one row per command with its handler, data requirement, option set and
// help texts; the table of renamed commands; lookup by any unambiguous prefix; and the help
// printers (command lists, usage lines, full help).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lang/option_sets.h"

using CommandHandler = int (*)();

// Row flags: the data blocks of which one must be present, and the help marks.
enum : uint32_t {
  kNeedsTaxa = 0x1,
  kNeedsCharacters = 0x2,
  kNeedsDistances = 0x4,
  kNeedsDataMask = 0x7,
  kCommandHidden = 0x40,
  kCommandFullHelp = 0x80,
};

struct CommandRecord {
  const char *name;
  uint32_t flags;
  CommandHandler handler;
  const char *helpId;
  OptionSet optionSet;     // kNoOptionSet without options
  const char *usage;       // nullptr: none
  const char *summary;     // nullptr: none
  const char *longHelp;
  const char *extraHelp;
};

struct RenamedCommand {
  const char *oldName;
  uint8_t note;
  int32_t minLength;
  const char *newName;
};

struct CommandTable {
  const CommandRecord *rows = nullptr;
  const RenamedCommand *renamed = nullptr;
  uint32_t count = 0;
};

struct OptionList;


CommandTable installCommandTable(const CommandRecord *rows, uint32_t count, const RenamedCommand *renamed);
const CommandTable &getCommandTable();

const CommandRecord *lookupCommand(const CommandTable &table, const char *token, bool helpMode);
const CommandRecord *checkCommandDataRequirement(const CommandRecord *row);
// The data blocks present (kNeedsTaxa, kNeedsCharacters, kNeedsDistances bits), as the
// data-set code reports them; the program installs the query at start-up.
void setDataBlocksQuery(uint32_t (*query)());
const char *getCommandNameForHandler(CommandHandler handler);
void printCommandHelp(const CommandRecord *row, int32_t optionSet, OptionList *list, bool full, bool showSnapshot);
void printCommandList(const CommandTable &table, bool oneLine, bool fullHelp);
const char *displayCommandName(const CommandTable &table, const char *name, uint32_t rowNumber, char *buffer);

// The command being run by the command loop, or none.
const CommandRecord *getCurrentCommand();
const char *currentCommandName();  // none when no command runs
// The option parser's '?': the usage and options of the current command.
void printCurrentCommandHelp(int optionSet, OptionList *list, bool showSaved);
void setCurrentCommand(const CommandRecord *row);
// How many commands the loop has started in this process (never reset; 0 before the first):
// a note shown once per command remembers the number it was shown under.
uint64_t commandRunSerial();
// Forgets the command being run and the last lookup failure (between tests).
void resetCommandRunState();

// Why the last lookupCommand found nothing. SkipFailed: an unknown name or a usage request
// whose command ran into the end of the input before its ';' (reported as error 113).
enum class LookupFailure { None, Unknown, Ambiguous, NoData, UsageShown, CommentOpen, SkipFailed };
LookupFailure getLastLookupFailure();
