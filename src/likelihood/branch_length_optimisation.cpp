// One-branch-at-a-time branch-length optimisation: the Newton rule (or a Brent line search)
// on one branch, a pass over the branches in optimisation order, the pass loop with its
// convergence, rejection and pass-limit decisions and its iteration log, and the local
// optimisation of a tip inserted on a branch.
#include "likelihood/branch_length_optimisation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/line_minimizers.h"
#include "core/print_hooks.h"
#include "core/special_functions.h"
#include "likelihood/branch_sum_table.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/decomposition_engine.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

// Tip insertion: gradient tolerance, local rounds, start length of the new tip.
constexpr double kInsertionTolerance = 0.001;
constexpr int kInsertionRounds = 3;
constexpr double kInsertedTipLength = 0.05;

// The interrupt flag, with the user's confirmation when a search asks for it.
bool stopRequested() { return minimizerInterrupted(); }

} // namespace

double branchNodeLikelihood(TreeNode *node, PatternData *patternData) {
  double v = patternData->kernels.likelihoodAtNode(node, patternData);
  return v < 0.0 ? kInfiniteLikelihoodScore : v;
}

int clampBranchLength(double *length, bool terminal, double minimum) {
  if (terminal) {
    if (*length < minimum) {
      *length = minimum;
      return kTerminalRaised;
    }
  } else if (*length < 0.0) {
    *length = 0.0;
    return kInternalRaised;
  }
  return kBranchNotClamped;
}

bool isTerminalBranch(const TreeNode *node) {
  return node->firstChild == nullptr || (node->parent != nullptr && node->parent->parent == nullptr);
}

double branchLengthObjective(double *length, void *data) {
  auto *objective = static_cast<BranchObjectiveData *>(data);
  double t = *length;
  clampBranchLength(&t, isTerminalBranch(objective->node), objective->minimumLength);
  objective->node->length = t;
  return branchNodeLikelihood(objective->node, objective->patternData);
}

double settleLineSearchLength(MinimizerObjective objective, void *data, TreeNode *node, double best, double value,
                              double minimum, double maximum) {
  clampBranchLength(&best, isTerminalBranch(node), minimum);
  if (best > maximum) {
    best = maximum;
    value = objective(&best, data);
  }
  node->length = best;
  return value;
}

namespace {

BranchOptimisation optimizeByLineSearch(const LikelihoodContext &context, TreeNode *node, PatternData *patternData,
                                       double *gradient) {
  const double minimum = getMinimumBranchLength(context);
  BranchObjectiveData data{patternData, node, minimum};
  double t = node->length;
  // A zero length would give a bracket of no width.
  double second = t > 0.0 ? 1.01 * t : t + std::max(minimum, 1e-6);
  double best = t;
  double value = minimizeLine(branchLengthObjective, &data, &best, t, second, context.lineSearchTolerance,
                              context.lineSearchAbsTolerance, 10.0);
  *gradient = 0.0;
  if (value >= kMinimizerInterrupted && stopRequested()) return {kBranchStepTaken, 0.0};
  value = settleLineSearchLength(branchLengthObjective, &data, node, best, value, minimum,
                                 getMaximumBranchLength(context));
  return {kBranchStepTaken, value};
}

} // namespace

