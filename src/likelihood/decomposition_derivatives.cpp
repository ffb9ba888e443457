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

constexpr double kOutsideRescaleBelow = 0x1p-64;

// One level of outside values: where its top and bottom values are read (its own blocks, or
// blocks that pass unchanged from the level above or the sibling), its own blocks, and the
// power of two taken out of each pattern's values.
struct Level {
  const double *top;
  const double *bottom;
  double *ownTop;
  double *ownBottom;
  int32_t *exponents;
};

Level levelAt(DecompositionEngine &e, int32_t depth) {
  const size_t block = static_cast<size_t>(e.patterns) * e.categories * e.states;
  const auto d = static_cast<size_t>(depth);
  double *top = e.outsideTop.data() + d * block, *bottom = e.outsideBottom.data() + d * block;
  return {e.outsideTopAt[d] ? e.outsideTopAt[d] : top, e.outsideBottomAt[d] ? e.outsideBottomAt[d] : bottom, top,
          bottom, e.outsideExponents.data() + d * e.patterns};
}

// Brings a block whose largest value is small into [0.5, 1); returns the exponent taken out.
int32_t normalise(double *v, uint32_t count, double largest) {
  if (!(largest < kOutsideRescaleBelow) || largest <= 0.0) return 0;
  int shift = 0;
  std::frexp(largest, &shift);
  const double factor = std::ldexp(1.0, -shift);
  for (uint32_t i = 0; i < count; i++) v[i] *= factor;
  return shift;
}

// Which of a child's outside values pass unchanged from its parent's: the left child of a
// cluster whose values are a matrix over (top, bottom) keeps the parent's top values; the
// right, two-boundary child of a row scaling or a matrix product keeps its bottom values.
constexpr bool topPasses(ClusterCombine k, bool left) {
  return left && (k == ClusterCombine::kMatrixProduct || k == ClusterCombine::kMatrixVector ||
                  k == ClusterCombine::kColumnScale);
}
constexpr bool bottomPasses(ClusterCombine k, bool left) {
  return !left && (k == ClusterCombine::kRowScale || k == ClusterCombine::kMatrixProduct);
}

// The outside values (u' over the child's top vertex, w' over its bottom one) of the left or
// right child of a cluster combined as K, from the parent's u and w and the sibling's values z;
// only the values that do not pass unchanged are written. NS the state count when fixed at
// compile time.
template <int NS, ClusterCombine K, bool Left>
void stepPatterns(uint32_t states, uint32_t categories, uint32_t first, uint32_t last, const Level &up,
                  const Level &out, const ClusterValuesView &z) {
  // With the top passing, the child is the two-boundary left child and its bottom is written;
  // otherwise the top is written and the bottom passes or is not used (a one-boundary child).
  constexpr bool writesBottom = topPasses(K, Left);
  const uint32_t n = NS ? NS : states, block = categories * n;
  // Room for a deferred sibling's values, pattern by pattern.
  const bool deferred = z.deferred();
  std::vector<double> room(deferred ? static_cast<size_t>(n) * n : 0);
  for (uint32_t p = first; p < last; p++) {
    double *uo = out.ownTop + static_cast<size_t>(p) * block, *wo = out.ownBottom + static_cast<size_t>(p) * block;
    const double *ub = up.top + static_cast<size_t>(p) * block, *wb = up.bottom + static_cast<size_t>(p) * block;
    for (uint32_t k = 0; k < categories; k++) {
      const double *__restrict u = ub + k * n, *__restrict w = wb + k * n, *__restrict zz = deferred ? z.valuesAt<NS>(p, k, n, room.data()) : z.at(p, k, n);
      double *__restrict u2 = uo + k * n, *__restrict w2 = wo + k * n;
      if constexpr (K == ClusterCombine::kProduct || (K == ClusterCombine::kRowScale && !Left)) {
        for (uint32_t i = 0; i < n; i++) u2[i] = u[i] * zz[i];
      } else if constexpr (K == ClusterCombine::kRowScale) {
        for (uint32_t i = 0; i < n; i++) {
          double sum = 0.0;
          for (uint32_t j = 0; j < n; j++) sum += zz[i * n + j] * w[j];
          u2[i] = u[i] * sum;
        }
      } else if constexpr (K == ClusterCombine::kMatrixProduct && Left) {
        for (uint32_t i = 0; i < n; i++) {
          double sum = 0.0;
          for (uint32_t j = 0; j < n; j++) sum += zz[i * n + j] * w[j];
          w2[i] = sum;
        }
      } else if constexpr (K == ClusterCombine::kMatrixVector && Left) {
        // The sibling's rows of a tip's codes (an inner sibling's values are used in place).
        for (uint32_t i = 0; i < n; i++) w2[i] = zz[i];
      } else if constexpr (K == ClusterCombine::kColumnScale && Left) {
        for (uint32_t i = 0; i < n; i++) w2[i] = zz[i] * w[i];
      } else {
        // The right child below a matrix: u'_i = sum_j z_ji u_j, times w_i under column scaling.
        for (uint32_t i = 0; i < n; i++) u2[i] = zz[i] * u[0];
        for (uint32_t j = 1; j < n; j++)
          for (uint32_t i = 0; i < n; i++) u2[i] += zz[j * n + i] * u[j];
        if constexpr (K == ClusterCombine::kColumnScale)
          for (uint32_t i = 0; i < n; i++) u2[i] *= w[i];
      }
    }
    double *written = writesBottom ? wo : uo;
    out.exponents[p] = up.exponents[p] + z.exponent(p) + normalise(written, block, largestValue(written, block));
  }
}

