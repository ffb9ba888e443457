// The command loop and block dispatch: every token of the current input either opens a
// NEXUS block, closes a command block or names a command. A failing command ends the file
// being read; under stop-on-error it ends the program.
#include "program/command_loop.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "data/data_set.h"
#include "data/sets_blocks.h"
#include "data/nexus_data_blocks.h"
#include "core/console_writer.h"
#include "core/files.h"
#include "core/input_stream.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/string_utils.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/services.h"
#include "data/assumptions_block.h"
#include "lang/command_table.h"
#include "lang/console_buffer.h"
#include "lang/nexus_tokenizer.h"
#include "data/data_options.h"
#include "lang/interp_options.h"
#include "program/program.h"
#include "program/python_bridge.h"
#include "species/services.h"
#include "trees/services.h"

namespace {

// The command loop's record: whether the processing lines are suppressed.
struct CommandLoopState {
  bool processingLinesSuppressed = false;
};
CommandLoopState commandLoop;

// The state of one run of the loop.
struct LoopState {
  int commandBlockDepth = 0;
  bool firstDataBlock = true;
  bool simulationBlockOpened = false;  // a simulation block begun in this input, not ended yet
};

bool isVokrBlockName(const char *name) {
  size_t n = std::strlen(name);
  return (n >= 4 && n <= 5 && strncasecmp(name, "vokr*", n) == 0) || strcasecmp(name, "VOKRMaster") == 0;
}

void leaveCurrentFile() { setInputHasSource(0); }

uint32_t inputFileFlags() { return OpenRead | OpenBinary | (isFileLockingOn() ? uint32_t{OpenLock} : 0u); }

int readBlockOfData(int kind, LoopState &state) {
  char path[kPathSize] = "stdin";
  if (FileRecord *file = isReadingFile() ? getCurrentInputFile() : nullptr) pathRecordFullPath(&file->path, path);
  // A block that fails leaves the data held before it, and so the name of their file.
  const std::string activeFileBefore = getActiveDataFileName();
  // Only the first data block of a file asks before replacing the data held.
  int result = readBlockIntoActiveDataSet(kind, path, state.firstDataBlock && interpOptions.warnReset);
  if (result != kCommandDone && result != kCommandCanceled)
    copyStringBounded(getActiveDataFileName(), activeFileBefore.c_str(), kPathSize);
  if (result == kCommandCanceled) {
    reportFileProcessingResult(kCommandCanceled);
    leaveCurrentFile();
    return kCommandCanceled;
  }
  state.firstDataBlock = false;
  return result;
}

// After "begin": reads the block name and hands the block to its reader.
int dispatchBlock(LoopState &state) {
  char name[33];
  if (readToken(name, sizeof name, nullptr, ";", nullptr, false) < 0) return 1;
  if (expectSemicolon()) return 1;
  setInNexusBlock(true);

  if (isVokrBlockName(name)) {
    state.commandBlockDepth++;
    return 0;
  }
  int result;
  if (strcasecmp(name, "DATA") == 0)
    result = readBlockOfData(0, state);
  else if (strcasecmp(name, "TAXA") == 0 || strcasecmp(name, "TAXON") == 0)
    result = readBlockOfData(1, state);
  else if (strcasecmp(name, "CHARACTERS") == 0)
    result = readBlockOfData(2, state);
  else if (strcasecmp(name, "DISTANCES") == 0)
    result = readBlockOfData(3, state);
  else if (strcasecmp(name, "TREES") == 0)
    result = readTreeBlockFromInput();
  else if (strcasecmp(name, "ASSUMPTIONS") == 0)
    result = readAssumptionsBlock();
  else if (strcasecmp(name, "SETS") == 0)
    result = readSetsBlock();
  else if (strcasecmp(name, "CODONS") == 0)
    result = readCodonsBlock();
  else if (strcasecmp(name, "QUARTETS") == 0)
    result = readQuartetsBlock();
  else if (strcasecmp(name, "CONTINUOUS") == 0) {
    printHooks.print("\nWARNING: \bVOKR*4 does not support the \"Continuous\" block.  It will be skipped.\n");
    result = skipBlock();
  } else if (strcasecmp(name, "PYTHON") == 0)
    result = readPythonBlock();
  else if (strcasecmp(name, "DNASIM") == 0 || strcasecmp(name, "TWOSTATESIM") == 0) {
    result = beginSimulationBlock(strcasecmp(name, "TWOSTATESIM") == 0 ? 1 : 0);
    if (result == 0) state.simulationBlockOpened = true;
  } else {
    if (interpOptions.warnBlkName && name[0] != ' ') printHooks.print("\n*** Skipping \"%s\" block\n", name);
    result = skipBlock();
  }
  setInNexusBlock(false);
  return result;
}

// After a lookup that found nothing. Returns true when the loop is to stop with result 1:
// also when skipping the rest of the command met the end of the input, an error that must
// not be followed by "completed".
bool handleFailedLookup() {
  if (interpOptions.errorStop) return true;
  switch (getLastLookupFailure()) {
  case LookupFailure::SkipFailed:
    return true;
  case LookupFailure::Ambiguous:
  case LookupFailure::NoData:
    return isReadingFile() && skipToSemicolon() != 0;
  default:
    return false;
  }
}

} // namespace

