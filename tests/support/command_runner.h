// Command text and NEXUS files run in the unit tests of the layers below the program, which
// do not have its command loop: the data blocks, ASSUMPTIONS, SETS, CODONS and TREES blocks go
// to their readers, "begin vokr;" blocks hold commands, other blocks are skipped, and each
// command is looked up in the command table the test binary installed (the commands of the
// layers it links) and run. As in a file the program executes, the first command that fails
// ends the run with its result, and an interrupt pending between commands aborts it (2).
#pragma once

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/input_stream.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/assumptions_block.h"
#include "data/nexus_data_blocks.h"
#include "data/sets_blocks.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/services.h"

namespace testing_support {

// The rows of one layer's commands: their names as the program's command table gives them,
// their handlers and option sets.
struct LayerCommand {
  const char *name;
  CommandHandler handler;
  OptionSet optionSet = kNoOptionSet;
};

// The command table of a test binary, made of the rows of the layers it links; installed by
// its environment.
inline void installLayerCommands(std::initializer_list<std::span<const LayerCommand>> layers) {
  static std::vector<CommandRecord> rows;
  rows.clear();
  for (std::span<const LayerCommand> layer : layers)
    for (const LayerCommand &c : layer) rows.push_back(CommandRecord{c.name, 0, c.handler, nullptr, c.optionSet,
                                                                      nullptr, nullptr, nullptr, nullptr});
  installCommandTable(rows.data(), static_cast<uint32_t>(rows.size()), nullptr);
}

// The program's `set` command: the settings of every layer registered in kSetOptions.
inline int setCommandOfTests() { return parseOptionsToSemicolon(kSetOptions); }

namespace detail {

// After "begin": the block's name and its reader.
inline int readBlock(int &commandBlockDepth, bool &firstDataBlock) {
  char name[33];
  if (readToken(name, sizeof name, nullptr, ";", nullptr, false) < 0 || expectSemicolon()) return 1;
  setInNexusBlock(true);
  static const char *const kDataBlocks[] = {"DATA", "TAXA", "CHARACTERS", "DISTANCES"};
  int result = -2;
  for (int kind = 0; kind < 4; kind++)
    if (strcasecmp(name, kDataBlocks[kind]) == 0) {
      result = readBlockIntoActiveDataSet(kind, "stdin", firstDataBlock && interpOptions.warnReset);
      firstDataBlock = false;
    }
  if (result != -2) {
  } else if (strcasecmp(name, "vokr") == 0 || strcasecmp(name, "vokr*") == 0) {
    commandBlockDepth++;
    return 0;
  } else if (strcasecmp(name, "TAXON") == 0) {
    result = readBlockIntoActiveDataSet(kBlockTaxaKind, "stdin", false);
  } else if (strcasecmp(name, "TREES") == 0) {
    result = readTreeBlockFromInput();
  } else if (strcasecmp(name, "ASSUMPTIONS") == 0) {
    result = readAssumptionsBlock();
  } else if (strcasecmp(name, "SETS") == 0) {
    result = readSetsBlock();
  } else if (strcasecmp(name, "CODONS") == 0) {
    result = readCodonsBlock();
  } else {
    result = skipBlock();
  }
  setInNexusBlock(false);
  return result;
}

inline int runCommandsOfCurrentInput() {
  int commandBlockDepth = 0;
  bool firstDataBlock = true;
  for (;;) {
    clearAllocationFailure();
    if (isInterruptPending()) return 2;
    char token[33];
    int rc = readToken(token, sizeof token, nullptr, ";./!", nullptr, true);
    if (rc == kTokenUnterminatedQuote) return 1;
    if (rc < 0) return getCommentDepth() > 0 || currentInputReadFailed() ? 1 : 0;
    if (rc == kTokenPlain && isSemicolonToken(token)) continue;
    if (strcasecmp(token, "#nexus") == 0) continue;
    if (rc == kTokenPlain && strcasecmp(token, "begin") == 0) {
      if (int result = readBlock(commandBlockDepth, firstDataBlock)) return result;
      continue;
    }
    if (rc == kTokenPlain && isEndCommand(token)) {
      if (commandBlockDepth == 0) return printHooks.error(117, "Unexpected 'End' (or 'EndBlock')");
      if (--commandBlockDepth == 0) setInNexusBlock(false);
      continue;
    }
    const CommandRecord *row = lookupCommand(getCommandTable(), token, false);
    if (!row) {
      // A command the binary's table lacks is a fault of the test set-up, not of the code: it
      // must not pass for the error a test expects.
      if (getLastLookupFailure() == LookupFailure::Unknown) {
        std::fprintf(stderr, "no command \"%s\" in this test binary's command table\n", token);
        std::abort();
      }
      return 1;
    }
    setCurrentCommand(row);
    const int result = row->handler();
    setCurrentCommand(nullptr);
    if (result) return result;
  }
}

} // namespace detail

// Runs a command file (path) or command text (path empty) as the current input, nested in the
// one before; 0 when it ran without error.
inline int runCommands(const std::string &path, const std::string &text = "") {
  InputStream *outer = getCurrentInput();
  setCommandArgumentsPreset(false);
  FileRecord *file = nullptr;
  if (!path.empty() && openFile(path.c_str(), OpenRead | OpenBinary, nullptr, &file) != 0) return 1;
  InputStream stream{};
  std::string copy = text;
  TextBuffer commands{copy.data(), copy.size(), copy.size(), 0};
  if (file) {
    stream.file = file;
    stream.previous = outer;
    initInputStream(&stream);
  } else {
    openMemoryInputStream(&commands, &stream);
  }
  resetInputTokenState();
  enterOrLeaveInterruptScope(1);
  const bool hashComments = setHashComments(interpOptions.hashComments != 0);
  int result = detail::runCommandsOfCurrentInput();
  setHashComments(hashComments);
  setCommentDepth(0);
  enterOrLeaveInterruptScope(0);
  setCurrentCommand(nullptr);
  setCurrentInput(outer);
  if (file && closeFile(&file) != 0 && result == 0) result = 1;
  return result;
}

// Runs command text while another thread raises the interrupt flag every millisecond (a
// command clears the flag as it starts); the flag is clear again afterwards.
inline int runCommandsUnderInterrupts(const std::string &text) {
  std::atomic<bool> done{false};
  std::thread raiser([&] {
    while (!done) {
      setInterruptPending(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int rc = runCommands("", text);
  done = true;
  raiser.join();
  setInterruptPending(0);
  return rc;
}

// Runs command text non-interactively (a stop is then confirmed without a question) while
// another thread raises the interrupt flag once, after the given delay; the flag and the
// interactive setting are as before afterwards.
inline int runCommandsInterruptedAfter(const std::string &text, int milliseconds) {
  const bool wasNoninteractive = setNoninteractive(true);
  std::thread interrupter([milliseconds] {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    setInterruptPending(1);
  });
  const int rc = runCommands("", text);
  interrupter.join();
  setNoninteractive(wasNoninteractive);
  setInterruptPending(0);
  return rc;
}

} // namespace testing_support
