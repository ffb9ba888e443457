// Stepwise addition and branch swapping scored by threshold parsimony or implied weights
// (Goloboff fit): every candidate tree is scored whole from its per-character lengths, as
// pscores scores a tree, so the score that is compared is the criterion's own.
#pragma once

#include <cstdint>
#include <vector>

#include "search/parsimony_swapper.h"

struct DataSet;

// Whether the parsimony settings score trees by a threshold or by implied weights.
bool isWeightedParsimonyScore();
// The criterion score (negated fit under implied weights: lower is better) of a topology of
// the engine's taxa; 1e37 when it cannot be computed.
double scoreWeightedTopology(DataSet *dataSet, const SwapTopology &topology, uint32_t ntax);
// Stepwise addition from the first three taxa of the order: each taxon joins the branch giving
// the best score of the partial tree (the first such). pick 0 adds the rest in the order;
// 1 (closest) and 2 (furthest) next add the waiting taxon whose best branch scores best or
// worst. Leaves the tree in engine.tree and returns its score, or 1e37 when stopRequested
// stopped it (limitHit, limitKind 2).
double buildWeightedStepwiseTree(SwapEngine &engine, DataSet *dataSet, const std::vector<uint32_t> &order,
                                 const SwapSettings &settings, int pick);
// The search options the weighted search does not follow yet (hold above 1, keep, nbest,
// chuckScore, steepest, ecr) refused: 0, or 1 after a reported error.
int checkWeightedSearchOptions();
// Swapping to a local optimum (NNI, SPR or TBR as the settings ask; reconLimit not applied)
// under the weighted score: a better tree replaces the list and swapping starts again; with
// keepEqual equally good new trees join the list up to maxTrees. Missing lengths are scored.
// Returns the best score; engine.rearrangements counts the trees tried.
double swapWeightedToLocalOptimum(SwapEngine &engine, DataSet *dataSet, std::vector<SwapTopology> &trees,
                                  std::vector<double> &lengths, const SwapSettings &settings, SwapOutcome &outcome);
// The distinct trees one rearrangement of the kind away from the topology (the tree itself
// left out), by their topology keys: what the weighted swapping tries.
std::vector<std::vector<uint64_t>> weightedSwapNeighbours(const SwapTopology &topology, uint32_t ntax, int kind);