BranchOptimisation optimizeBranchLength(const LikelihoodContext &context, TreeNode *node, PatternData *patternData,
                                        bool isLast, double *gradient, double tolerance,
                                        const LikelihoodSums *firstSums, bool groupTablesBuilt, bool scratchTableBuilt) {
  if (context.branchLengthOptimizer == kBrentBranchOptimizer)
    return optimizeByLineSearch(context, node, patternData, gradient);
  NewtonStepLimits limits{getMinimumBranchLength(context), getMaximumBranchLength(context), tolerance,
                          areBranchTransformsOn(context)};
  bool terminal = isTerminalBranch(node);
  double g = *gradient;
  int code = kBranchStepTaken;
  // Where it serves, the branch's eigen sum table gives the sums of every iteration (and the
  // -lnL at the end): built in one pass over the vectors at the branch's ends, it costs less
  // than one edge-kernel call, so it pays from the first iteration on. Sums that came with the
  // traversal stand for the first iteration.
  // On the thread group each segment has a table of its own patterns (built with the
  // traversal's step where `groupTablesBuilt`), and an iteration is one step of the group.
  BranchSumTable *table = nullptr;
  GroupSumTables *group = groupTablesBuilt ? &groupSumTables() : nullptr;
  bool tableTried = groupTablesBuilt;
  for (int i = 0; i < kNewtonIterations; i++) {
    LikelihoodSums sums{};
    if (i == 0 && firstSums) {
      sums = *firstSums;
    } else {
      chooseDerivativeRunner(patternData);
      const double t0 = getScaledBranchLength(node, patternData);
      bool build = false;
      if (!tableTried) {
        tableTried = true;
        if (scratchTableBuilt) {
          table = &branchSumScratch();
        } else if (branchSumTableServes(node, patternData)) {
          table = &branchSumScratch();
          buildBranchSumTable(*table, node, patternData);
        } else if (groupSumTablesServe(node, patternData)) {
          group = &groupSumTables();
          group->node = node;
          build = true;
        }
      }
      if (table)
        sums = branchSumTableSums(*table, t0, patternData->kernels, kSumFirst | kSumSecond);
      else if (group)
        sums = groupSumTablesSums(*group, patternData, t0, kSumFirst | kSumSecond, build);
      else
        patternData->kernels.branchDerivatives(&sums, node, patternData, true);
    }
    double d = sums.first, h = sums.second;
    if (limits.logTransform && d != DBL_MAX) logScaleDerivatives(&h, node->length, &d);
    if (stopRequested()) {
      *gradient = 0.0;
      return {code, 0.0};
    }
    NewtonStep step = chooseNewtonStep(node->length, d, h, i, g, terminal, limits);
    node->length = step.length;
    g = step.gradient;
    code = step.code;
    if (code != kBranchStepTaken) break;
  }
  *gradient = g;
  if (!isLast) return {code, 0.0};
  if (table || group) {
    const double t0 = getScaledBranchLength(node, patternData);
    const double v = table ? branchSumTableSums(*table, t0, patternData->kernels, kSumLnL).negLnL
                           : groupSumTablesSums(*group, patternData, t0, kSumLnL, false).negLnL;
    return {code, v < 0.0 ? kInfiniteLikelihoodScore : v};
  }
  return {code, branchNodeLikelihood(node, patternData)};
}

BranchOptimisation optimizeBranchLengthCalls(const LikelihoodContext &context, TreeNode *node,
                                             PatternData *patternData, bool isLast, double *gradient,
                                             double tolerance, int calls, bool scratchTableBuilt) {
  BranchOptimisation step{kBranchStepTaken, 0.0};
  // The vectors at the branch's ends do not depend on its own length: the table the first call
  // built from them stands for the later calls too.
  const bool tableKept = calls > 1 && context.branchLengthOptimizer != kBrentBranchOptimizer &&
                         branchSumTableServes(node, patternData);
  for (int call = 0; call < calls; call++) {
    const double before = node->length;
    step = optimizeBranchLength(context, node, patternData, isLast, gradient, tolerance, nullptr, false,
                                call == 0 ? scratchTableBuilt : tableKept);
    if (step.code != kBranchNegativeCurvature && step.code != kBranchNegativeStep && step.code != kBranchStepTooLong)
      break;
    if (node->length == before) break;
  }
  return step;
}