bool setSuppressProcessingLines(bool on) {
  bool old = commandLoop.processingLinesSuppressed;
  commandLoop.processingLinesSuppressed = on;
  return old;
}
bool areProcessingLinesSuppressed() { return commandLoop.processingLinesSuppressed; }

const char *getResultWord(int result) {
  switch (result) {
  case kCommandDone:
    return "completed";
  case kCommandAborted:
    return "aborted by user";
  case kCommandCanceled:
    return "canceled";
  default:
    return "terminated due to errors";
  }
}

void reportFileProcessingResult(int result) {
  char path[kPathSize] = "stdin";
  if (FileRecord *file = isReadingFile() ? getCurrentInputFile() : nullptr) pathRecordFullPath(&file->path, path);
  printHooks.print("\nProcessing of input file \"%s\" %s.\n", path, getResultWord(result));
}

int runCommandLoop() {
  enterOrLeaveInterruptScope(1);
  setHashComments(interpOptions.hashComments != 0);
  LoopState state;
  int result = 0;
  for (;;) {
    bool readingFile = isReadingFile();
    clearAllocationFailure();
    flushLogAndOutputFile();
    if (isInterruptPending()) {
      result = kCommandAborted;
      break;
    }
    char token[33];
    int rc = readToken(token, sizeof token, nullptr, ";./!", nullptr, true);
    if (rc == kTokenUnterminatedQuote) {
      // Reported by the tokenizer; the file does not end as "completed".
      result = kCommandError;
      break;
    }
    if (rc < 0) {
      if (getCommentDepth() > 0) {
        result = kCommandError;
        break;
      }
      if (readingFile && currentInputReadFailed()) {
        result = kCommandError;
        break;
      }
      // A simulation block this file began ends with it, as an unfinished block.
      if (readingFile && state.simulationBlockOpened && inSimulationBlock()) {
        result = reportMissingEnd();
        break;
      }
      if (readingFile) {
        if (!commandLoop.processingLinesSuppressed) reportFileProcessingResult(kCommandDone);
        leaveCurrentFile();
      }
      result = kCommandDone;
      break;
    }
    if (rc == kTokenPlain && isSemicolonToken(token)) continue;
    if (readingFile && strcasecmp(token, "#nexus") == 0) continue;

    if (rc == kTokenPlain && strcasecmp(token, "begin") == 0) {
      result = dispatchBlock(state);
      if (result) break;
      continue;
    }
    if (rc == kTokenPlain && isEndCommand(token)) {
      if (state.commandBlockDepth > 0) {
        if (--state.commandBlockDepth == 0) setInNexusBlock(false);
        continue;
      }
      if (inSimulationBlock()) {
        state.simulationBlockOpened = false;
        result = closeSimulationBlock();
      } else {
        result = printHooks.error(117, "Unexpected 'End' (or 'EndBlock')\tThe end of the block was reached before all of the expected contents were processed.  This may be due to an incorrect option or parameter setting.");
      }
      if (result) break;
      continue;
    }

    const CommandRecord *row = lookupCommand(getCommandTable(), token, false);
    if (!row) {
      if (handleFailedLookup()) {
        result = kCommandError;
        break;
      }
      continue;
    }
    setCurrentCommand(row);
    result = row->handler();
    setCurrentCommand(nullptr);
    if (readingFile && !isReadingFile()) break;
    if (result) break;
  }

  if (isReadingFile() && result != kCommandDone) {
    // A simulation block ends first: it gives back the console echo that its loop turned off.
    if (inSimulationBlock()) closeSimulationBlock();
    reportFileProcessingResult(result);
    if (isStopOnError()) exitProgram(result == kCommandAborted ? 16 : 32);
    endBySubsetGroup();
    leaveCurrentFile();
  }
  setCommentDepth(0);
  enterOrLeaveInterruptScope(0);
  setCurrentCommand(nullptr);
  return result;
}

