// Maximum agreement subtrees: the largest sets of taxa on which trees, pruned to them, have
// the same topology. The size for two trees (rooted or unrooted, any node degrees), every
// optimal set for any number of trees, and the "d" agreement distance built on them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bit_set.h"

struct ProgressMeter;
struct Tree;

// The number of taxa of a maximum agreement subtree of two trees on the same taxa; -1 when
// memory runs out.
int32_t agreementSubtreeSize(Tree *first, Tree *second, bool rooted);

// What findAgreementSubtrees found: the optimum size, how many optimal subtrees there are
// (counted, as a real: the number can be astronomical; with one set asked of two unrooted
// trees only those of its root taxon) and one or every optimal taxon set.
struct AgreementSets {
  uint32_t size = 0;
  double count = 0.0;
  uint32_t nwords = 0;
  std::vector<Bits> sets;  // nwords words per set
  uint32_t setCount() const { return nwords ? static_cast<uint32_t>(sets.size() / nwords) : 0; }
  const Bits *set(uint32_t k) const { return sets.data() + static_cast<size_t>(k) * nwords; }
};

// Maximum agreement subtrees of count trees that all hold the same ntax taxa. With allOptima
// every optimal set is listed (in a fixed order) when the optimum is above listAbove taxa
// (none otherwise), else the first one. The meter (may be null) advances once per pair of
// taxa examined. 0, 1 when memory runs out, 2 when interrupted, 3 when there are too many
// optimal subtrees to list (the size and count are set).
int findAgreementSubtrees(Tree *const *trees, uint32_t count, uint32_t ntax, bool rooted, bool allOptima,
                          uint32_t listAbove, ProgressMeter *meter, AgreementSets *out);

// The "d" agreement distance of two trees: ntax - m, plus L / ((ntax - m)(ntax + r)) when
// m < ntax (r = 1 for rooted trees), L measuring how far the pruned taxa move between the
// trees over the best maximum agreement subtree. -1 when memory runs out.
double agreementDistance(Tree *first, Tree *second, uint32_t ntax, bool rooted);
