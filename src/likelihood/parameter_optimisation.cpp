// The multidimensional optimiser of the likelihood: applying a parameter vector and scoring the
// tree under it (with branch lengths re-optimised inside each evaluation unless they are in the
// vector), the L-BFGS-B gradient, the Praxis and line-search runs, the guarded runs for a
// correlated gamma shape and invariable-site proportion, and the final branch-length polish.
#include "likelihood/parameter_optimisation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/dynamic_array.h"
#include "core/lbfgsb_driver.h"
#include "core/line_minimizers.h"
#include "core/numeric_derivatives.h"
#include "core/parameter_transforms.h"
#include "core/praxis.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/decomposition_engine.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/local_branch_optimisation.h"
#include "likelihood/model.h"
#include "likelihood/model_parameter_gradient.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {
constexpr double kNoScore = 1e37;
constexpr double kInfinite = 9e36;
constexpr int32_t kFinalLbfgsbPasses = 8;
// How far above the score to beat a search's candidate may screen, with the parameters of the
// tree it came from (absolute, and relative to the bound) and with its own parameters
// optimised from there, and still be optimised in full. On 64 taxa the run with its own
// parameters moved the score by at most 0.05, and the full run that score by at most 0.003:
// the relative terms only matter on sets far larger.
constexpr double kFixedParameterMargin = 1.0;
constexpr double kFixedParameterRelativeMargin = 2e-5;
constexpr double kWarmRunMargin = 0.1;
constexpr double kWarmRunRelativeMargin = 2e-6;
// How far above the best point of a run (relative, plus 1000 times this absolute) a trial's
// score at that point's lengths is taken as it stands, without the passes.
constexpr double kFarTrialMargin = 0.01;
// The relative precision that sizes the central steps of the clock times' derivatives under
// single precision. The score sums single-precision pattern terms in double, so its rounding
// is far below a single-precision number's 1.2e-7, whose steps (5e-3) were a quarter to half
// of a Rambaut increment under a ceiling of 0.02, and as large as a transformed time near
// zero: their truncation error misled the run (zakonEtAl2006 HKY+G, maxBrlen=0.02:
// 17265.213 and 14326.160 where 17264.809 and 14325.576 are reached). Values from 1e-9 to
// 1e-12 reach the optimum there; from 1e-14 on the rounding shows.
constexpr double kClockTimeStepPrecision = 1e-10;
} // namespace

void clearParameterSet(ParameterSet *set) {
  if (!set) return;
  delete[] set->values;
  delete[] set->warmStart;
  if (set->lbfgsb) freeLbfgsbWorkspace(set->lbfgsb);
  if (set->minimizer) freeMinimizerWorkspace(set->minimizer);
  if (set->blocks) freeDynamicArray(set->blocks);
  if (set->hooks) freeDynamicArray(set->hooks);
  *set = ParameterSet{};
}

uint32_t getParameterBlockCount(const ParameterSet *set) {
  return set && set->blocks ? getDynamicArrayCount(set->blocks) : 0;
}

ParameterBlock *getParameterBlock(const ParameterSet *set, uint32_t i) {
  return set && set->blocks ? static_cast<ParameterBlock *>(getDynamicArrayItem(set->blocks, i))
                            : nullptr;
}

void logScaleDerivatives(double *secondDerivative, double t, double *firstDerivative) {
  double first = *firstDerivative * t;
  if (secondDerivative) *secondDerivative = *secondDerivative * t * t + first;
  *firstDerivative = first;
}

double transformProportionStart(const LikelihoodContext &context, double x) {
  if (context.flags & kLikeLbfgsbOptimizer) return x;
  return arcsinSqrtTransform(x, 0.0, 1.0);
}

bool isStopRequested(double score) {
  if (score == kNoScore) return true;
  int flag = isInterruptPending();
  if (flag < 0) return true;
  return flag > 0 && confirmStopSearch();
}

const double *getInvariantSiteProbabilities(const Model *model, const PatternData *patternData) {
  if (!model || model->workPInvar == 0.0) return nullptr;
  if (patternData && patternData->kernels.switches.twoTaxonEvaluation) return nullptr;
  return model->invariantTerms;
}

