// Command lookup by unambiguous prefix (with the renamed commands), the data requirement
// check, and the help printers that turn the command table into lists and usage lines.
#include "lang/command_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/console_writer.h"
#include "core/messages.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"
#include "lang/interp_options.h"

namespace {

// Installed once at start-up by the program (tests install their own).
CommandTable activeTable;

// The run state of the command language: the command being run and why the last lookup
// found none.
struct CommandRunState {
  // Points into the installed rows and is null while no command runs; the row array must therefore
  // outlive it.
  const CommandRecord *currentCommand = nullptr;
  LookupFailure lastFailure = LookupFailure::None;
};
CommandRunState commandRun;
// Kept outside CommandRunState on purpose: resetCommandRunState replaces that whole record, while
// this count must keep growing so that a remembered serial is not met again.
uint64_t commandsStarted = 0;

// The token is a case-insensitive prefix of the name, at least one character long.
bool abbreviates(const char *token, const char *name) {
  size_t n = std::strlen(token);
  // Without the lower bound an empty token would match every name, because strncasecmp over zero
  // characters reports equality.
  return n >= 1 && n <= std::strlen(name) && strncasecmp(token, name, n) == 0;
}

// Looks for bytes 1 to 31 and 0xFF. The text is read as unsigned char, since where char is signed
// a 0xFF byte would compare as -1 and be missed.
bool hasControlCharacter(const char *token) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(token); *p; p++)
    if ((*p >= 1 && *p <= 31) || *p == 0xFF) return true;
  return false;
}

// A message text printed as plain output rather than as a numbered error: the headline on its
// own line and the explanation as a paragraph indented under it; the TAB that separates the
// two is never printed.
void printPlainMessage(const char *fmt, const char *argument) {
  char text[1024], scratch[1024];
  std::snprintf(text, sizeof text, fmt, argument);
  const char *explanation = nullptr;
  const char *headline = splitErrorText(0, text, scratch, &explanation);
  printHooks.print("\n%s\n", headline);
  if (explanation) {
    // The indent is relative, so the two calls must stay paired; a return between them would leave
    // later output shifted by 4.
    changeIndent(4);
    printHooks.print("%s\n", explanation);
    changeIndent(-4);
  }
}

// Records the reason and yields the null result in one step, so that a failing lookup can't return
// without its reason being set.
const CommandRecord *fail(LookupFailure why) {
  commandRun.lastFailure = why;
  return nullptr;
}

} // namespace

// Only the pointers are stored, so rows and renamed must stay alive while installed. The former
// table is returned to let a caller put it back afterwards.
CommandTable installCommandTable(const CommandRecord *rows, uint32_t count, const RenamedCommand *renamed) {
  CommandTable previous = activeTable;
  activeTable = CommandTable{rows, renamed, count};
  return previous;
}

const CommandTable &getCommandTable() { return activeTable; }

const CommandRecord *getCurrentCommand() { return commandRun.currentCommand; }
const char *currentCommandName() { return commandRun.currentCommand ? commandRun.currentCommand->name : nullptr; }
// The null row makes printCommandHelp fall back to the current command, or to the bare option
// table when none is running.
void printCurrentCommandHelp(int optionSet, OptionList *list, bool showSaved) {
  printCommandHelp(nullptr, optionSet, list, false, showSaved);
}
void setCurrentCommand(const CommandRecord *row) {
  commandRun.currentCommand = row;
  // Clearing the command with null is not counted, so the serial goes up once for a command that
  // is set and later cleared.
  if (row) commandsStarted++;
}
uint64_t commandRunSerial() { return commandsStarted; }
void resetCommandRunState() { commandRun = CommandRunState{}; }
LookupFailure getLastLookupFailure() { return commandRun.lastFailure; }

