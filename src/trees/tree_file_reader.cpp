// The getTrees command: reads a tree file (NEXUS with a TREES block, or raw descriptions)
// into memory by one of the keeping modes; and the storeBrLens and storeTreeWts settings,
// which drop what is stored when they are turned off.
#include <cctype>
#include <cstring>

#include "core/files.h"
#include "core/input_stream.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_file_reader.h"
#include "trees/tree_filter.h"
#include "trees/tree_options.h"
#include "trees/trees_in_memory.h"

namespace {


// Positions the input after the BEGIN TREES command of a NEXUS file, or at the first
// description of a raw tree file (after its tree count, when it starts with one), or at the
// command comments ([&U], [&W 2] ...) before it, which belong to it.
// 0 NEXUS, 1 raw, -1 neither, -2 after a comment that does not end (reported).
int findTreesInFile() {
  int c = peekPastPlainComments();
  if (c == '[') {
    // A raw file when a description follows the command comments: look past them and come back.
    InputStream before;
    saveInputStream(&before);
    int next = peekNonBlankChar(nullptr);
    restoreInputStream(getCurrentInput(), &before);
    if (next == '(') return 1;
    c = next;
  }
  if (c == -2) return -2;
  if (c == '(') return 1;
  if (c >= 0 && std::isdigit(c)) {
    skipRestOfLine();
    return 1;
  }
  return findNextTreesBlock() == 0 ? 0 : -1;
}

} // namespace

int readTreeFile(const TreeFileRequest &request) {
  InputStream *saved = getCurrentInput();
  char directory[kPathSize];
  const char *defaultDirectory = getCurrentInputDirectory(directory);
  InputStream stream;
  int rc = openInputStream(request.path, 0, defaultDirectory, &stream);
  if (rc != 0) return rc;
  setTreeFileName(request.path);
  int first = request.from > 0 ? request.from : 1;
  int last = request.to >= first ? request.to : -1;
  int kind = findTreesInFile();
  if (kind == -2) {
    rc = 1;
  } else if (kind < 0) {
    rc = printHooks.error(707, "File \"%s\" has no TREES block.", request.path);
  } else if (request.onOpened && (rc = request.onOpened(request.context)) != 0) {
  } else {
    uint32_t flags = request.flags | kReadTreeFile;
    if (kind == 1) flags |= kReadRawDescriptions;
    rc = readTreesFile(request.mode, flags, first, last, request.allBlocks, request.rooted, request.unrooted,
                       request.report, request.sink);
  }
  closeInputStream(&stream);
  setCurrentInput(saved);
  return rc == 999 ? 1 : rc;
}

int parseTreeFileReadOptions(char **fileOption, int optionSet) {
  if (ensurePathBuffer(fileOption, getTreeFileName()) != 0) return 0;
  return parseCommandOptions(optionSet, nullptr, nullptr);
}

namespace {

bool isGetTreesMode(int mode) { return mode >= kKeepNewOnly && mode <= kAddToMemory && mode != kReadNothing; }

int refuseGetTreesMode(int mode) {
  return printHooks.error(746, "Mode '%d' for '%s' command is invalid.", mode, "getTrees");
}

} // namespace

// A mode that names no way of keeping trees is refused as it is typed, so that the mode in force
// stays usable for the next getTrees.
int checkGetTreesModeOption(OptionDescriptor *o) {
  auto *mode = static_cast<int32_t *>(o->variable);
  if (isGetTreesMode(*mode)) return 0;
  refuseGetTreesMode(*mode);
  *mode = o->saved.integer;
  return 1;
}

int getTreesCommand() {
  treeOptions.getFrom = treeOptions.getTo = 0;
  if (!treeOptions.getTreesFile && ensurePathBuffer(&treeOptions.getTreesFile, getTreeFileName()) != 0) return 1;
  if (!areCommandArgumentsPreset()) {
    treeOptions.getRooted = treeOptions.getUnrooted = 0;
    int parsed = parseTreeFileReadOptions(&treeOptions.getTreesFile, kGetTreesOptions);
    if (parsed == 0) return 1;
    if (parsed < 0) return 0;
    if (!confirmReplaceUnsavedTrees()) return -1;
  }
  const char *path = treeOptions.getTreesFile;
  if (!path[0])
    return printHooks.error(129, "No file name was specified.\tThe current command was expecting specification of a "
                                 "file name, but none was found.");
  int mode = treeOptions.getMode;
  if (!isGetTreesMode(mode)) return refuseGetTreesMode(mode);
  if (treeOptions.getRooted && treeOptions.getUnrooted)
    return printHooks.error(747, "You cannot specify 'rooted' and 'unrooted' on the '%s' command.\tChoose one or the "
                                 "other, but not both.",
                            "getTrees");
  // Hidden trees are deleted only once the file is open, so a file that cannot be read
  // costs nothing.
  bool deleteHidden = false;
  if (isTreeFilterActive() && mode != kReplaceTrees) {
    if (!askYesNo(1, "This operation is not permitted while trees are filtered.  OK to permanently delete trees "
                     "hidden by filter before proceeding?"))
      return 1;
    deleteHidden = true;
  }
  uint32_t flags = kReadTreeFile;
  if (treeOptions.getDupTrees) flags |= kReadEliminateDuplicates;
  if (treeOptions.storeBrLens) flags |= kReadStoreLengths;
  if (treeOptions.storeTreeWts) flags |= kReadStoreWeights;
  if (treeOptions.getPruneDelTaxa) flags |= kReadPruneDeleted;
  TreeFileRequest request{path, mode, flags, treeOptions.getFrom, treeOptions.getTo, treeOptions.getAllBlocks != 0,
                          treeOptions.getRooted != 0, treeOptions.getUnrooted != 0, true, nullptr,
                          [](void *context) {
                            if (*static_cast<bool *>(context)) deleteTreesHiddenByFilter();
                            return 0;
                          },
                          &deleteHidden};
  return readTreeFile(request);
}

// Turning storeBrLens off drops the user-defined lengths kept with the trees.
int onStoreBrLensOptionSet(OptionDescriptor *option) {
  if (hasOptionValueChanged(option) && !treeOptions.storeBrLens && usesStoredBranchLengths())
    freeStoredBranchLengths(nullptr);
  return 0;
}

// Turning storeTreeWts off drops the stored tree weights.
int onStoreTreeWtsOptionSet(OptionDescriptor *option) {
  if (hasOptionValueChanged(option) && !treeOptions.storeTreeWts) freeTreeWeights(nullptr);
  return 0;
}