void getBranchLengthVector(Tree *tree, double *vector, bool logScale) {
  uint32_t i = 0;
  for (TreeNode *p = getFirstOptimizationNode(tree); p; p = getNextOptimizationNode(p))
    vector[i++] = logScale ? logTransform(p->length, 0.0) : p->length;
}

void setBranchLengthVector(Tree *tree, const double *vector, bool expScale, bool print) {
  uint32_t i = 0;
  for (TreeNode *p = getFirstOptimizationNode(tree); p; p = getNextOptimizationNode(p)) {
    p->length = expScale ? expTransform(vector[i], 0.0) : vector[i];
    ++i;
    if (print) printParameterValue(false, p->length);
  }
}

int applyParameterVector(double *vector, ParameterObjectiveData *data, bool print) {
  ParameterSet *set = data->set;
  const uint32_t blocks = getParameterBlockCount(set);
  for (uint32_t i = 0; i < blocks; ++i) {
    ParameterBlock *b = getParameterBlock(set, i);
    b->callback(*data->context, vector + b->offset, b->model, kParameterApply, print);
  }
  const uint32_t hooks = set->hooks ? getDynamicArrayCount(set->hooks) : 0;
  for (uint32_t i = 0; i < hooks; ++i) {
    auto *h = static_cast<UpdateHook *>(getDynamicArrayItem(set->hooks, i));
    if (h->function(*data->context, h->model, int(i)) != 0) return 1;
  }
  return 0;
}

namespace {

bool passesRunInObjective(const LikelihoodContext *c) {
  return !(c->flags & (kLikeUserBranchLengths | kLikeMultiDimBranches)) && c->passLimit != 0 &&
         !isTwoTaxonDistanceMode(*c);
}

double treeScore(LikelihoodContext &context, Tree *tree) {
  TreeLikelihood t = computeTreeLikelihood(context, tree, true);
  return t.status != 0 ? kNoScore : t.lnL;
}

} // namespace

double parameterObjective(double *vector, void *opaque) {
  auto *data = static_cast<ParameterObjectiveData *>(opaque);
  LikelihoodContext *c = data->context;
  Tree *tree = data->tree;
  const bool logging = (c->flags & kLikeLogIterations) && !isTwoTaxonDistanceMode(*c);
  if (logging) printHooks.print(" parameters =\v");
  if (applyParameterVector(vector, data, logging) != 0) {
    setInterruptPending(-1);
    return kNoScore;
  }
  double v;
  if (isTwoTaxonDistanceMode(*c)) {
    if (TreeNode *branch = getFirstOptimizationNode(tree)) branch->length = c->twoTaxonDistance;
    v = treeScore(*c, tree);
  } else {
    releaseAllTreeClvs(tree, data->patternData);
    if (!passesRunInObjective(c)) {
      if (data->keepVectors) {
        TreeLikelihood t = computeTreeLikelihood(*c, tree, false);
        v = t.status != 0 ? kNoScore : t.lnL;
      } else {
        v = treeScore(*c, tree);
      }
      if (logging && !isInterruptPending()) printHooks.print("  -ln L=%.8f\n", v);
    } else {
      double start = kNoScore;
      if (data->lengthsAtBest && data->bestScore < kNoScore) {
        // The passes start from the lengths of the best point so far, not from those a
        // rejected trial left behind.
        restoreBranchLengths(tree, data->lengthsAtBest);
        if (data->scoreAtBestFirst) {
          // A trial far above the best point at that point's lengths (the first step of a run,
          // taken along the gradient alone, can land thousands of units away) is rejected by
          // the line search whatever its passes would give: its score at those lengths stands.
          const double atBest = treeScore(*c, tree);
          if (atBest > data->bestScore + kFarTrialMargin * std::fabs(data->bestScore) + kFarTrialMargin * 1000.0)
            return atBest;
          // The passes' first gain is measured from it.
          start = atBest;
        }
      }
      v = runBranchLengthPasses(*c, tree, data->patternData, kNoScore, -1, start, nullptr, nullptr,
                                nullptr, nullptr);
      if (data->lengthsAtBest && v < data->bestScore && v != -1.0) {
        data->bestScore = v;
        saveBranchLengths(tree, data->lengthsAtBest);
      }
    }
  }
  if (v == -1.0) {
    setInterruptPending(-1);
    return kNoScore;
  }
  return v;
}

