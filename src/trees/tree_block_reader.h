// Reading trees in bulk and by command: TREES blocks in a data file or a tree file, with the
// keeping modes that merge the trees read with those in memory, and the userTree and treeWts
// commands.
#pragma once

#include <cstdint>

struct StringList;
struct Tree;

// Keeping modes of a reading run.
enum TreeReadMode : int {
  kKeepNewOnly = 1,        // trees from the file not in memory
  kKeepCommonOnly = 2,     // trees from the file also in memory
  kReplaceTrees = 3,       // trees from the file, replacing those in memory
  kKeepMemoryNotInFile = 4,
  kKeepEitherNotBoth = 5,
  kReadNothing = 6,
  kAddToMemory = 7,
  kLoadConstraints = 8,   // each description defines a constraint (the sink reads it)
  kReplicateTrees = 10,   // each description, read unrooted, is a resampling replicate
  kSummarizeTrees = 11,   // each description goes to a tree summary
};

// Flags of a reading run.
enum : uint32_t {
  kReadEliminateDuplicates = 0x1,
  kReadReplaceConstraints = 0x2,  // mode 8: the defined constraints go first
  kReadBackbone = 0x8,            // mode 8: backbone constraints
  kReadStoreLengths = 0x10,
  kReadStoreWeights = 0x40,
  kReadPruneDeleted = 0x80,
  kReadRawDescriptions = 0x200,
  kReadUserDefined = 0x400,
  kReadNoProgress = 0x800,
  kReadTreeFile = 0x1000,  // the input is a tree file of its own (not a TREES block of a data file)
};

struct TreeReader;

// Where the descriptions of modes 8, 10 and 11 go, so that the layers above (constraints,
// resampling, tree summaries) take trees from the reader without the reader knowing them.
// In mode 8 take reads the description itself (constraint trees are read their own way);
// in modes 10 and 11 it gets the tree parsed, with its weight. name is the statement's
// ("Tree %d" or "Constraint %d" for raw and untitled descriptions); starred when "*" came
// before it. take returns 0 taken, 1 after a reported error, 3 passed over.
struct TreeStatementSink {
  int (*take)(void *context, TreeReader *reader, Tree *tree, const char *name, bool starred, double weight);
  void *context;
  const char *fileName;  // mode 8: named in the closing line
};
enum : int { kSinkPassedOver = 3 };

// Reads from the current input to the end of the TREES block (or of the file in raw mode).
// Modes 8, 10 and 11 need a sink. 0 done, 1 error, 2 cancelled.
int readTreesFile(int mode, uint32_t flags, int fromNumber, int throughNumber, int allBlocks, int forceRooted,
                  int forceUnrooted, int report, const TreeStatementSink *sink = nullptr);
// Without taxa: collects the taxon names of the descriptions that follow (a TREES block, with
// allBlocks every TREES block from there on, or raw descriptions), defines the taxa from them
// and goes back to where the trees begin.
// 0, or 1 after a reported error.
int harvestTaxonNames(bool rawDescriptions, bool allBlocks = false);
// Whether plain descriptions of modes 3 and 7 are read by the fast scanner (on unless set
// off); off, every description takes the general path. Returns the previous setting. For
// the tests and benchmarks that hold the two paths side by side.
bool setDescriptionScanning(bool on);
// Skips input up to the next BEGIN TREES command and past its semicolon; 0 found, -1 none.
int findNextTreesBlock();
// Reads one description typed after userTree into the tree; 0 or 1.
int readUserTree(Tree *tree, bool rooted, const StringList *speciesNames);
void showTreeWeights();