// Resolves renamed names first, then searches the rows, then looks at the character after the
// name. Null does not always mean an error: after "name ?" the usage has been printed and the
// failure is UsageShown, so callers must ask getLastLookupFailure. In help mode messages are
// printed as plain text and the data check is left out, which lets a user read about a command
// before loading data.
const CommandRecord *lookupCommand(const CommandTable &table, const char *token, bool helpMode) {
  commandRun.lastFailure = LookupFailure::None;
  if (table.renamed) {
    // A row with minLength 0 ends the list, so a real entry needs at least 1.
    for (const RenamedCommand *r = table.renamed; r->minLength != 0; r++) {
      // The token must be long enough and also a prefix of the old name. With minLength 4, three
      // letters are not treated as the old name and go on to the normal search.
      if (static_cast<int32_t>(std::strlen(token)) < r->minLength || !abbreviates(token, r->oldName)) continue;
      if (r->note)
        printHooks.print("\nNote: The '%s' command has been renamed.  Use '%s' instead.\n\n", r->oldName, r->newName);
      // The full new name replaces the abbreviation, so the search below can find it as an exact
      // match instead of stumbling over similar names.
      token = r->newName;
      break;
    }
  }

  const CommandRecord *candidate = nullptr;
  for (uint32_t i = 0; i < table.count; i++) {
    const CommandRecord *row = &table.rows[i];
    if (!abbreviates(token, row->name)) continue;
    // An exact name wins over a longer one found earlier: with rows "LogFile" and "Log", the token
    // "log" first selects "LogFile" and then replaces it. Row order matters, though, since a
    // second mere prefix match ends the search at once; a name that begins several others belongs
    // before the second of them.
    if (strcasecmp(token, row->name) == 0) {
      candidate = row;
      break;
    }
    if (!candidate) {
      candidate = row;
      continue;
    }
    // A second prefix match before any exact one.
    static const char kAmbiguous[] = "Ambiguous %s abbreviation: %s (%s %s)";
    if (helpMode) {
      printHooks.print("\n");
      printHooks.print(kAmbiguous, "command", token, row->name, candidate->name);
      printHooks.print("\n");
    } else {
      printHooks.error(145, kAmbiguous, "command", token, row->name, candidate->name);
    }
    return fail(LookupFailure::Ambiguous);
  }

  if (!candidate) {
    static const char kUnrecognized[] =
        "Command \"%s\" is unrecognized.\tIf it is spelled correctly, look for problems in a previous command, such as an unintentional semicolon.";
    if (helpMode) {
      printPlainMessage(kUnrecognized, token);
      return fail(LookupFailure::Unknown);
    }
    // Unprintable input is not echoed to the console; the message shows "(unknown)" in its place.
    const char *shown = hasControlCharacter(token) ? "(unknown)" : token;
    if (interpOptions.errorStop) {
      printHooks.error(152, kUnrecognized, shown);
    } else {
      // With errorStop off the unknown command is only a warning, so its remaining text has to be
      // skipped here; otherwise its arguments would be read as the next command.
      printHooks.warning(152, kUnrecognized, shown);
      if (skipToSemicolon() != 0) return fail(LookupFailure::SkipFailed);
    }
    return fail(LookupFailure::Unknown);
  }

  int next = peekNonBlankChar(nullptr);
  // This result must be tested before the '?' and data checks, because -2 is a failure code and
  // not a character.
  if (next == -2) return fail(LookupFailure::CommentOpen);
  if (next == '?') {
    printCommandHelp(candidate, candidate->optionSet, nullptr, false, false);
    // The '?' was only peeked at, so it and the rest of the command are still in the input and
    // must be consumed.
    if (skipToSemicolon() != 0) return fail(LookupFailure::SkipFailed);
    return fail(LookupFailure::UsageShown);
  }
  if (helpMode) return candidate;
  if (!checkCommandDataRequirement(candidate)) return fail(LookupFailure::NoData);
  return candidate;
}

namespace {
uint32_t noDataBlocks() { return 0; }
uint32_t (*presentDataBlocks)() = noDataBlocks;
} // namespace

// Null restores the default query, so the pointer can be called without a test. The default
// reports no blocks, and commands that need data are refused until a query is installed.
void setDataBlocksQuery(uint32_t (*query)()) { presentDataBlocks = query != nullptr ? query : noDataBlocks; }

