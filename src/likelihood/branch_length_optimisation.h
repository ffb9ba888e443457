// One-branch-at-a-time optimisation of branch lengths under likelihood: the Newton step (or a
// Brent line search) on one branch, a pass over all branches in optimisation order, the
// repetition of passes until the score converges, the pass limit is reached or the tree can be
// rejected against a bound, and the scoring of a tip inserted on a branch (stepwise addition).
#pragma once

#include <cstdint>

#include "core/line_minimizers.h"

struct LikelihoodContext;
struct LikelihoodSums;
struct PatternData;
struct Tree;
struct TreeNode;

// Scores meaning "no score" and "infinite score" (-lnL is minimised).
inline constexpr double kNoLikelihoodScore = 1e37;
inline constexpr double kInfiniteLikelihoodScore = 9e36;

// -lnL at the node's branch through the kernel table, with the engine's failure sentinel (a
// negative sum: some pattern's likelihood is zero or not finite) turned into the infinite
// score, so that an impossible tree never passes for a better one.
double branchNodeLikelihood(TreeNode *node, PatternData *patternData);

// The context's branch-length optimiser that asks for a line search (blopt=brent1D).
inline constexpr int32_t kBrentBranchOptimizer = 1;
// Newton iterations on one branch before a pass moves on.
inline constexpr int kNewtonIterations = 10;

// Result codes of one branch's optimisation.
enum BranchStepCode : int {
  kBranchStepTaken = 0,          // Newton step taken, not yet converged
  kBranchNoDerivatives = 2,      // first derivative is the largest double: unchanged
  kBranchNegativeCurvature = 3,  // H < 0: halved or doubled
  kBranchGradientGrew = 4,       // the gradient grew: the step is not taken
  kBranchNegativeStep = 5,       // the Newton value is negative: halved
  kBranchZeroCurvature = 6,      // H = 0 exactly: unchanged
  kBranchStepTooLong = 7,        // the Newton value is above the maximum length: that length
  kBranchConverged = 8,          // abs(D) below the tolerance
};

// Codes of clampBranchLength.
enum BranchClampCode : int { kBranchNotClamped = 0, kTerminalRaised = 2, kInternalRaised = 4 };

// The bounds and form of one Newton step (from the likelihood context).
struct NewtonStepLimits {
  double minLength;     // lower bound of a terminal branch
  double maxLength;     // the largest branch length
  double tolerance;     // convergence tolerance on abs(D)
  bool logTransform;    // D and H are derivatives with respect to ln t
};

// The outcome of one Newton iteration on a branch of length t.
struct NewtonStep {
  int code;          // a BranchStepCode
  double length;     // the new length
  double gradient;   // abs(D), or 0 when the rule clears it
};

// The step rule alone: D and H are the first and second derivatives of -lnL with respect to the
// branch length (or ln t under the transform); iteration counts from 0 and previousGradient is
// the gradient left by the previous iteration on this branch.
NewtonStep chooseNewtonStep(double t, double d, double h, int iteration, double previousGradient,
                            bool terminal, const NewtonStepLimits &limits);

// Raises a terminal length below the minimum to it (2) or an internal length below 0 to 0 (4).
int clampBranchLength(double *length, bool terminal, double minimum);
// Whether the node's branch has the minimum branch length as its lower bound: the branches of
// tips and the branch of the root holder's child.
bool isTerminalBranch(const TreeNode *node);

// The code of the last iteration and, when isLast (always under the Brent form), the -lnL
// at the final length; -lnL 0 when interrupted. firstSums, when given, are the derivative sums
// at the node's present length, taken for the first Newton iteration. scratchTableBuilt: the
// thread's scratch sum table (branchSumScratch) already holds the node's table for the present
// vectors, built where branchSumTableServes.
struct BranchOptimisation {
  int code;
  double lnL;
};
BranchOptimisation optimizeBranchLength(const LikelihoodContext &context, TreeNode *node, PatternData *patternData,
                                        bool isLast, double *gradient, double tolerance,
                                        const LikelihoodSums *firstSums = nullptr, bool groupTablesBuilt = false,
                                        bool scratchTableBuilt = false);

// optimizeBranchLength called up to `calls` times while a step halved, doubled or capped the
// length (which ends a call's Newton iterations), so that the branch is taken up again at once.
// A call that left the length as it was ends the calls too: the next would repeat it exactly.
BranchOptimisation optimizeBranchLengthCalls(const LikelihoodContext &context, TreeNode *node,
                                             PatternData *patternData, bool isLast, double *gradient,
                                             double tolerance, int calls, bool scratchTableBuilt = false);

// The Brent line-search objective of one branch: clamps the length, sets it and returns the
// -lnL at the branch. data is a BranchObjectiveData.
struct BranchObjectiveData {
  PatternData *patternData;
  TreeNode *node;
  double minimumLength;  // of a terminal branch
};
double branchLengthObjective(double *length, void *data);
// Stores a line search's minimiser (best, where the objective was value) within the lengths
// allowed: raised to the lower bound, or held at the maximum, where the objective (which sets
// the node's length) is evaluated again. Returns the -lnL at the stored length.
double settleLineSearchLength(MinimizerObjective objective, void *data, TreeNode *node, double best, double value,
                              double minimum, double maximum);

// One pass over every branch in optimisation order; returns the -lnL after the last branch
// (0 when interrupted), the largest gradient and the shortest branch of the pass. fixedNode is
// a node number held at length 0 (-1 for none).
double branchLengthPass(const LikelihoodContext &context, Tree *tree, int32_t fixedNode, PatternData *patternData,
                        double *largestGradient, double *shortestBranch, double tolerance);

