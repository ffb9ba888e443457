// Fast stepwise addition under likelihood: the partial tree lives in the likelihood engine's
// tree; its lengths are optimised once per step, its vectors made once, and each branch then
// costs one local optimisation of three branches.
#include "search/likelihood_fast_stepwise.h"

#include "core/line_minimizers.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/insertion_scoring.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "search/criterion.h"
#include "search/services.h"
#include "trees/tree.h"

bool isFastLikelihoodStepwiseChosen(bool holding) {
  return getCriterion() == kLikelihoodCriterion && likelihoodOptions.fastStep && !likelihoodOptions.clock &&
         !holding;
}

CriterionScorer withFastLikelihoodAddition(CriterionScorer scorer, bool holding) {
  if (isFastLikelihoodStepwiseChosen(holding)) {
    scorer.chooseInsertion = chooseFastLikelihoodInsertion;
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
  if (!(scorePartialLikelihood(*context, tree) < 1e37)) return -1;
  InsertionVectors vectors;
  if (updateInsertionVectors(*context, tree, &vectors) != 0) return -1;
  auto node = [&](int32_t v) { return &tree->nodes[static_cast<size_t>(v) + 1]; };
  int32_t chosen = -1;
  double best = 0;
  for (size_t k = 0; k < branches.size(); k++) {
    if (minimizerInterrupted()) {
      chosen = -1;
      break;
    }
    // The branch is held by whichever of its two nodes is the other's child.
    TreeNode *a = node(branches[k][0]), *b = node(branches[k][1]);
    TreeNode *below = a->parent == b ? a : b;
    const double s = approximateInsertionLikelihood(vectors, node(taxon), below, node(spare),
                                                    chosen < 0 ? kNoLikelihoodScore : best);
    if (chosen < 0 || compareScores(s, best) < 0) {
      chosen = static_cast<int32_t>(k);
      best = s;
    }
  }
  releaseInsertionVectors(&vectors);
  return chosen;
}