const CommandRecord *checkCommandDataRequirement(const CommandRecord *row) {
  uint32_t need = row->flags & kNeedsDataMask;
  // One matching block is enough. A command with flags for characters and distances (0x2 | 0x4 =
  // 6) passes when only distances (4) are present, and is refused when only taxa (1) are, with
  // CHARACTERS named in the message.
  if (need == 0 || (presentDataBlocks() & need) != 0) return row;
  const char *block = (need & kNeedsCharacters) ? "CHARACTERS" : (need & kNeedsTaxa) ? "TAXA" : "DISTANCES";
  printHooks.error(210,
                   "The '%s' command is only valid when an active DATA or %s block exists.\tYou first need to execute a file containing one of these blocks.",
                   row->name, block);
  return nullptr;
}

const char *getCommandNameForHandler(CommandHandler handler) {
  const CommandTable &table = activeTable;
  // Several rows may share a handler. The first pass looks for a visible name, and only if there
  // is none does the second accept a hidden one.
  for (uint32_t i = 0; i < table.count; i++)
    if (table.rows[i].handler == handler && !(table.rows[i].flags & kCommandHidden)) return table.rows[i].name;
  for (uint32_t i = 0; i < table.count; i++)
    if (table.rows[i].handler == handler) return table.rows[i].name;
  return "(unknown)";
}

// A list passed in belongs to the caller and is only read for printing; without one, a list is
// made from optionSet and freed here. The indent raised for full help is taken back at the end, so
// an early return added in between must undo it too.
void printCommandHelp(const CommandRecord *row, int32_t optionSet, OptionList *list, bool full, bool showSnapshot) {
  if (!row) row = commandRun.currentCommand;
  if (!row) {
    OptionList *own = list ? nullptr : newOptionListWithSnapshot(optionSet);
    if (OptionList *use = list ? list : own) printOptionsTable(use, showSnapshot);
    if (own) freeOptionList(own);
    return;
  }
  if (full) {
    char title[128];
    int n = std::snprintf(title, sizeof title, "\n'%s' command\n", row->name);
    printHooks.print("%s", title);
    // n counts the two line feeds of the title, which take no width: for "Log" the title is 15
    // characters and the rule 13, the length of "'Log' command".
    printDashedRule(n - 2, 0);
    changeIndent(2);
    if (row->longHelp) {
      printHooks.print("\n%s\n", row->longHelp);
      requestBlankLine();
    }
  }
  printHooks.print("\nUsage: \b%s", row->name);
  // A leading TAB marks a usage text that is printed right after the name, with no blank and no
  // ';' added. Other non-empty texts get both, and a null text is replaced by a general form that
  // depends on whether the row has options.
  if (row->usage && row->usage[0] == '\t')
    printHooks.print("%s\n", row->usage + 1);
  else if (row->usage && row->usage[0])
    printHooks.print(" %s;\n", row->usage);
  else if (!row->usage)
    printHooks.print(row->optionSet >= 0 ? " [options...];\n" : ";\n");
  if (full && row->extraHelp) {
    printHooks.print("\n%s\n", row->extraHelp);
    requestBlankLine();
  }
  if (optionSet >= 0) {
    OptionList *own = list ? nullptr : newOptionListWithSnapshot(optionSet);
    OptionList *use = list ? list : own;
    if (use) {
      if (full)
        printOptionDescriptions(use, printOptionDescriptions(use, -1));  // measure, then print
      else
        printOptionsTable(use, showSnapshot);
    }
    if (own) freeOptionList(own);
  }
  if (full) changeIndent(-2);
}

