// Consensus trees: counting the groups of the selected trees, choosing the strict,
// semistrict or majority-rule groups, Adams consensus, building the consensus tree,
// consensus indices and the contree command.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;
struct SplitTable;
struct TaxonSetArray;
struct Tree;
struct TreeBuffer;

enum ConsensusKind : int {
  kConsensusStrict = 1,
  kConsensusSemistrict = 2,
  kConsensusMajorityRule = 3,
  kConsensusAdams = 4,
  kConsensusPuzzling = 11,
  kConsensusSummary = 13,
};

// What one consensus run works on: the trees (numbers from 1) of a buffer and the settings.
struct ConsensusInput {
  TreeBuffer *buffer = nullptr;
  std::vector<uint32_t> treeNumbers;  // empty: every tree of the buffer
  int32_t percent = 50;
  bool le50 = false;
  bool useWeights = false;
};

// Counts the groups of the trees and builds the consensus tree of kinds 1, 2, 3, 11, 13 into
// resultTree; the table goes to the caller (who frees it). 0 ok, 1 error, 2 interrupted.
// joinedBasalSupport (when given) gets, for trees rooted by the midpoint or Lundberg method
// whose consensus has a basal pair of groups, the frequency (percent) of the split between
// the two over the trees; else -1.
int computeConsensus(int kind, const ConsensusInput &input, const DataSet *dataSet, Tree *resultTree,
                     SplitTable **table, TaxonSetArray *groups, double *total, float *joinedBasalSupport = nullptr);
// Chooses the consensus groups from a filled table. 0 ok, 1 out of memory, 2 interrupted.
int selectConsensusGroups(SplitTable *table, int kind, bool keepCompatible, int32_t percent, TaxonSetArray *groups,
                          double total);
// Builds (and for outgroup rooting roots) the tree of the chosen groups.
int makeConsensusTree(Tree *resultTree, int kind, SplitTable *table, TaxonSetArray *groups, const DataSet *dataSet);
// The Adams groups of the trees (the set of all taxa not included). 0 ok, 1 error, 2 interrupted.
int computeAdamsConsensus(const ConsensusInput &input, const DataSet *dataSet, TaxonSetArray *groups,
                          bool *ingroupBroken);

// Consensus indices of a tree.
struct ConsensusIndices {
  uint32_t componentCount = 0;       // NC
  uint32_t termInformation = 0;      // Nelson-Platnick term
  uint32_t totalInformation = 0;     // Nelson-Platnick total
  uint32_t mickevichSum = 0;
  uint64_t levelsSum = 0;            // Schuh-Farris
  double rohlfR = 0.0, rohlfD = 0.0;
  uint32_t taxonBase = 0;            // T'
};
ConsensusIndices computeConsensusIndices(Tree *tree);
void printConsensusIndices(const ConsensusIndices &indices);

// The majority-rule tree of the quartet-puzzling trees of buffer, which replaces the trees in
// memory; shown and tabled as the puzzle command's settings ask. 0, 1 error, 2 interrupted
// or no trees.
int showPuzzlingConsensus(TreeBuffer *buffer, DataSet *dataSet, bool showTree, bool groupFrequencies,
                          int32_t cutoffPercent);