template <int NS, ClusterCombine K>
void stepKind(bool left, uint32_t n, uint32_t c, uint32_t p0, uint32_t P, const Level &up, const Level &out,
              const ClusterValuesView &z) {
  if (left) stepPatterns<NS, K, true>(n, c, p0, P, up, out, z);
  else stepPatterns<NS, K, false>(n, c, p0, P, up, out, z);
}

template <int NS>
void stepStates(ClusterCombine kind, bool left, uint32_t n, uint32_t c, uint32_t p0, uint32_t P, const Level &up,
                const Level &out, const ClusterValuesView &z) {
  switch (kind) {
  case ClusterCombine::kProduct: stepKind<NS, ClusterCombine::kProduct>(left, n, c, p0, P, up, out, z); break;
  case ClusterCombine::kRowScale: stepKind<NS, ClusterCombine::kRowScale>(left, n, c, p0, P, up, out, z); break;
  case ClusterCombine::kMatrixProduct:
    stepKind<NS, ClusterCombine::kMatrixProduct>(left, n, c, p0, P, up, out, z);
    break;
  case ClusterCombine::kMatrixVector:
    stepKind<NS, ClusterCombine::kMatrixVector>(left, n, c, p0, P, up, out, z);
    break;
  case ClusterCombine::kColumnScale:
    stepKind<NS, ClusterCombine::kColumnScale>(left, n, c, p0, P, up, out, z);
    break;
  }
}

// The outside values of the child at level d from its parent's at level d - 1 and its
// sibling's values. Values that pass unchanged are not copied: the level points at them.
void stepDown(DecompositionEngine &e, int32_t depth, int32_t parent, int32_t child, int32_t sibling) {
  const auto d = static_cast<size_t>(depth);
  e.outsideTopAt[d] = nullptr;
  e.outsideBottomAt[d] = nullptr;
  const Level up = levelAt(e, depth - 1), out = levelAt(e, depth);
  const ClusterCombine kind = e.clusters[static_cast<size_t>(parent)].combine;
  const bool left = e.tree.clusters[static_cast<size_t>(parent)].left == child;
  const ClusterValuesView z = clusterValuesView(e, sibling);
  const size_t block = static_cast<size_t>(e.categories) * e.states;
  // The left child of a matrix-times-vector cluster: its bottom values are the (right)
  // sibling's own, used in place when they have the level's layout.
  const bool siblingInPlace = kind == ClusterCombine::kMatrixVector && left && z.codes == nullptr && !z.deferred() &&
                              z.patternStride == block && z.categoryStride == e.states;
  forEachPatternPart(e, [&](uint32_t first, uint32_t last, uint32_t) {
    if (siblingInPlace) {
      for (uint32_t p = first; p < last; p++) out.exponents[p] = up.exponents[p] + z.exponent(p);
    } else if (e.states == 4) {
      stepStates<4>(kind, left, 4, e.categories, first, last, up, out, z);
    } else {
      stepStates<0>(kind, left, e.states, e.categories, first, last, up, out, z);
    }
  });
  if (topPasses(kind, left)) e.outsideTopAt[d] = up.top;
  if (bottomPasses(kind, left)) e.outsideBottomAt[d] = up.bottom;
  if (siblingInPlace) e.outsideBottomAt[d] = z.base;
  e.counters.outsideSteps++;
}

