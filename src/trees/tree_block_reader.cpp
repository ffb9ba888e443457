// TREES blocks and the tree input commands: each description read is stored, merged with the
// trees in memory by the keeping mode, or dropped; a failed run puts the trees in memory back
// as they were, from the copy it took before it began.
#include "trees/tree_block_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/files.h"
#include "core/integer_set.h"
#include "core/input_stream.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "core/timers.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/services.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"
#include "trees/services.h"
#include "trees/tree_criterion.h"
#include "trees/tree.h"
#include "trees/description_scanner.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_description.h"
#include "trees/tree_filter.h"
#include "trees/tree_generation.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr int kTokenSize = 256;

const char *const kModeNames[] = {
    "",
    "trees from file that are NOT currently in memory",
    "trees from file that are also currently in memory",
    "trees from file (replacing any trees already in memory)",
    "trees currently in memory that are NOT in file",
    "trees either currently in memory or in file (but not both)",
    "",
    "trees in memory plus trees from file",
};

// True when token is an abbreviation of word of at least minimum letters.
bool isAbbreviation(const char *token, const char *word, size_t minimum) {
  size_t n = std::strlen(token);
  return n >= minimum && n <= std::strlen(word) && strncasecmp(token, word, n) == 0;
}

const char *plural(uint32_t n) { return getTreeWord(static_cast<long>(n)); }

bool descriptionScanning = true;

// One reading run of a TREES block.
struct BlockRun {
  int mode;
  uint32_t flags;
  int fromNumber, throughNumber;
  bool forceRooted, forceUnrooted, report;
  TreeReader *reader;
  Tree *tree;
  TreeBuffer *main;
  uint32_t fileTrees;  // tree statements met, skipped ones included
  bool stop;           // the range or Maxtrees ended the reading
  const TreeStatementSink *sink;  // modes 8, 10 and 11
  ProgressMeter *meter;           // null when none runs
  int64_t startOffset;            // where the meter's file reading began
  bool cancelled;
  TreeBuffer *summarized;         // mode 11 with duplicates eliminated: the trees already passed on
  bool treesGenerated;            // a random or all command replaced the trees in memory
  // Modes 3 and 7: plain descriptions are read by the scanner and stored from their shape.
  // The working tree is built from the last one scanned only when something may look at it.
  std::unique_ptr<DescriptionScanner> scanner;
  ScannedDescription scanned;
  struct {
    bool pending;  // the working tree does not yet hold the last description scanned
    bool rooted, mergeLengths;
    bool encoded;        // storing came to encoding the tree (sorted and renumbered in place)
    bool lengthsStored;  // storing its lengths built the tree's lists
  } lastScanned{};
  bool treeFile() const { return (flags & kReadTreeFile) != 0; }
  bool keeping() const { return mode >= kKeepNewOnly && mode <= kAddToMemory && mode != kReadNothing; }
  bool toSink() const { return mode == kLoadConstraints || mode == kReplicateTrees || mode == kSummarizeTrees; }
};

// Advances the meter after a tree: by trees when a range was asked, else by the kilobytes of
// the file read. A cancelled meter stops the reading after this tree.
void advanceReadProgress(BlockRun &run) {
  if (!run.meter) return;
  uint32_t done = run.throughNumber >= 0
                      ? run.fileTrees - static_cast<uint32_t>(std::max(0, run.fromNumber - 1))
                      : static_cast<uint32_t>((getStreamOffset(getCurrentInput()) - run.startOffset) / 1024);
  if (updateProgress(run.meter, done) == 2) {
    run.cancelled = true;
    run.stop = true;
  }
}

// One description of modes 8, 10 and 11: handed to the caller's sink.
int takeStatement(BlockRun &run, const char *name, bool starred, bool isUtree) {
  TreeReader *reader = run.reader;
  double weight = 1.0;
  if (run.mode != kLoadConstraints) {
    bool unrooted = run.mode == kReplicateTrees || run.forceUnrooted;
    if (parseTreeStatement(reader, run.tree, !isUtree, run.forceRooted && !unrooted, unrooted, name, &weight) != 0)
      return 1;
  }
  reader->treesRead++;
  if (run.summarized) {
    int32_t number = addTreeToBuffer(run.tree, run.summarized, true);
    if (number == 0) return 0;  // a duplicate
    if (number == kTreeNoMemory) return 1;
  }
  int rc = run.sink->take(run.sink->context, reader, run.tree, name, starred, weight);
  if (rc == 1) return 1;
  if (rc == 0) reader->treesKept++;
  return 0;
}

// Marks in set every tree of buffer identical to the tree (buffer's hash must be complete).
uint32_t markIdentical(TreeBuffer *buffer, Tree *tree, Set *set) {
  uint32_t marked = 0;
  for (uint32_t n = findStoredTree(buffer, tree, 0); n; n = findStoredTree(buffer, nullptr, n)) {
    addSetMember(set, n - 1);
    marked++;
  }
  return marked;
}

// The working tree as the general reader would have left it after the last description
// the scanner read.
void rebuildLastScannedTree(BlockRun &run) {
  auto &last = run.lastScanned;
  if (!last.pending) return;
  last.pending = false;
  rebuildScannedTree(run.tree, run.scanned, run.main->ntax, run.reader->storeLengths, last.rooted, last.mergeLengths);
  if (last.encoded) {
    std::vector<uint8_t> scratch(run.main->bytesPerTree);
    encodeTreeForBuffer(run.main, run.tree, scratch.data());
  }
  if (last.lengthsStored) buildTraversal(run.tree, 0);
}

