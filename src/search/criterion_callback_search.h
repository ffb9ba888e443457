// Stepwise addition and branch swapping in which every candidate tree is scored whole through
// a criterion callback: the distance criterion's fit, or threshold parsimony and implied
// weights (Goloboff fit), whose per-character scores the incremental engine cannot rank.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "search/parsimony_swapper.h"

struct DataSet;
struct RandomGenerator;
struct Tree;

// An unrooted binary tree by neighbours, the form the callback search builds and rearranges:
// tips 0..n-1 (one neighbour, slot 0), internal nodes from n on (three). Unused slots hold -1;
// a partial tree (stepwise addition, branch-and-bound) leaves the absent taxa unlinked.
struct UnrootedTopology {
  std::vector<std::array<int32_t, 3>> adj;
};

// A rearrangement as a move of the tree being swapped: the subtree beyond joint -> moved is
// clipped, rooted as it was (rootNear and rootFar -1) or on its branch rootNear-rootFar, and
// joined to the branch near-far of the rest (ends as the clipped subtree and the rest have them:
// the branch of the joint's other two neighbours for the place it was clipped from). No move of
// the pass lies more than reach branches from the clip on either side.
struct SwapMove {
  int32_t joint, moved, rootNear, rootFar, near, far, reach;
};

// Scores a tree (all taxa, or a partial tree of some of them) under the criterion; 1e37 when
// it cannot be scored. hung is a taxon of the tree from which to hang it; the scorer may stop
// once the score is beyond bound (then any score beyond it will do).
struct CriterionScorer {
  double (*score)(void *context, const UnrootedTopology &tree, uint32_t ntax, int32_t hung, double bound) = nullptr;
  void *context = nullptr;
  // Optional, for stepwise addition without holding: chooses at once, by an approximate score,
  // which of the given branches (neighbouring nodes) of a partial tree the taxon joins with
  // spare as the new internal node; the index of the branch, or -1 when none could be scored.
  int32_t (*chooseInsertion)(void *context, const UnrootedTopology &tree, uint32_t ntax, int32_t hung, int32_t taxon,
                             int32_t spare, const std::vector<std::array<int32_t, 2>> &branches) = nullptr;
  // Optional beside it: called when such an addition ends, finished or stopped between taxa, so
  // that what the placements hold for the next taxon is let go.
  void (*endInsertions)(void *context) = nullptr;
  // Optional, for swapping: readies quick lower bounds on the scores of the rearrangements of
  // tree (false when there are none for it); quickLowerBound then gives one for a tree of the
  // same nodes, no more than its score, or -1e37 when it has none. A rearranged tree whose
  // bound is already beyond what could be kept is not scored whole.
  bool (*prepareQuick)(void *context, const UnrootedTopology &tree, uint32_t ntax) = nullptr;
  double (*quickLowerBound)(void *context, const UnrootedTopology &tree, uint32_t ntax) = nullptr;
  // Optional beside them: the bound of a rearrangement of the tree readied given as a move,
  // without making the rearranged tree; -1e37 when it has none this way (then quickLowerBound).
  double (*quickMoveBound)(void *context, const SwapMove &move) = nullptr;
  // Optional beside it: the bounds of count moves (count > 0) of one clip, as quickMoveBound
  // gives them, into lower. bound is the score the moves must reach to be kept: a move's bound
  // beyond it need not be more exact.
  void (*quickMoveBounds)(void *context, const SwapMove *moves, size_t count, double bound, double *lower) = nullptr;
  // Optional, for keeping trees: the identity of the tree as it is stored, its zero-length
  // branches collapsed where the collapse stands. Trees of one identity are one tree: the first
  // is kept and swapped, the others are not.
  std::vector<uint64_t> (*collapsedKey)(void *context, const SwapTopology &tree, uint32_t ntax) = nullptr;
};

// Whether the parsimony settings score trees by a threshold or by implied weights.
bool isWeightedParsimonyScore();
// The scorer of threshold parsimony and implied weights on the data set (context).
CriterionScorer weightedParsimonyScorer(DataSet *dataSet);

// The callback's score of a topology of the engine's taxa; 1e37 when it cannot be computed.
double scoreTopologyByCallback(const CriterionScorer &scorer, const SwapTopology &topology, uint32_t ntax);
// The topology as a tree of its taxa, hung from tip hung: unrooted, its descendant sets and
// traversal made; the taxa absent from a partial topology are left out. For scorers.
void unrootedTopologyToTree(const UnrootedTopology &topology, uint32_t ntax, int32_t hung, Tree *tree);
// A topology of ntax tips whose last tip (ntax - 1) marks the root, as the rooted tree of the
// other ntax - 1 taxa: the root holder above the marker's neighbour, traversal and descendant
// sets made. The taxa absent from a partial topology are left out. Searches of rooted trees
// (the clock) search the unrooted trees of the taxa and the marker.
void markedRootTopologyToTree(const UnrootedTopology &topology, uint32_t ntax, Tree *tree);
// A backbone constraint's taxa with the root marker among them: the marker then keeps its
// side of every group, so that a group is a clade of the rooted tree, not only a split.
void addRootMarkerToBackbone(std::vector<uint64_t> &backboneTaxa, uint32_t marker);

// Stepwise addition from the first three taxa of the order: each taxon joins the branch giving
// the best score of the partial tree (the first such). pick 0 adds the rest in the order;
// 1 (closest) and 2 (furthest) next add the waiting taxon whose best branch scores best or
// worst. Leaves the tree in engine.tree and returns its score, or 1e37 when stopRequested
// stopped it (limitHit, limitKind 2).
double buildCallbackStepwiseTree(SwapEngine &engine, const CriterionScorer &scorer, const std::vector<uint32_t> &order,
                                 const SwapSettings &settings, int pick);
