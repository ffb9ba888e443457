// Scoring a tree by likelihood: rooted trees scored unrooted and re-rooted after, the worker
// threads, the likelihood child order, start lengths and the approximate-likelihood limit,
// the choice between branch-length passes and the joint optimiser, and the branch tests.
#include "likelihood/tree_likelihood.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/console_writer.h"
#include "core/line_minimizers.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "distance/distance_tree_score.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/decomposition_engine.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/local_branch_optimisation.h"
#include "data/data_set.h"
#include "likelihood/likelihood_ancestral_states.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/parsimony_start_values.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "trees/tree.h"
#include "trees/tree_rooting.h"
#include "trees/tree_surgery.h"

namespace {


// After the passes, branches shorter than this are tried at exactly 0.
constexpr double kZeroingThreshold = 2e-8;
// A second derivative of -lnL at or below this gives no standard error.
constexpr double kSmallestCurvature = 1e-200;

// The program-wide results of the last scoring (main thread only).
struct TreeLikelihoodState {
  int zeroLengthTestMode = kZeroLengthTestNone;
  int lastPasses = 0;
  uint64_t evaluations = 0;
  // The last evaluation left in the tree's slots only down vectors that hold for its lengths.
  bool downVectorsHold = false;
  // The last evaluation started from the lengths of the tree the candidates come from.
  bool carriedLengths = false;
};
TreeLikelihoodState state;
// Scorings under CanonicalScoring.
int canonicalScoringDepth = 0;

bool stopRequested() { return minimizerInterrupted(); }

} // namespace

int getZeroLengthTestMode() { return state.zeroLengthTestMode; }
int getLastPassCount() { return state.lastPasses; }
void setLastPassCount(int passes) { state.lastPasses = passes; }
uint64_t likelihoodEvaluationCount() { return state.evaluations; }
void resetTreeLikelihoodState() { state = TreeLikelihoodState{}; }

CanonicalScoring::CanonicalScoring() { canonicalScoringDepth++; }
CanonicalScoring::~CanonicalScoring() { canonicalScoringDepth--; }

TreeLikelihood computeTreeLikelihood(const LikelihoodContext &context, Tree *tree, bool freeVectors) {
  PatternData *patternData = context.patternData;
  if (patternData->decomposition && !isTwoTaxonDistanceMode(context)) {
    double value = scoreTreeByDecomposition(tree, patternData);
    if (stopRequested()) return {1, 0.0};
    state.evaluations++;
    return {0, value};
  }
  if (freeVectors) releaseAllTreeClvs(tree, patternData);
  TreeNode *child = tree->root->firstChild;
  updateClvsTowardNode(child, patternData);
  double lnL;
  if ((tree->flags & kTreeRooted) && !isTwoTaxonDistanceMode(context))
    lnL = patternData->kernels.rootedTreeLikelihood(child, patternData);  // 9e36 on failure
  else
    lnL = branchNodeLikelihood(child, patternData);
  if (freeVectors) releaseAllTreeClvs(tree, patternData);
  if (stopRequested()) return {1, 0.0};
  state.evaluations++;
  return {0, lnL};
}

UserLengthBounds boundUserBranchLengths(const LikelihoodContext &context, Tree *tree) {
  UserLengthBounds bounds;
  if (context.settings.UCM) {
    for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) x->length = 1.0;
    return bounds;
  }
  double minimum = getMinimumBranchLength(context), maximum = getMaximumBranchLength(context);
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
    int code = clampBranchLength(&x->length, isTerminalBranch(x), minimum);
    bounds.terminalRaised |= code == kTerminalRaised;
    bounds.internalRaised |= code == kInternalRaised;
    if (x->length > maximum) {
      x->length = maximum;
      bounds.loweredToMaximum = true;
    }
  }
  return bounds;
}