// Writes the name into buffer, which must hold its length plus one, and returns that buffer. With
// showAbbrev on, the part needed to tell it from the other rows is in capitals.
const char *displayCommandName(const CommandTable &table, const char *name, uint32_t rowNumber, char *buffer) {
  size_t len = std::strlen(name);
  std::memcpy(buffer, name, len + 1);
  if (!interpOptions.showAbbrev) return buffer;
  size_t longest = 0;
  for (uint32_t i = 0; i < table.count; i++) {
    if (i == rowNumber) continue;
    const char *other = table.rows[i].name;
    size_t k = 0;
    while (name[k] && name[k] == other[k]) k++;
    longest = std::max(longest, k);
  }
  // One character beyond the longest shared beginning makes the name distinct: "Delete" beside
  // "Describe" shares 2, so it becomes "DELete". If the whole name begins another one, the limit
  // len keeps the count inside the name.
  size_t upper = std::min(longest + 1, len);
  for (size_t k = 0; k < len; k++)
    buffer[k] = static_cast<char>(k < upper ? std::toupper(static_cast<unsigned char>(name[k]))
                                            : std::tolower(static_cast<unsigned char>(name[k])));
  return buffer;
}

void printCommandList(const CommandTable &table, bool oneLine, bool fullHelp) {
  int width = 0;
  // Hidden commands are left out of the width as they are out of the lists, so a long hidden name
  // doesn't widen the columns.
  for (uint32_t i = 0; i < table.count; i++)
    if (!(table.rows[i].flags & kCommandHidden))
      width = std::max(width, static_cast<int>(std::strlen(table.rows[i].name)));

  static const char *const kHeadings[2] = {
      "\nThe following commands are always available:\n",
      "\nThe following commands require data from a DATA, TAXA + CHARACTERS, or DISTANCES block (* = requires only TAXA block):\n"};
  // One buffer serves all names, so a result of displayCommandName must be printed or copied
  // before the next call. It limits names to 63 characters.
  char name[64];
  for (int group = 0; group < 2; group++) {
    // An interrupt leaves the function altogether, so the closing hints are not printed either.
    if (isInterruptPending()) return;
    printHooks.print("%s", kHeadings[group]);
    std::vector<uint32_t> members;
    for (uint32_t i = 0; i < table.count; i++) {
      const CommandRecord &row = table.rows[i];
      if (row.flags & kCommandHidden) continue;
      if (((row.flags & kNeedsDataMask) != 0) == (group == 1)) members.push_back(i);
    }
    auto mark = [&](uint32_t i) { return group == 1 && !(table.rows[i].flags & kNeedsCharacters) ? '*' : ' '; };
    if (fullHelp) {
      for (uint32_t i : members) {
        if (isInterruptPending()) return;
        printCommandHelp(&table.rows[i], table.rows[i].optionSet, nullptr, true, false);
      }
    } else if (oneLine) {
      for (uint32_t i : members) {
        if (isInterruptPending()) return;
        const CommandRecord &row = table.rows[i];
        printHooks.print("  %c%-*s  \b%s\n", mark(i), width, displayCommandName(table, row.name, i, name),
                         row.summary ? row.summary : "");
      }
    } else {
      uint32_t count = static_cast<uint32_t>(members.size());
      // An entry takes width + 2 characters: the mark and the name padded to width + 1. With width
      // 14 and 80 output columns that gives 5 entries; the lower bound of 1 prevents a division by
      // zero below on a very narrow output.
      uint32_t columns = std::max(1, getOutputWidth() / (width + 2));
      uint32_t lines = count ? (count - 1) / columns + 1 : 0;
      for (uint32_t line = 0; line < lines; line++) {
        if (isInterruptPending()) return;
        std::string text;
        for (uint32_t col = 0; col < columns; col++) {
          // Names run down the columns, not across. Ten members in 4 columns need 3 lines: the
          // first shows members 0, 3, 6 and 9, the second 1, 4 and 7, and stops because 10 is past
          // the end.
          uint32_t k = col * lines + line;
          if (k >= count) break;
          uint32_t i = members[k];
          char entry[96];
          std::snprintf(entry, sizeof entry, "%c%-*s", mark(i), width + 1, displayCommandName(table, table.rows[i].name, i, name));
          text += entry;
        }
        printHooks.print("%s\n", text.c_str());
      }
    }
  }
  if (!oneLine && !fullHelp) {
    printHooks.print("\nType \"help commands\" or \"help cmds\" for a one-line description of each command.\n");
    printHooks.print("\nType \"<cmdname> ?\" to see brief usage and current default settings.\n");
  }
}
