// The replicate loop of the likelihood-surface check: the tree scored from its usual starting
// lengths, then again and again from random ones (each -0.25 ln u, within the branch-length
// bounds), the best, worst and first -ln L, and the optima grouped within a tolerance.
#include "likelihood/surface_check.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/lscores_command.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/tree_likelihood.h"
#include "trees/branch_table.h"
#include "trees/tree.h"
#include "trees/tree_score_cache.h"

namespace {

// Every branch of the tree, preorder from the root holder's child.
void randomBranchLengths(Tree *tree, RandomGenerator *rng, double low, double high) {
  std::vector<TreeNode *> stack;
  // The root holder's own length is left alone, and a tree without a root or child draws nothing.
  if (tree->root && tree->root->firstChild) stack.push_back(tree->root->firstChild);
  while (!stack.empty()) {
    TreeNode *x = stack.back();
    stack.pop_back();
    // An exponential draw with mean 0.25: u = 0.5 gives about 0.173. As u nears 0 the value grows
    // without limit, and the clamp brings it down to high.
    x->length = std::clamp(-0.25 * std::log(randomUniform(rng)), low, high);
    std::vector<TreeNode *> children;
    for (TreeNode *c = x->firstChild; c; c = c->nextSibling) children.push_back(c);
    // Pushed last to first so that the first child is popped first; this order decides which
    // branch gets which draw, so the same seeds repeat the same starts.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

} // namespace

int surfaceCheckRun(LikelihoodContext &context, Tree *tree, const SurfaceCheckSettings &s) {
  printHooks.print("\nChecking likelihood surface for tree %u\n\n", s.treeNumber);
  printLikelihoodSettings(context.settings, &context, false, printHooks.print);
  if (!s.branchLengths) {
    printHooks.print("\n%10s%16s%10s\n", "Replicate", "-ln L", "  Passes");
    printDashedRule(36, 0);
  }
  RandomGenerator rng{};
  seedRandomGenerator(&rng, s.seedA, s.seedB);
  bool started = false;
  // Nothing needs restoring on this return, as the start method has not been changed yet; started
  // records whether this run has to stop the threads itself.
  if (ensureLikelihoodThreads(context, &started) != 0) return 1;
  const int32_t savedMethod = context.startLengthMethod;
  std::vector<double> scores;
  int decimals = 5;
  double best = 0, worst = 0, first = 0;
  int rc = 0;
  // Pass 0 uses the usual start, so 100 replicates make 101 scorings, and a negative count still
  // makes one.
  for (int32_t i = 0; i <= std::max(s.replicates, 0); ++i) {
    const double score = scoreTreeByLikelihood(context, tree, kNoLikelihoodScore);
    // Tested before the score, so that a user's stop returns 2 even when the scoring also failed.
    // Both exits break rather than return, to reach the clean-up after the loop.
    if (isInterruptPending()) {
      rc = 2;
      break;
    }
    if (score == kNoLikelihoodScore) {
      rc = 1;
      break;
    }
    if (s.branchLengths) {
      printHooks.print("\nBranch-lengths for replicate %d:\n\n", i);
      printBranchTable(tree, getActiveDataSet(), static_cast<int32_t>(s.treeNumber), false, 1, 1.0, false);
    }
    if (i == 0) {
      // Fixed from the first score and kept for the later rows and the summary.
      decimals = getLikelihoodDecimals(12, score, isSinglePrecision(context));
      best = worst = first = score;
    } else {
      best = std::min(best, score);
      worst = std::max(worst, score);
    }
    const std::string text = likelihoodScoreText(score, decimals);
    if (s.branchLengths)
      printHooks.print("\n-Ln likelihood for replicate %d = %s (%d passes)\n", i, text.c_str(), getLastPassCount());
    else
      printHooks.print("%10d%16s%10d\n", i, text.c_str(), getLastPassCount());
    scores.push_back(score);
    // The next start: random lengths, kept as they are given.
    context.startLengthMethod = kStartKeep;
    randomBranchLengths(tree, &rng, getMinimumBranchLength(context), getMaximumBranchLength(context));
  }
  context.startLengthMethod = savedMethod;
  if (started) stopLikelihoodThreads(context);
  // The random draws have overwritten the tree's lengths, so a score cached for it no longer
  // applies.
  invalidateCachedTreeScore();
  if (rc != 0) return rc;
  // A likelihood of zero leaves the differences it enters undefined: shown as "-" as well.
  auto difference = [](double a, double b) { return a >= kInfiniteLikelihoodScore ? a : a - b; };
  // With first 1000.5, best 1000.2 and worst 1001.0 the range is 0.8 and the improvement 0.3.
  printHooks.print("\n  Best=%s worst=%s (range = %s): improvement = %s\n", likelihoodScoreText(best, decimals).c_str(),
                   likelihoodScoreText(worst, decimals).c_str(),
                   likelihoodScoreText(difference(worst, best), decimals).c_str(),
                   likelihoodScoreText(difference(first, best), decimals).c_str());
  if (worst >= kInfiniteLikelihoodScore) printZeroLikelihoodNote();
  // The pointer only switches the output on; the rows go through the current writer. The usual
  // start's score is left out, so at least one random start is needed.
  if (s.file && scores.size() > 1) {
    std::vector<double> random(scores.begin() + 1, scores.end());
    std::sort(random.begin(), random.end());
    // Groups are measured from their lowest score, not from neighbour to neighbour: at tolerance
    // 0.1, 1.00 and 1.08 count as one optimum and 1.15 opens another. The tolerance must not be
    // negative, since i advances only because a score matches itself.
    for (size_t i = 0; i < random.size();) {
      size_t j = i;
      while (j < random.size() && random[j] - random[i] <= s.tolerance) ++j;
      writeOutputFileFormatted("%u\t%s\t%d\n", s.treeNumber, likelihoodScoreFileText(random[i]).c_str(),
                               static_cast<int>(j - i));
      i = j;
    }
  }
  return 0;
}