double branchLengthPass(const LikelihoodContext &context, Tree *tree, int32_t fixedNode, PatternData *patternData,
                        double *largestGradient, double *shortestBranch, double tolerance) {
  if (patternData->decomposition)
    return decompositionBranchLengthPass(context, tree, fixedNode, patternData, largestGradient, shortestBranch,
                                         tolerance);
  double shortest = DBL_MAX, largest = 0.0, result = 0.0;
  const bool newton = context.branchLengthOptimizer != kBrentBranchOptimizer;
  // Only lengths change in the pass: a polytomy's children's contributions are kept.
  const ChildProductScope keptProducts(patternData);
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
    // The first Newton iteration's sums come with the vectors where the thread group builds
    // both: one meeting of the group instead of two.
    // Where the group sums the branch's tables, the traversal's step builds them and takes
    // their first sums.
    LikelihoodSums firstSums{};
    bool haveFirstSums = false, groupTables = false;
    if (newton && x->number != fixedNode) {
      chooseDerivativeRunner(patternData);
      if (groupSumTablesServe(x, patternData)) {
        GroupSumTables &g = groupSumTables();
        const double t0 = getScaledBranchLength(x, patternData);
        prepareGroupSumTables(g, x, patternData, t0, kSumFirst | kSumSecond);
        if (updateClvsTowardNodeThen(x, patternData, groupSumTablesBuildStep, &g))
          firstSums = addBlockSums(g.blocks.data(), g.blocks.size());
        else
          firstSums = groupSumTablesSums(g, patternData, t0, kSumFirst | kSumSecond, true);
        haveFirstSums = groupTables = true;
      } else {
        haveFirstSums = updateClvsTowardNodeWithSums(x, patternData, true, &firstSums);
      }
    } else {
      updateClvsTowardNode(x, patternData);
    }
    bool isLast = getNextOptimizationNode(x) == nullptr;
    if (x->number == fixedNode) {
      x->length = 0.0;
      if (isLast) result = branchNodeLikelihood(x, patternData);
    } else {
      double g = 0.0;
      BranchOptimisation step =
          optimizeBranchLength(context, x, patternData, isLast, &g, tolerance, haveFirstSums ? &firstSums : nullptr,
                               groupTables);
      result = step.lnL;
      if (stopRequested()) {
        releaseAllTreeClvs(tree, patternData);
        if (largestGradient) *largestGradient = largest;
        if (shortestBranch) *shortestBranch = shortest;
        return 0.0;
      }
      largest = std::max(largest, g);
    }
    shortest = std::min(shortest, x->length);
    releaseVectorsThroughBranch(patternData, x);
  }
  if (largestGradient) *largestGradient = largest;
  if (shortestBranch) *shortestBranch = shortest;
  return result;
}

namespace {

struct TreePassData {
  const LikelihoodContext *context;
  Tree *tree;
  PatternData *patternData;
  int32_t fixedNode;
  double shortest;
  bool restored = false;  // the lengths before a pass put back
};

void saveTreeLengths(void *data) { saveBranchLengths(static_cast<TreePassData *>(data)->tree, nullptr); }
void restoreTreeLengths(void *data) {
  auto *d = static_cast<TreePassData *>(data);
  restoreBranchLengths(d->tree, nullptr);
  d->restored = true;
}
double runTreePass(void *data, double tolerance, double *largestGradient) {
  auto *d = static_cast<TreePassData *>(data);
  return branchLengthPass(*d->context, d->tree, d->fixedNode, d->patternData, largestGradient, &d->shortest,
                          tolerance);
}
bool treePassStopped(void *) { return stopRequested(); }

} // namespace

double runBranchLengthPasses(const LikelihoodContext &context, Tree *tree, PatternData *patternData, double bound,
                             int32_t fixedNode, double start, int *passes, bool *rejectedA, bool *rejectedB,
                             double *shortestBranch, bool *downVectorsKept) {
  bool logging = isIterationLogOn(context);
  if (downVectorsKept) *downVectorsKept = false;
  if (context.passLimit <= 0) {
    // No pass may run: the score of the lengths as they stand (the zero-length test calls this
    // whatever the limit).
    if (passes) *passes = 0;
    if (rejectedA) *rejectedA = false;
    if (rejectedB) *rejectedB = false;
    if (shortestBranch) *shortestBranch = DBL_MAX;
    return computeTreeLikelihood(context, tree, true).lnL;
  }
  TreePassData data{&context, tree, patternData, fixedNode, DBL_MAX};
  PassLoopSteps steps{&data, runTreePass, saveTreeLengths, restoreTreeLengths, treePassStopped};
  // Only the user's pass limit is extended: the model-parameter optimiser's smaller limits per
  // evaluation stop early by design (the next evaluation and the final polish go on from there).
  const int extendedLimit =
      context.passLimit == context.settings.maxPass ? kPassLimitExtension * context.passLimit : context.passLimit;
  PassLoopResult loop =
      runPassLoop(steps, bound, start, context.passLimit, extendedLimit, context.branchLengthTolerance, logging);
  if (loop.interrupted) {
    if (passes) *passes = loop.passes;
    return 0.0;
  }
  double v = loop.lnL;
  if (patternData->conditioned && context.passLimit > 0) {
    // Very long branches can trap the conditioned likelihood; try again from short ones.
    saveBranchLengths(tree, nullptr);
    scaleBranchLengths(tree, 0.001);
    TreeLikelihood w = computeTreeLikelihood(context, tree, true);
    if (v <= w.lnL) {
      restoreBranchLengths(tree, nullptr);
    } else {
      double largest = 0.0, shortest = DBL_MAX;
      double extra = branchLengthPass(context, tree, fixedNode, patternData, &largest, &shortest, loop.tolerance);
      if (logging && !stopRequested()) {
        printHooks.print("%*sextra pass:", (loop.passes + 1) % 50 + 1, " ");
        printLikelihoodValue(extra);
        printHooks.print(" (delta=%.4e)\n", v - extra);
      }
      if (stopRequested()) {
        // Interrupted: leave the loop's lengths; the caller sees the interrupt.
        restoreBranchLengths(tree, nullptr);
        if (passes) *passes = loop.passes;
        return 0.0;
      }
      if (keepExtraPass(v, extra)) {
        v = extra;
        data.shortest = shortest;
      } else {
        // A failed or worse extra pass must not replace the loop's better lengths.
        restoreBranchLengths(tree, nullptr);
      }
    }
  }
  // After each branch the pass released the down vectors its length made stale: the rest hold
  // for the lengths the last pass left (not when lengths were put back, nor after the extra pass).
  const bool keep = downVectorsKept && !data.restored && !patternData->conditioned && !patternData->decomposition;
  if (keep)
    releaseAllTreeUpClvs(tree, patternData);
  else
    releaseAllTreeClvs(tree, patternData);
  if (downVectorsKept) *downVectorsKept = keep;
  if (passes) *passes = loop.passes;
  if (rejectedA) *rejectedA = loop.rejected;
  if (rejectedB) *rejectedB = loop.rejected;
  if (shortestBranch) *shortestBranch = data.shortest;
  return v;
}

