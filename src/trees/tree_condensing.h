// Condensing the trees in memory: dropping trees that are identical to an earlier one, with
// their weights, names, scores and stored lengths kept beside the trees that stay, and the
// condense command.
#pragma once

#include <cstdint>

struct TreeBuffer;

// Keeps the first of every set of identical trees of the buffer, in their order; the extras of
// each kept tree move with it. Returns the number of trees kept, or -1 when memory ran out
// (the buffer is then unchanged).
int64_t eliminateDuplicateTrees(TreeBuffer *buffer);