namespace {

// d(-lnL)/dt of every branch in optimisation order, from the vectors toward each branch.
void analyticBranchGradient(ParameterObjectiveData *data, double *gradient, bool logScale) {
  Tree *tree = data->tree;
  PatternData *pd = data->patternData;
  if (pd->decomposition && !isTwoTaxonDistanceMode(*data->context)) {
    if (computeBranchDerivativesByDecomposition(tree, pd, gradient, logScale) != 0) setInterruptPending(-1);
    return;
  }
  releaseAllTreeClvs(tree, pd);
  chooseDerivativeRunner(pd);
  uint32_t i = 0;
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
    updateClvsTowardNode(x, pd);
    LikelihoodSums sums{};
    pd->kernels.branchDerivatives(&sums, x, pd, false);
    gradient[i++] = logScale ? sums.first * x->length : sums.first;
    releaseVectorsThroughBranch(pd, x);
  }
  releaseAllTreeClvs(tree, pd);
}

} // namespace

double parameterObjectiveWithGradient(uint32_t n, LbfgsbWorkspace *ws, void *opaque) {
  auto *data = static_cast<ParameterObjectiveData *>(opaque);
  LikelihoodContext *c = data->context;
  ParameterSet *set = data->set;
  const int32_t savedLimit = c->passLimit;
  if (data->passesPerEvaluation >= 0) c->passLimit = data->passesPerEvaluation;
  // Without passes, the score's vectors serve the analytic gradient's sweep as they stand.
  const bool keepVectors = !passesRunInObjective(c) && !isTwoTaxonDistanceMode(*c) &&
                           set->modelParameterCount > 0 && modelParameterGradientApplies(data);
  data->keepVectors = keepVectors;
  double f = parameterObjective(ws->x, data);
  data->keepVectors = false;
  if (f == kInfinite || f == kNoScore) {
    if (keepVectors) releaseAllTreeClvs(data->tree, data->patternData);
    std::fill(ws->gradient, ws->gradient + n, 0.0);
    c->passLimit = savedLimit;
    return f;
  }
  Tree *tree = data->tree;
  const bool passes = passesRunInObjective(c);
  std::vector<double> lengths;
  if (passes) {
    lengths.resize(size_t(tree->slotCount) + 2);
    saveBranchLengths(tree, lengths.data());
  }
  const uint32_t modelCount = std::min(set->modelParameterCount, n);
  bool stopped = false;
  // Central differences of the score with the branch lengths held where the passes of f left
  // them. At optimised lengths d(-lnL)/dt is zero, so the derivative of the profile score (the
  // lengths re-optimised at each point) is the derivative with the lengths held: the passes
  // would only add terms of the order of the step squared, which the central quotient cancels.
  // One tree pass per side instead of a pass loop.
  const int32_t evaluationLimit = c->passLimit;
  c->passLimit = 0;
  // The warm-up run on the start lengths under single precision only brings the parameters
  // near the final run's start: forward differences (one traversal per parameter) do.
  const int sidedness = data->passesPerEvaluation == 0 && isSinglePrecision(*c) ? 1 : 0;
  // The exchangeabilities and the gamma shape of an eigen-system model: analytically, in one
  // sweep of the branches; the other entries by differences.
  std::vector<char> analytic;
  modelParameterGradient(data, ws->x, modelCount, ws->gradient, analytic, keepVectors, ws->lower, ws->upper);
  if (keepVectors) releaseAllTreeClvs(tree, data->patternData);
  for (uint32_t i = 0; i < modelCount; ++i) {
    if (analytic[i]) continue;
    ws->gradient[i] = numericDerivativeInBounds(ws, i, parameterObjective, sidedness, data, f);
    if (isInterruptPending()) {
      stopped = true;
      break;
    }
  }
  c->passLimit = evaluationLimit;
  if (passes) restoreBranchLengths(tree, lengths.data());
  if (!stopped && modelCount < n) {
    // The model as it stands at x, for the branch entries.
    applyParameterVector(ws->x, data, false);
    if (isTwoTaxonDistanceMode(*c)) {
      if (TreeNode *branch = getFirstOptimizationNode(tree)) branch->length = c->twoTaxonDistance;
      double g[2] = {0, 0};
      analyticBranchGradient(data, g, false);
      ws->gradient[modelCount] = g[0] * c->twoTaxonDistance;
    } else if (c->flags & kLikeClock) {
      // The clock times' central steps follow the score's own rounding (kClockTimeStepPrecision
      // under single precision), not that of a single-precision number.
      const double savedEps = ws->eps;
      if (isSinglePrecision(*c)) ws->eps = kClockTimeStepPrecision;
      for (uint32_t i = modelCount; i < n && !isInterruptPending(); ++i)
        ws->gradient[i] = numericDerivativeInBounds(ws, i, parameterObjective, 0, data, f);
      ws->eps = savedEps;
    } else {
      analyticBranchGradient(data, ws->gradient + modelCount,
                             (c->flags & kLikeBranchTransforms) != 0);
    }
  }
  c->passLimit = savedLimit;
  return f;
}

