// Fast stepwise addition under likelihood: the partial tree lives in the likelihood engine's
// tree; its lengths are optimised once per step, its vectors made once; each branch then costs a
// screen score, and those whose screen score lies near the best one local optimisation of three
// branches.
#include "search/likelihood_fast_stepwise.h"

#include <algorithm>

#include "core/line_minimizers.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/insertion_scoring.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/site_patterns.h"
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

double insertionScreenMargin(double sites) { return std::max(250.0, 0.16 * sites); }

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
  const size_t n = branches.size();
  // The branch is held by whichever of its two nodes is the other's child.
  std::vector<TreeNode *> below(n);
  for (size_t k = 0; k < n; k++) {
    TreeNode *a = node(branches[k][0]), *b = node(branches[k][1]);
    below[k] = a->parent == b ? a : b;
  }
  // Most branches lie far from the taxon's place, and the optimisation of each costs a dozen
  // Newton iterations. Each branch is first given a screen score (the tip's length tried at a few
  // values, nothing optimised); the branches are then scored from the best screen score on, and
  // one whose screen score lies more than insertionScreenMargin above the best score so far is
  // given that score: it cannot end below the best, as the optimisation gains far less than the
  // margin on the branches near the best.
  std::vector<double> screen(n, kNoLikelihoodScore), score(n, kNoLikelihoodScore);
  TipInsertionRule screening;
  screening.stemScreen = true;
  for (size_t k = 0; k < n && !minimizerInterrupted(); k++)
    screen[k] = scoreTipInsertion(*context, tree, node(taxon), below[k], node(spare), screening);
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; k++) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return screen[a] < screen[b]; });
  const double margin = insertionScreenMargin(context->patternData->totalWeight);
  double best = kNoLikelihoodScore;
  bool interrupted = minimizerInterrupted();
  for (size_t k : order) {
    if (interrupted || (interrupted = minimizerInterrupted())) break;
    if (best < kNoLikelihoodScore && screen[k] < kNoLikelihoodScore && screen[k] > best + margin) {
      score[k] = screen[k];
      continue;
    }
    score[k] = approximateInsertionLikelihood(vectors, node(taxon), below[k], node(spare), best);
    if (score[k] < best) best = score[k];
  }
  releaseInsertionVectors(&vectors);
  if (interrupted) return -1;
  // The choice as the branches' order makes it: the first of the smallest score, ties by the
  // criterion's tolerance; the branches given up lie far above it.
  int32_t chosen = -1;
  for (size_t k = 0; k < n; k++)
    if (chosen < 0 || compareScores(score[k], best) < 0) {
      chosen = static_cast<int32_t>(k);
      best = score[k];
    }
  return chosen;
}
