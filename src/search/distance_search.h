// Tree searches under the distance criterion: the checks and the scoring state they start
// from, the whole-tree scorer that the callback search and the exact searches call, the
// neighbour-joining tree that starts or bounds them, the UPGMA tree of a resampling replicate.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "distance/minimum_evolution_swap.h"
#include "distance/neighbor_joining.h"
#include "search/constraint_records.h"
#include "search/criterion_callback_search.h"

struct DataSet;
struct RandomGenerator;
struct Tree;

// The checks of a search under the distance criterion (distances or characters to compute
// them from, four taxa) and the distance scoring state of the
// active taxa under the current settings. 0 with the active data set in *dsOut; 1 after a
// reported error; 2 when interrupted.
int prepareDistanceSearch(DataSet **dsOut);

// The distance criterion's scorer: each tree built in scratch (a tree made for the data set's
// taxa, which must outlive the scorer) and scored by its fit to the current distances.
CriterionScorer distanceCriterionScorer(Tree *scratch);
// The same scorer for swapping: under minimum evolution (negative lengths not prohibited) and
// unweighted least squares the rearrangements of a tree are first measured from sums of
// distances kept for that tree (the least-squares value of the ordinary fit, a lower bound
// under any negative-length rule), and only those that may be worth keeping are fitted whole.
// The work holds the scratch tree and must outlive the scorer.
struct DistanceScorerWork {
  Tree *scratch = nullptr;
  MinimumEvolutionSwapBase quick;
  std::vector<double> distances;  // taxa x taxa
};
CriterionScorer distanceSwapScorer(DistanceScorerWork *work);

// The join test of neighbour joining or UPGMA under a positive constraint, on constraint
// records by node number (taxa, then the joins, then for UPGMA the root holder, then the hub
// of the clusters left): a join passes when its node keeps every group satisfiable and so
// does the star of all clusters left (under UPGMA with the root, outside every group, beside
// them, so that each group must become a clade).
struct ConstrainedJoinTest {
  ConstraintTreeData records;
  uint32_t hub = 0;
  uint32_t rootHolder = UINT32_MAX;  // UINT32_MAX: unrooted (neighbour joining)
  ClusterJoinTest test{};
};
// Readies the test for the clusterings of ntax taxa (rooted for UPGMA) under terms; false when
// memory runs out.
bool prepareConstrainedJoinTest(ConstrainedJoinTest &join, const ConstraintTerms &terms, uint32_t ntax, bool rooted);

// The neighbour-joining tree of the current distances as a topology of the taxa into *out
// and its score under the scorer; 1e37 (and *out untouched) when it cannot be built. Ties
// between joins are broken systematically, or at random from ties when given (the trees of
// resampling replicates); *tied, when given, is set when some join was tied. Under a
// constraint the joins pass test.
double scoreNeighborJoiningTree(DataSet *dataSet, const CriterionScorer &scorer, uint32_t ntax, SwapTopology *out,
                                RandomGenerator *ties = nullptr, bool *tied = nullptr,
                                const ClusterJoinTest *test = nullptr);

// The UPGMA tree of the current distances as a topology rooted at a tip one past the taxa
// (ancestor = ntax) into *out; false (reported) when it cannot be built.
// Ties, *tied and test as for the neighbour-joining tree.
bool buildUpgmaTopology(DataSet *dataSet, uint32_t ntax, SwapTopology *out, RandomGenerator *ties, bool *tied,
                        const ClusterJoinTest *test = nullptr);

// The checks of a bootstrap or jackknife (method "bootstrap" or "jackknife") under the distance
// criterion: the distances must be computed from characters (error 523 for user-input ones),
// then as prepareDistanceSearch. 0, 1 or 2 as there.
int prepareDistanceResampling(const char *method, DataSet **dsOut);
// The distance scoring state of a replicate: the distances computed afresh from the
// characters under their current weights and exclusions. 0, 1 after reporting that the
// replicate's matrix could not be made, or -1 when none of its distances is defined (told in
// one line; the replicate is not searched). counter: the replicate (0-based), each of subdivisions
// parts (labelled 1a, 1b, ... when there are more than one).
int prepareReplicateDistances(DataSet *dataSet, uint32_t counter, uint32_t subdivisions);
// The distances of a replicate's neighbour-joining (or UPGMA) start under another criterion,
// under the replicate's weights, into matrix: 0, 1 (reported), or -1 when none of them is
// defined (told in one line, as for prepareReplicateDistances).
int computeReplicateStartDistances(DataSet *dataSet, uint32_t counter, uint32_t subdivisions, DistanceMatrix &matrix);
