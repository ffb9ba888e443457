// Evaluation of one tree under the criterion. Parsimony scores through the tree's packed
// state sets and gives every branch its least and greatest possible changes; distance fits
// the branch lengths to the matrix; likelihood optimises them.
#include "search/tree_evaluation.h"

#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "distance/distance_tree_score.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "search/criterion.h"
#include "search/likelihood_search.h"
#include "search/services.h"
#include "trees/tree_rooting.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

// The parsimony score of the tree: the length, or the threshold or implied-weights score.
// wholeTree tells whether the tree holds every active taxon.
double scoreTreeByParsimony(Tree *tree, DataSet *ds, bool *wholeTree) {
  *wholeTree = false;
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1e37;
  TreePostorderArrays arrays;
  if (makeFitchTreeOfTree(tree, pd->taxonCount, arrays)) {
    *wholeTree = true;
    return computeParsimonyScore(ds, arrays.tree);
  }
  if (parsimonyOptions.threshold || parsimonyOptions.goloboff) {
    printHooks.error(0, "Threshold and implied-weights scores need trees that hold every active taxon.");
    return 1e37;
  }
  return computeTreeParsimonyLength(ds, tree, 1e37);
}

// Roots an unrooted tree as the rooting settings say; under parsimony with a score the branch
// lengths come from a reconstruction, made before rooting under MINF (and for midpoint
// rooting, which locates the root on MINF lengths) and after it otherwise: under ACCTRAN or
// DELTRAN the lengths depend on where the root is. 0, or 1 after a reported error.
int rootEvaluatedTree(Tree *tree, DataSet *ds, int32_t treeNumber, bool reportTies, bool parsimonyLengths) {
  const bool unrooted = (tree->flags & kTreeRooted) == 0;
  const int savedOpt = parsimonyOptions.opt;
  const bool lengthsFirst =
      parsimonyLengths && unrooted && (parsimonyOptions.opt == kMinF || treeOptions.rootMethod == kRootMidpoint);
  int rc = 0;
  if (lengthsFirst) {
    // MINF chooses the root states by the pairs of taxa that each branch separates: held by
    // a tip, the tree would take that tip's states instead. The lengths move with the
    // branches when the tree goes back to its holder.
    TreeNode *holder = tree->root;
    computeDescendantSets(tree);
    if (TreeNode *busiest = findBusiestNode(tree)) rerootAtNode(tree, busiest, true);
    parsimonyOptions.opt = kMinF;
    rc = computeParsimonyBranchLengths(ds, tree);
    parsimonyOptions.opt = savedOpt;
    rerootAtNode(tree, holder, true);
    computeDescendantSets(tree);
  }
  if (rc == 0 && unrooted) rc = rootTree(tree, ds, treeNumber, reportTies, false, lengthsFirst || !parsimonyLengths);
  if (rc == 0 && parsimonyLengths && (!lengthsFirst || savedOpt != kMinF)) rc = computeParsimonyBranchLengths(ds, tree);
  return rc;
}

// The optimization changed after a question: a tree evaluated under the former one is stale.
void setOptimization(int opt) {
  parsimonyOptions.opt = opt;
  invalidateCachedTreeScore();
}

} // namespace

int evaluateAndRootTree(Tree *tree, DataSet *ds, int32_t treeNumber, bool reportTies, bool skipScore, double *score) {
  const bool hasData = ds && (ds->dataFlags & (kDataCharacters | kDataDistances));
  showStatusText("Optimizing...");
  invalidateCachedTreeScore();
  computeDescendantSets(tree);
  if (!hasData || skipScore) {
    clearStatusText();
    return rootEvaluatedTree(tree, ds, treeNumber, reportTies, false) ? 1 : 0;
  }
  if (checkTreeRootingForCriterion((tree->flags & kTreeRooted) != 0, kCurrentCriterionCode)) {
    clearStatusText();
    return isInterruptPending() ? 2 : 1;
  }
  double value = 1e37;
  bool wholeTree = false;
  const int criterion = getCriterion();
  if (criterion == kParsimonyCriterion) {
    clearAllBranchValues(tree);
    value = scoreTreeByParsimony(tree, ds, &wholeTree);
  } else if (criterion == kDistanceCriterion) {
    const int rc = scoreTreeByDistanceForOutput(tree, ds, &value);
    if (rc != 0) {
      clearStatusText();
      return rc == 2 || isInterruptPending() ? 2 : 1;
    }
  } else {
    value = scoreTreeForOutputByLikelihood(tree);
  }
  clearStatusText();
  if (score) *score = value;
  if (isInterruptPending()) return 2;
  if (!isCurrentScoreValid(value)) return 1;
  const bool parsimonyLengths = criterion == kParsimonyCriterion && wholeTree;
  if (rootEvaluatedTree(tree, ds, treeNumber, reportTies, parsimonyLengths)) return 1;
  setCachedTreeScore(treeNumber, value);
  return 0;
}

