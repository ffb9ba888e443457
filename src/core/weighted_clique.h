// Maximum-weight clique of an undirected graph given as rows of bits, by an exact
// branch-and-bound search with per-vertex bounds (Östergård's scheme); optionally every
// optimal clique as a bit set.
#pragma once

#include <cstdint>
#include <vector>

// One bit set of n bits ((n + 63) / 64 words, bit i of word i / 64) per optimal clique.
using CliqueSetList = std::vector<std::vector<uint64_t>>;

// Returns the number of vertices of the best clique (0 for n 0 and after a failure); its
// vertices go to clique (n entries) in the order they were added and its weight to
// *bestWeight when given. adjacency[u] is the bit row of u. With allOptima, cliqueSets is
// cleared and receives every optimal clique found. Weights must not be negative.
uint32_t maxWeightClique(uint32_t n, const int32_t *weights, const uint64_t *const *adjacency, bool allOptima,
                         int32_t *bestWeight, uint32_t *clique, CliqueSetList *cliqueSets);