namespace {

// Clamps user branch lengths into [bound, maximum] with the notes; every length 1.0 under UCM.
void prepareUserBranchLengths(const LikelihoodContext &context, Tree *tree) {
  const UserLengthBounds bounds = boundUserBranchLengths(context, tree);
  double minimum = getMinimumBranchLength(context), maximum = getMaximumBranchLength(context);
  if (bounds.terminalRaised)
    printHooks.print("\n  NOTE: \bOne or more terminal branch lengths < %g reset to %g\n", minimum, minimum);
  if (bounds.internalRaised) printHooks.print("\n  NOTE: \bOne or more internal branch lengths < 0 reset to 0\n");
  if (bounds.loweredToMaximum)
    printHooks.print("\n  NOTE: \bOne or more branch lengths > %g reset to %g\n", maximum, maximum);
}

} // namespace

namespace {
// The model parameters' starts that setStartLengths sets, without the lengths.
void setStartParameterValues(Tree *tree, LikelihoodContext *context) {
  if ((context->flags & kLikeParsimonyStartValues) && !(context->flags & kLikeMLDistanceMode))
    computeParsimonyStartValues(*context, tree, false);
}
} // namespace

namespace {

// setStartLengths; true when every length came from the parsimony reconstruction (none from the
// lengths the tree had).
bool setStartLengthsFromFit(Tree *tree, LikelihoodContext *context) {
  int32_t method = context->startLengthMethod;
  if (method == kStartKeep) return false;
  bool fitted = false;
  const bool parsimony = (context->flags & kLikeParsimonyStartValues) && !(context->flags & kLikeMLDistanceMode);
  if (method == kStartParsimony && parsimony) {
    // The parsimony reconstruction's lengths (and the model parameters' starts).
    fitted = computeParsimonyStartValues(*context, tree, true) == 0;
  } else if (method != kStartArbitrary && context->distanceScoring) {
    // Least squares on distances; also what the parsimony approximation falls back to.
    double score = 0.0;
    fitted = scoreTreeByDistance(context->distanceScoring, tree, true, kNoLikelihoodScore, &score) == 0;
  }
  if (method != kStartParsimony && parsimony) computeParsimonyStartValues(*context, tree, false);
  // An arbitrary start above the longest allowed branch would sit on the flat tail of a
  // saturated likelihood, where the Newton steps see no gradient and never come back down.
  double arbitrary = context->arbitraryStartLength, maximum = getMaximumBranchLength(*context);
  if (maximum > 0.0 && arbitrary > maximum) arbitrary = maximum;
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
    // Without a fit, a branch the tree description left without a length starts at the
    // arbitrary length rather than at the bound.
    if (method == kStartArbitrary || (!fitted && x->length == kUnsetBranchLength))
      x->length = arbitrary;
    else
      clampBranchLength(&x->length, isTerminalBranch(x), getMinimumBranchLength(*context));
  }
  return method == kStartParsimony && parsimony && fitted;
}

} // namespace

void setStartLengths(Tree *tree, LikelihoodContext *context) { setStartLengthsFromFit(tree, context); }

namespace {

// Relinks each polytomy's children in the likelihood order (set by orderTreeForLikelihood) and
// makes the traversal lists again when any moved.
void putPolytomiesInLikelihoodOrder(Tree *tree) {
  std::vector<TreeNode *> polytomies;
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (p != tree->root && countChildren(p) > 2) polytomies.push_back(p);
  bool moved = false;
  for (TreeNode *p : polytomies) {
    for (TreeNode *c = getLikelihoodFirstChild(p), *own = p->firstChild; c && !moved;
         c = getLikelihoodNextSibling(c), own = own->nextSibling)
      moved = c != own;
    p->firstChild = getLikelihoodFirstChild(p);
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) c->nextSibling = getLikelihoodNextSibling(c);
  }
  if (moved) buildTraversal(tree, (tree->flags & kTreePostorderLists) ? 1 : 0);
}