// A kept tree's extras: its lengths (by storeLengths), weight and name.
template <typename StoreLengths>
int keepTreeExtras(BlockRun &run, uint32_t index, const char *name, double weight, StoreLengths storeLengths) {
  run.reader->treesKept++;
  if ((run.flags & kReadStoreLengths) && storeLengths() != 0) return 1;
  if ((run.flags & kReadStoreWeights) && weight != 1.0 && setTreeWeight(run.main, index, weight) != 0) return 1;
  if (name && setTreeName(run.main, name, index) != 0) return 1;
  return 0;
}

// What storing gives when the buffer refuses a tree in modes 3 and 7: 1 when memory ran out;
// at the Maxtrees limit the reading stops (0).
int refusedTree(BlockRun &run, int32_t number) {
  if (number == kTreeNoMemory) return 1;
  if (treeOptions.increase == 0)
    printHooks.warning(769, "Processing of Trees block(s) terminated prematurely due to 'Maxtrees' limit.");
  run.reader->treesRead--;
  run.stop = true;
  return 0;
}

// A plain description of modes 3 and 7, stored from the scanner's encoding: the same tree,
// record and outcome as the general path below. False when the description is not plain
// (nothing was read).
bool scanPlainDescription(BlockRun &run, bool rooted) {
  TreeReader *reader = run.reader;
  if (!run.scanner || reader->ancestorFunction || !reader->dataSet) return false;
  const uint32_t ntax = reader->dataSet->activeTaxonCount;
  if (ntax > run.tree->capacity || run.main->ntax != ntax) return false;
  return run.scanner->scan(reader, ntax, rooted ? 2 : 3, run.scanned);
}

int storeScannedTree(BlockRun &run, const char *name, bool rooted, double weight) {
  TreeReader *reader = run.reader;
  ScannedDescription &scanned = run.scanned;
  noteDescriptionLengths(reader);
  const bool merge = usesStoredBranchLengths();
  if (reader->storeLengths && scanned.length[0] == kUnsetBranchLength) scanned.length[0] = 0.0;
  run.lastScanned = {true, rooted, merge, false, false};
  reader->treesRead++;
  const bool encoded = run.scanner->encode(scanned, run.main, rooted, merge, run.tree->nodes[0].length) == 0;
  int32_t number = addEncodedTreeToBuffer(run.main, encoded ? run.scanner->encoding() : nullptr, rooted,
                                          (run.tree->flags & kTreeSpecies) != 0,
                                          (run.flags & kReadEliminateDuplicates) != 0, &run.lastScanned.encoded);
  if (number < 0) return refusedTree(run, number);
  if (number == 0) return 0;
  const uint32_t index = static_cast<uint32_t>(number) - 1;
  return keepTreeExtras(run, index, name, weight, [&] {
    run.lastScanned.lengthsStored = true;
    return storeBranchLengthRecord(run.main, index, run.scanner->lengths(), run.scanner->lengthCount(), true,
                                   static_cast<int>(reader->decimals));
  });
}

// One tree statement of a keeping mode: parse, then store, drop or mark by the mode.
int storeReadTree(BlockRun &run, const char *name, bool isUtree) {
  TreeReader *reader = run.reader;
  double weight = 1.0;
  bool rooted = false;
  if (readTreeStatementHead(reader, run.tree, !isUtree, run.forceRooted, run.forceUnrooted, &rooted, &weight) != 0)
    return 1;
  if (scanPlainDescription(run, rooted)) return storeScannedTree(run, name, rooted, weight);
  rebuildLastScannedTree(run);
  if (readTreeStatementBody(reader, run.tree, rooted) != 0) return 1;
  // The memory trees set aside for comparison are kept or put back beside the trees read:
  // trees rooted otherwise can neither match them nor join them.
  const TreeBuffer *memory = reader->memoryCopy;
  if (memory && memory->count > 0 && ((run.tree->flags & kTreeRooted) != 0) != areTreesRooted(memory))
    return printHooks.error(729, "You cannot mix rooted and unrooted trees.");
  reader->treesRead++;
  bool checkDuplicates = (run.flags & kReadEliminateDuplicates) != 0;
  int32_t number = 0;
  switch (run.mode) {
  case kKeepMemoryNotInFile:
    markIdentical(run.main, run.tree, reader->matched);
    return 0;
  case kKeepNewOnly:
  case kKeepCommonOnly:
  case kKeepEitherNotBoth: {
    bool inMemory = findStoredTree(reader->memoryCopy, run.tree, 0) != 0;
    if (run.mode == kKeepEitherNotBoth && inMemory) markIdentical(reader->memoryCopy, run.tree, reader->matched);
    if ((run.mode == kKeepCommonOnly) != inMemory) return 0;
    number = addTreeToBuffer(run.tree, run.main, checkDuplicates);
    if (number <= 0) return 0;  // a duplicate, or no room: passed over
    break;
  }
  default:
    number = addTreeToBuffer(run.tree, run.main, checkDuplicates);
    if (number < 0) return refusedTree(run, number);
    if (number == 0) return 0;
  }
  uint32_t index = static_cast<uint32_t>(number) - 1;
  return keepTreeExtras(run, index, name, weight, [&] {
    return storeBranchLengths(run.main, run.tree, index, true, static_cast<int>(reader->decimals));
  });
}