double runLbfgsbOptimization(ParameterSet *set, int32_t passesPerEvaluation,
                             ParameterObjectiveData *data) {
  LbfgsbWorkspace *ws = set->lbfgsb;
  const uint32_t n = set->parameterCount;
  std::fill(ws->lower, ws->lower + n, -DBL_MAX);
  std::fill(ws->upper, ws->upper + n, DBL_MAX);
  const uint32_t blocks = getParameterBlockCount(set);
  for (uint32_t i = 0; i < blocks; ++i) {
    ParameterBlock *b = getParameterBlock(set, i);
    b->callback(*data->context, ws->lower + b->offset, b->model, kParameterLowerBounds, false);
    b->callback(*data->context, ws->upper + b->offset, b->model, kParameterUpperBounds, false);
  }
  for (uint32_t i = 0; i < n; ++i) {
    bool low = ws->lower[i] > -DBL_MAX, high = ws->upper[i] < DBL_MAX;
    ws->boundKind[i] = low && high ? 2 : low ? 1 : high ? 3 : 0;
  }
  const bool single = isSinglePrecision(*data->context);
  const LikelihoodSettings &settings = data->context->settings;
  const double factr = settings.bfgsFactor >= 0 ? settings.bfgsFactor
                                                         : (single ? 0.1 : 10000.0);
  const double pgtol = settings.bfgsTol >= 0 ? settings.bfgsTol
                                                      : (single ? 0.01 : 1e-5);
  data->passesPerEvaluation = passesPerEvaluation;
  // The warm-up run on the start lengths under single precision: the score's rounding noise
  // (near the passes' relative tolerance) hides convergence from setulb's own tests, which
  // then go on while each iteration gains less than the noise; the run ends at the first
  // iteration that gains less than that tolerance.
  ws->minimumRelativeGain = passesPerEvaluation == 0 && single ? data->context->branchLengthTolerance : 0.0;
  // Under single precision a line search over the model parameters alone (the lengths
  // optimised inside each evaluation) that only meets values within that tolerance of the last
  // iterate is following the rounding noise; the run ends there, at the iterate.
  ws->lineSearchNoise = single && n == set->modelParameterCount && passesRunInObjective(data->context)
                            ? data->context->branchLengthTolerance
                            : 0.0;
  // A run whose evaluations optimise the lengths starts each evaluation's passes from the
  // lengths of its best evaluation so far, and ends with them: a trial far along a line search
  // (which the run rejects) can leave lengths behind from which the eight passes of the next
  // evaluations and the final polish climb back only a fraction of the way, so that the run
  // settles above the optimum (2267.58 where 2267.51 is reached).
  // Under single precision a trial is first scored at those lengths (its rounding noise is
  // near the passes' tolerance): one far above the best stands at that score.
  std::vector<double> lengthsAtBest;
  const bool warmLengths =
      passesPerEvaluation > 0 && n == set->modelParameterCount && passesRunInObjective(data->context);
  if (warmLengths) {
    lengthsAtBest.resize(size_t(data->tree->slotCount) + 2);
    data->lengthsAtBest = lengthsAtBest.data();
    data->bestScore = kNoScore;
    data->scoreAtBestFirst = single;
  }
  double f = kNoScore;
  minimizeLbfgsb(ws, parameterObjectiveWithGradient, data, n, uint32_t(data->context->lbfgsMemory),
                 &f, factr, pgtol, -1);
  if (warmLengths && data->bestScore < kNoScore) restoreBranchLengths(data->tree, lengthsAtBest.data());
  data->lengthsAtBest = nullptr;
  data->bestScore = kNoScore;
  data->scoreAtBestFirst = false;
  data->passesPerEvaluation = -1;
  return f;
}