// Sets branches shorter than 2e-8 to exactly 0 when that does not worsen -lnL. With
// downVectorsKept the tree holds the down vectors of its lengths as the passes left them: those
// that look through no zeroed branch serve as they are. The vectors are released on return.
double zeroShortBranches(const LikelihoodContext &context, Tree *tree, double v, bool downVectorsKept) {
  PatternData *patternData = context.patternData;
  std::vector<double> saved(tree->slotCount);
  for (uint32_t k = 0; k < tree->slotCount; k++) saved[k] = tree->nodes[k].length;
  std::vector<TreeNode *> zeroed;
  // A branch already at zero changes nothing: the vectors above it stay.
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x))
    if (x->length < kZeroingThreshold && !(x->length == 0.0 && !std::signbit(x->length))) {
      x->length = 0.0;
      zeroed.push_back(x);
      if (downVectorsKept)
        for (TreeNode *a = x->parent; a; a = a->parent) releaseClv(a, kClvDown, patternData);
    }
  TreeLikelihood w = computeTreeLikelihood(context, tree, !downVectorsKept);
  const bool taken = w.status == 0 && w.lnL <= v;
  if (!taken)
    for (uint32_t k = 0; k < tree->slotCount; k++) tree->nodes[k].length = saved[k];
  if (downVectorsKept && w.status == 0) {
    // The down vectors hold for the lengths with the short branches at zero: where those are
    // put back, those above them no longer do.
    releaseAllTreeUpClvs(tree, patternData);
    if (!taken)
      for (TreeNode *x : zeroed)
        for (TreeNode *a = x->parent; a; a = a->parent) releaseClv(a, kClvDown, patternData);
    state.downVectorsHold = true;
  } else {
    releaseAllTreeClvs(tree, patternData);
  }
  return taken ? w.lnL : v;
}

// Spreads X's length over its neighbouring branches before X is held at zero (full test).
void spreadLengthOverNeighbours(Tree *tree, TreeNode *x) {
  uint32_t children = countChildren(x);
  TreeNode *parent = x->parent;
  // A tip has no children to take its length: its parent's branches take it instead.
  uint32_t shares = children > 0 ? children : std::max<uint32_t>(countChildren(parent), 1);
  double q = x->length / shares;
  for (TreeNode *c = x->firstChild; c; c = c->nextSibling) c->length += q;
  if (parent && parent != tree->root) {
    for (TreeNode *c = parent->firstChild; c; c = c->nextSibling) c->length += q;
    parent->length += q;
  }
}

int runZeroLengthTests(const LikelihoodContext &context, Tree *tree, PatternData *patternData, double v,
                       int mode) {
  bool full = mode == kZeroLengthTestFull && !context.settings.userBrLens;
  if (full) {
    releaseAllTreeClvs(tree, patternData);
    std::vector<double> saved(tree->slotCount);
    for (uint32_t k = 0; k < tree->slotCount; k++) saved[k] = tree->nodes[k].length;
    for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
      spreadLengthOverNeighbours(tree, x);
      double z = runBranchLengthPasses(context, tree, patternData, kNoLikelihoodScore, x->number,
                                       kNoLikelihoodScore, nullptr, nullptr, nullptr, nullptr);
      for (uint32_t k = 0; k < tree->slotCount; k++) tree->nodes[k].length = saved[k];
      releaseAllTreeClvs(tree, patternData);
      if (stopRequested()) return 1;
      setLnLDifference(x, z - v);
    }
  } else {
    releaseAllTreeClvs(tree, patternData);
    for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
      double length = x->length;
      x->length = 0.0;
      updateClvsTowardNode(x, patternData);
      double z = branchNodeLikelihood(x, patternData);
      x->length = length;
      releaseClvsAfterBranch(patternData, x, false);
      if (stopRequested()) return 1;
      setLnLDifference(x, z - v);
    }
  }
  state.zeroLengthTestMode = mode;
  return 0;
}

} // namespace

int runBranchTests(const LikelihoodContext &context, Tree *tree, PatternData *patternData, double lnL) {
  chooseDerivativeRunner(patternData);
  int mode = context.settings.zeroLenTest;
  if (mode != kZeroLengthTestNone && runZeroLengthTests(context, tree, patternData, lnL, mode) != 0) {
    releaseAllTreeClvs(tree, patternData);
    return 1;
  }
  releaseAllTreeClvs(tree, patternData);
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
    updateClvsTowardNode(x, patternData);
    LikelihoodSums sums{};
    patternData->kernels.branchDerivatives(&sums, x, patternData, true);
    setBranchLengthSE(x, sums.second > kSmallestCurvature ? std::sqrt(1.0 / sums.second) : -1.0);
    releaseClvsAfterBranch(patternData, x, false);
    if (stopRequested()) {
      releaseAllTreeClvs(tree, patternData);
      return 1;
    }
  }
  releaseAllTreeClvs(tree, patternData);
  return 0;
}

