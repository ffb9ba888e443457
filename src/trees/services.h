// Entry points of the trees subsystem that the interpreter and the data set call: the trees
// in memory (tree_buffer.h, trees_in_memory.h), the reading of TREES blocks
// (tree_block_reader.h) and the closing of the tree output file on the way out.
#pragma once

#include <cstdint>

#include "trees/tree_block_reader.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

int closeTreeOutputFile();
// A TREES block met in the input, read with the getTrees options allBlocks, rooted, unrooted.
int readTreeBlockFromInput();