// After "tree" or "utree": the name, "=" or a format word and "=", and the statement.
int readTreeCommand(BlockRun &run, bool isUtree) {
  char name[kTokenSize], token[kTokenSize];
  if (readToken(name, sizeof name, nullptr, "=;*", nullptr, false) < 0) return 1;
  const bool starred = std::strcmp(name, "*") == 0;
  if (starred && readToken(name, sizeof name, nullptr, "=;", nullptr, false) < 0) return 1;
  if (std::strcmp(name, ";") == 0 || std::strcmp(name, "=") == 0)
    return printHooks.error(0, "Expecting a tree name, found \"%s\".", name);
  if (readToken(token, sizeof token, nullptr, "=;", nullptr, false) < 0) return 1;
  run.reader->ancestorFunction = false;
  if (std::strcmp(token, "=") != 0) {
    if (strcasecmp(token, "ancfunction") == 0)
      run.reader->ancestorFunction = true;
    else if (strcasecmp(token, "standard") != 0)
      return printHooks.error(0, "Tree format \"%s\" is unknown.", token);
    if (expectEqualSign() != 0) return 1;
  }
  run.fileTrees++;
  if (static_cast<int>(run.fileTrees) < run.fromNumber) return skipToSemicolon();
  if (run.throughNumber >= 0 && static_cast<int>(run.fileTrees) > run.throughNumber) {
    run.stop = true;
    return skipToSemicolon();
  }
  if (run.mode == kReadNothing) return skipToSemicolon();
  int rc = run.toSink() ? takeStatement(run, name, starred, isUtree) : storeReadTree(run, name, isUtree);
  advanceReadProgress(run);
  return rc;
}

// A Translate command: token label pairs separated by commas up to the semicolon. A token given
// twice (tokens match whatever their case) is an error: either label would be a silent guess.
int readTranslate(BlockRun &run) {
  DataSet *ds = run.reader->dataSet;
  TranslateTable *table = newTranslateTable(ds ? ds->taxonCount : 512);
  char token[kTokenSize], label[kTokenSize], separator[kTokenSize];
  std::unordered_set<std::string> tokensSeen;
  for (;;) {
    if (readToken(token, sizeof token, nullptr, ",;", nullptr, false) < 0) break;
    if (std::strcmp(token, ";") == 0) {
      if (hashTranslateTable(table) != 0) break;
      freeTranslateTable(run.reader->translate);
      run.reader->translate = table;
      return 0;
    }
    if (readToken(label, sizeof label, nullptr, ",;", nullptr, false) < 0) break;
    if (std::strcmp(label, ",") == 0 || std::strcmp(label, ";") == 0) {
      printHooks.error(722, "Syntax error in translation table.");
      break;
    }
    std::string key(token);
    lowerCaseText(key.data());
    if (!tokensSeen.insert(std::move(key)).second) {
      printHooks.error(0, "Token \"%s\" appears more than once in translation table.", token);
      break;
    }
    int32_t taxon = ds ? findTaxon(label, run.reader->nameHash, nullptr, ds, ds->taxonCount) : -1;
    addTranslation(table, token, label, taxon);
    if (readToken(separator, sizeof separator, nullptr, ",;", nullptr, false) < 0) break;
    if (std::strcmp(separator, ";") == 0) {
      ungetChar(';');
      continue;
    }
    if (std::strcmp(separator, ",") != 0) {
      printHooks.error(201, "Expecting comma (,) or semicolon (;) found \"%s\".\tIt is possible that this is a "
                            "downstream effect of an earlier formatting mistake.",
                       separator);
      break;
    }
  }
  freeTranslateTable(table);
  return 1;
}

// A raw tree file: one description after another to the end of the file, named by number.
// The command comments before a description ([&U], [&R], [&W]) are left to its statement.
int readRawDescriptions(BlockRun &run) {
  char name[32];
  for (;;) {
    if (run.stop) return 0;
    int next = peekPastPlainComments();
    if (next == -2) return 1;  // a comment that does not end (reported)
    if (next < 0) return 0;
    run.fileTrees++;
    if (static_cast<int>(run.fileTrees) < run.fromNumber) {
      if (skipToSemicolon() != 0) return 1;
      continue;
    }
    if (run.throughNumber >= 0 && static_cast<int>(run.fileTrees) > run.throughNumber) return 0;
    std::snprintf(name, sizeof name, "Tree %u", run.fileTrees);
    if (run.mode == kReadNothing) {
      if (skipToSemicolon() != 0) return 1;
      continue;
    }
    // Untitled constraint trees are named by the sink, after the constraints it holds.
    int rc = run.toSink() ? takeStatement(run, run.mode == kLoadConstraints ? nullptr : name, false, false)
                          : storeReadTree(run, name, false);
    if (rc != 0) return 1;
    advanceReadProgress(run);
  }
}

