// Entry points of the trees subsystem that the interpreter and the data set call: the trees
// in memory (tree_buffer.h, trees_in_memory.h) and, until they are built, the reading of
// TREES blocks and the tree output file.
#pragma once

#include <cstdint>

#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

int closeTreeOutputFile();
// Reads the trees of a TREES block met in the input.
int readTreesFile(int sourceKind, uint32_t flags, int firstTree, int lastTree, int allBlocks, int rooted,
                  int unrooted, int fromBlock);
// A TREES block met in the input, read with the getTrees options allBlocks, rooted, unrooted.
int readTreeBlockFromInput();
