// Branch-and-bound under threshold parsimony and implied weights: each character's least
// steps that the taxa still to place add, so that a partial tree's bound counts them through
// the criterion's own terms.
#include "search/unplaced_character_bound.h"

#include <algorithm>

#include "search/bandb_general.h"

bool allocateUnplacedCharacterSteps(const SwapEngine &e, UnplacedCharacterSteps &steps) {
  const size_t nb = std::max<size_t>(e.nodeBytes, 1);
  return steps.unionSets.allocate(nb) && steps.changes.allocate(nb);
}

bool raiseForUnplacedTaxa(const SwapEngine &e, const std::vector<uint8_t> &placed, uint32_t taxa, int32_t joining,
                          bool withAncestor, UnplacedCharacterSteps &steps) {
  const size_t nb = e.nodeBytes;
  if (nb == 0 || !e.perCharacter) return false;
  auto tip = [&](uint32_t t) { return e.tipSets + size_t(t) * nb; };
  uint8_t *S = steps.unionSets.data();
  if (!unitePlacedFitchSets(e, placed, taxa, joining, withAncestor, S)) return false;
  steps.raised = e.charSteps;
  for (uint32_t t = 0; t < taxa; t++) {
    if (placed[t] || static_cast<int32_t>(t) == joining) continue;
    // The change mask marks the characters (bits) whose sets in S and t are disjoint.
    scoreConnectionByCharacter(e.chain, *e.layout, S, tip(t), steps.changes.data());
    adjustCharacterLengths(*e.perCharacter, steps.changes.data(), steps.raised.data(), 1);
    uniteFitchSets(*e.layout, S, tip(t));
  }
  const std::vector<double> &weight = e.perCharacter->repWeight;
  bool any = false;
  for (size_t r = 0; r < steps.raised.size() && !any; r++) any = steps.raised[r] != e.charSteps[r] && weight[r] != 0;
  if (any) steps.termSum = characterTermSum(*e.perCharacter, steps.raised.data());
  return any;
}

double raisedInsertionScore(SwapEngine &e, uint32_t taxon, int32_t y, UnplacedCharacterSteps &steps, double bound) {
  const size_t nb = e.nodeBytes;
  return scoreConnectionByCharacter(e.chain, *e.layout, e.tipSets + size_t(taxon) * nb, e.edge.data() + size_t(y) * nb,
                                    steps.changes.data(), e.perCharacter.get(), steps.raised.data(), steps.termSum,
                                    bound);
}
