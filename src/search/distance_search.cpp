// Searches under the distance criterion: what they check before they start, the scoring state
// they share, the scorer that builds each candidate as a tree and fits it to the distances,
// and the neighbour-joining tree that starts a heuristic search or bounds an exact one.
#include "search/distance_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/services.h"
#include "data/analysis_preparation.h"
#include "distance/distance_calculation.h"
#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"
#include "distance/distance_types.h"
#include "distance/services.h"
#include "distance/neighbor_joining.h"
#include "search/criterion.h"
#include "search/kept_trees.h"
#include "search/parsimony_swapper.h"
#include "search/search_tree_collapse.h"
#include "search/search_options.h"
#include "search/search_status.h"
#include "trees/tree.h"

namespace {

double scoreByDistance(void *context, const UnrootedTopology &topology, uint32_t ntax, int32_t hung, double bound) {
  Tree *tree = static_cast<Tree *>(context);
  unrootedTopologyToTree(topology, ntax, hung, tree);
  // A tree equal to the bound must come back scored: the margin keeps it within.
  const double margin = bound < 1e37 ? 1e-9 * (bound > 1 ? bound : 1) : 0;
  double score = 1e37;
  if (scoreTreeByDistance(nullptr, tree, false, bound + margin, &score) != 0) return 1e37;
  return score;
}

double scoreBySwapWork(void *context, const UnrootedTopology &topology, uint32_t ntax, int32_t hung, double bound) {
  return scoreByDistance(static_cast<DistanceScorerWork *>(context)->scratch, topology, ntax, hung, bound);
}

bool prepareQuickScores(void *context, const UnrootedTopology &tree, uint32_t ntax) {
  auto *work = static_cast<DistanceScorerWork *>(context);
  work->quick.clear();
  const DistanceScoring *state = currentDistanceScoring();
  // Minimum evolution is scored exactly from the sums (negative lengths counted, not refitted);
  // unweighted least squares is bounded by the value of its ordinary fit, whatever the rule.
  const bool me = state && state->settings.objective == kObjectiveME && !state->prohibitNegative;
  const bool leastSquares = state && state->settings.objective == kObjectiveLeastSquares;
  if (!state || !(me || leastSquares) || state->weighted || state->matrix.taxonCount != ntax) return false;
  // Without the memory for it the trees are fitted whole, as they would be anyway.
  try {
    const DistanceMatrix &m = state->matrix;
    // Every entry is written: the square is not cleared first.
    work->distances.resize(size_t(ntax) * ntax);
    double *d = work->distances.data();
    for (uint32_t i = 0; i < ntax; i++) {
      d[size_t(i) * ntax + i] = 0.0;
      for (uint32_t j = 0; j < i; j++) d[size_t(i) * ntax + j] = d[size_t(j) * ntax + i] = m.at(i, j);
    }
    return work->quick.prepare(tree.adj.data(), static_cast<uint32_t>(tree.adj.size()), ntax, work->distances.data(),
                               state->settings.negBrLen, leastSquares);
  } catch (const std::bad_alloc &) {
    work->quick.clear();
    return false;
  }
}

double quickScoreBound(void *context, const UnrootedTopology &tree, uint32_t) {
  auto *work = static_cast<DistanceScorerWork *>(context);
  double score = 0;
  if (tree.adj.size() != work->quick.nodeCount() || !work->quick.score(tree.adj.data(), &score)) return -1e37;
  return score - work->quick.tolerance(score);
}

double quickMoveBound(void *context, const SwapMove &move) {
  auto *work = static_cast<DistanceScorerWork *>(context);
  double score = 0;
  if (move.joint < 0 || move.moved < 0 ||
      !work->quick.clip(static_cast<uint32_t>(move.joint), static_cast<uint32_t>(move.moved), move.reach) ||
      !work->quick.moveScore(move.rootNear, move.rootFar, move.near, move.far, &score))
    return -1e37;
  return score - work->quick.tolerance(score);
}

void quickMoveBounds(void *context, const SwapMove *moves, size_t count, double, double *lower) {
  auto *work = static_cast<DistanceScorerWork *>(context);
  const SwapMove &first = moves[0];
  if (first.joint < 0 || first.moved < 0 ||
      !work->quick.clip(static_cast<uint32_t>(first.joint), static_cast<uint32_t>(first.moved), first.reach)) {
    std::fill(lower, lower + count, -1e37);
    return;
  }
  // rootNear, rootFar, near and far follow one another in a move.
  static_assert(offsetof(SwapMove, rootFar) == offsetof(SwapMove, rootNear) + sizeof(int32_t) &&
                offsetof(SwapMove, near) == offsetof(SwapMove, rootFar) + sizeof(int32_t) &&
                offsetof(SwapMove, far) == offsetof(SwapMove, near) + sizeof(int32_t));
  work->quick.moveScores(reinterpret_cast<const unsigned char *>(moves) + offsetof(SwapMove, rootNear), sizeof(SwapMove),
                         count, lower);
  for (size_t k = 0; k < count; k++) lower[k] = std::isnan(lower[k]) ? -1e37 : lower[k] - work->quick.tolerance(lower[k]);
}

bool constrainedJoinAllowed(void *context, uint32_t a, uint32_t b, uint32_t u, const uint32_t *clusters,
                            uint32_t count) {
  auto *join = static_cast<ConstrainedJoinTest *>(context);
  return evaluateConstraintNodeBinary(join->records, u, a, b) &&
         evaluateConstraintStar(join->records, join->hub, clusters, count, join->rootHolder);
}

} // namespace

