// The lower bound that the taxa not yet placed give under threshold parsimony and implied
// weights: each character's least steps still to come, added to its steps on the partial
// tree before the criterion's terms are taken (those terms never fall as steps grow).
#pragma once

#include <cstdint>
#include <vector>

#include "search/parsimony_swapper.h"

// The partial tree's steps per representative raised by the steps the unplaced taxa must
// still add, the criterion's unscaled term sum over them, and scratch.
struct UnplacedCharacterSteps {
  std::vector<int32_t> raised;
  double termSum = 0;
  FitchBuffer unionSets, changes;
};

// Scratch for an engine in per-character mode; false when memory runs out.
bool allocateUnplacedCharacterSteps(const SwapEngine &engine, UnplacedCharacterSteps &steps);

// Fills steps for the engine's scored tree (scoreSwapTree) once taxon `joining` (-1: none)
// joins the placed taxa (placed[t] for the taxa 0..taxa-1; with withAncestor the included
// ancestor's sets, tip `taxa`, count as placed). With S the union of the placed taxa's sets,
// each unplaced taxon in taxon order whose sets share no state with S adds a step to the
// character (an ordered character: to each of its bits) and then joins S: in every tree that
// extends the partial one, the restriction to S's taxa grows by a step when such a taxon
// joins it. Returns whether some character gains a step.
bool raiseForUnplacedTaxa(const SwapEngine &engine, const std::vector<uint8_t> &placed, uint32_t taxa,
                          int32_t joining, bool withAncestor, UnplacedCharacterSteps &steps);

// The score of the engine's scored tree with taxon joined above node y and each character
// raised as raiseForUnplacedTaxa left steps: a lower bound of every tree that extends it.
// Once the score is sure to exceed bound, some value above bound.
double raisedInsertionScore(SwapEngine &engine, uint32_t taxon, int32_t y, UnplacedCharacterSteps &steps,
                            double bound = 1e300);
