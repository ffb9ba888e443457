// Exact searches as a service of the replicated analyses: the most parsimonious trees of the
// data as they stand (the replicate's weights), found by branch-and-bound without output.
#pragma once

#include <cstdint>
#include <vector>

#include "search/parsimony_swapper.h"

struct BranchAndBoundStatusLine;
struct DataSet;

// The status lines of a replicated analysis: its search hands poll the numbers of a line at
// every polling point (poll decides whether one is due and prints it). With storedFormKey, the
// identity of a tree as the analysis keeps it (its zero-length branches collapsed): trees of
// one form are one tree, and maxTrees counts the forms.
struct BranchAndBoundReplicateStatus {
  void (*poll)(void *context, const BranchAndBoundStatusLine &line) = nullptr;
  void *context = nullptr;
  std::vector<uint64_t> (*storedFormKey)(void *context, const SwapTopology &tree) = nullptr;
};

// Up to maxTrees of the shortest trees (all of them with mulTrees, as the search settings
// say; one of each stored form under status's storedFormKey) go to trees, their length to *best; with constraint (its groups set), only trees that
// keep it or, converse, break it; status (or null) hears of the search's progress. 0, 1 after
// a reported error, 2 interrupted.
int findBranchAndBoundTrees(DataSet *dataSet, uint32_t maxTrees, const SwapSettings *constraint,
                            std::vector<SwapTopology> &trees, double *best,
                            const BranchAndBoundReplicateStatus *status = nullptr);

// The settings of the criterion that branch-and-bound cannot honour (the minimum-evolution
// objectives and negative lengths set to zero or counted absolute under distance, conditioning
// on variability under likelihood) refused: 0, or 1 after a reported error.
int checkBranchAndBoundCriterion();
