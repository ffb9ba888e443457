// The tree filter, which hides trees in memory from tree lists without deleting them, and the
// deletion of the trees it hides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Tree;

bool isTreeFilterActive();
// A filter exists and passes no tree: commands that need trees treat this as having none.
bool doesFilterHideAllTrees();
// Whether the filter lets tree index (from 0) through; true without a filter.
bool isTreeVisible(uint32_t index);
// How many of the first count trees the filter leaves visible.
uint32_t countUnhiddenTrees(uint32_t count);
void freeTreeFilter();
// Frees the filter; with the report, says how many trees are available again.
void removeTreeFilter(bool withReport);
// Deletes the trees the filter hides, closing up the others, and removes the filter and
// every remembered tree list. With the report it prints the count (asking first when the
// command's arguments were preset: -1 when declined). 0 also when no filter is in effect.
int purgeHiddenTrees(bool withReport);
// purgeHiddenTrees without a report.
void deleteTreesHiddenByFilter();