// How the pass loop ends after one pass (decided in this order).
enum PassDecision : int {
  kPassContinue = 0,   // no stop decided (also a pass worse by more than 0.001)
  kPassConverged = 1,  // the gain is below the relative tolerance
  kPassRejected = 2,   // the bound cannot be beaten even if every later pass gained as much
  kPassLimit = 3,      // the pass limit is reached
};
// prev is the -lnL before the pass (1e37 when none), v after it; relTolerance the context's
// branch-length tolerance; bound 1e37 for none.
PassDecision decidePassOutcome(double prev, double v, double bound, int pass, int passLimit,
                               double relTolerance);
// Whether the extra pass from shortened lengths replaces the loop's result: only when it ends
// with a score (finite, a number) better than the loop's; otherwise the loop's lengths and
// score stand.
bool keepExtraPass(double loopScore, double extraScore);
// The text of a decision in the iteration log ("converged", "rejected", "pass-limit reached").
const char *passDecisionText(PassDecision decision);

// The pass loop with its steps passed in, so that the loop's decisions and log can run on any
// objective: pass runs one pass at the given gradient tolerance and reports the largest
// gradient; save and restore keep the lengths before a pass; stopped polls the interrupt.
struct PassLoopSteps {
  void *data;
  double (*pass)(void *data, double tolerance, double *largestGradient);
  void (*save)(void *data);
  void (*restore)(void *data);
  bool (*stopped)(void *data);
};
struct PassLoopResult {
  double lnL;        // -lnL after the last pass (the previous one when it was reverted)
  int passes;        // the number of the last pass run
  bool rejected;     // stopped as "rejected" against the bound
  bool interrupted;  // a confirmed interrupt ended the loop
  double tolerance;  // the gradient tolerance in force after the last pass
};
// The loop of runBranchLengthPasses: passes from a tolerance of 100 until a decision stops it,
// with the iteration log when logging. Passes that reach passLimit still gaining at least as
// much as the pass before go on, until a decision stops them, to extendedLimit at most (equal
// to passLimit: no extension).
PassLoopResult runPassLoop(const PassLoopSteps &steps, double bound, double start, int passLimit,
                           int extendedLimit, double relTolerance, bool logging);
// How many times the user's pass limit the passes may run when they reach it still gaining.
inline constexpr int kPassLimitExtension = 3;

// Passes until convergence, the pass limit or rejection against bound; see decidePassOutcome.
// start is the -lnL before the first pass (1e37 when none). Outputs may be null. The vectors are
// released on return; with downVectorsKept given, the down vectors that hold for the lengths left
// stay where it can tell them (true then), the up vectors released.
double runBranchLengthPasses(const LikelihoodContext &context, Tree *tree, PatternData *patternData, double bound,
                             int32_t fixedNode, double start, int *passes, bool *rejectedA, bool *rejectedB,
                             double *shortestBranch, bool *downVectorsKept = nullptr);

// Orders the tree for likelihood and optimises every branch with no bound and no start; with
// downVectorsKept given, as runBranchLengthPasses leaves the down vectors.
double optimizeAllBranchLengths(const LikelihoodContext &context, Tree *tree, bool *downVectorsKept = nullptr);

// How scoreTipInsertion optimises: the tip's start length (below 0: its default), the most
// rounds over the three branches (0: the default three), Newton calls per branch a round
// (further calls only after a step that halved, doubled or capped the length), the gradient
// at which a branch counts as optimised (0: the default 0.001) and the gain of a round below
// which the rounds stop (0: none); with rootHalves, a subtree's root of two children (its down
// vector computed, not kept) has the branches to them optimised as well, and given back.
// giveUpAbove (1e37: never): after the first round's tip branch the -lnL is taken, and when it
// lies above this the rounds end there and that score is returned (the spare's branch unmoved).
// giveUpAtStart (1e37: never): the same before any branch is optimised, on the -lnL of the start
// lengths (the tip's, and the halves of the branch joined). With a start score taken and
// `otherwise` given, a start score at or below otherwiseAtOrBelow has the insertion go on under
// that rule instead (its stemStart aside), as a call with it alone would from the start.
// endAtOrBelow (-1e37: never): a -lnL at or below this ends the insertion under this rule and is
// returned: the start score when one is taken (under the rule the insertion goes on with), or the
// score at the end of a round (for a caller that needs only to know that the insertion reaches it).
struct TipInsertionRule {
  double stemStart = -1.0;
  int rounds = 0;
  int calls = 1;
  double tolerance = 0.0;
  double roundGain = 0.0;
  bool rootHalves = false;
  double giveUpAbove = kNoLikelihoodScore;
  double giveUpAtStart = kNoLikelihoodScore;
  const TipInsertionRule *otherwise = nullptr;
  double otherwiseAtOrBelow = -kNoLikelihoodScore;
  double endAtOrBelow = -kNoLikelihoodScore;
};
// -lnL of the tree with tip inserted on branchNode's branch (spare as the new internal node),
// the three branches around it optimised locally; the tree is restored exactly on return.
// The caller has computed the up vectors of the tree. tip may be the root of a subtree held
// apart (its down vector computed). lengths, when given, receives the optimised lengths of
// tip's, branchNode's and spare's branches (and with rootHalves, the two halves: five).
// tookOtherwise, when given, tells whether the insertion went on under rule.otherwise.
double scoreTipInsertion(const LikelihoodContext &context, Tree *tree, TreeNode *tip, TreeNode *branchNode,
                         TreeNode *spare, const TipInsertionRule &rule = {}, double *lengths = nullptr,
                         bool *tookOtherwise = nullptr);

// "Infinite" for a value at least 9e36 or not a number, else "%.8f".
void printLikelihoodValue(double value);
// "\nMaximum-likelihood iterations (target=<value>):\n".
void printIterationHeader(double target);
