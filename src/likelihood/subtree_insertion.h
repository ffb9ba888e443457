// Scoring a clipped subtree's insertion into the branches of the rest of a tree under
// likelihood: the vectors of the tree swapped from, kept by directed branch; the rest's vectors
// without the subtree, computed only where the clip changed them; three branches optimised.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct ConditionalLikelihoodVector;
struct LikelihoodContext;
struct Tree;
struct TreeNode;

// Keeps every directional vector of the tree (unrooted, hung from a tip, its lengths those to
// score from) and its lengths, by the tree's node slots, as the tree the insertions come from.
// Under estimated parameters the vectors are made under the estimates of the last tree
// optimised in full. 0, or 1 when it cannot (no pattern data, a multifurcation, data the
// vectors cannot serve, the vectors would take more than 512 MB, threads failed).
int keepSubtreeInsertionSource(LikelihoodContext &context, Tree *tree);
// Gives the kept vectors back to their pool. Null-safe; called before the pool goes.
void forgetSubtreeInsertionSource();
// Whether vectors are kept for the context's pattern data.
bool hasSubtreeInsertionSource(const LikelihoodContext &context);

// A kept vector lent to a slot of an engine tree.
struct LentKeptVector {
  TreeNode *node;
  int direction;
  ConditionalLikelihoodVector *vector;
};
// Lends the kept vectors to the empty slots of the engine tree (another tree made in the same
// slots, ordered for likelihood) wherever the side a slot's vector stands for is the kept
// tree's own: the same branches between the same slots, of the same lengths to the bit, so that
// the kept vector is the one the engine would compute there (whichever neighbour the slot's
// side leaves out: next to a rearrangement it is a new one). Only under fixed parameters. The
// caller never releases a lent vector to the pool: it clears the slot instead (before the
// tree's vectors are released, and wherever a length it changes makes the vector stale).
std::vector<LentKeptVector> lendKeptVectors(const LikelihoodContext &context, Tree *tree);

// A clip of the kept tree, by node slots of the tree (the topology's node numbers plus one):
// the subtree beyond joint -> moved is taken off, the joint's other two neighbours joined.
struct SubtreeClip {
  int32_t joint = -1, moved = -1;
};
// The score of one insertion and the lengths it was scored with: the subtree's branch, and the
// halves of the branch joined (lower: toward the end the engine tree hangs below the other).
struct SubtreeInsertion {
  double score = 1e37;  // 1e37 when the branch is not one of the rest
  int32_t lowerEnd = -1;
  double stem = 0.0, lower = 0.0, upper = 0.0;
  double rootNearHalf = 0.0, rootFarHalf = 0.0;  // rooted anew: the halves of its branch
  bool quick = false;    // scored by the quick round alone (see InsertionScreen)
  bool reached = false;  // ended once at or below the limit (see InsertionScreen)
  double gap = 0.0;      // how far below its score the full insertion's may lie: 0 when scored in full
};
// Scoring in two steps: each place first by one quick round (one Newton call a branch at a
// loose gradient; rooted anew, the halves at its root held at half their branch); a place whose
// quick score less gap (rootedGap for a subtree rooted anew) lies beyond limit keeps that score
// (quick), the others are scored in full. With a start gap (at or above 0), the quick round
// first takes the score of its start lengths (the subtree's branch as it was, the branch joined
// halved), before any Newton iteration: a place whose start score less the start gap lies beyond
// limit keeps that score. A place whose start score, or whose score at the end of a round of its
// full insertion, lies at or below the limit (by a hair, for the rounding of the routes) ends
// there (reached): the rest of the insertion only lowers its score, so it would not be beyond the
// limit either; its gap is the start gap (the full insertion's score lies within it), or the
// quick round's gap without start scores. The default scores every place in full.
struct InsertionScreen {
  double limit = 1e37;
  double gap = 0.0, rootedGap = 0.0;
  double startGap = -1.0, rootedStartGap = -1.0;
  double gapFor(bool rootedAnew) const { return rootedAnew ? rootedGap : gap; }
  double startGapFor(bool rootedAnew) const { return rootedAnew ? rootedStartGap : startGap; }
};
// -lnL of each tree made by joining the clipped subtree to a branch of the rest, given by the
// slots at its ends, with the rest's lengths as kept (the joint's two other branches merged into
// one of their summed length) and only the subtree's branch and the two halves of the branch
// joined optimised: the score of real lengths of each such tree. The subtree is rooted as it was,
// or, where roots gives a branch of it (slots at its ends; -1 as it was; the moves of one rooting
// best together), on that branch: the subtree without the joint (moved's other two branches
// merged), that branch halved by the subtree's root, its halves optimised too. tree is the engine tree
// the kept tree was made in; it holds the rest on return (its vectors released). Empty when the
// clip does not fit the kept tree; a place that does not fit scores 1e37.
std::vector<SubtreeInsertion> scoreSubtreeInsertions(LikelihoodContext &context, Tree *tree, const SubtreeClip &clip,
                                           const std::vector<std::pair<int32_t, int32_t>> &branches,
                                           const std::vector<std::pair<int32_t, int32_t>> &roots = {},
                                           const InsertionScreen &screen = {});
