// Entry points of the trees subsystem that the program calls: the trees in memory
// (tree_buffer.h, trees_in_memory.h), the reading of TREES blocks (tree_block_reader.h), the
// closing of the tree output file on the way out, and the listeners the trees register.
#pragma once

#include <cstdint>

#include "trees/tree_block_reader.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

struct DataSet;

int closeTreeOutputFile();
// A TREES block met in the input, read with the getTrees options allBlocks, rooted, unrooted.
int readTreeBlockFromInput();

// Branch lengths can be computed from character or distance data, or stored lengths are in use.
bool canComputeBranchLengths(const DataSet *dataSet);
// The trees carry stored (user-defined) lengths in use and the active data set gives no
// character or distance data to compute others: output takes the stored lengths.
bool branchLengthsUsable();

// Registers the trees' listeners to the data-set code's events, and the trees layer's own
// criterion, which answers the data-set code's questions about trees until the search layer
// installs its criterion. Once only: later calls do nothing.
void registerTreeListeners();

// The reset of the tree records between tests (the data layer's, the command language's
// and the core's below them): no tree output file open, no cached score, trees counted as
// user-defined and saved, no stored lengths in use, no remembered tree list or filter and
// the Maxtrees limit not hit.
void resetTreeState();