double evaluateTreeLikelihood(Tree *tree, LikelihoodContext *context, double bound) {
  PatternData *patternData = context->patternData;
  uint32_t n = context->primarySet.modelParameterCount;
  bool logging = isIterationLogOn(*context);
  bool approx = (context->flags & kLikeApproxLimit) != 0;
  bool puzzleApprox = (context->flags & kLikePuzzling) != 0 && approx;
  bool multiDim = (context->flags & kLikeMultiDimBranches) != 0;
  bool userLengths = areUserBranchLengthsOn(*context), clock = isClockEnforced(*context),
       twoTaxon = isTwoTaxonDistanceMode(*context);

  context->primarySet.branchParameterCount = 0;
  patternData->kernels.approximateScore = kNoLikelihoodScore;
  state.downVectorsHold = false;
  state.carriedLengths = false;
  bool wantStart = (n == 0 && (logging || approx)) || puzzleApprox;
  bool computeStart = wantStart || (n == 0 && context->passLimit == 0);

  // A search's candidate under fixed parameters starts from the lengths of the tree it came
  // from, its branches about the change optimised; one that stays beyond the bound by the
  // margin is given up, the others are optimised in full from there.
  bool fromSource = false, repeatable = false;
  if (n == 0 && !userLengths && !clock && !twoTaxon && !multiDim && !logging && !puzzleApprox &&
      context->passLimit > 0 && bound < kNoLikelihoodScore) {
    const double limit = bound + localScreeningMargin(bound);
    // The vectors it leaves serve the first pass of the full optimisation.
    LocalBranchScreening local = optimiseBranchesAboutChange(*context, tree, patternData, limit, true);
    if (local.applied && (stopRequested() || local.score > limit)) {
      releaseAllTreeClvs(tree, patternData);
      state.lastPasses = 0;
      patternData->kernels.lastScore = stopRequested() ? kNoLikelihoodScore : local.score;
      return patternData->kernels.lastScore;
    }
    fromSource = local.applied;
    state.carriedLengths = fromSource;
    if (fromSource) wantStart = computeStart = false;
    // The kept tree itself: its lengths and score are those it was just optimised to.
    double kept = kNoLikelihoodScore;
    if (!fromSource && takeCandidateSourceScore(*context, tree, &kept)) {
      releaseAllTreeClvs(tree, patternData);
      state.lastPasses = 0;
      patternData->kernels.lastScore = kept;
      return kept;
    }
    // Not started from the kept lengths (it is that tree): optimised in full from its start
    // lengths, as a tree met before under this bound may have been already.
    repeatable = !fromSource && !patternData->decomposition;
  } else if (canonicalScoringDepth > 0 && n == 0 && !userLengths && !clock && !twoTaxon && !multiDim && !logging &&
             !puzzleApprox && context->passLimit > 0 && !(bound < kNoLikelihoodScore) && !patternData->decomposition) {
    repeatable = true;
  }

  // A candidate under estimated parameters that the screening will start from the lengths of
  // the tree it came from: its start lengths would go unused (the parsimony reconstruction
  // behind them was most of a search's time), and are set only if it is optimised in full.
  const bool startAfterScreening = n > 0 && !userLengths && !clock && !twoTaxon && !wantStart && !logging &&
                                   bound < kNoLikelihoodScore &&
                                   startsFromCandidateSource(*context, tree, patternData);

  // Start lengths and the start score.
  double s = kNoLikelihoodScore;
  std::vector<double> startLengths;
  RepeatedFullScore repeat;
  bool repeated = false;
  if (fromSource || startAfterScreening) {
    // The lengths are set.
  } else if (!userLengths && !clock && !twoTaxon) {
    // A tree met again with no bound under CanonicalScoring (walked as before) takes the start
    // lengths the reconstruction gave it then.
    const bool canonical = repeatable && !(bound < kNoLikelihoodScore);
    if (!(canonical && takeRepeatedStartLengths(*context, tree)) && setStartLengthsFromFit(tree, context) && canonical)
      noteRepeatedStartLengths(*context, tree);
    if (repeatable) {
      startLengths = lengthsInOptimisationOrder(tree);
      repeated = findRepeatedFullScore(*context, tree, bound, startLengths, &repeat);
    }
    if (computeStart) {
      s = repeated ? repeat.startScore : computeTreeLikelihood(*context, tree, true).lnL;
      patternData->kernels.approximateScore = s;
    }
  } else {
    if (userLengths) prepareUserBranchLengths(*context, tree);
    // The model parameters' starts, the branch lengths being given.
    if ((context->flags & kLikeParsimonyStartValues) && !twoTaxon) computeParsimonyStartValues(*context, tree, false);
    s = 0.0;
    wantStart = false;
  }

  // A confirmed interrupt, or memory that ran out for the start values, ends here; quartet
  // puzzling takes the start score.
  if (stopRequested() || allocationFailed()) {
    releaseAllTreeClvs(tree, patternData);
    return kNoLikelihoodScore;
  }
  if (puzzleApprox) return s;

  // The log header, pass 0 and the approximation test.
  if (logging) printIterationHeader(bound);
  if (wantStart) {
    if (logging && !multiDim) {
      printHooks.print(" pass 0:");
      printLikelihoodValue(s);
    }
    if (approx) {
      if (bound != kNoLikelihoodScore && context->approximationFactor * bound < s) {
        if (logging) printHooks.print(" (rejected)\n");
        return s;
      }
      if (context->approximationLimit == 0.0) return s;
    }
    if (logging) printHooks.print("\n");
  } else if (!fromSource) {
    releaseAllTreeClvs(tree, patternData);
  }

  // Optimisation.
  double v;
  int passes = 0;
  bool rejectedA = false, rejectedB = false;
  if (n > 0 || (!twoTaxon && !userLengths && multiDim)) {
    // A search's candidate that cannot beat its bound is given up before the full run; one that
    // may is optimised in full from the lengths the screening left.
    double screened = kNoLikelihoodScore;
    bool screenedFromSource = false;
    if (screenCandidateAgainstBound(context, tree, patternData, bound, &screened, &screenedFromSource)) {
      patternData->kernels.lastScore = screened;
      return screened;
    }
    if (startAfterScreening && screenedFromSource)
      setStartParameterValues(tree, context);
    else if (startAfterScreening)
      setStartLengths(tree, context);
    v = optimizeModelParameters(context, tree, patternData);
  } else if (userLengths || clock) {
    v = computeTreeLikelihood(*context, tree, false).lnL;
  } else if (context->passLimit == 0) {
    v = s;
  } else {
    if (repeated) {
      setLengthsInOptimisationOrder(tree, repeat.lengths);
      v = repeat.score;
      passes = repeat.passes;
      rejectedA = repeat.rejectedA;
      rejectedB = repeat.rejectedB;
    } else {
      double shortest = 0.0;
      bool downKept = false;
      v = runBranchLengthPasses(*context, tree, patternData, bound, -1, s, &passes, &rejectedA, &rejectedB, &shortest,
                                &downKept);
      if (shortest < 2.0 * 1e-8 && !stopRequested()) {
        v = zeroShortBranches(*context, tree, v, downKept);
      } else if (downKept && !stopRequested()) {
        // The passes left only down vectors that hold for the lengths (see rememberCandidateSource).
        state.downVectorsHold = true;
      } else {
        releaseAllTreeClvs(tree, patternData);
      }
      if (repeatable && !stopRequested() && !allocationFailed() && v < kInfiniteLikelihoodScore)
        noteRepeatedFullScore(*context, tree, bound, startLengths, RepeatedFullScore{s, v, passes, rejectedA, rejectedB, {}});
    }
  }

  // Record the passes; a stop or an infinite score ends here, memory that ran out (for start
  // values set after the screening) with no score.
  state.lastPasses = passes;
  if (allocationFailed()) v = kNoLikelihoodScore;
  if (stopRequested() || v == kInfiniteLikelihoodScore || allocationFailed()) {
    patternData->kernels.lastScore = v;
    return v;
  }

  // Approximation bookkeeping.
  if (wantStart) {
    double err = std::fabs(v - s) / v;
    if (logging) {
      if ((context->flags & kLikeApproxStartLengths) && passes > 0 && !rejectedA) {
        printHooks.print("%*s ", passes % 50 + 1, "");
        printHooks.print("approximation error=%.2f%%", 100.0 * err);
      }
      printHooks.print("\n\n");
    }
    if ((context->flags & kLikeAdjustApproxLimit) && getStopConfirmLevel() >= 1 && !rejectedB &&
        err > context->approximationFactor - 1.0) {
      double percent = 200.0 * err;
      setApproxLimitFactor(*context, percent);
      printHooks.print("Note: Approximation limit dynamically readjusted to %g%%\n", percent);
    }
  }

  if (logging) requestBlankLine();
  patternData->kernels.lastScore = v;
  return v;
}