// A random tree: the first three taxa of the order, then each further one on a branch drawn
// uniformly from rng. Leaves the tree in engine.tree and returns its score.
double buildCallbackRandomTree(SwapEngine &engine, const CriterionScorer &scorer, const std::vector<uint32_t> &order,
                               RandomGenerator *rng);
// Stepwise addition holding up to hold trees at each step: every branch of every held tree is
// tried for the next taxon of the order (in order), and the hold best distinct partial trees
// go on (a tree equal to the worst held one does not displace it, a better one takes its
// place). A positive constraint of the settings rules insertions out. The trees and their
// scores come out in the order they hold in the buffer; engine.tree is left the best.
void buildCallbackHeldStepwiseTrees(SwapEngine &engine, const CriterionScorer &scorer, const std::vector<uint32_t> &order,
                                    uint32_t hold, const SwapSettings &settings, std::vector<SwapTopology> &trees,
                                    std::vector<double> &lengths);
// The search options a caller of the callback search does not follow (hold above 1, keep, and
// the swapping rules nbest, chuckScore, steepest and ecr, each unless followed says the caller
// passes it on) refused, the message ending with where ("under the distance criterion"): 0, or
// 1 after a reported error.
enum : unsigned { kCallbackFollowsHold = 1, kCallbackFollowsKeep = 2, kCallbackFollowsSwapRules = 4 };
int checkCallbackSearchOptions(const char *where, unsigned followed = 0);
// Swapping to a local optimum (NNI, SPR or TBR as the settings ask, or double-edge
// contract-and-refine with ecr) scored through the callback; with keepLength, every tree
// within it is kept and swapped in turn as well. The rearrangements are tried by reconnection
// distance (NNI: 1 only; SPR and TBR: 1, then 2, 3, ... up to reconLimit, or n - 1 without
// one), the window widening only after a pass over the tree without improvement; a better tree
// replaces the list and swapping starts again from distance 1 (with steepest, once the pass
// over the current tree is over); with keepEqual equally good new trees join the list up to
// maxTrees. Under nbest the nbest best trees found are kept (a better one swapped next, the
// others with allSwap); nchuck and chuckLength limit the trees kept at or above that score,
// and abortRep abandons the search (no trees, outcome.abandoned) on reaching the limit.
// Missing lengths are scored. Returns the best score; engine.rearrangements counts the trees
// tried.
double swapByCallbackToLocalOptimum(SwapEngine &engine, const CriterionScorer &scorer, std::vector<SwapTopology> &trees,
                                    std::vector<double> &lengths, const SwapSettings &settings, SwapOutcome &outcome);
// The trees a swapping pass tries from the topology, as keys (swapTopologyKey) in the order
// tried: each tree one rearrangement away once. For checks of the enumeration.
std::vector<std::vector<uint64_t>> callbackRearrangementKeys(const SwapTopology &topology, uint32_t ntax, int kind,
                                                             int32_t reconLimit = 0);
// The distinct trees one rearrangement of the kind away from the topology (the tree itself
// left out) within the reconnection limit (0 none), by their topology keys: what the callback
// swapping tries.
std::vector<std::vector<uint64_t>> callbackSwapNeighbours(const SwapTopology &topology, uint32_t ntax, int kind,
                                                          int32_t reconLimit = 0);
// An exact search over the trees of ntax taxa built by adding the taxa in their order to the
// tree of the first three, each on every branch (in preorder from taxon 0), depth first. With
// bounded, a partial tree whose score is worse than upperBound() is not extended (the scorer's
// partial scores must be lower bounds of their completions' scores); otherwise only complete
// trees are scored. Every complete tree visited goes to complete with its score; complete
// returns false to stop the search.
struct PartialTreeSearch {
  uint32_t ntax = 0;
  CriterionScorer scorer;
  bool bounded = true;
  std::function<double()> upperBound;
  std::function<bool(const SwapTopology &tree, double score)> complete;
  // An enforced constraint: under a positive one, partial trees that break it (restricted to
  // their taxa) are not extended; a converse one is left to complete.
  const SwapSettings *constraint = nullptr;
  // Told of each part of the search finished, by its share of 945 (a branch of the first four
  // levels: 315, 63, 9 or 1), for status lines; may be empty.
  std::function<void(double share)> poll;
  // Rooted searches: the last tip marks the root and starts the trees with taxa 0 and 1 (the
  // others join in their order), so that every partial tree is rooted.
  bool rootMarker = false;
};
// 0 done, 2 interrupted, 3 stopped by complete.
int searchPartialTrees(const PartialTreeSearch &search);
// The score that the exact search of ntax tips (rootMarker as there) gives the complete tree
// when it reaches it: the tree built as the search builds it (its nodes, their numbers and
// slot order, hung from the first tip it adds) and scored by scorer. Where a score depends on
// those (a branch-length optimiser may stop at another local optimum from another start), the
// same tree built otherwise may score better than the search will ever score it. 1e37 when the
// topology is not a binary tree of the ntax tips. met, when given, receives the tree as the
// search hands it to complete.
double scoreAsPartialSearchMeetsTree(const CriterionScorer &scorer, const SwapTopology &topology, uint32_t ntax,
                                     bool rootMarker, SwapTopology *met = nullptr);

// Prepares the engine's topology arrays for ntax taxa without parsimony data (searches whose
// scores come from a callback).
void initTopologyEngine(SwapEngine &engine, uint32_t ntax);

// The threshold or implied-weights score of a topology, scored whole.
double scoreWeightedTopology(DataSet *dataSet, const SwapTopology &topology, uint32_t ntax);