int scoreTreeUnderCriterion(Tree *tree, DataSet *ds, double *score) {
  if (getCriterion() == kDistanceCriterion) return scoreTreeByDistanceForOutput(tree, ds, score) ? 1 : 0;
  if (getCriterion() == kLikelihoodCriterion) {
    *score = scoreTreeForOutputByLikelihood(tree);
    return isCurrentScoreValid(*score) ? 0 : 1;
  }
  bool wholeTree = false;
  *score = scoreTreeByParsimony(tree, ds, &wholeTree);
  return isCurrentScoreValid(*score) ? 0 : 1;
}

int evaluateTreeForDescription(Tree *tree, DataSet *ds, int32_t treeNumber, bool skipScore) {
  if (getCriterion() == kParsimonyCriterion && !skipScore) {
    int rc = computeMinMaxLengthsForTree(tree, ds);
    if (rc) return rc;
  }
  clearStatusText();
  setStopConfirmLevel(-2);
  int rc = evaluateAndRootTree(tree, ds, treeNumber, true, skipScore, nullptr);
  setStopConfirmLevel(0);
  if (isInterruptPending()) return 2;
  if (tree->root && hasCachedTreeScore(treeNumber)) return rc;
  return skipScore && rc == 0 ? 0 : 1;
}

int askMinfForMidpoint() {
  if (!askYesNo(1, "Midpoint rooting under the parsimony criterion requires MINF optimization.  Do you want to "
                   "change the optimization setting to MINF?"))
    return -1;
  setOptimization(kMinF);
  return 0;
}

int checkRootingSettings(bool willScore, DataSet *ds) {
  const bool treesRooted = getTreeBuffer(nullptr) && areTreesRooted(getTreeBuffer(nullptr));
  if (hasTreeSourceFlag(kSourceBootstrapConsensus | kSourceJackknifeConsensus)) {
    if (!treesRooted && askSwitchToOutgroupRooting("is not allowed for bootstrap or jackknife consensus trees")) return -1;
    return 0;
  }
  const bool parsimony = getCriterion() == kParsimonyCriterion;
  if (willScore && parsimony && parsimonyOptions.opt == 2 && ds) {
    if (hasTypesOtherThanOrdUnord(ds)) {
      if (!askYesNo(1, "MINF optimization can be used only when all characters are of type 'ord' or 'unord'.  Do "
                       "you want to change the optimization setting to ACCTRAN?"))
        return -1;
      setOptimization(kAccTran);
    } else if (treesRooted) {
      if (!askYesNo(1, "MINF optimization is not permitted on rooted trees.  Do you want to change the "
                       "optimization setting to ACCTRAN?"))
        return -1;
      setOptimization(kAccTran);
      return 0;
    }
  }
  if (!(willScore && parsimony && !treesRooted) || !ds) return 0;
  if (treeOptions.rootMethod == 1 && hasDirectedChars(ds))
    return askSwitchToOutgroupRooting("cannot be used when directed character types are in effect") ? -1 : 0;
  if (treeOptions.rootMethod == 2) {
    if (hasTypesOtherThanOrdUnord(ds))
      return askSwitchToOutgroupRooting("can be used only when all characters are of type 'ord' or 'unord") ? -1 : 0;
    if (parsimonyOptions.opt != 2) return askMinfForMidpoint();
  }
  return 0;
}