double scoreTreeByLikelihood(LikelihoodContext &context, Tree *tree, double bound) {
  PatternData *patternData = context.patternData;
  if (!patternData) return kNoLikelihoodScore;
  bool userLengths = context.settings.userBrLens != 0;

  // Rooted trees are scored unrooted unless the clock holds the root.
  RootingMemo rooting;
  if ((tree->flags & kTreeRooted) && !isClockEnforced(context)) rooting = unrootForLikelihood(tree, userLengths);

  state.zeroLengthTestMode = kZeroLengthTestNone;
  state.evaluations = 0;
  state.carriedLengths = false;
  bool startedThreads = false;
  double v = kNoLikelihoodScore;
  if (ensureLikelihoodThreads(context, &startedThreads) == 0) {
    orderTreeForLikelihood(tree);
    if (canonicalScoringDepth > 0) putPolytomiesInLikelihoodOrder(tree);
    // A candidate given up before against a bound no lower is given up again at once.
    const bool screened = bound < kNoLikelihoodScore && !userLengths && !isClockEnforced(context) &&
                          !isIterationLogOn(context);
    const bool again = screened && findGivenUpCandidate(context, tree, bound, &v);
    if (!again) {
      v = evaluateTreeLikelihood(tree, &context, bound);
      if (screened && !isInterruptPending() && v > bound && v < kNoLikelihoodScore) noteGivenUpCandidate(context, v);
    }
    // A tree optimised in full that a search may keep: the candidates it leads to start from it.
    // Not one started from the lengths of the tree before: its score is not the one its own
    // start lengths lead to, which the search takes for it (scoring it afresh) before keeping it.
    if (v < kInfiniteLikelihoodScore && (v < bound || !(bound < kNoLikelihoodScore)) && !isInterruptPending() &&
        !userLengths && !isClockEnforced(context) && !state.carriedLengths)
      rememberCandidateSource(context, tree, v, !again && state.downVectorsHold);
    if (again) {
      // Nothing was computed for this tree.
    } else if (isInterruptPending() || v == kNoLikelihoodScore) {
      releaseAllTreeClvs(tree, patternData);
      v = kNoLikelihoodScore;
    } else if (!isClockEnforced(context) && areBranchTestsRequested()) {
      if (runBranchTests(context, tree, patternData, v) != 0) v = kNoLikelihoodScore;
    }
    // The commands that show reconstructed states read them from the tree just scored; the
    // states of a tree scored before are no longer this tree's.
    if (!again && v != kNoLikelihoodScore && isAncestralReconstructionRequested())
      reconstructAncestralStates(context, tree, patternData, getActiveDataSet());
    else
      setAncestralResultsValid(false);
    releaseAllTreeClvs(tree, patternData);
    if (startedThreads) stopLikelihoodThreads(context);
  }

  if (rooting.unrooted && !(tree->flags & kTreeRooted))
    restoreRooting(tree, rooting.first, rooting.second, rooting.rootChild, rooting.freed,
                   userLengths ? rooting.savedLengths.data() : nullptr);
  return v;
}

double scoreTreeByLikelihoodWithoutApproximation(LikelihoodContext &context, Tree *tree, double bound) {
  const uint32_t approximation = kLikeApproxLimit | kLikeAdjustApproxLimit;
  const uint32_t saved = context.flags & approximation;
  context.flags &= ~approximation;
  // Nor on a score with only the branches about a change optimised.
  forgetCandidateSource();
  const double v = scoreTreeByLikelihood(context, tree, bound);
  context.flags |= saved;
  return v;
}