// The commands of the block up to its end. 0 at the end, 1 after an error.
int readBlockCommands(BlockRun &run) {
  char token[kTokenSize];
  for (;;) {
    if (run.stop) return skipBlock() == 0 ? 0 : 1;
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 1;
    if (isSemicolonToken(token)) continue;
    int rc;
    if (strcasecmp(token, "end") == 0 || strcasecmp(token, "endblock") == 0) {
      if (expectSemicolon() != 0) return 1;
      return 0;
    } else if (isAbbreviation(token, "tree", 4) || isAbbreviation(token, "utree", 5)) {
      rc = readTreeCommand(run, token[0] == 'u' || token[0] == 'U');
    } else if (isAbbreviation(token, "translate", 5)) {
      rc = readTranslate(run);
    } else if (isAbbreviation(token, "random", 4) || isAbbreviation(token, "all", 3)) {
      // The generators replace the trees in memory; a declined replacement only skips them.
      // What was chosen among the trees replaced is forgotten when the reading succeeds (a
      // failed one puts the trees back); trees handed on elsewhere are never put back.
      rebuildLastScannedTree(run);
      bool replaced = false;
      rc = token[0] == 'r' || token[0] == 'R' ? treesBlockRandomCommand(&replaced) : treesBlockAllCommand(&replaced);
      if (replaced && run.toSink()) forgetTreesDerivedState(0);
      run.treesGenerated = run.treesGenerated || replaced;
      if (rc < 0) rc = 0;
    } else if (isAbbreviation(token, "title", 5) || isAbbreviation(token, "link", 4) ||
               isAbbreviation(token, "comment", 7)) {
      rc = skipToSemicolon();
    } else {
      static const char kUnknown[] =
          "Unrecognized command in %s block: \"%s\".\tIf the command is valid for the current block and it is "
          "spelled correctly, look for problems earlier in the file, such as an unterminated block (missing "
          "'End;').";
      if (interpOptions.errorStop) return printHooks.error(112, kUnknown, "TREES", token);
      printHooks.warning(112, kUnknown, "TREES", token);
      rc = skipToSemicolon();
    }
    if (rc != 0) return 1;
  }
}

// Step after the block: the memory trees that were not matched come back (modes 4 and 5).
int restoreUnmatchedMemoryTrees(BlockRun &run, uint32_t *deleted) {
  TreeReader *reader = run.reader;
  *deleted = reader->matched ? setSize(reader->matched) : 0;
  if (run.mode == kKeepMemoryNotInFile) {
    uint32_t kept = 0, count = run.main->count;
    for (uint32_t i = 0; i < count; i++) {
      if (isSetMember(reader->matched, i)) continue;
      if (i != kept && moveTrees(run.main, i + 1, kept + 1, 1, true, false) != 0) return 1;
      kept++;
    }
    setBufferTreeCount(run.main, kept);
    return 0;
  }
  TreeBuffer *copy = reader->memoryCopy;
  uint32_t needed = run.main->count + copy->count - *deleted;
  if (needed > static_cast<uint32_t>(getMaxTrees())) {
    if (!askYesNo(1, "OK to reset 'Maxtrees' to %d?", static_cast<int>(needed)))
      return printHooks.error(0, "The trees in memory do not fit below 'Maxtrees'.");
    if (setMaxTrees(static_cast<int32_t>(needed)) != 0) return 1;
  }
  for (uint32_t i = 0; i < copy->count; i++)
    if (!isSetMember(reader->matched, i) && appendStoredTree(copy, i + 1, run.main) != 0) return 1;
  return 0;
}

void printReadSummary(BlockRun &run, uint32_t deleted, const TimeStamp &start) {
  TreeReader *reader = run.reader;
  if (!run.report) return;
  int source = getTreeSource();
  if (source != kSourceRandom && source != kSourceAllPossible) {
    if (run.treeFile()) {
      printHooks.print("%d %s read from file%s\n", reader->treesRead, plural(reader->treesRead),
                       run.cancelled ? " before canceling" : "");
    } else {
      TimeStamp end;
      stampTimer(&end);
      printHooks.print("\n%d %s read from TREES block%s; time used = ", reader->treesRead, plural(reader->treesRead),
                       run.cancelled ? " before canceling" : "");
      printTimeUsed(&start, &end, 0, nullptr, nullptr);
      printHooks.print("\n");
    }
  }
  if (run.mode != kReplaceTrees) {
    printHooks.print("%d %s from file kept\n", reader->treesKept, plural(reader->treesKept));
    if (run.mode == kKeepMemoryNotInFile || run.mode == kKeepEitherNotBoth)
      printHooks.print("%u %s originally in memory deleted\n", deleted, plural(deleted));
    if (reader->treesInMemoryBefore > 0) printHooks.print("%d %s now in memory\n", run.main->count, plural(run.main->count));
  } else if (run.flags & kReadEliminateDuplicates) {
    printHooks.print("%d %s from file kept\n", reader->treesKept, plural(reader->treesKept));
  }
}

// The note when the trees read are rooted otherwise than the criterion and its settings call for.
void printRootingNote(const TreeBuffer *main) {
  const DataSet *ds = getActiveDataSet();
  if (!treeOptions.warnRoot || !ds || !(ds->dataFlags & kDataCharacters) || !treeCriterion().scoresTrees() ||
      getBufferTreeCount(main) == 0)
    return;
  const bool wanted = treeCriterion().needsRootedTrees();
  if (areTreesRooted(main) && !wanted)
    printHooks.print("\nNote: \bInput trees are rooted but current criterion and/or option settings would specify "
                     "unrooted trees.  (You can deroot the trees using the '%s' command.)\n",
                     "derootTrees");
  else if (!areTreesRooted(main) && wanted)
    printHooks.print("\nNote: \bInput trees are unrooted but current criterion and/or option settings would specify "
                     "rooted trees.  (You can root the trees using the '%s' command.)\n",
                     "rootTrees");
}