namespace {

// The final run of a set: L-BFGS-B with its passes per evaluation, or Praxis at the context's
// tolerance.
double runFinalOptimization(ParameterSet *set, ParameterObjectiveData *data) {
  if (set->lbfgsb) return runLbfgsbOptimization(set, kFinalLbfgsbPasses, data);
  return minimizeWithoutDerivatives(set->minimizer, parameterObjective, set->parameterCount, data,
                                    data->context->praxisTolerance, 0.0);
}

// The floor and ceiling of each Rambaut increment, which hold on either scale: the callback
// gives them for untransformed times under L-BFGS-B only.
void rambautIncrementBounds(LikelihoodContext *c, std::vector<double> &low, std::vector<double> &high) {
  const uint32_t saved = c->flags;
  setLikelihoodFlag(c, kLikeClockTimeTransforms, false);
  setLikelihoodFlag(c, kLikeLbfgsbOptimizer, true);
  clockHeightParameterCallback(*c, low.data(), kParameterLowerBounds, false);
  clockHeightParameterCallback(*c, high.data(), kParameterUpperBounds, false);
  c->flags = saved;
}

// Under single precision the first steps of a clock run, along difference gradients, can throw
// a log-transformed model parameter onto the floor of its transform (the gamma shape at its
// offset of 1e-4), where the score no longer sees it and no later step brings it back
// (zakonEtAl2006 HKY+G, Rambaut times transformed under a ceiling of 0.02: 15263.316 where
// 15088.878 is reached). A second run from the model parameters' start values, with the times
// as found, stands when it scores better.
double rerunFromModelStartValues(ParameterSet *set, ParameterObjectiveData *data, double f) {
  const std::vector<double> found(set->values, set->values + set->parameterCount);
  const uint32_t blocks = getParameterBlockCount(set);
  for (uint32_t i = 0; i < blocks; ++i) {
    ParameterBlock *b = getParameterBlock(set, i);
    if (static_cast<uint32_t>(b->offset) < set->modelParameterCount)
      b->callback(*data->context, set->values + b->offset, b->model, kParameterStartValues, false);
  }
  const double g = runFinalOptimization(set, data);
  if (isStopRequested(g) || g < f) return g;
  std::copy(found.begin(), found.end(), set->values);
  return f;
}

// Rambaut times: a node's height is its increment plus the greatest of its children's heights,
// so the score has a kink wherever two children are equally high, and either optimiser stops on
// one: L-BFGS-B with the times transformed or not (zakonEtAl2006 HKY+G: 14096.117 where
// 14093.576 is reached), Praxis too (in single precision on a caterpillar of the same data,
// 14703.485 where 14702.551 is reached). A second run from the heights found, with each height
// a proportion of its parent's (smooth in the heights), goes on past it; its point stands when
// it scores better and is read back into the Rambaut increments.
double continueRambautTimesAsProportions(ParameterSet *set, ParameterObjectiveData *data, double f) {
  LikelihoodContext *c = data->context;
  const uint32_t n = set->parameterCount;
  if (isStopRequested(f) || !(c->flags & kLikeClock) || c->clockParameterisation != kClockRambaut ||
      n <= set->modelParameterCount)
    return f;
  if (isSinglePrecision(*c) && set->modelParameterCount > 0) {
    f = rerunFromModelStartValues(set, data, f);
    if (isStopRequested(f)) return f;
  }
  const std::vector<double> found(set->values, set->values + n);
  Tree *tree = data->tree;
  double *times = set->values + set->modelParameterCount;
  const bool transformed = (c->flags & kLikeClockTimeTransforms) != 0;
  // Praxis moves transformed times whatever the setting says.
  const bool readBackTransformed = transformed || !set->lbfgsb;
  const double maximumLength = getMaximumBranchLength(*c);
  if (applyParameterVector(set->values, data, false) != 0) return f;
  // The proportions: as they stand, within their bounds, under L-BFGS-B; transformed under
  // Praxis.
  c->clockParameterisation = kClockThorne;
  setLikelihoodFlag(c, kLikeClockTimeTransforms, false);
  getNodeHeightParameters(times, tree, kClockThorne, !set->lbfgsb, maximumLength);
  const double g = runFinalOptimization(set, data);
  const bool better = !isStopRequested(g) && g < f;
  if (better) applyParameterVector(set->values, data, false);
  c->clockParameterisation = kClockRambaut;
  setLikelihoodFlag(c, kLikeClockTimeTransforms, transformed);
  if (!better) {
    std::copy(found.begin(), found.end(), set->values);
    return isStopRequested(g) ? g : f;
  }
  // The increments of the heights found, within the Rambaut bounds (a proportion may put a
  // node on its child, or higher above it than the maximum branch length); a point moved by
  // that is scored again.
  const uint32_t count = n - set->modelParameterCount;
  std::vector<double> low(count, 0.0), high(count, DBL_MAX);
  rambautIncrementBounds(c, low, high);
  getNodeHeightParameters(times, tree, kClockRambaut, false, maximumLength);
  bool moved = false;
  for (uint32_t k = 0; k < count; ++k) {
    const double within = std::clamp(times[k], low[k], std::max(low[k], high[k]));
    moved = moved || within != times[k];
    times[k] = within;
  }
  if (moved) setNodeHeightsFromParameters(times, tree, kClockRambaut, false, false, maximumLength);
  if (readBackTransformed) getNodeHeightParameters(times, tree, kClockRambaut, true, maximumLength);
  if (!moved) return g;
  const double h = parameterObjective(set->values, data);
  if (isStopRequested(h)) return h;
  if (h < f) return h;
  std::copy(found.begin(), found.end(), set->values);
  return f;
}

} // namespace

