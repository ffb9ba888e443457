// Maximum-weight clique of an undirected graph given as rows of bits, by an exact
// branch-and-bound search with per-vertex bounds (Östergård's scheme); optionally every
// optimal clique as a bit set.
#pragma once

#include "core/bit_set.h"
#include "core/dynamic_array.h"

#include <cstdint>

// Returns the number of vertices of the best clique (0 for n 0 and after a failure); its
// vertices go to clique (n entries) in the order they were added and its weight to
// *bestWeight when given. adjacency[u] is the BitSet row of u. cliqueSets (a DynamicArray
// of inline BitSets of n bits, or null) is cleared; with allOptima it receives every
// optimal clique found. Weights must not be negative.
uint32_t maxWeightClique(uint32_t n, const int32_t *weights, const Bits *const *adjacency, bool allOptima,
                         int32_t *bestWeight, uint32_t *clique, DynamicArray *cliqueSets);
