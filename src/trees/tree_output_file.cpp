// The tree output file: one output-file writer opened on the chosen path, through which
// saveTrees, contree and matrixRep write. A file written whole goes through the writer's
// temporary file and takes its real name only when everything was written and closed.
#include "trees/tree_output_file.h"

#include <cstring>
#include <string>

#include "core/files.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_helpers.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "trees/trees_in_memory.h"

namespace {

struct TreeFileState {
  OutputFileWriter *writer = nullptr;
  std::string display;
};

TreeFileState state;

// A tree-file name option whose variable is a path buffer (char **, made when needed).
int defaultedTreeFileOptionHandler(int operation, OptionDescriptor *option, void *place, const char *defaultName) {
  auto **path = static_cast<char **>(option->variable);
  if (!path) return 0;
  if (operation == OptionMatched) {
    if (peekNonBlankChar(nullptr) == '=') return 0;
    return ensurePathBuffer(path, defaultName) != 0 ? 1 : -1;  // -1: the keyword was all
  }
  if (operation == OptionParse) {
    if (ensurePathBuffer(path, nullptr) != 0) return 1;
    char name[OptionFileNameSize];  // read aside: a refused value leaves the name as it was
    if (readFileNameValue(option->name, name, sizeof name, nullptr) != 0) return 1;
    std::snprintf(*path, OptionFileNameSize, "%s", name);
    return 0;
  }
  if (operation == OptionValueText && place)
    *static_cast<std::string *>(place) = *path && **path ? *path : "none";
  return 0;
}

void forget() {
  state.writer = nullptr;
  state.display.clear();
}

} // namespace

int consensusTreeFileOptionHandler(int operation, OptionDescriptor *option, void *place) {
  return defaultedTreeFileOptionHandler(operation, option, place, "consensus.tre");
}
int agreementTreeFileOptionHandler(int operation, OptionDescriptor *option, void *place) {
  return defaultedTreeFileOptionHandler(operation, option, place, "agreement.tre");
}

namespace {

bool makePathBuffer(char **buffer) { return *buffer || ensurePathBuffer(buffer, "") == 0; }

} // namespace

TreeFileCommandRun::TreeFileCommandRun(int optionSet, char **fileName)
    : optionSet_(optionSet), fileName_(fileName), bufferMade_(makePathBuffer(fileName)),
      rememberedBefore_(getTreeFileName() ? getTreeFileName() : ""),
      optionBefore_(*fileName ? *fileName : ""), options_(optionSet) {}

TreeFileCommandRun::~TreeFileCommandRun() {
  if (settled_) return;
  options_.restore();
  if (*fileName_) copyStringBounded(*fileName_, optionBefore_.c_str(), kPathSize);
  setTreeFileName(rememberedBefore_.c_str());
}

int TreeFileCommandRun::parseOptions() {
  if (!bufferMade_) return 1;
  copyStringBounded(*fileName_, getDefaultTreeFileName(), kPathSize);
  int parsed = parseCommandOptions(optionSet_, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return -1;
  // Asked of the parse, not read from the name: the filled-in name typed again is given too.
  nameGiven_ = wasOptionNamed(*fileName_);
  if (!(*fileName_)[0])
    return printHooks.error(129, "No file name was specified.\tThe current command was expecting specification of a "
                                 "file name, but none was found.");
  setTreeFileName(*fileName_);
  return 0;
}

void TreeFileCommandRun::keep() {
  options_.keep();
  settled_ = true;
}

void TreeFileCommandRun::keepGiven() {
  keep();
  if (nameGiven_) return;  // a name given stays
  copyStringBounded(*fileName_, optionBefore_.c_str(), kPathSize);
  setTreeFileName(rememberedBefore_.c_str());
}

int TreeFileCommandRun::ignoreAllHidden(const char *command) {
  if (areCommandArgumentsPreset()) return requireTrees(false, 0, nullptr);
  keepGiven();
  printHooks.print("\nAll trees are currently hidden by filter; '%s' command ignored\n", command);
  return 0;
}

int openTreeFile(const char *path, bool append) {
  if (state.writer) closeTreeFile();
  if (!path || !*path) path = getTreeFileNameOrUntitled();
  char resolved[kPathSize];
  if (resolvePath(path, nullptr, resolved) != 0)
    return printHooks.error(0, "The file name \"%s\" is too long.", path);
  // The question is asked here, so that a "no" (cancel) is told apart from a failure.
  if (!append && !isReplaceAgreed(resolved, isReplaceUnasked(interpOptions.replace))) return 2;
  OutputFileWriter *previous = getCurrentOutputWriter();
  state.writer = openOutputFileWriter(resolved, 1, append ? 1 : 0);
  setCurrentOutputWriter(previous);
  if (!state.writer) return 1;
  state.display = baseName(resolved);
  return 0;
}

int useTreeFileWriter() {
  if (!state.writer || !state.writer->buffer) return 1;
  setCurrentOutputWriter(state.writer);
  return 0;
}

const char *getOpenTreeFileDisplayName() { return state.writer ? state.display.c_str() : "?"; }

int closeTreeFileWriter() {
  if (!state.writer) return 0;
  int rc = closeOutputFileWriter(state.writer);  // reports a failed write, close or rename
  forget();
  return rc;
}

int closeTreeFile() {
  if (!state.writer) return 0;
  OutputFileWriter *writer = state.writer;
  forget();
  // Nothing of a dropped run stays: a whole-file write leaves an existing file as it was, an
  // appended file is cut back to what it held before (a file made for it goes).
  discardOutputFileWriter(writer);
  return 0;
}
