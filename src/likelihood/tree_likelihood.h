// Scoring a tree by likelihood: the one entry point searches and the likelihood commands call
// (rooted trees scored unrooted, threads, start lengths, the approximate-likelihood limit,
// branch-length passes or the joint optimiser), the likelihood child order of a tree, the
// whole-tree -lnL, and the branch tests (zero-length costs and standard errors).
#pragma once

#include <cstdint>
#include <vector>

struct LikelihoodContext;
struct PatternData;
struct Tree;
struct TreeNode;

// -lnL of the tree with branch lengths (and free parameters, when asked) optimised in the
// analysis of the context; 1e37 when it cannot be scored or the user stopped. bound is a
// -lnL to beat (1e37 for none): a tree that cannot may be abandoned with a value above it. A
// rooted tree is returned rooted as it came.
double scoreTreeByLikelihood(LikelihoodContext &context, Tree *tree, double bound);
// As scoreTreeByLikelihood, but never abandoning a tree on its approximate (start-length)
// score: exact searches prune by scores that the optimisation reached, since an approximate
// score can lie far above the optimum of the tree.
double scoreTreeByLikelihoodWithoutApproximation(LikelihoodContext &context, Tree *tree, double bound);

// While it lives (a search making the identity of the trees it keeps, which meets one collapsed
// tree from many of its resolutions), a tree's score depends on its splits and start lengths
// alone: each polytomy's children are put in the likelihood order before it is scored (they are
// multiplied into the polytomy's vectors in the tree's own order, and single precision rounds one
// order otherwise than another), and a tree scored in full from its start lengths with no bound
// under fixed parameters takes the run of a tree of the same splits and start lengths scored so
// before (findRepeatedFullScore), to the bit what it would compute.
class CanonicalScoring {
 public:
  CanonicalScoring();
  ~CanonicalScoring();
  CanonicalScoring(const CanonicalScoring &) = delete;
  CanonicalScoring &operator=(const CanonicalScoring &) = delete;
};

// Start lengths by the context's method (all but "keep" and user lengths), over the tree's
// optimisation order.
void setStartLengths(Tree *tree, LikelihoodContext *context);

// Start lengths, approximation test and optimisation of an unrooted (or clock) tree.
double evaluateTreeLikelihood(Tree *tree, LikelihoodContext *context, double bound);

// What unrooting a tree for scoring took away: the basal node's two children (when it had
// two), the basal node itself and the node it freed, and the lengths of every slot (user
// branch lengths).
struct RootingMemo {
  bool unrooted = false;
  TreeNode *first = nullptr;
  TreeNode *second = nullptr;
  TreeNode *rootChild = nullptr;
  TreeNode *freed = nullptr;
  std::vector<double> savedLengths;
};
// Puts user branch lengths into the bounds the likelihood takes them in (a terminal branch at
// least the minimum length, an internal one at least 0, none above the maximum; every length
// 1.0 under UCM), and says which bounds applied.
struct UserLengthBounds {
  bool terminalRaised = false;
  bool internalRaised = false;
  bool loweredToMaximum = false;
};
UserLengthBounds boundUserBranchLengths(const LikelihoodContext &context, Tree *tree);

// Takes a rooted tree off its root (the basal branches joined, their lengths summed with user
// lengths) so that it can be scored unrooted.
RootingMemo unrootForLikelihood(Tree *tree, bool userLengths);

// Puts back the root that scoring removed: with first and second (the basal node's two
// children) the freed basal node goes back between them, their joined branch split at its
// midpoint; otherwise the tree is re-rooted at rootChild. The spare root node then holds the
// tree again. savedLengths (user branch lengths, one per node slot) are put back when given,
// and the basal branches are then not split again.
void restoreRooting(Tree *tree, TreeNode *first, TreeNode *second, TreeNode *rootChild, TreeNode *freed,
                    const double *savedLengths);

// Sorts every node's children in the likelihood child order (by the smallest tip number
// below them) and links the optimisation order (preorder over that order).
void orderTreeForLikelihood(Tree *tree);

// -lnL of the tree at the root holder's child, with the vectors released before and after
// when freeVectors; status non-zero (and -lnL 0) on a confirmed interrupt.
struct TreeLikelihood {
  int status;
  double lnL;
};
TreeLikelihood computeTreeLikelihood(const LikelihoodContext &context, Tree *tree, bool freeVectors);

// The branch tests of a scored tree (lnL its -lnL): the zero-length cost of every branch
// (`lnLDifference`) by the zeroLenTest mode, and the standard error of every branch length
// (`branchLengthSE`). 0, or 1 when interrupted.
int runBranchTests(const LikelihoodContext &context, Tree *tree, PatternData *patternData, double lnL);

// Zero-length test modes.
enum ZeroLengthTestMode : int { kZeroLengthTestNone = 0, kZeroLengthTestFull = 1, kZeroLengthTestCrude = 2 };
// The zero-length test mode last used (reset at every scoring).
int getZeroLengthTestMode();
// Passes of the last branch-length optimisation.
int getLastPassCount();
void setLastPassCount(int passes);
// Whole-tree evaluations since the last scoring started.
uint64_t likelihoodEvaluationCount();
// Back to the start-up state (tests).
void resetTreeLikelihoodState();
