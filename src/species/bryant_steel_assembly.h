// Bryant-Steel assembly: an exact dynamic programme over candidate clusters (from taxon
// insertion and from quartet affinities) for the tree of greatest displayed quartet weight
// among the trees built from those clusters.
#pragma once

#include <cstdint>
#include <vector>

struct QuartetStore;

// The clusters (bit sets over the store's taxa, never holding taxon 0) of the best tree.
// useHash finds cluster unions through a hash index instead of a binary search.
// 0, 1 memory, 2 interrupted.
int bryantSteelTree(const QuartetStore *store, bool useHash, std::vector<std::vector<uint64_t>> *clusters);
