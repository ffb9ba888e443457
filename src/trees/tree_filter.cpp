// Stand-ins of the tree filter until it is built: nothing is hidden.
#include "trees/tree_filter.h"

bool isTreeFilterActive() { return false; }
uint32_t countUnhiddenTrees(uint32_t count) { return count; }
void freeTreeFilter() {}
void deleteTreesHiddenByFilter() {}