int executeFile(const char *path, const char *text, size_t textLength, FileRecord **openRecord) {
  InputStream *outer = getCurrentInput();
  if (outer && outer->nestingDepth >= kMaxFileNesting)
    return printHooks.error(149, "Too many levels of nested file execution (limit is %d).\tThis usually indicates a recursive loop in the execution stack.",
                            kMaxFileNesting);
  setCommandArgumentsPreset(false);

  FileRecord *file = nullptr;
  bool openedHere = false;
  std::string display;
  if (path) {
    if (openRecord && *openRecord) {
      file = *openRecord;
    } else {
      if (openFile(path, inputFileFlags(), nullptr, &file)) return 1;
      openedHere = true;
    }
    display = fileDisplayName(file, 256);
  }

  InputStream stream{};
  TextBuffer commands{const_cast<char *>(text), textLength, textLength, 0};
  if (path) {
    stream.file = file;
    stream.previous = outer;
    initInputStream(&stream);
  } else {
    openMemoryInputStream(&commands, &stream);
  }
  stream.nestingDepth = static_cast<uint8_t>((outer ? outer->nestingDepth : 0) + 1);
  resetInputTokenState();

  if (!commandLoop.processingLinesSuppressed) {
    if (path)
      printHooks.print("\nProcessing of file \"%s\" begins...\n", display.c_str());
    else
      printHooks.print("\nProcessing Python code...\n");
  }
  requestBlankLine();
  clearAllocationFailure();

  int result = runCommandLoop();
  // A group left unfinished (the file ended by 'leave') would go back into an input that is
  // gone and keep the other subsets' characters hidden: it ends with its input.
  if (isBySubsetGroupReading(&stream)) endBySubsetGroup();
  if (openedHere && closeFile(&file) && result == kCommandDone) result = kCommandError;
  selectPrompt(0);
  setCurrentInput(outer);
  return result;
}

int executeCommand() {
  char name[4096];
  if (readFileNameToken(name, sizeof name)) return 1;
  char path[kPathSize];
  if (resolvePath(name, nullptr, path)) std::snprintf(path, sizeof path, "%s", name);
  // A file that cannot be executed does not become the current file (whose name the default
  // tree file takes).
  const std::string currentBefore = getDataFileName() ? getDataFileName() : "";
  setDataFileName(path);
  FileRecord *file = nullptr;
  if (openFile(path, inputFileFlags(), nullptr, &file)) {
    setDataFileName(currentBefore.c_str());
    return 1;
  }
  if (expectSemicolon()) {
    closeFile(&file);
    setDataFileName(currentBefore.c_str());
    return 1;
  }
  int result = executeFile(path, nullptr, 0, &file);
  if (closeFile(&file) && result == kCommandDone) result = kCommandError;
  return result;
}
