// The Dollo records of every branch of the search engine's scored tree: the tree seen from
// both ends of the branch joined into one record, so that the length of the tree with a taxon
// joined to the branch is one connection of the taxon's record to it (instead of records
// recomputed along the path to the root); and, from those connections column by column, the
// least cost that the taxa still to be placed add to every tree that extends it.
#pragma once

#include <cstdint>
#include <vector>

#include "search/parsimony_swapper.h"

struct DolloEdgeRecords {
  // The rest of the tree beyond each node's branch (upper), and both sides joined (edge), by
  // node; the ancestor as a terminal record.
  FitchBuffer upper, edge, ancestor;
  size_t bytes = 0;
  uint32_t columns = 0;  // the columns in use (those past them are empty in every terminal)
  // The insertions of the taxa still to place (scoreDolloInsertions): per taxon (by its place
  // in the list scored) and node, the tree's length with the taxon joined above the node, and
  // the columns that joining makes dearer with their weighted extra cost.
  struct Delta {
    uint32_t column;
    double cost;
  };
  std::vector<uint32_t> taxa;
  std::vector<int32_t> placeOfTaxon;  // by taxon: its place in taxa, -1 when not scored
  std::vector<std::vector<double>> lengths;
  std::vector<std::vector<std::vector<Delta>>> deltas;
  std::vector<double> least;  // per taxon: its cheapest insertion's extra Dollo cost
  std::vector<uint32_t> base, steps;  // scratch: the columns' costs
  std::vector<double> weights;        // each column's weight as a length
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

// Every insertion of the taxa in unplaced into the engine's scored tree (the branch records
// must be those of the tree): the lengths, and the columns each makes dearer.
void scoreDolloInsertions(SwapEngine &engine, DolloEdgeRecords &records, const std::vector<uint32_t> &unplaced);
// Their length with taxon joined above node y (a taxon scored by scoreDolloInsertions).
inline double scoredDolloInsertionLength(const DolloEdgeRecords &records, uint32_t taxon, int32_t y) {
  return records.lengths[static_cast<size_t>(records.placeOfTaxon[taxon])][static_cast<size_t>(y)];
}

// The least length that the taxa scored by scoreDolloInsertions, but skip (-1: none), must
// add to the Dollo columns of every tree that extends the engine's tree. Each taxon,
// restricted to the placed taxa and itself, joins some branch of the tree, and in the columns
// it is dealt (each column to one taxon at most) adds at least its cheapest branch's cost
// there: the columns are dealt greedily, each taxon (dearest first) taking the columns that
// raise the least cost over its branches most, as long as they can. columnShare receives, for
// each column dealt, the most that its taxon's cost can fall without it (0 for the others): a
// tree that has made some columns dearer already (skip joined somewhere) keeps at least the
// bound less the shares of those columns.
double dolloUnplacedBound(const SwapEngine &engine, const DolloEdgeRecords &records, int32_t skip,
                          std::vector<double> &columnShare);
// The share of the columns that joining taxon above node y makes dearer.
double dolloColumnShare(const DolloEdgeRecords &records, uint32_t taxon, int32_t y, const std::vector<double> &columnShare);