void printReadNotes(BlockRun &run) {
  TreeReader *reader = run.reader;
  printRootingNote(run.main);
  if (reader->prunedDeleted) {
    printHooks.print("\nNote: \bDeleted taxa in tree descriptions were pruned.");
    if (usesStoredBranchLengths()) {
      printHooks.print("  Branch-lengths have been discarded for this reason.  If you want to preserve the branch "
                       "lengths, you must wait until after the trees have been read in before deleting the taxa, "
                       "then delete the taxa (with pruning).");
      freeStoredBranchLengths(run.main);
    }
    printHooks.print("\n");
  } else if (reader->lengthsPresentInRun && !(run.flags & kReadStoreLengths)) {
    printHooks.print("\nNote: \bInput trees contained branch lengths that were not stored.  If you want to keep "
                     "the branch lengths (at the expense of additional memory usage), you must request "
                     "\"storebrlens=yes\" prior to getting the trees.");
    printHooks.print("  This can be done using the \"storebrlens=yes\" option on the '%s' command (or via an "
                     "equivalent choice from the \"More Options\" subdialog of the \"Get Trees\" menu command).",
                     "getTrees");
    printHooks.print("  You may also issue a \"set storebrlens=yes\" command within a VOKR block or from the "
                     "command line prior to reading in the trees.\n\n");
  } else if ((run.flags & kReadStoreLengths) && reader->firstInconsistentTree > 0) {
    printHooks.print("\nNote: \bPresence/absence of branch lengths was not consistent in one or more input trees "
                     "(the first such tree was tree number %d).  Missing branch lengths have been set to zero.\n\n",
                     reader->firstInconsistentTree);
  }
}

// Clean-up after an error: the trees in memory are put back as they were before the run,
// with all that is kept about them, Maxtrees (raised on the way when the buffer filled) and
// the settings summary as they were.
void recoverFromReadError(BlockRun &run, TreesInMemorySnapshot &before, const std::string &summary,
                          int32_t maxTreesBefore) {
  if (run.treeFile()) printHooks.print("  *** Error reading treefile\n");
  restoreSettingsSummary(summary);
  if (run.reader->treesInMemoryBefore == 0) {
    freeStoredBranchLengths(run.main);
    resetTrees(0, 0);
  } else {
    before.restore();
  }
  // The trees put back number no more than the old Maxtrees, so none is dropped and the
  // filter and the tree lists stay. When memory runs out on the way (reported), the value
  // comes back all the same: the buffer only keeps more room than it needs.
  if (getMaxTrees() != maxTreesBefore && setMaxTrees(maxTreesBefore) != 0) setMaxTreesValue(maxTreesBefore);
}

// After a successful run, what was derived from the trees the run replaced or reduced is
// forgotten: only now, so that a run that fails loses nothing.
void forgetReplacedTreesState(const BlockRun &run) {
  if (run.mode == kReplaceTrees || run.treesGenerated)
    forgetTreesDerivedState(0);
  else if (run.mode == kKeepCommonOnly)
    resetTreeLists(true);
}

// Readies the trees in memory for the mode (step 4 of a run).
int prepareMemoryTrees(BlockRun &run) {
  TreeReader *reader = run.reader;
  TreeBuffer *main = run.main;
  if (run.mode == kReplaceTrees) emptyTreesInMemory(0);
  if (run.mode == kKeepCommonOnly || run.mode == kKeepMemoryNotInFile || run.mode == kKeepEitherNotBoth ||
      run.mode == kAddToMemory) {
    if (materializeTreeNames(main) != 0) return 1;
  }
  // Look-ups among the memory trees need every one of them in the hash.
  if ((run.mode == kKeepMemoryNotInFile || (run.flags & kReadEliminateDuplicates)) && main->hashIncomplete &&
      rehashTreeBuffer(main, false) != 0)
    return 1;
  if (run.mode == kKeepNewOnly || run.mode == kKeepCommonOnly || run.mode == kKeepEitherNotBoth) {
    // A failure restores the trees taken before the run, so the trees in memory move out
    // instead of being copied: only looked up (modes 1 and 2), or with all that is kept about
    // them for those put back after the file's (mode 5).
    reader->memoryCopy = moveTreesOut(main, run.mode == kKeepEitherNotBoth);
    if (!reader->memoryCopy) return 1;
  }
  if (run.mode == kKeepCommonOnly || run.mode == kKeepMemoryNotInFile || run.mode == kKeepEitherNotBoth) {
    uint32_t universe = reader->memoryCopy ? reader->memoryCopy->count : main->count;
    reader->matched = newSet(universe ? universe : 1);
    if (!reader->matched) return 1;
  }
  if (main->count == 0) setUsesStoredBranchLengths(false);
  if (run.mode == kKeepNewOnly || run.mode == kReplaceTrees) emptyTreeBuffer(main);
  if ((run.mode == kKeepEitherNotBoth || run.mode == kAddToMemory) && !usesStoredBranchLengths())
    run.flags &= ~kReadStoreLengths;
  return 0;
}

} // namespace

bool setDescriptionScanning(bool on) {
  const bool previous = descriptionScanning;
  descriptionScanning = on;
  return previous;
}

int findNextTreesBlock() {
  char token[kTokenSize];
  for (;;) {
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, true) < 0) return -1;
    if (!isAbbreviation(token, "begin", 5)) continue;
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, true) < 0) return -1;
    if (isAbbreviation(token, "trees", 4)) return skipToSemicolon() == 0 ? 0 : -1;
  }
}

