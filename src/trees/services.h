// Entry points of the trees subsystem that the program calls: the trees in memory
// (tree_buffer.h, trees_in_memory.h), the reading of TREES blocks (tree_block_reader.h), the
// closing of the tree output file on the way out and the hooks the data-set code reaches.
#pragma once

#include <cstdint>

#include "trees/tree_block_reader.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

struct DataSet;

int closeTreeOutputFile();
// A TREES block met in the input, read with the getTrees options allBlocks, rooted, unrooted.
int readTreeBlockFromInput();

// Branch lengths can be computed from character or distance data, or are stored with trees.
bool canComputeBranchLengths(const DataSet *dataSet);
bool branchLengthsUsable();

// Registers the hooks through which the data-set code reaches the trees.
void registerTreeHooks();

// The reset of the tree records between tests (the data layer's, the command language's
// and the core's below them): no tree output file open, no cached score, trees counted as
// user-defined and saved, no stored lengths in use, no remembered tree list or filter and
// the Maxtrees limit not hit.
void resetTreeState();