double optimizeParameterSet(ParameterSet *set, ParameterObjectiveData *data) {
  LikelihoodContext *c = data->context;
  data->set = set;
  const uint32_t blocks = getParameterBlockCount(set);
  for (uint32_t i = 0; i < blocks; ++i) {
    ParameterBlock *b = getParameterBlock(set, i);
    b->callback(*c, set->values + b->offset, b->model, kParameterStartValues, false);
  }
  const uint32_t n = set->parameterCount;
  if (n == 0) return parameterObjective(set->values, data);
  if (n > 1) {
    const bool lbfgsb = set->lbfgsb != nullptr;
    const bool branchesInVector = set->parameterCount > set->modelParameterCount;
    if (!branchesInVector) {
      // A cheap first run with few (or no) branch-length passes per evaluation.
      const int32_t saved = c->passLimit;
      double f;
      if (lbfgsb) {
        c->passLimit = std::min(saved, kFinalLbfgsbPasses);
        f = runLbfgsbOptimization(set, 0, data);
      } else {
        c->passLimit = saved == 0 ? 0 : 1;
        f = minimizeWithoutDerivatives(set->minimizer, parameterObjective, n, data, 0.01, 0.0);
      }
      c->passLimit = saved;
      if (f == kNoScore && isStopRequested(f)) return kNoScore;
    }
    return continueRambautTimesAsProportions(set, data, runFinalOptimization(set, data));
  }
  ParameterBlock *b = getParameterBlock(set, 0);
  double x0 = set->values[0];
  double x1 = b->callback(*c, set->values, b->model, kParameterSecondPoint, false);
  double xmin = x0;
  double f = minimizeLine(parameterObjective, data, &xmin, x0, x1, c->lineSearchTolerance,
                          c->lineSearchAbsTolerance, 10.0);
  set->values[0] = xmin;
  return f;
}