namespace {

// Taxa defined from the names in the descriptions belong to the reading: when it fails they
// are released again. Without a data set before, the record made for them goes too; an empty
// record (filled in place, or replaced by the one that holds them) is left empty.
struct ImplicitTaxa {
  bool hadRecord;
  bool defined = false;
  bool keep = false;
  ~ImplicitTaxa() {
    if (!defined || keep) return;
    if (DataSet *ds = getActiveDataSet()) releaseDataSet(ds, !hadRecord);
  }
};

} // namespace

int readTreesFile(int mode, uint32_t flags, int fromNumber, int throughNumber, int allBlocks, int forceRooted,
                  int forceUnrooted, int report, const TreeStatementSink *sink) {
  const bool toSink = mode == kLoadConstraints || mode == kReplicateTrees || mode == kSummarizeTrees;
  if (toSink && (!sink || !sink->take)) return printHooks.error(0, "Trees read in mode %d need a receiver.", mode);
  DataSet *ds = getActiveDataSet();
  ImplicitTaxa implicitTaxa{ds != nullptr};
  if (!ds || ds->activeTaxonCount == 0) {
    // No taxa: the names in the descriptions define them.
    if (treeOptions.warnTFileNoData &&
        !askYesNo(1, "A TREES block was encountered in the absence of an active TAXA or DATA block.  Do you want to "
                     "define an implicit TAXA block using the names found in the treefile?"))
      return 1;
    if (harvestTaxonNames((flags & kReadRawDescriptions) != 0, allBlocks && (flags & kReadTreeFile)) != 0) return 1;
    implicitTaxa.defined = true;
    ds = getActiveDataSet();
  }
  TreeBuffer *main = getTreeBuffer(nullptr);
  Tree *tree = getWorkingTree();
  if (!ds || !main || !tree) {
    printHooks.error(0, "Trees cannot be read before taxa have been defined (in a TAXA or DATA block).");
    skipBlock();
    return 1;
  }
  TimeStamp start;
  stampTimer(&start);
  if (mode >= kKeepNewOnly && mode <= kAddToMemory && mode != kReadNothing && main->count == 0) mode = kReplaceTrees;
  // The trees read are trees of the taxa: they can neither match species trees in memory nor
  // be kept beside them, so only replacing them is allowed.
  if (!toSink && mode >= kKeepNewOnly && mode <= kAddToMemory && mode != kReadNothing && mode != kReplaceTrees &&
      main->speciesTrees) {
    printHooks.error(0, "The trees in memory are species trees (their tips are species, not taxa); trees read from a "
                        "file cannot be combined with them.\tUse mode=3 to replace the species trees with the trees "
                        "from the file.");
    skipBlock();
    return 1;
  }
  if (mode == kSummarizeTrees) flags |= kReadEliminateDuplicates;
  if (mode == kReplicateTrees) flags &= ~kReadEliminateDuplicates;
  TreesInMemorySnapshot before;
  const int32_t maxTreesBefore = getMaxTrees();
  const std::string summary = getSettingsSummary();
  if (!toSink && before.take() != 0) {
    reportAllocationFailure();
    return 1;
  }
  // The settings summary tells where the trees in memory came from: trees that replace them
  // start it afresh (an outside program's, read without a report, leave it empty rather than
  // under the account of an earlier run), trees merged with them add to the account.
  if (!toSink && mode == kReplaceTrees) clearSettingsSummary();
  if (toSink) {
    if (mode == kSummarizeTrees) setTreeSource(kSourceTreeFile);
  } else if (flags & kReadUserDefined) {
    setTreeSource(kSourceUserDefined);
    appendSettingsSummary("Tree(s) input to VOKR* as user-defined tree(s)\n");
    flags |= kReadStoreLengths | kReadStoreWeights | kReadPruneDeleted;
  } else {
    setTreeSource(kSourceTreeFile);
    if (report) {
      appendSettingsSummary("\nProcessing TREES block from file: %s\n", fileDisplayName(nullptr, 256).c_str());
      appendSettingsSummary("  Keeping: %s\n", kModeNames[mode]);
      if (throughNumber >= 0)
        appendSettingsSummary("           (file tree numbers %d through %d)\n", fromNumber, throughNumber);
      if (flags & kReadEliminateDuplicates) appendSettingsSummary("  Duplicate trees will be eliminated\n");
      if (mode == kKeepCommonOnly || mode == kKeepMemoryNotInFile || mode == kKeepEitherNotBoth || mode == kAddToMemory)
        appendSettingsSummary("  %d %s originally in memory\n", main->count, plural(main->count));
    }
    if (mode >= kKeepMemoryNotInFile && mode <= kAddToMemory) setNameStem(main, "Tree ", true);
  }
  BlockRun run{mode, flags, fromNumber, throughNumber, forceRooted != 0, forceUnrooted != 0, report != 0,
               nullptr, tree, main, 0, false, sink, nullptr, 0, false, nullptr, false, nullptr, {}, {}};
  // A hyphen joins a range of taxa in NEXUS; in plain descriptions it belongs to the name.
  run.reader = newTreeReader(ds, nullptr, (flags & kReadStoreLengths) != 0 && !toSink,
                             (flags & kReadRawDescriptions) == 0, true);
  TreeReader *reader = run.reader;
  // Trees handed on elsewhere do not join the trees in memory, so their rooting is their own.
  if (toSink) reader->matchMainRooting = false;
  if (mode == kSummarizeTrees) {
    run.summarized = newTreeBuffer(getBufferTaxonCount(main), 1024, nullptr, false, false, false);
    if (!run.summarized) {
      freeTreeReader(reader);
      return 1;
    }
  }
  InputStream *input = getCurrentInput();
  if (!(flags & kReadNoProgress) && isReadingFile() && input) {
    run.startOffset = getStreamOffset(input);
    int64_t bytes = getStreamSize(input) - run.startOffset;
    uint32_t total = throughNumber >= 0 ? static_cast<uint32_t>(throughNumber - std::max(1, fromNumber) + 1)
                                        : static_cast<uint32_t>(std::max<int64_t>(1, bytes / 1024));
    run.meter = newProgress(total, 0, mode == kLoadConstraints ? "Loading constraint trees from file" : "Reading trees");
  }
  reader->treesInMemoryBefore = main->count;
  reader->pruneAnswer = (flags & kReadPruneDeleted) ? 1 : -1;
  setMaxTreesLimitHit(treeOptions.increase == 0);
  int rc = run.keeping() ? prepareMemoryTrees(run) : 0;
  reader->storeLengths = (run.flags & kReadStoreLengths) != 0;
  if (descriptionScanning && (run.mode == kReplaceTrees || run.mode == kAddToMemory))
    run.scanner = std::make_unique<DescriptionScanner>();
  if (rc == 0) {
    for (;;) {
      if (flags & kReadRawDescriptions) {
        rc = readRawDescriptions(run);
        break;
      }
      rc = readBlockCommands(run);
      if (rc != 0 || run.stop || !allBlocks || !run.treeFile()) break;
      reader->translate = freeTranslateTable(reader->translate);
      if (findNextTreesBlock() != 0) break;
    }
  }
  rebuildLastScannedTree(run);
  if (run.meter) run.meter = (freeProgress(run.meter), nullptr);
  if (run.summarized) run.summarized = freeTreeBuffer(run.summarized);
  uint32_t deleted = 0;
  if (rc == 0 && (mode == kKeepMemoryNotInFile || mode == kKeepEitherNotBoth))
    rc = restoreUnmatchedMemoryTrees(run, &deleted);
  const bool putBack = rc != 0 && !toSink;
  if (rc != 0 && toSink) {
    if (run.treeFile()) printHooks.print("  *** Error reading treefile\n");
  } else if (putBack) {
    recoverFromReadError(run, before, summary, maxTreesBefore);
  } else if (toSink) {
    if (mode == kLoadConstraints)
      printHooks.print("\n%d constraint-tree definition(s) loaded from file \"%s\"\n", reader->treesKept,
                       sink->fileName ? sink->fileName : fileDisplayName(nullptr, 256).c_str());
    else if (mode == kSummarizeTrees)
      printHooks.print("SUMT prelim results:\n  %d trees read\n  %d trees kept\n", reader->treesRead, reader->treesKept);
  } else if (run.keeping()) {
    forgetReplacedTreesState(run);
    if (reader->storeLengths && reader->decimals > getBranchLengthDecimals(main))
      setBranchLengthDecimals(main, reader->decimals);
    printReadSummary(run, deleted, start);
    noteBranchLengthMemory(main, 4);
    printReadNotes(run);
  } else if (run.treesGenerated) {
    forgetTreesDerivedState(0);
  }
  if (rc == 0 && run.cancelled) {
    if (run.treeFile()) printHooks.print("  Treefile operation canceled.\n");
    rc = 2;
  }
  // Trees put back after an error are those the remembered lists were chosen among.
  if (!putBack) resetTreeLists();
  freeTreeReader(reader);
  implicitTaxa.keep = rc == 0 || run.cancelled;
  return rc;
}

