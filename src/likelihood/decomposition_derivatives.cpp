// Branch-length derivatives by decomposition: the values outside a cluster (the probability
// of the data outside it given the states at its boundary vertices), carried down the path
// from the root cluster to an edge and kept per level while the clusters beside the path are
// unchanged; the sums at an edge, the gradient of every branch, and the one-branch Newton pass.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/line_minimizers.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/decomposition_engine.h"
#include "likelihood/decomposition_kernels.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/rescaling.h"
#include "likelihood/site_patterns.h"
#include "trees/tree.h"

namespace {

using Level = OutsideLevel;

Level levelAt(DecompositionEngine &e, int32_t depth) {
  const size_t block = static_cast<size_t>(e.patterns) * e.categories * e.states;
  const auto d = static_cast<size_t>(depth);
  double *top = e.outsideTop.data() + d * block, *bottom = e.outsideBottom.data() + d * block;
  return {e.outsideTopAt[d] ? e.outsideTopAt[d] : top, e.outsideBottomAt[d] ? e.outsideBottomAt[d] : bottom, top,
          bottom, e.outsideExponents.data() + d * e.patterns};
}

// Plans the outside values of the child at level d from its parent's at level d - 1 and its
// sibling's values. Values that pass unchanged are not copied: the level points at them.
void planStepDown(DecompositionEngine &e, int32_t depth, int32_t parent, int32_t child, int32_t sibling) {
  const auto d = static_cast<size_t>(depth);
  e.outsideTopAt[d] = nullptr;
  e.outsideBottomAt[d] = nullptr;
  PlannedStep step;
  step.outside = true;
  step.up = levelAt(e, depth - 1);
  step.out = levelAt(e, depth);
  step.kind = e.clusters[static_cast<size_t>(parent)].combine;
  step.left = e.tree.clusters[static_cast<size_t>(parent)].left == child;
  step.a = clusterValuesView(e, sibling);
  const ClusterValuesView &z = step.a;
  const size_t block = static_cast<size_t>(e.categories) * e.states;
  // The left child of a matrix-times-vector cluster: its bottom values are the (right)
  // sibling's own, used in place when they have the level's layout.
  step.siblingInPlace = step.kind == ClusterCombine::kMatrixVector && step.left && z.codes == nullptr &&
                        !z.deferred() && z.patternStride == block && z.categoryStride == e.states;
  if (topPasses(step.kind, step.left)) e.outsideTopAt[d] = step.up.top;
  if (bottomPasses(step.kind, step.left)) e.outsideBottomAt[d] = step.up.bottom;
  if (step.siblingInPlace) e.outsideBottomAt[d] = z.base;
  e.plan.push_back(step);
  e.counters.outsideSteps++;
}

// Plans the outside values of a cluster, from the deepest level of the kept path that is still
// valid: a level is valid while it is the same cluster and its sibling's values are unchanged.
// The level is complete once the plan has run.
Level planOutsideOf(DecompositionEngine &e, int32_t cluster) {
  const DecompositionTree &d = e.tree;
  const int32_t depth = e.clusters[static_cast<size_t>(cluster)].depth;
  std::vector<int32_t> path(static_cast<size_t>(depth) + 1);
  for (int32_t x = cluster, i = depth; x >= 0; x = d.clusters[static_cast<size_t>(x)].parent, i--)
    path[static_cast<size_t>(i)] = x;
  if (e.validDepth < 0 || e.pathCluster[0] != d.root) {
    // The root cluster: the state frequencies for every category, no exponent.
    e.outsideTopAt[0] = nullptr;
    e.outsideBottomAt[0] = nullptr;
    const Level root = levelAt(e, 0);
    const uint32_t n = e.states;
    const Model *m = e.model;
    for (uint32_t p = 0; p < e.patterns; p++)
      for (uint32_t k = 0; k < e.categories; k++)
        for (uint32_t i = 0; i < n; i++)
          root.ownTop[(static_cast<size_t>(p) * e.categories + k) * n + i] = m->stateFreqs ? m->stateFreqs[i] : 1.0 / n;
    std::fill(root.exponents, root.exponents + e.patterns, 0);
    e.pathCluster[0] = d.root;
    e.validDepth = 0;
  }
  for (int32_t level = 1; level <= depth; level++) {
    const int32_t child = path[static_cast<size_t>(level)];
    const int32_t sibling = getSiblingCluster(d, child);
    planClusterValues(e, sibling);
    const auto l = static_cast<size_t>(level);
    const uint64_t stamp = e.clusters[static_cast<size_t>(sibling)].stamp;
    if (level <= e.validDepth && e.pathCluster[l] == child && e.pathSiblingStamp[l] == stamp) continue;
    planStepDown(e, level, path[l - 1], child, sibling);
    e.pathCluster[l] = child;
    e.pathSiblingStamp[l] = stamp;
    e.validDepth = level;
  }
  return levelAt(e, depth);
}

// The sums at a base cluster from its outside values and its edge's weighted tables: a
// bilinear form for an internal edge, the row of the tip's code for a tip edge.
void sumsAtBase(DecompositionEngine &e, int32_t cluster, int mode, LikelihoodSums *sums) {
  *sums = LikelihoodSums{0.0, 0.0, 0.0};
  const Level out = planOutsideOf(e, cluster);
  const ClusterState &s = e.clusters[static_cast<size_t>(cluster)];
  PatternData *pd = e.patternData;
  const uint32_t n = e.states, c = e.categories, block = c * n;
  const bool wantFirst = (mode & kSumFirst) != 0, wantSecond = wantFirst && (mode & kSumSecond) != 0;
  const double *invariant = getInvariantSiteProbabilities(e.model, pd);
  const size_t stride = static_cast<size_t>(s.tableRows) * n;
  const double *t = e.weighted.data() + s.offset;
  const double *t1 = wantFirst ? e.weightedFirst.data() + s.offset : nullptr;
  const double *t2 = wantSecond ? e.weightedSecond.data() + s.offset : nullptr;
  const int kernelMode = (mode & (kSumFirst | kSumSecond)) | kEdgeLnL;
  // Four states (whose row family reads internal edges' tables transposed): the engine's own
  // loops over a range of patterns; else the row kernels' edge sums pattern by pattern.
  const bool ownLoops = n == 4 && e.rows->transposed;
  EdgeSumsJob job;
  job.tables[0] = t;
  job.tables[1] = t1;
  job.tables[2] = t2;
  job.records = wantSecond ? 3 : wantFirst ? 2 : 1;
  job.categoryStride = stride;
  job.codes = s.base == ClusterBase::kTipEdge ? s.codes : nullptr;
  job.top = out.top;
  job.bottom = out.bottom;
  job.categories = c;
  auto rangeSums = [&](uint32_t first, uint32_t last, double *l) {
    if (ownLoops) {
      e.sumEdge(job, first, last, l);
      return;
    }
    for (uint32_t p = first; p < last; p++, l += 3) {
      const double *u = out.top + static_cast<size_t>(p) * block;
      if (s.base == ClusterBase::kTipEdge)
        e.rows->rootEdgeSums(n, c, stride, t, t1, t2, s.codes[p], u, n, kernelMode, l);
      else
        e.rows->edgeSums(n, c, stride, t, t1, t2, out.bottom + static_cast<size_t>(p) * block, u, n, kernelMode, l);
    }
  };
  std::vector<LikelihoodSums> parts(patternPartCount(e), LikelihoodSums{0.0, 0.0, 0.0});
  const std::function<void(uint32_t, uint32_t, uint32_t)> sumPatterns = [&](uint32_t first, uint32_t last,
                                                                           uint32_t part) {
    constexpr uint32_t kChunk = 64;
    double l[3 * kChunk];
    for (uint32_t p0 = first; p0 < last; p0 += kChunk) {
      const uint32_t p1 = std::min(last, p0 + kChunk);
      // A failed part stays failed.
      if (parts[part].negLnL < 0.0) return;
      rangeSums(p0, p1, l);
      for (uint32_t p = p0; p < p1; p++) {
        const double weight = pd->patternWeights[p];
        if (weight == 0.0) continue;
        const double *lp = l + 3 * (p - p0);
        const double g = out.exponents[p] * kLn2;
        if (accumulatePatternTerms(pd->kernels, (mode & kSumLnL) != 0, wantFirst, wantSecond,
                                   invariant ? invariant[p] : 0.0, lp[0], lp[1], lp[2], g, weight,
                                   &parts[part]) != 0)
          return;
      }
    }
  };
  if (!pd->conditioned) {
    // Each block's sums are taken as soon as its outside values are made.
    const double none[3] = {0.0, 0.0, 0.0};
    setConditioningDivisor(pd, none);
    runPlannedSteps(e, &sumPatterns);
    *sums = mergePartSums(parts);
    return;
  }
  runPlannedSteps(e, nullptr);
  // Conditioned on variability: the probability of a constant pattern (the first patterns,
  // of weight 0) and its derivatives make the divisor every pattern's likelihood takes.
  double constant[3] = {0.0, 0.0, 0.0};
  for (uint32_t p = 0; p < pd->conditioningCount && p < e.patterns; p++) {
    double l[3] = {0.0, 0.0, 0.0};
    rangeSums(p, p + 1, l);
    const double f = std::ldexp(1.0, out.exponents[p]);
    for (int i = 0; i < 3; i++) constant[i] += l[i] * f;
  }
  setConditioningDivisor(pd, constant);
  forEachPatternPart(e, sumPatterns);
  *sums = mergePartSums(parts);
}

double lnLAtBase(DecompositionEngine &e, int32_t cluster) {
  LikelihoodSums sums{};
  sumsAtBase(e, cluster, kSumLnL, &sums);
  e.counters.evaluations++;
  return sums.negLnL < 0.0 ? kInfiniteLikelihoodScore : sums.negLnL;
}

struct BranchObjective {
  DecompositionEngine *engine;
  TreeNode *node;
  int32_t cluster;
  double minimumLength;
};

double branchObjective(double *length, void *data) {
  auto *o = static_cast<BranchObjective *>(data);
  double t = *length;
  clampBranchLength(&t, isTerminalBranch(o->node), o->minimumLength);
  o->node->length = t;
  refreshBaseCluster(*o->engine, o->cluster, false);
  return lnLAtBase(*o->engine, o->cluster);
}

// The standard one-branch step rules (Newton, or a Brent line search under brent1D) on the
// sums of the decomposition.
BranchOptimisation optimizeBranch(const LikelihoodContext &context, DecompositionEngine &e, TreeNode *node,
                                  int32_t cluster, bool isLast, double *gradient, double tolerance) {
  if (context.branchLengthOptimizer == kBrentBranchOptimizer) {
    const double minimum = getMinimumBranchLength(context);
    BranchObjective data{&e, node, cluster, minimum};
    double t = node->length;
    double second = t > 0.0 ? 1.01 * t : t + std::max(minimum, 1e-6);
    double best = t;
    double value = minimizeLine(branchObjective, &data, &best, t, second, context.lineSearchTolerance,
                                context.lineSearchAbsTolerance, 10.0);
    *gradient = 0.0;
    if (value >= kMinimizerInterrupted && minimizerInterrupted()) return {kBranchStepTaken, 0.0};
    value = settleLineSearchLength(branchObjective, &data, node, best, value, minimum, getMaximumBranchLength(context));
    refreshBaseCluster(e, cluster, false);
    return {kBranchStepTaken, value};
  }
  NewtonStepLimits limits{getMinimumBranchLength(context), getMaximumBranchLength(context), tolerance,
                          areBranchTransformsOn(context)};
  const bool terminal = isTerminalBranch(node);
  double g = *gradient;
  int code = kBranchStepTaken;
  for (int i = 0; i < kNewtonIterations; i++) {
    LikelihoodSums sums{};
    sumsAtBase(e, cluster, kSumFirst | kSumSecond, &sums);
    double d = sums.first, h = sums.second;
    if (limits.logTransform && d != DBL_MAX) logScaleDerivatives(&h, node->length, &d);
    if (minimizerInterrupted()) {
      *gradient = 0.0;
      return {code, 0.0};
    }
    NewtonStep step = chooseNewtonStep(node->length, d, h, i, g, terminal, limits);
    node->length = step.length;
    refreshBaseCluster(e, cluster, false);
    g = step.gradient;
    code = step.code;
    if (code != kBranchStepTaken) break;
  }
  *gradient = g;
  if (!isLast) return {code, 0.0};
  return {code, lnLAtBase(e, cluster)};
}

DecompositionEngine *synchronizedEngine(Tree *tree, PatternData *patternData) {
  DecompositionEngine *e = getDecompositionEngine(patternData);
  if (e == nullptr || synchronizeDecomposition(*e, tree) != 0) return nullptr;
  return e;
}

} // namespace