bool prepareConstrainedJoinTest(ConstrainedJoinTest &join, const ConstraintTerms &terms, uint32_t ntax, bool rooted) {
  // Neighbour joining numbers 2n - 1 nodes, UPGMA as many plus the root holder.
  const uint32_t nodes = rooted ? 2 * ntax : 2 * ntax - 1;
  join.rootHolder = rooted ? nodes - 1 : UINT32_MAX;
  join.hub = nodes;
  if (!newConstraintTreeData(terms, ntax, nodes + 1, join.records)) return false;
  for (uint32_t k = 0; k < ntax; k++) setConstraintTipRecord(join.records, k, static_cast<int32_t>(k));
  if (rooted) setConstraintTipRecord(join.records, join.rootHolder, kConstraintRootHolder);
  join.test = ClusterJoinTest{constrainedJoinAllowed, &join};
  return true;
}

int prepareDistanceSearch(DataSet **dsOut) {
  DataSet *ds = getActiveDataSet();
  if (!ds || !(ds->dataFlags & (kDataCharacters | kDataDistances)))
    return printHooks.error(565, "Search not performed due to absence of character data (possibly because all "
                                 "characters have been excluded).");
  if (requireMinTaxa(4, "Searching for unrooted trees", nullptr)) return 1;
  if (int rc = prepareDistanceScoring(ds, false)) return rc;
  *dsOut = ds;
  return 0;
}

CriterionScorer distanceCriterionScorer(Tree *scratch) { return {scoreByDistance, scratch}; }

// The identity of a tree as the search stores it: its branches of fitted length zero
// collapsed, its splits then, so that binary trees that collapse alike are one tree (and
// Maxtrees counts them once). A tree that cannot be fitted keeps all its splits.
namespace {
std::vector<uint64_t> collapsedDistanceKey(void *, const SwapTopology &topology, uint32_t ntax) {
  OwnedTree tree(newTreeForDataSet(true));
  if (!tree) return {};
  swapTopologyToTree(topology, tree.get(), ntax);
  if (collapseSearchTreeBranches(tree.get(), getActiveDataSet(), kCollapseDistanceZero, nullptr) != 0)
    swapTopologyToTree(topology, tree.get(), ntax);
  return treeSplitsKey(tree.get(), ntax);
}
} // namespace

CriterionScorer distanceSwapScorer(DistanceScorerWork *work) {
  CriterionScorer scorer{scoreBySwapWork, work};
  scorer.prepareQuick = prepareQuickScores;
  scorer.quickLowerBound = quickScoreBound;
  scorer.quickMoveBound = quickMoveBound;
  scorer.quickMoveBounds = quickMoveBounds;
  if (distanceCollapseRule()) scorer.collapsedKey = collapsedDistanceKey;
  return scorer;
}