// ---------------------------------------------------------------- userTree and treeWts

int readUserTree(Tree *tree, bool rooted, const StringList *speciesNames) {
  // The tips of a species tree are looked up among the species names.
  std::vector<std::string> species;
  if (speciesNames)
    for (uint32_t i = 0, n = getStringListCount(speciesNames); i < n; i++) {
      const char *name = getStringListItem(speciesNames, i);
      species.emplace_back(name ? name : "");
    }
  if (speciesNames)
    tree->flags |= kTreeSpecies;
  else
    tree->flags &= ~kTreeSpecies;
  // The lengths typed go to the nodes and are kept with the tree, as those of a TREES block:
  // otherwise the trees would be marked as carrying user lengths that were never stored.
  TreeReader *reader = newTreeReader(getActiveDataSet(), speciesNames ? &species : nullptr, true, true, false);
  reader->pruneAnswer = 1;
  // The tree replaces those in memory: it need not be rooted as they are.
  reader->matchMainRooting = false;
  const bool lengthsInUse = usesStoredBranchLengths();
  int rc = parseTreeStatement(reader, tree, rooted, rooted, !rooted, nullptr, nullptr);
  bool lengths = reader->lengthsPresent;
  uint32_t decimals = reader->decimals;
  freeTreeReader(reader);
  if (rc != 0) {
    // The trees in memory stay, and with them whether they carry user lengths.
    setUsesStoredBranchLengths(lengthsInUse);
    return 1;
  }
  resetTrees(0, 0);
  TreeBuffer *main = getTreeBuffer(nullptr);
  if (main) setTreesRooted(main, rooted);
  // A tree of taxa after species trees: the tips are taxa again.
  if (!speciesNames && main) {
    setBufferTaxonNames(main, nullptr);
    main->outgroupSpecies = nullptr;
    setTreeTaxonNames(tree, nullptr);
  }
  int32_t number = addTreeToBuffer(tree, main, false);
  if (number < 0) return printHooks.error(0, "The tree could not be stored.");
  clearSettingsSummary();  // the tree replaces those the summary told of
  appendSettingsSummary("Tree(s) input to VOKR* as user-defined tree(s)\n");
  resetTreeLists();
  setTreeSource(kSourceUserDefined);
  if (lengths) {
    setUsesStoredBranchLengths(true);
    setBranchLengthDecimals(main, decimals);
    const auto index = static_cast<uint32_t>(number) - 1;
    if (number > 0 && storeBranchLengths(main, tree, index, true, static_cast<int>(decimals)) != 0) {
      setUsesStoredBranchLengths(false);
      return printHooks.error(0, "The tree could not be stored.");
    }
  }
  return 0;
}