double optimizeAllBranchLengths(const LikelihoodContext &context, Tree *tree, bool *downVectorsKept) {
  if (isIterationLogOn(context)) printHooks.print("\nMaximum-likelihood iterations (target=Infinite):\n");
  orderTreeForLikelihood(tree);
  return runBranchLengthPasses(context, tree, context.patternData, kNoLikelihoodScore, -1, kNoLikelihoodScore,
                               nullptr, nullptr, nullptr, nullptr, downVectorsKept);
}

double scoreTipInsertion(const LikelihoodContext &context, Tree *tree, TreeNode *tip, TreeNode *branchNode,
                         TreeNode *spare, const TipInsertionRule &givenRule, double *lengths, bool *tookOtherwise) {
  // The rule in force: the one given, or after the start score its `otherwise`.
  const TipInsertionRule *active = &givenRule;
  if (tookOtherwise) *tookOtherwise = false;
  PatternData *patternData = context.patternData;
  TreeNode *parent = branchNode->parent;
  TreeNode savedBranch = *branchNode, savedParent = *parent;
  choosePairKernelRunner(patternData);
  // A subtree's root keeps its children (its down vector stands for them).
  TreeNode *children = tip->firstChild;
  insertTipOnBranch(tree, tip, branchNode, spare);
  tip->firstChild = children;

  double minimum = getMinimumBranchLength(context);
  branchNode->length = spare->length = std::max(0.5 * savedBranch.length, minimum);
  tip->length = givenRule.stemStart >= 0.0 ? givenRule.stemStart : kInsertedTipLength;
  // The spare sits where branchNode was: it takes over the up vector computed for that place.
  setUpVector(spare, getUpVector(branchNode));
  setUpVector(branchNode, nullptr);
  acquireClv(branchNode, kClvUp, patternData);
  acquireClv(tip, kClvUp, patternData);
  acquireClv(spare, kClvDown, patternData);

  KernelTable &kernels = patternData->kernels;
  double tolerance = 0.0;
  int rounds = 0;
  auto takeRule = [&](const TipInsertionRule *r) {
    active = r;
    tolerance = r->tolerance > 0.0 ? r->tolerance : kInsertionTolerance;
    rounds = r->rounds > 0 ? r->rounds : kInsertionRounds;
  };
  takeRule(active);
  // builtFirst: the scratch table already holds this branch's table for the first call.
  auto optimise = [&](TreeNode *node, bool last, double *g, bool builtFirst = false) {
    return optimizeBranchLengthCalls(context, node, patternData, last, g, tolerance, active->calls, builtFirst).lnL;
  };
  // A subtree rooted anew: the two halves of the branch its root sits on, optimised too.
  TreeNode *halfA = nullptr, *halfB = nullptr;
  double savedA = 0.0, savedB = 0.0;
  auto takeHalves = [&] {
    if (halfA || !active->rootHalves || !children || !children->nextSibling || children->nextSibling->nextSibling)
      return;
    halfA = children;
    halfB = halfA->nextSibling;
    savedA = halfA->length;
    savedB = halfB->length;
    acquireClv(halfA, kClvUp, patternData);
    acquireClv(halfB, kClvUp, patternData);
  };
  takeHalves();
  double v = 0.0, previous = 0.0;
  for (int round = 0; round < rounds; round++) {
    const TipInsertionRule &rule = *active;
    double gBranch = 0.0, gTip = 0.0, gSpare = 0.0, gA = 0.0, gB = 0.0;
    kernels.updateNodeClv(branchNode, tip, parent, kClvUp, patternData, true);
    bool branchTableBuilt = false;
    if (round == 0 && rule.giveUpAtStart < kNoLikelihoodScore) {
      // Where the branch's sum table serves, it gives the start score and then the branch's
      // Newton iterations: one build instead of an edge-kernel call and a build.
      double atStart;
      chooseDerivativeRunner(patternData);
      if (context.branchLengthOptimizer != kBrentBranchOptimizer && branchSumTableServes(branchNode, patternData)) {
        BranchSumTable &table = branchSumScratch();
        buildBranchSumTable(table, branchNode, patternData);
        branchTableBuilt = true;
        atStart = branchSumTableSums(table, getScaledBranchLength(branchNode, patternData), kernels, kSumLnL).negLnL;
        if (atStart < 0.0) atStart = kInfiniteLikelihoodScore;
      } else {
        atStart = branchNodeLikelihood(branchNode, patternData);
      }
      // The rule the insertion goes on under: its end mark may stop it here.
      const TipInsertionRule &next = rule.otherwise && atStart <= rule.otherwiseAtOrBelow ? *rule.otherwise : rule;
      if (!(atStart <= rule.giveUpAtStart) || atStart <= next.endAtOrBelow) {
        if (tookOtherwise) *tookOtherwise = &next != &rule;
        v = atStart;
        break;
      }
      if (&next != &rule) {
        takeRule(&next);
        takeHalves();
        if (tookOtherwise) *tookOtherwise = true;
      }
    }
    const TipInsertionRule &going = *active;
    optimise(branchNode, false, &gBranch, branchTableBuilt);
    kernels.updateNodeClv(tip, branchNode, parent, kClvUp, patternData, true);
    if (halfA) {
      kernels.updateNodeClv(halfA, halfB, spare, kClvUp, patternData, true);
      optimise(halfA, false, &gA);
      kernels.updateNodeClv(halfB, halfA, spare, kClvUp, patternData, true);
      optimise(halfB, false, &gB);
      kernels.updateNodeClv(tip, halfA, halfB, kClvDown, patternData, true);
    }
    const bool screen = round == 0 && going.giveUpAbove < kNoLikelihoodScore;
    const double atTip = optimise(tip, screen, &gTip);
    if (screen && !(atTip <= going.giveUpAbove)) {
      v = atTip;
      break;
    }
    kernels.updateNodeClv(spare, branchNode, tip, kClvDown, patternData, true);
    v = optimise(spare, true, &gSpare);
    if (v <= going.endAtOrBelow || std::max({gBranch, gTip, gSpare, gA, gB}) < tolerance) break;
    if (round > 0 && going.roundGain > 0.0 && !(previous - v > going.roundGain)) break;
    previous = v;
  }

  if (lengths) {
    lengths[0] = tip->length;
    lengths[1] = branchNode->length;
    lengths[2] = spare->length;
    if (halfA) {
      lengths[3] = halfA->length;
      lengths[4] = halfB->length;
    }
  }
  if (halfA) {
    // The subtree as it was given: its halves and its down vector.
    releaseClv(halfA, kClvUp, patternData);
    releaseClv(halfB, kClvUp, patternData);
    halfA->length = savedA;
    halfB->length = savedB;
    kernels.updateNodeClv(tip, halfA, halfB, kClvDown, patternData, true);
  }
  releaseClv(branchNode, kClvUp, patternData);
  releaseClv(tip, kClvUp, patternData);
  releaseClv(spare, kClvDown, patternData);
  setUpVector(branchNode, getUpVector(spare));
  setUpVector(spare, nullptr);
  removeTipFromBranch(tree, tip);
  *branchNode = savedBranch;
  *parent = savedParent;
  return v;
}
