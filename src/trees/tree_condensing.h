// Condensing the trees in memory: dropping trees that are identical to an earlier one, with
// their weights, names, scores and stored lengths kept beside the trees that stay, and the
// condense command.
#pragma once

#include <cstdint>

struct Tree;
struct TreeBuffer;

// Keeps the first of every set of identical trees of the buffer, in their order; the extras of
// each kept tree move with it. Returns the number of trees kept, or -1 when memory ran out
// (the buffer is then unchanged).
int64_t eliminateDuplicateTrees(TreeBuffer *buffer);

// Collapses every internal branch of tree that has no length: one not longer than minimum
// (the likelihood settings' minimum branch length), or, with minimum 0, exactly 0 (distance).
// The branch at the base of the tree, below the start node, is never collapsed. Lengths are
// those the tree holds, as last scored. Returns whether any branch was collapsed.
bool collapseShortBranches(Tree *tree, double minimum);
