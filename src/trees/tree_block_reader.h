// Reading trees in bulk and by command: TREES blocks in a data file or a tree file, with the
// keeping modes that merge the trees read with those in memory, and the userTree and treeWts
// commands.
#pragma once

#include <cstdint>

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
};

// Flags of a reading run.
enum : uint32_t {
  kReadEliminateDuplicates = 0x1,
  kReadStoreLengths = 0x10,
  kReadStoreWeights = 0x40,
  kReadPruneDeleted = 0x80,
  kReadRawDescriptions = 0x200,
  kReadUserDefined = 0x400,
  kReadTreeFile = 0x1000,  // the input is a tree file of its own (not a TREES block of a data file)
};

// Reads from the current input to the end of the TREES block (or of the file in raw mode).
// 0 done, 1 error, 2 cancelled.
int readTreesFile(int mode, uint32_t flags, int fromNumber, int throughNumber, int allBlocks, int forceRooted,
                  int forceUnrooted, int report);
// Without taxa: collects the taxon names of the descriptions that follow (a TREES block, or
// raw descriptions), defines the taxa from them and goes back to where the trees begin.
// 0, or 1 after a reported error.
int harvestTaxonNames(bool rawDescriptions);
// Skips input up to the next BEGIN TREES command and past its semicolon; 0 found, -1 none.
int findNextTreesBlock();
// Reads one description typed after userTree into the tree; 0 or 1.
int readUserTree(Tree *tree, bool rooted, const void *speciesNames);
void showTreeWeights();