double scoreNeighborJoiningTree(DataSet *ds, const CriterionScorer &scorer, uint32_t ntax, SwapTopology *out,
                                RandomGenerator *ties, bool *tied, const ClusterJoinTest *test) {
  Tree *tree = getWorkingTree();
  SwapTopology t;
  // The distances the scores are fitted to, when they are made already.
  const DistanceScoring *state = currentDistanceScoring();
  ClusterTree clusters;
  if (state && ds->activeTaxonCount >= 3) {
    if (buildNeighborJoiningTree(state->matrix, false, TieBreaking{ties != nullptr, ties}, clusters, test) != 0)
      return printHooks.error(0, "Memory allocation failed while building the NJ tree."), 1e37;
    if (tied) *tied = clusters.ties;
    if (tree) clusterTreeToTree(clusters, tree);
  } else if (tree && buildDistanceStartTree(ds, tree, false, test) != 0) {
    return 1e37;
  }
  if (!tree || !treeToSwapTopology(tree, ntax, t)) return 1e37;
  const double score = scoreTopologyByCallback(scorer, t, ntax);
  *out = std::move(t);
  return score;
}

bool buildUpgmaTopology(DataSet *ds, uint32_t ntax, SwapTopology *out, RandomGenerator *ties, bool *tied,
                        const ClusterJoinTest *test) {
  Tree *tree = getWorkingTree();
  const DistanceScoring *state = currentDistanceScoring();
  ClusterTree clusters;
  if (!tree || ds->activeTaxonCount != ntax) return false;
  if (state) {
    if (buildUpgmaTree(state->matrix, TieBreaking{ties != nullptr, ties}, clusters, test) != 0)
      return printHooks.error(0, "Memory allocation failed while building the UPGMA tree."), false;
    if (tied) *tied = clusters.ties;
    clusterTreeToTree(clusters, tree);
  } else if (buildDistanceStartTree(ds, tree, true, test) != 0) {
    return false;
  }
  // The clustering hangs from the basal root node: that node becomes the ancestor tip.
  SwapTopology t;
  if (!treeToSwapTopology(tree, ntax + 1, t)) return false;
  *out = std::move(t);
  return true;
}

int prepareDistanceResampling(const char *method, DataSet **dsOut) {
  DataSet *ds = getActiveDataSet();
  if (ds && (!(ds->dataFlags & kDataCharacters) || distanceOptions.distance == kDistanceUser))
    return printHooks.error(523, "%c%s cannot use user-input distances. Specify another distance type.",
                            method[0] - 'a' + 'A', method + 1);
  return prepareDistanceSearch(dsOut);
}

int computeReplicateStartDistances(DataSet *ds, uint32_t counter, uint32_t subdivisions, DistanceMatrix &matrix) {
  const std::string label = formatReplicateLabel(counter, 0, subdivisions);
  const int rc = computeDistanceMatrix(ds, kDistanceCurrent, true, false, matrix, nullptr, DistancePurpose::General,
                                       nullptr, label.c_str());
  return rc == -1 ? -1 : rc != 0 ? 1 : 0;
}

int prepareReplicateDistances(DataSet *ds, uint32_t counter, uint32_t subdivisions) {
  const std::string label = formatReplicateLabel(counter, 0, subdivisions);
  // Character differences are counted on the parsimony data, which take up the new weights.
  const bool prepared = !isCharacterDifferenceDistance(distanceOptions.distance) ||
                        prepareAnalysis(kParsimonyCriterion, 0, false) == 0;
  const int rc = prepared ? prepareDistanceScoring(ds, true, label.c_str()) : 1;
  if (rc == 0 || rc == -1) return rc;
  if (isInterruptPending()) return 1;
  printHooks.print("\nUnrecoverable error during distance-matrix calculation for replicate %u.\n", counter + 1);
  return 1;
}