void decompositionBranchSums(LikelihoodSums *sums, Tree *tree, TreeNode *node, PatternData *patternData, int mode) {
  *sums = LikelihoodSums{0.0, 0.0, 0.0};
  DecompositionEngine *e = synchronizedEngine(tree, patternData);
  const int32_t b = e ? baseClusterOfNode(*e, tree, node) : -1;
  if (b < 0) {
    *sums = LikelihoodSums{kNoLikelihoodScore, DBL_MAX, DBL_MAX};
    return;
  }
  sumsAtBase(*e, b, mode, sums);
  if (sums->negLnL < 0.0) sums->negLnL = kInfiniteLikelihoodScore;
}

int computeBranchDerivativesByDecomposition(Tree *tree, PatternData *patternData, double *gradient, bool logScale) {
  DecompositionEngine *e = synchronizedEngine(tree, patternData);
  if (e == nullptr) return 1;
  // Edges in the order of the hierarchy, so that each level of outside values is computed once.
  std::vector<double> bySlot(tree->slotCount, 0.0);
  auto visit = [&](int32_t c) {
    const ClusterState &s = e->clusters[static_cast<size_t>(c)];
    if (s.base != ClusterBase::kInner && s.lengthNode) {
      LikelihoodSums sums{};
      sumsAtBase(*e, c, kSumFirst, &sums);
      bySlot[static_cast<size_t>(s.lengthNode - tree->nodes)] = sums.first;
    }
    return 0;
  };
  auto all = [](int32_t) { return true; };
  walkDecompositionTree(e->tree, e->tree.root, visit, all);
  uint32_t i = 0;
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
    const double first = bySlot[static_cast<size_t>(x - tree->nodes)];
    gradient[i++] = logScale ? first * x->length : first;
  }
  return 0;
}

double decompositionBranchLengthPass(const LikelihoodContext &context, Tree *tree, int32_t fixedNode,
                                     PatternData *patternData, double *largestGradient, double *shortestBranch,
                                     double tolerance) {
  double shortest = DBL_MAX, largest = 0.0, result = kNoLikelihoodScore;
  DecompositionEngine *e = synchronizedEngine(tree, patternData);
  if (e != nullptr) {
    for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
      const bool isLast = getNextOptimizationNode(x) == nullptr;
      const int32_t b = baseClusterOfNode(*e, tree, x);
      if (b < 0) continue;
      if (x->number == fixedNode) {
        x->length = 0.0;
        refreshBaseCluster(*e, b, false);
        if (isLast) result = lnLAtBase(*e, b);
      } else {
        double g = 0.0;
        BranchOptimisation step = optimizeBranch(context, *e, x, b, isLast, &g, tolerance);
        result = step.lnL;
        if (minimizerInterrupted()) {
          result = 0.0;
          break;
        }
        largest = std::max(largest, g);
      }
      shortest = std::min(shortest, x->length);
    }
  }
  if (largestGradient) *largestGradient = largest;
  if (shortestBranch) *shortestBranch = shortest;
  return result;
}
