// The fit of one model-selection candidate by alternation: on fixed branch lengths the model
// parameters cost one tree evaluation per objective call instead of a run of branch passes,
// and lengths near the optimum (those of a nested candidate) leave few rounds to go.
#include "likelihood/auto_model_fitting.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/lbfgsb_driver.h"
#include "core/numeric_derivatives.h"
#include "core/run_state.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/parsimony_start_values.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"

namespace {

constexpr int kMaximumRounds = 30;
constexpr double kLogScaleRange = 3.0;  // the scale stays within a factor e^3 of 1

// The lengths brought within the engine's bounds (a length never set starts at the arbitrary one).
void boundLengths(LikelihoodContext &context, Tree *tree) {
  const double minimum = getMinimumBranchLength(context), maximum = getMaximumBranchLength(context);
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
    if (x->length == kUnsetBranchLength) x->length = context.arbitraryStartLength;
    clampBranchLength(&x->length, isTerminalBranch(x), minimum);
    x->length = std::min(x->length, maximum);
  }
}

// The parameter run on fixed lengths: the model's parameters and a common scale of all
// lengths (the log of the factor, last in the vector). Scale and shape (or proportion of
// invariable sites) are strongly correlated; moving them together saves the many small rounds
// the alternation would otherwise take along that ridge.
struct ScaledRun {
  ParameterObjectiveData *data;
  std::vector<TreeNode *> nodes;
  std::vector<double> lengths;  // the lengths the scale multiplies
  double minimum, maximum;
  uint32_t n;                   // model parameters
};

double scaledObjective(double *x, void *opaque) {
  auto *run = static_cast<ScaledRun *>(opaque);
  const double factor = std::exp(x[run->n]);
  for (size_t i = 0; i < run->nodes.size(); ++i)
    run->nodes[i]->length = std::clamp(run->lengths[i] * factor, run->minimum, run->maximum);
  return parameterObjective(x, run->data);
}

double scaledObjectiveWithGradient(uint32_t n, LbfgsbWorkspace *ws, void *opaque) {
  const double f = scaledObjective(ws->x, opaque);
  if (f >= kInfiniteLikelihoodScore) {
    std::fill(ws->gradient, ws->gradient + n, 0.0);
    return f;
  }
  for (uint32_t i = 0; i < n && !isInterruptPending(); ++i)
    ws->gradient[i] = numericDerivativeInBounds(ws, i, scaledObjective, 0, opaque, f);
  scaledObjective(ws->x, opaque);  // the tree as at x again
  return f;
}

// Minimises over the parameters and the scale from the set's values; the lengths keep the
// scale found. -lnL, or 1e37 when stopped or failed.
double optimizeParametersAndScale(LikelihoodContext &context, Tree *tree, ParameterObjectiveData &data) {
  ParameterSet *set = data.set;
  const uint32_t n = set->parameterCount;
  const bool single = isSinglePrecision(context);
  ScaledRun run{&data, {}, {}, getMinimumBranchLength(context), getMaximumBranchLength(context), n};
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
    run.nodes.push_back(x);
    run.lengths.push_back(x->length);
  }
  std::vector<double> x(set->values, set->values + n);
  x.push_back(0.0);
  LbfgsbWorkspace *ws = newLbfgsbWorkspace(x.data(), n + 1, uint32_t(context.lbfgsMemory), single);
  if (ws == nullptr) return kNoLikelihoodScore;
  for (uint32_t i = 0; i < getParameterBlockCount(set); ++i) {
    ParameterBlock *b = getParameterBlock(set, i);
    std::fill(ws->lower + b->offset, ws->lower + b->offset + b->parameterCount, -DBL_MAX);
    std::fill(ws->upper + b->offset, ws->upper + b->offset + b->parameterCount, DBL_MAX);
    b->callback(context, ws->lower + b->offset, b->model, kParameterLowerBounds, false);
    b->callback(context, ws->upper + b->offset, b->model, kParameterUpperBounds, false);
  }
  ws->lower[n] = -kLogScaleRange;
  ws->upper[n] = kLogScaleRange;
  for (uint32_t i = 0; i <= n; ++i) {
    const bool low = ws->lower[i] > -DBL_MAX, high = ws->upper[i] < DBL_MAX;
    ws->boundKind[i] = low && high ? 2 : low ? 1 : high ? 3 : 0;
  }
  const LikelihoodSettings &settings = context.settings;
  const double factr = settings.bfgsFactor >= 0 ? settings.bfgsFactor : (single ? 0.1 : 10000.0);
  const double pgtol = settings.bfgsTol >= 0 ? settings.bfgsTol : (single ? 0.01 : 1e-5);
  // Single precision: rounding noise hides convergence from setulb's own tests (see the
  // engine's warm-up run); an iteration gaining less than the passes' tolerance ends the run.
  ws->minimumRelativeGain = single ? context.branchLengthTolerance : 0.0;
  double f = kNoLikelihoodScore;
  minimizeLbfgsb(ws, scaledObjectiveWithGradient, &run, n + 1, uint32_t(context.lbfgsMemory), &f, factr, pgtol, -1);
  freeLbfgsbWorkspace(ws);
  if (isStopRequested(f)) return kNoLikelihoodScore;
  std::copy(x.begin(), x.begin() + n, set->values);
  return scaledObjective(x.data(), &run);
}

