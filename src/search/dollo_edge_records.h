// The Dollo records of every branch of the search engine's scored tree: the tree seen from
// both ends of the branch joined into one record, so that the length of the tree with a taxon
// joined to the branch is one connection of the taxon's record to it (instead of records
// recomputed along the path to the root).
#pragma once

#include <cstdint>

#include "search/parsimony_swapper.h"

struct DolloEdgeRecords {
  // The rest of the tree beyond each node's branch (upper), and both sides joined (edge), by
  // node; the ancestor as a terminal record.
  FitchBuffer upper, edge, ancestor;
  size_t bytes = 0;
  // The Dollo layout cut to the units that hold columns (the rest are padding whose every
  // column joins at no cost).
  DirectedLayout dollo;
};

// Whether the engine's class records hold Dollo characters alone (no irreversible or
// stepmatrix ones), so that its insertions can go through branch records; then records is
// made ready (false when memory runs out or the records hold other classes).
bool prepareDolloEdgeRecords(const SwapEngine &engine, DolloEdgeRecords &records);
// The branch records of the engine's tree as its last full pass (scoreSwapTree) left it.
void buildDolloEdgeRecords(const SwapEngine &engine, DolloEdgeRecords &records);
// The length (offset included) of the engine's tree with the taxon joined to the branch
// above node y: insertionLength, from the branch records.
double dolloEdgeInsertionLength(SwapEngine &engine, const DolloEdgeRecords &records, uint32_t taxon, int32_t y);
