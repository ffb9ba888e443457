// Fast stepwise addition under likelihood: each taxon is tried on every branch of the partial
// tree by the likelihood engine's approximate insertion score (only the three branches about
// the new tip optimised) instead of a full optimisation of every candidate tree.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "search/criterion_callback_search.h"

// Whether stepwise addition places the taxa by the approximate insertion score: under
// likelihood with lset fastStep on, no molecular clock, and not holding several trees.
bool isFastLikelihoodStepwiseChosen(bool holding);

// The scorer with the approximate placement of taxa added when it is chosen (see above);
// otherwise the scorer as given.
CriterionScorer withFastLikelihoodAddition(CriterionScorer scorer, bool holding);

// The placement itself (the scorer's chooseInsertion): the partial tree is built in the
// likelihood engine's tree and its branch lengths optimised, then taxon is scored on each of
// the given branches (pairs of neighbouring nodes of the tree) with spare as the new internal
// node. The index of the branch of the smallest score (the first on ties), or -1 when the
// tree could not be scored or the user stopped.
int32_t chooseFastLikelihoodInsertion(void *context, const UnrootedTopology &tree, uint32_t ntax, int32_t hung,
                                      int32_t taxon, int32_t spare,
                                      const std::vector<std::array<int32_t, 2>> &branches);