double alternate(LikelihoodContext &context, Tree *tree, double tolerance) {
  PatternData *patternData = context.patternData;
  ParameterSet *set = &context.primarySet;
  if (set->parameterCount == 0 && buildParameterSet(context, set, nullptr, false) < 0) return kNoLikelihoodScore;
  const uint32_t n = set->parameterCount;
  if (n == 0 || set->lbfgsb == nullptr || n != set->modelParameterCount) return kNoLikelihoodScore;
  ParameterObjectiveData data{&context, tree, patternData, set, -1};
  for (uint32_t i = 0; i < getParameterBlockCount(set); ++i) {
    ParameterBlock *b = getParameterBlock(set, i);
    b->callback(context, set->values + b->offset, b->model, kParameterStartValues, false);
  }
  const int32_t passLimit = context.passLimit;
  double previous = kNoLikelihoodScore, v = kNoLikelihoodScore;
  for (int round = 0; round < kMaximumRounds; ++round) {
    context.passLimit = 0;  // the objective scores the tree on the lengths it holds
    const double f = optimizeParametersAndScale(context, tree, data);
    context.passLimit = passLimit;
    if (f == kNoLikelihoodScore) return kNoLikelihoodScore;
    if (applyParameterVector(set->values, &data, false) != 0) return kNoLikelihoodScore;
    releaseAllTreeClvs(tree, patternData);
    v = runBranchLengthPasses(context, tree, patternData, kNoLikelihoodScore, -1, f, nullptr, nullptr, nullptr, nullptr);
    if (v == -1.0 || isStopRequested(v)) return kNoLikelihoodScore;
    if (previous - v < tolerance) break;
    previous = v;
  }
  if (!set->warmStart) set->warmStart = new double[n];
  std::copy(set->values, set->values + n, set->warmStart);
  patternData->kernels.lastScore = v;
  return v;
}

} // namespace

double fitCandidateFromLengths(LikelihoodContext &context, Tree *tree, double tolerance) {
  PatternData *patternData = context.patternData;
  if (!patternData) return kNoLikelihoodScore;
  RootingMemo rooting;
  if (tree->flags & kTreeRooted) rooting = unrootForLikelihood(tree, false);
  bool startedThreads = false;
  double v = kNoLikelihoodScore;
  if (ensureLikelihoodThreads(context, &startedThreads) == 0) {
    orderTreeForLikelihood(tree);
    boundLengths(context, tree);
    // Memory that ran out for the start values leaves the fit to the caller's full scoring.
    const bool started =
        !(context.flags & kLikeParsimonyStartValues) || computeParsimonyStartValues(context, tree, false) != 1;
    if (started) v = alternate(context, tree, tolerance);
    if (isInterruptPending()) v = kNoLikelihoodScore;
    releaseAllTreeClvs(tree, patternData);
    if (startedThreads) stopLikelihoodThreads(context);
  }
  if (rooting.unrooted && !(tree->flags & kTreeRooted))
    restoreRooting(tree, rooting.first, rooting.second, rooting.rootChild, rooting.freed, nullptr);
  return v;
}