namespace {

struct RestrictedRun {
  bool done = false;
  double score = kNoScore;
  std::vector<double> vector;  // in the full layout
};

// The restricted vector widened to the full layout: entries at the given offsets take fill.
std::vector<double> widenVector(const ParameterSet *set, uint32_t fullCount,
                                const std::vector<int32_t> &offsets, double fill) {
  std::vector<double> full(fullCount);
  uint32_t from = 0;
  for (uint32_t i = 0; i < fullCount; ++i) {
    if (std::find(offsets.begin(), offsets.end(), int32_t(i)) != offsets.end())
      full[i] = fill;
    else
      full[i] = from < set->parameterCount ? set->values[from++] : 0.0;
  }
  return full;
}

bool estimatesShapeAndPinv(const Model *m) {
  return m->params.gammaShape == kEstimateParameter && m->params.pInvar == kEstimateParameter &&
         !(m->rateDist && (m->rateDist->flags & kRateSiteSpecific));
}

// Two Praxis runs, one without invariable sites and one with (nearly) equal rates, that
// guard the full run against the ridge of the correlated shape and proportion.
void runRestrictedPair(LikelihoodContext *c, Tree *tree, ParameterObjectiveData *data,
                       RestrictedRun *a, RestrictedRun *b) {
  ParameterSet *set = &c->primarySet;
  ShapePinvarOffsets offsets;
  if (buildParameterSet(*c, set, &offsets, false) <= 0) return;
  const uint32_t fullCount = set->parameterCount;
  std::vector<double> lengths(size_t(tree->slotCount) + 2);
  saveBranchLengths(tree, lengths.data());
  std::vector<Model *> models;
  for (Model *m = getFirstModelInEffect(*c); m; m = getNextModelInEffect(m))
    if (estimatesShapeAndPinv(m)) models.push_back(m);

  // Run A: no invariable sites.
  for (Model *m : models) {
    m->params.pInvar = 0.0;
    m->workPInvar = 0.0;
    if (m->rateDist) m->rateDist->pInvar = 0.0;
  }
  if (buildParameterSet(*c, set, nullptr, false) > 0) {
    a->score = optimizeParameterSet(set, data);
    a->vector = widenVector(set, fullCount, offsets.pinv, transformProportionStart(*c, 0.0));
    a->done = !isStopRequested(a->score);
  }
  restoreBranchLengths(tree, lengths.data());

  // Run B: a fixed shape of 500 stands for equal rates, the proportion estimated.
  if (a->done) {
    for (Model *m : models) {
      m->params.pInvar = kEstimateParameter;
      m->params.gammaShape = 500.0;
      if (m->rateDist) m->rateDist->gammaShape = 500.0;
    }
    if (buildParameterSet(*c, set, nullptr, false) > 0) {
      b->score = optimizeParameterSet(set, data);
      b->vector = widenVector(set, fullCount, offsets.shape, std::log(500.0 - 1e-4));
      b->done = !isStopRequested(b->score);
    }
    restoreBranchLengths(tree, lengths.data());
  }
  for (Model *m : models) {
    m->params.gammaShape = kEstimateParameter;
    m->params.pInvar = kEstimateParameter;
  }
  buildParameterSet(*c, set, nullptr, false);
}

} // namespace

double optimizeModelParameters(LikelihoodContext *context, Tree *tree, PatternData *patternData,
                               const double *startValues) {
  ParameterSet *set = &context->primarySet;
  ParameterObjectiveData data{context, tree, patternData, set, -1};
  const bool lbfgsb = context->multiDimOptimizer == 0;
  bool guarded = false;
  if (!lbfgsb)
    for (Model *m = getFirstModelInEffect(*context); m; m = getNextModelInEffect(m))
      if (estimatesShapeAndPinv(m)) guarded = true;

  RestrictedRun runA, runB;
  if (guarded) runRestrictedPair(context, tree, &data, &runA, &runB);
  if (set->parameterCount == 0 && buildParameterSet(*context, set, nullptr, false) < 0) {
    patternData->kernels.lastScore = kNoScore;
    return kNoScore;
  }
  data.set = set;
  double v;
  if (startValues && !guarded && lbfgsb && set->lbfgsb && set->parameterCount > 1 &&
      set->parameterCount == set->modelParameterCount) {
    std::copy(startValues, startValues + set->parameterCount, set->values);
    v = runLbfgsbOptimization(set, kFinalLbfgsbPasses, &data);
  } else {
    v = optimizeParameterSet(set, &data);
  }
  bool stopped = isStopRequested(v);
  if (!stopped && runA.done && runB.done) {
    const RestrictedRun &better = runB.score < runA.score ? runB : runA;
    if (better.score < v && better.vector.size() == set->parameterCount) {
      std::copy(better.vector.begin(), better.vector.end(), set->values);
      v = better.score;
    }
  }
  if (!stopped && !isTwoTaxonDistanceMode(*context)) {
    if (set->parameterCount > 0) applyParameterVector(set->values, &data, false);
    if (!(context->flags & (kLikeUserBranchLengths | kLikeClock))) {
      if (context->flags & kLikeLogIterations)
        printHooks.print("\nPolishing branch lengths using iterative one-dimensional optimization...\n");
      const uint32_t savedModelCount = set->modelParameterCount;
      set->modelParameterCount = 0;
      if (context->flags & kLikeMultiDimBranches) {
        setLikelihoodFlag(context, kLikeMultiDimBranches, false);
        v = runBranchLengthPasses(*context, tree, patternData, kNoScore, -1, kNoScore, nullptr, nullptr,
                                  nullptr, nullptr);
        setLikelihoodFlag(context, kLikeMultiDimBranches, true);
      } else {
        // The polish goes on from the lengths the optimisation reached: new start lengths
        // would throw them away and could end on a worse score than the one found.
        const int32_t savedMethod = context->startLengthMethod;
        context->startLengthMethod = kStartKeep;
        v = evaluateTreeLikelihood(tree, context, kNoScore);
        context->startLengthMethod = savedMethod;
      }
      set->modelParameterCount = savedModelCount;
    }
  }
  if (stopped || v == -1.0) v = kNoScore;
  if (v < kNoScore && set->parameterCount > 0) {
    if (!set->warmStart) set->warmStart = new double[set->parameterCount];
    std::copy(set->values, set->values + set->parameterCount, set->warmStart);
  }
  patternData->kernels.lastScore = v;
  return v;
}

