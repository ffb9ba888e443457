// Stand-ins of the tree filter until it is built: nothing is hidden.
#include "trees/tree_filter.h"

bool isTreeFilterActive() { return false; }
bool isTreeVisible(uint32_t) { return true; }
uint32_t countUnhiddenTrees(uint32_t count) { return count; }
void freeTreeFilter() {}
void deleteTreesHiddenByFilter() {}
