// The tree filter, which hides trees from tree lists. Not built yet: no tree is ever hidden,
// and these stand-ins answer so.
#pragma once

#include <cstdint>

bool isTreeFilterActive();
// Whether the filter lets tree index (from 0) through.
bool isTreeVisible(uint32_t index);
// How many of the first count trees the filter leaves visible.
uint32_t countUnhiddenTrees(uint32_t count);
void freeTreeFilter();
// Deletes the trees the filter hides (none while no filter can be set).
void deleteTreesHiddenByFilter();
