// Bryant-Steel assembly: an exact dynamic programme over candidate clusters (from taxon
// insertion and from quartet affinities) for the tree of greatest displayed quartet weight
// among the trees built from those clusters.
#pragma once

#include <cstdint>
#include <vector>

struct QuartetStore;

// The memory the assembly's tables may take: three quarters of the machine's memory (0 when
// that is not known: no limit).
uint64_t bryantSteelMemoryBudget();

// The clusters (bit sets over the store's taxa, never holding taxon 0) of the best tree.
// useHash finds cluster unions through a hash index instead of a binary search.
// 0, 1 memory (the candidate clusters, their pairs and their weight tables would take more
// than memoryBudget bytes, 0 for no limit: dense weights on many taxa make the candidates
// grow as 2^n), 2 interrupted. clusters is left as it was unless the result is 0.
int bryantSteelTree(const QuartetStore *store, bool useHash, std::vector<std::vector<uint64_t>> *clusters,
                    uint64_t memoryBudget = bryantSteelMemoryBudget());