// The outside values of a cluster, from the deepest level of the kept path that is still
// valid: a level is valid while it is the same cluster and its sibling's values are unchanged.
Level outsideOf(DecompositionEngine &e, int32_t cluster) {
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
    ensureClusterValues(e, sibling);
    const auto l = static_cast<size_t>(level);
    const uint64_t stamp = e.clusters[static_cast<size_t>(sibling)].stamp;
    if (level <= e.validDepth && e.pathCluster[l] == child && e.pathSiblingStamp[l] == stamp) continue;
    stepDown(e, level, path[l - 1], child, sibling);
    e.pathCluster[l] = child;
    e.pathSiblingStamp[l] = stamp;
    e.validDepth = level;
  }
  return levelAt(e, depth);
}

// The sums at a base cluster from its outside values and its edge's weighted tables, by the
// row kernels' edge sums: a bilinear form for an internal edge, the row of the tip's code
// for a tip edge.
void sumsAtBase(DecompositionEngine &e, int32_t cluster, int mode, LikelihoodSums *sums) {
  *sums = LikelihoodSums{0.0, 0.0, 0.0};
  const Level out = outsideOf(e, cluster);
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
  auto patternSums = [&](uint32_t p, double l[3]) {
    const double *u = out.top + static_cast<size_t>(p) * block;
    if (s.base == ClusterBase::kTipEdge)
      e.rows->rootEdgeSums(n, c, stride, t, t1, t2, s.codes[p], u, n, kernelMode, l);
    else
      e.rows->edgeSums(n, c, stride, t, t1, t2, out.bottom + static_cast<size_t>(p) * block, u, n, kernelMode, l);
  };
  // Conditioned on variability: the probability of a constant pattern (the first patterns,
  // of weight 0) and its derivatives make the divisor every pattern's likelihood takes.
  double constant[3] = {0.0, 0.0, 0.0};
  for (uint32_t p = 0; pd->conditioned && p < pd->conditioningCount && p < e.patterns; p++) {
    double l[3] = {0.0, 0.0, 0.0};
    patternSums(p, l);
    const double f = std::ldexp(1.0, out.exponents[p]);
    for (int i = 0; i < 3; i++) constant[i] += l[i] * f;
  }
  setConditioningDivisor(pd, constant);
  std::vector<LikelihoodSums> parts(patternPartCount(e), LikelihoodSums{0.0, 0.0, 0.0});
  forEachPatternPart(e, [&](uint32_t first, uint32_t last, uint32_t part) {
    for (uint32_t p = first; p < last; p++) {
      const double weight = pd->patternWeights[p];
      if (weight == 0.0) continue;
      double l[3] = {0.0, 0.0, 0.0};
      patternSums(p, l);
      const double g = out.exponents[p] * kLn2;
      if (accumulatePatternLikelihood(pd, p, (mode & kSumLnL) != 0, wantFirst, wantSecond, invariant, l[0], l[1],
                                      l[2], g, weight, &parts[part]) != 0)
        return;
    }
  });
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
    clampBranchLength(&best, isTerminalBranch(node), minimum);
    node->length = best;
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
