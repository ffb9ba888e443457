// Fast stepwise addition under likelihood: the partial tree lives in the likelihood engine's
// tree; its lengths are optimised once per step, its vectors made once, and each branch then
// costs one local optimisation of three branches.
#include "search/likelihood_fast_stepwise.h"

#include <algorithm>

#include "core/line_minimizers.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/insertion_scoring.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "search/criterion.h"
#include "search/services.h"
#include "trees/tree.h"

namespace {

// The addition ended: the down vectors held for a next partial tree go back to the pool.
void endFastLikelihoodAddition(void *) { releaseHeldInsertionDownVectors(); }

} // namespace

bool isFastLikelihoodStepwiseChosen(bool holding) {
  return getCriterion() == kLikelihoodCriterion && likelihoodOptions.fastStep && !likelihoodOptions.clock &&
         !holding;
}

CriterionScorer withFastLikelihoodAddition(CriterionScorer scorer, bool holding) {
  if (isFastLikelihoodStepwiseChosen(holding)) {
    scorer.chooseInsertion = chooseFastLikelihoodInsertion;
    scorer.endInsertions = endFastLikelihoodAddition;
    forgetPartialTreeLengths();
  }
  return scorer;
}

int32_t chooseFastLikelihoodInsertion(void *analysis, const UnrootedTopology &topology, uint32_t ntax, int32_t hung,
                                      int32_t taxon, int32_t spare,
                                      const std::vector<std::array<int32_t, 2>> &branches) {
  // The scorer's context: the likelihood context of the analysis the search was prepared for.
  auto *context = static_cast<LikelihoodContext *>(analysis);
  Tree *tree = getLikelihoodTree(context);
  if (!tree || branches.empty()) return -1;
  unrootedTopologyToTree(topology, ntax, hung, tree);
  // The down vectors the partial tree's passes leave serve its insertions.
  bool downVectorsKept = false;
  if (!(scorePartialLikelihood(*context, tree, &downVectorsKept) < 1e37)) return -1;
  InsertionVectors vectors;
  if (updateInsertionVectors(*context, tree, &vectors, downVectorsKept) != 0) return -1;
  auto node = [&](int32_t v) { return &tree->nodes[static_cast<size_t>(v) + 1]; };
  // The branch to the placed taxon nearest the new one goes first: the best branch is most often
  // there or near it, and with its score as the best so far the branches that cannot win are
  // given up early. The order scored in does not change the choice, made in the given order.
  size_t lead = 0;
  double nearest = -1.0;
  for (size_t k = 0; k < branches.size(); k++)
    for (int32_t end : branches[k])
      if (end >= 0 && static_cast<uint32_t>(end) < ntax && end != taxon) {
        const double d = tipStateDifferences(*context, node(end), node(taxon));
        if (nearest < 0.0 || d < nearest) {
          nearest = d;
          lead = k;
        }
      }
  std::vector<double> scores(branches.size(), kNoLikelihoodScore);
  double best = kNoLikelihoodScore;
  bool stopped = false;
  for (size_t i = 0; i < branches.size(); i++) {
    if (minimizerInterrupted()) {
      stopped = true;
      break;
    }
    const size_t k = i == 0 ? lead : i <= lead ? i - 1 : i;
    // The branch is held by whichever of its two nodes is the other's child.
    TreeNode *a = node(branches[k][0]), *b = node(branches[k][1]);
    TreeNode *below = a->parent == b ? a : b;
    scores[k] = approximateInsertionLikelihood(vectors, node(taxon), below, node(spare), best);
    best = std::min(best, scores[k]);
  }
  // The tree with the taxon placed is the next partial tree when a taxon is left to place: its
  // first pass takes the down vectors of the subtrees it keeps as they are.
  if (!stopped && tree->tipCount + 1 < ntax)
    keepInsertionDownVectors(&vectors);
  else
    releaseInsertionVectors(&vectors);
  if (stopped) return -1;
  // The smallest score, the first on ties; a branch given up lies far above the best.
  int32_t chosen = -1;
  for (size_t k = 0; k < branches.size(); k++)
    if (chosen < 0 || compareScores(scores[k], scores[static_cast<size_t>(chosen)]) < 0) chosen = static_cast<int32_t>(k);
  return chosen;
}
