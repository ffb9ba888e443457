// Entry points of the trees subsystem that the program calls. A thin stand-in until the
// trees subsystem is built: the tree buffer is always empty.
#pragma once

#include <cstdint>

struct DataSet;

uint32_t getTreeCount(const DataSet *dataSet);  // none: the active data set
bool areTreesSaved();
void setTreesSaved(bool saved);
int getTreeSource();
void resetTrees(int keepAgreementSets, int keepTreeNumber);
void freeAgreementSets();
int closeTreeOutputFile();
// Reads the trees of a TREES block met in the input.
int readTreesFile(int sourceKind, uint32_t flags, int firstTree, int lastTree, int allBlocks, int rooted,
                  int unrooted, int fromBlock);
// A TREES block met in the input, read with the getTrees options allBlocks, rooted, unrooted.
int readTreeBlockFromInput();

// Branch lengths can be computed from character or distance data, or are stored with trees.
bool canComputeBranchLengths(const DataSet *dataSet);
bool branchLengthsUsable();

// Registers the hooks through which the data-set code reaches the trees.
void registerTreeHooks();