bool screenCandidateAgainstBound(LikelihoodContext *context, Tree *tree, PatternData *patternData, double bound,
                                 double *score, bool *fromSource) {
  if (fromSource) *fromSource = false;
  ParameterSet *set = &context->primarySet;
  const uint32_t n = set->parameterCount;
  if (!(bound < kNoScore) || !set->warmStart || !set->lbfgsb || n < 2 || n != set->modelParameterCount ||
      !passesRunInObjective(context) || (context->flags & (kLikeLogIterations | kLikeClock)))
    return false;
  ParameterObjectiveData data{context, tree, patternData, set, -1};
  // 1. The lengths alone under the estimates of the tree the candidate came from: an upper
  // limit of the candidate's optimum, which re-estimating the parameters for a neighbouring
  // tree lowers by little (tenths of a unit on the trees measured). Far above the bound, the
  // passes give up early by their own extrapolation.
  const double fixedMargin = std::max(kFixedParameterMargin, kFixedParameterRelativeMargin * bound);
  std::copy(set->warmStart, set->warmStart + n, set->values);
  if (applyParameterVector(set->values, &data, false) != 0) return false;
  // 0. Started from the lengths of the tree it came from, its branches about the change alone.
  const double localLimit = bound + fixedMargin + localScreeningMargin(bound);
  const LocalBranchScreening local = optimiseBranchesAboutChange(*context, tree, patternData, localLimit);
  if (fromSource) *fromSource = local.applied;
  if (local.applied && (isStopRequested(local.score) || local.score == 0.0 || local.score > localLimit)) {
    *score = local.score == 0.0 ? kNoScore : local.score;
    return true;
  }
  releaseAllTreeClvs(tree, patternData);
  const double fixedScore = runBranchLengthPasses(*context, tree, patternData, bound + fixedMargin, -1, kNoScore,
                                                  nullptr, nullptr, nullptr, nullptr);
  if (fixedScore == 0.0 || isStopRequested(fixedScore)) {
    *score = kNoScore;
    return true;
  }
  if (fixedScore > bound + fixedMargin) {
    *score = fixedScore;
    return true;
  }
  // 2. The parameters too, from the same values and without the warm-up run: the candidate's
  // optimum up to the convergence of the runs, which a full run from the start values
  // reproduces to within a few hundredths.
  std::copy(set->warmStart, set->warmStart + n, set->values);
  const double warmScore = runLbfgsbOptimization(set, kFinalLbfgsbPasses, &data);
  if (isStopRequested(warmScore)) {
    *score = kNoScore;
    return true;
  }
  const double warmMargin = kWarmRunMargin + kWarmRunRelativeMargin * bound;
  if (warmScore > bound + warmMargin) {
    *score = warmScore;
    return true;
  }
  return false;
}
