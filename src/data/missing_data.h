// The missing-data summary: the missData command shows how many cells of each taxon are
// missing and, for the subsets of a character partition, how complete each taxon is; it can
// exclude the subsets that some taxon does not cover well enough.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;
struct Partition;

// Missing cells per subset and active taxon ([subset * activeTaxonCount + taxon]) among the
// subset's included characters, and the number of included characters of each subset.
struct SubsetMissingCounts {
  std::vector<uint32_t> missing;
  std::vector<uint32_t> included;
};
// 0, or 1 when memory ran out (reported).
int countMissingBySubset(const DataSet *dataSet, const Partition *partition, SubsetMissingCounts *out);
