// Collapsing the branches of a search's tree that have no length before it is stored: one
// rule for every search (parsimony's, a fitted length of 0 under distances, an optimised length
// at the minimum under likelihood), keeping the branches a positive constraint needs.
#include "search/search_tree_collapse.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_options.h"
#include "parsimony/zero_length_branches.h"
#include "search/constraint_records.h"
#include "search/likelihood_search.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

// How far the optimised score of a tree with its zero-length branches collapsed may lie from
// the score of the tree it came from for the collapse to stand: the optimiser's own margin
// within which one pass's score counts as no change.
constexpr double kCollapsedScoreAllowance = 0.001;

// The taxa of the tree's n taxa outside taxa.
std::vector<uint64_t> complementOf(const uint64_t *taxa, uint32_t n) {
  const uint32_t words = (n + 63) / 64;
  std::vector<uint64_t> out(words);
  for (uint32_t w = 0; w < words; w++)
    out[w] = ~taxa[w] & ((w + 1 < words || n % 64 == 0) ? ~uint64_t(0) : (uint64_t(1) << (n % 64)) - 1);
  return out;
}

} // namespace

int distanceCollapseRule() {
  return distanceOptions.dCollapse && distanceOptions.negBrLen == kNegativeProhibit ? kCollapseDistanceZero : 0;
}

int likelihoodCollapseRule() {
  return likelihoodOptions.lCollapse && !likelihoodOptions.clock ? kCollapseLikelihoodShort : 0;
}

int collapseSearchTreeBranches(Tree *tree, DataSet *ds, int rule, const ConstraintTerms *constraint,
                               const std::vector<std::vector<uint64_t>> *zeroSplits, double *likelihoodScore) {
  if (likelihoodScore) *likelihoodScore = 1e37;
  if (rule < 1 || rule > kCollapseLikelihoodShort) return 0;
  const uint32_t n = tree->ntax, words = (n + 63) / 64;
  std::vector<std::vector<uint64_t>> zero;
  std::vector<uint8_t> keep;
  double scored = 1e37;  // likelihood: the optimised score of the tree as it is left
  if (zeroSplits && rule == 1) {
    if (zeroSplits->empty()) return 0;
    zero = *zeroSplits;
    std::sort(zero.begin(), zero.end());
  } else if (rule == kCollapseDistanceZero) {
    // The fitted lengths, left in the nodes: a branch of length exactly 0 has none.
    double score = 0;
    if (scoreTreeByDistanceForOutput(tree, ds, &score) != 0) return 1;
    keep.assign(tree->slotCount, 1);
    ensureTraversalAnyKind(tree);
    for (TreeNode *p = tree->preorderHead; p; p = p->next) keep[slotOf(tree, p)] = p->length != 0;
  } else if (rule == kCollapseLikelihoodShort) {
    // The optimised lengths: a branch not above the smallest length has none.
    scored = scoreTreeForOutputByLikelihood(tree);
    if (!(scored < 1e37)) return 1;
    const LikelihoodContext *context = sessionLikelihoodContext();
    const double minimum = context ? getMinimumBranchLength(*context) : 0.0;
    keep.assign(tree->slotCount, 1);
    ensureTraversalAnyKind(tree);
    for (TreeNode *p = tree->preorderHead; p; p = p->next) keep[slotOf(tree, p)] = p->length > minimum;
  } else if (markPositiveParsimonyBranches(tree, ds, rule, &keep) != 0) {
    return 1;
  }
  // The branches a positive constraint needs stay.
  const std::vector<uint8_t> required =
      constraint ? branchesRequiredByConstraint(tree, *constraint) : std::vector<uint8_t>();
  computeDescendantSets(tree);
  std::vector<TreeNode *> doomed;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (!p->firstChild || !p->parent || !p->parent->parent) continue;
    if (p->number >= 0 && static_cast<uint32_t>(p->number) < n) continue;
    const std::vector<uint64_t> taxa(p->taxa, p->taxa + words), complement = complementOf(p->taxa, n);
    const bool none = zero.empty() ? !keep[slotOf(tree, p)]
                                   : std::binary_search(zero.begin(), zero.end(), taxa) ||
                                         std::binary_search(zero.begin(), zero.end(), complement);
    if (none && !(required.size() > slotOf(tree, p) && required[slotOf(tree, p)])) doomed.push_back(p);
  }
  // The tree as scored, to come back to when the collapsed tree scores otherwise.
  OwnedTree whole;
  if (rule == kCollapseLikelihoodShort && !doomed.empty()) {
    whole.reset(newTree(tree->capacity, tree->displayTaxa - tree->capacity, false));
    if (whole) copyTree(tree, whole.get());
  }
  for (TreeNode *p : doomed) collapseBranch(tree, p);
  if (whole) {
    // A branch can be at zero where the optimisation stopped short of an optimum (a branch
    // running out beyond the maximum length, or the pass limit reached): optimised afresh, the
    // collapsed tree may then end elsewhere, and would no longer be the tree of the score it is
    // stored with.
    const double collapsed = scoreTreeForOutputByLikelihood(tree);
    if (!(std::fabs(collapsed - scored) <= kCollapsedScoreAllowance)) {
      copyTree(whole.get(), tree);
      buildTraversal(tree, 1);
    } else {
      scored = collapsed;
    }
  }
  if (likelihoodScore) *likelihoodScore = scored;
  return 0;
}
