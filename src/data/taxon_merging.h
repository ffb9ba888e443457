// Merging of taxa: the mergeTaxa command deletes every taxon that is identical to another
// (no character at which both have data and disagree) or, under a similarity threshold, at
// least that similar, and lists each deleted taxon under the taxon that absorbed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DataSet;

// Which taxa of the active set disagree: byte [i*(i-1)/2 + j] for i > j is 1 when some
// included, weighted character has data in both with disjoint state sets. With similarities,
// also the weight of agreeing characters over the weight of compared ones (1 when none).
struct TaxonAgreement {
  std::vector<uint8_t> disagree;
  std::vector<double> similarity;
  static size_t index(uint32_t i, uint32_t j) { return size_t{i} * (i - 1) / 2 + j; }  // i > j
};
// 0, 1 when memory ran out (reported), or 2 when interrupted.
int compareActiveTaxa(const DataSet *dataSet, bool withSimilarity, TaxonAgreement *out);