int userTreeCommand() {
  DataSet *ds = getActiveDataSet();
  Tree *tree = getWorkingTree();
  if (!ds || !tree) return printHooks.error(0, "No taxa have been defined.");
  bool rooted = ds->charCount == 0 || hasDolloOrDirectedChars(ds);
  int c = peekNonBlankChar(nullptr);
  if (c >= 0 && c != '(' && c != '[') {
    char word[kTokenSize];
    if (readToken(word, sizeof word, nullptr, "(=;[", nullptr, false) < 0) return 1;
    if (isAbbreviation(word, "rooted", 1))
      rooted = true;
    else if (isAbbreviation(word, "unrooted", 1))
      rooted = false;
    else
      return printHooks.error(0, "Expecting 'rooted', 'unrooted' or a tree description, found \"%s\".", word);
    if (peekNonBlankChar(nullptr) == '=') nextNonBlankChar(nullptr);
  }
  if (readUserTree(tree, rooted, nullptr) != 0) return 1;
  printHooks.print("\nTree successfully read and is now stored as %srooted tree.\n", rooted ? "a " : "an un");
  return 0;
}

void showTreeWeights() {
  TreeBuffer *main = getTreeBuffer(nullptr);
  uint32_t count = getBufferTreeCount(main);
  if (count == 0) {
    printHooks.print("\nNo trees are currently in memory\n");
    return;
  }
  if (!hasNonUnitWeights(main)) {
    printHooks.print("\nAll trees are equally weighted\n");
    return;
  }
  printHooks.print("\nCurrent tree weights:\n");
  std::vector<std::string> weights(count);
  int width = static_cast<int>(std::to_string(count).size());
  for (uint32_t i = 0; i < count; i++) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", getTreeWeight(main, i));
    weights[i] = text;
    width = std::max(width, static_cast<int>(weights[i].size()));
  }
  uint32_t perRow = std::max(1, (80 - 7) / (width + 2));
  for (uint32_t first = 0; first < count; first += perRow) {
    uint32_t last = std::min(count, first + perRow);
    printHooks.print("\nTree   ");
    for (uint32_t i = first; i < last; i++) printHooks.print("  %*u", width, i + 1);
    printHooks.print("\nWeight ");
    for (uint32_t i = first; i < last; i++) printHooks.print("  %*s", width, weights[i].c_str());
    printHooks.print("\n");
  }
}

int treeWtsCommand() {
  int rc = requireTrees(false, 0, nullptr);
  if (rc != 0) return rc < 0 ? 0 : rc;
  TreeBuffer *main = getTreeBuffer(nullptr);
  int c = peekNonBlankChar(nullptr);
  if (c == 's' || c == 'S') {
    char word[kTokenSize];
    if (readToken(word, sizeof word, nullptr, ";", nullptr, false) < 0) return 1;
    if (!isAbbreviation(word, "show", 1))
      return printHooks.error(0, "Expecting 'Show' or a list of tree weights, found \"%s\".", word);
    if (expectSemicolon() != 0) return 1;
    showTreeWeights();
    return 0;
  }
  if (isTreeFilterActive())
    return printHooks.error(777, "Specification of tree weights is not allowed while a tree filter is in effect.");
  uint32_t count = main->count;
  std::vector<double> weights;
  for (;;) {
    if (peekNonBlankChar(nullptr) == ';') {
      nextNonBlankChar(nullptr);
      break;
    }
    if (weights.size() == count) {
      char token[kTokenSize];
      readToken(token, sizeof token, nullptr, ";", nullptr, false);
      return printHooks.error(119, "Expecting semicolon (;), found \"%s\".\tCheck input formatting carefully (e.g., "
                                   "verify that the number of items supplied for a list is correct, ensure that "
                                   "tokens containing spaces or special characters are quoted, etc.).",
                              token);
    }
    double weight = 1.0;
    if (parseTreeWeight(nullptr, ';', &weight) != 0) return 1;
    weights.push_back(weight);
  }
  if (weights.empty()) return printHooks.error(778, "You must specify either 'Show' or a list of tree weights.");
  if (weights.size() < count) {
    char supplied[64];
    if (weights.size() == 1)
      std::snprintf(supplied, sizeof supplied, "one weight was");
    else
      std::snprintf(supplied, sizeof supplied, "%d weights were", static_cast<int>(weights.size()));
    printHooks.warning(779, "%d trees currently exist but only %s supplied. Remaining weights have been set to 1.",
                       static_cast<int>(count), supplied);
  }
  for (uint32_t i = 0; i < count; i++)
    if (setTreeWeight(main, i, i < weights.size() ? weights[i] : 1.0) != 0) return 1;
  return 0;
}
