// The qAge parameters and the two walks over the lineage quartets of a species tree: the
// method-of-moments walk (node means of the quartet estimates) and the composite-likelihood
// walk (quartet terms and, for the analytical gradient, their derivatives in the node ages).
#include "species/qage_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/distributions.h"
#include "core/parameter_transforms.h"
#include "core/run_state.h"
#include "species/quartet_pattern_classes.h"
#include "trees/tree.h"

namespace {

// Largest starting proportion of a parent's age; staying below 1 keeps a child strictly younger
// than its parent at the start. The untransformed L-BFGS-B run uses the same value as its upper
// bound.
constexpr double kMaxProportion = 0.999999;

int32_t nodeIndex(const QAgeState *state, const TreeNode *node) { return state->indexOfSlot[slotOf(state->tree, node)]; }

// The ages x, y, z of a visited quartet and the node indices they come from.
void quartetAges(const QAgeState *state, const SpeciesQuartetWalk *walk, bool balanced, int32_t index[3]) {
  TreeNode *const *n = walk->quartetNodes;
  // In the unbalanced shape node 2 of the walk is the youngest and node 0 the oldest, so x, y, z
  // reverse the walk's order. In the balanced shape nodes 1 and 2 both lie directly under node 0
  // and keep theirs.
  if (balanced) {
    index[0] = nodeIndex(state, n[1]);
    index[1] = nodeIndex(state, n[2]);
  } else {
    index[0] = nodeIndex(state, n[2]);
    index[1] = nodeIndex(state, n[1]);
  }
  index[2] = nodeIndex(state, n[0]);
}

// Minus the log-likelihood of the current counts at the given ages; derivatives in x, y, z
// and theta when asked.
// Fills the memo with the log probabilities (and the derivatives of the log class
// probabilities) of a quartet shape at x, y, z and the current theta.
void fillProbabilityMemo(QAgeState *state, bool balanced, double x, double y, double z, bool derivatives) {
  QuartetProbabilityMemo &m = state->memo;
  // These fields are the key that quartetTerm compares before reusing the memo; anything else that
  // changes the probabilities must clear valid instead.
  m.valid = true;
  m.balanced = balanced;
  m.pooled = state->pooled;
  m.derivatives = derivatives;
  m.x = x, m.y = y, m.z = z, m.theta = state->theta;
  m.feasible = true;
  const uint32_t classes = patternClassCount(balanced);
  double p[256];
  // Lineage probabilities take precedence over the species-quartet function, and the exact
  // Jukes-Cantor classes are used when neither applies. The first two deliver 256 patterns, the
  // last delivers classes, so pooling works in opposite directions below.
  if (state->byLineage || state->probabilities) {
    if (state->byLineage)
      state->lineageProbabilities(state->lineage[0], state->lineage[1], state->lineage[2], state->lineage[3], p);
    else
      state->probabilities(balanced, x, y, z, state->theta, p);
    if (state->pooled) {
      double pooled[kMaxPatternClasses];
      poolPatternClasses(balanced, p, pooled);
      std::copy(pooled, pooled + classes, p);
    }
  } else {
    double c[kMaxPatternClasses], d[kMaxPatternClasses][4];
    if (derivatives)
      exactJCClassProbabilitiesWithDerivatives(balanced, x, y, z, state->theta, c, d);
    else
      exactJCClassProbabilities(balanced, x, y, z, state->theta, c);
    if (derivatives)
      for (uint32_t k = 0; k < classes; k++)
        for (int j = 0; j < 4; j++) m.logDerivatives[k][j] = c[k] > 0.0 ? d[k][j] / c[k] : 0.0;
    if (state->pooled) {
      std::copy(c, c + classes, p);
    } else {
      const uint8_t *table = patternClassTable(balanced);
      const uint32_t *sizes = patternClassSizes(balanced);
      // A class probability is shared equally by its patterns: a class of 12 patterns with
      // probability 0.12 gives each 0.01.
      for (uint32_t i = 0; i < 256; i++) p[i] = c[table[i]] / sizes[table[i]];
    }
  }
  m.entries = state->pooled ? classes : 256;
  for (uint32_t i = 0; i < m.entries; i++) {
    // One probability that is zero, negative or NaN makes the whole quartet infeasible, even if
    // that pattern was not observed. The negated test is what catches NaN.
    if (!(p[i] > 0.0)) m.feasible = false;
    m.logProbabilities[i] = p[i] > 0.0 ? std::log(p[i]) : 0.0;
  }
}

// Minus the log-likelihood of the current counts at the given ages; derivatives in x, y, z
// and theta when asked. The probabilities depend only on the species quartet, so the lineage
// quartets of one species quartet share them.
double quartetTerm(QAgeState *state, bool balanced, double x, double y, double z, double derivatives[4]) {
  const QuartetProbabilityMemo &m = state->memo;
  // Ages and theta are compared exactly, since quartets over the same nodes read identical
  // doubles. A memo filled with derivatives also serves a call without them, but not the reverse.
  if (!m.valid || m.balanced != balanced || m.pooled != state->pooled || (derivatives && !m.derivatives) ||
      m.x != x || m.y != y || m.z != z || m.theta != state->theta)
    fillProbabilityMemo(state, balanced, x, y, z, derivatives != nullptr);
  // The derivatives are left unset on this path, so a caller must check the term before reading
  // them.
  if (!m.feasible) return DBL_MAX;
  const double *counts = state->counts.current;
  double sum = 0.0;
  for (uint32_t i = 0; i < m.entries; i++)
    if (counts[i] != 0.0) sum += counts[i] * m.logProbabilities[i];
  if (derivatives) {
    for (int j = 0; j < 4; j++) derivatives[j] = 0.0;
    for (uint32_t k = 0; k < m.entries; k++)
      for (int j = 0; j < 4; j++) derivatives[j] -= counts[k] * m.logDerivatives[k][j];
  }
  return -sum;
}

// Adds with saturation: comparing with DBL_MAX - sum avoids an overflow to infinity, and once the
// sum is DBL_MAX further non-negative terms leave it there, so one infeasible quartet marks the
// whole walk.
void addTerm(QAgeState *state, double term) { state->sum = term >= DBL_MAX - state->sum ? DBL_MAX : state->sum + term; }

// Records the interrupt both in the state, which the callers of the walks test, and in the walk,
// which ends the traversal. Infeasible moments set only the walk's stop flag.
bool interruptSeen(QAgeState *state, SpeciesQuartetWalk *walk) {
  if (!isInterruptPending()) return false;
  state->interrupted = true;
  walk->abort = walk->stop = true;
  return true;
}

void momentsVisitor(SpeciesQuartetWalk *walk, uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool balanced) {
  auto *state = static_cast<QAgeState *>(walk->client);
  if (interruptSeen(state, walk)) return;
  // Lineages that share no site with data tell nothing about the ages; their floored
  // estimates (hundreds of coalescent units) would swamp the node means.
  if (getQuartetPatternCounts(&state->counts, a, b, c, d, balanced) <= 0.0) return;
  double t[3];
  // The first infeasible quartet ends the walk, so the node means then cover only the quartets
  // visited before it and must not be used as estimates.
  if (!quartetMomentEstimates(balanced, state->counts.current, state->theta, t)) {
    state->feasible = false;
    walk->stop = true;
    return;
  }
  // Estimates of nodes 0, 1, 2 of the walk.
  double e[3];
  // Forces each ancestor to be at least 1e-4 older than its descendants. Unbalanced estimates t =
  // (0.5, 0.3, 0.9) become e[2] = 0.5, e[1] = 0.5001 and e[0] = 0.9.
  if (balanced) {
    e[1] = t[0];
    e[2] = t[1];
    e[0] = std::max({t[2], t[1] + 1e-4, t[0] + 1e-4});
  } else {
    e[2] = t[0];
    e[1] = std::max(t[1], t[0] + 1e-4);
    e[0] = std::max(t[2], e[1] + 1e-4);
  }
  for (int k = 0; k < 3; k++) {
    int32_t i = nodeIndex(state, walk->quartetNodes[k]);
    // The count is raised first because it is the divisor of the running mean: estimates 2 and 4
    // give 2, then 2 + (4 - 2) / 2 = 3.
    state->estimateCount[i]++;
    state->meanAge[i] += (e[k] - state->meanAge[i]) / state->estimateCount[i];
  }
  if (state->momentsOnly) return;
  // The quartet is scored at its own estimates, not at the node means, which are still changing
  // during the walk.
  double x = balanced ? e[1] : e[2], y = balanced ? e[2] : e[1];
  const double term = quartetTerm(state, balanced, x, y, e[0], nullptr);
  addTerm(state, term);
  if (state->settings.dbout >= 4 && state->tips > 4) {
    const uint32_t lineage[4] = {a, b, c, d};
    int32_t node[3];
    for (int k = 0; k < 3; k++) node[k] = nodeIndex(state, walk->quartetNodes[k]);
    printQAgeQuartetRow(state, lineage, node, e, term);
  }
}

void likelihoodVisitor(SpeciesQuartetWalk *walk, uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool balanced) {
  auto *state = static_cast<QAgeState *>(walk->client);
  if (interruptSeen(state, walk)) return;
  getQuartetPatternCounts(&state->counts, a, b, c, d, balanced);
  int32_t index[3];
  quartetAges(state, walk, balanced, index);
  if (state->byLineage) {
    // Simulated probabilities belong to the lineage quartet, not to the species quartet.
    state->lineage[0] = a, state->lineage[1] = b, state->lineage[2] = c, state->lineage[3] = d;
    // The memo's key holds no lineages, so without this the next lineage quartet at the same ages
    // would reuse these probabilities.
    state->memo.valid = false;
  }
  double derivatives[4];
  // Evaluations made for numerical differences must not add to the accumulated derivatives of the
  // base point.
  const bool gradient = state->wantDerivatives && !state->inNumericalDerivative;
  double term = quartetTerm(state, balanced, state->age[index[0]], state->age[index[1]], state->age[index[2]],
                            gradient ? derivatives : nullptr);
  addTerm(state, term);
  if (state->settings.dbout >= 4 && state->tips > 4 && !state->inNumericalDerivative) {
    const uint32_t lineage[4] = {a, b, c, d};
    const double ages[3] = {state->age[index[0]], state->age[index[1]], state->age[index[2]]};
    printQAgeQuartetRow(state, lineage, index, ages, term);
  }
  if (gradient && term < DBL_MAX) {
    // A node takes part in many quartets, so its derivative is summed over all of them; the walk's
    // caller zeroes the totals beforehand.
    for (int k = 0; k < 3; k++) state->ageGradient[index[k]] += derivatives[k];
    state->thetaDerivative += derivatives[3];
  }
}

} // namespace

int prepareQAgeTree(QAgeState *state, Tree *tree) {
  state->tree = tree;
  state->internals.clear();
  state->parentIndex.clear();
  state->indexOfSlot.assign(tree->slotCount + 1, -1);
  TreeNode *top = getStartNode(tree);
  std::vector<TreeNode *> stack{top};
  std::vector<uint32_t> depth(tree->slotCount + 1, 0);
  state->tips = 0;
  state->heightInEdges = 0;
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    if (p != top) depth[slotOf(tree, p)] = depth[slotOf(tree, p->parent)] + 1;
    if (!p->firstChild) {
      state->tips++;
      state->heightInEdges = std::max(state->heightInEdges, depth[slotOf(tree, p)]);
      continue;
    }
    // Returning here leaves the node tables partly filled, so the state cannot be used for the
    // walks after a result of 1.
    if (countChildren(p) != 2) return 1;
    state->indexOfSlot[slotOf(tree, p)] = static_cast<int32_t>(state->internals.size());
    // A parent is popped before its children, so its index is already known and smaller than
    // theirs. installQAgeParameters and qAgeAnalyticGradient depend on that order.
    state->parentIndex.push_back(p == top ? -1 : state->indexOfSlot[slotOf(tree, p->parent)]);
    state->internals.push_back(p);
    // The second child is pushed first so that the first child's subtree is numbered first.
    stack.push_back(p->firstChild->nextSibling);
    stack.push_back(p->firstChild);
  }
  size_t n = state->internals.size();
  state->age.assign(n, 0.0);
  state->meanAge.assign(n, 0.0);
  state->estimateCount.assign(n, 0);
  state->ageGradient.assign(n, 0.0);
  // The size depends on estimateTheta, so the settings must be in place before this call.
  state->parameters.assign(qAgeParameterCount(state), 0.0);
  return 0;
}

uint32_t qAgeParameterCount(const QAgeState *state) {
  return static_cast<uint32_t>(state->internals.size()) + (state->settings.estimateTheta ? 1 : 0);
}

void installQAgeParameters(QAgeState *state, const double *v) {
  const bool t = state->settings.transform;
  const size_t n = state->internals.size();
  state->age[0] = t ? expTransform(v[0], kQAgeOffset) : v[0];
  for (size_t i = 1; i < n; i++) {
    double proportion = t ? sinSquaredTransform(v[i], 0.0, 1.0) : v[i];
    // The parent's age is already set because parents have lower indices. With a root age of 2,
    // proportions 0.5 and then 0.4 down a path give ages 1 and 0.4.
    state->age[i] = proportion * state->age[state->parentIndex[i]];
  }
  if (state->settings.estimateTheta) state->theta = t ? expTransform(v[n], kQAgeOffset) : v[n];
}

void startingQAgeParameters(QAgeState *state, double *v) {
  const bool t = state->settings.transform;
  const size_t n = state->internals.size();
  // Moment means can be 0 (identical sequences) or exceed the parent's (means over different
  // quartets): the start is kept inside the parameters' range.
  double root = std::max(state->meanAge[0], 2 * kQAgeOffset);
  // The floor of twice the offset leaves root - kQAgeOffset at 1e-6 or more, so the logarithm
  // stays finite even for a mean of 0.
  v[0] = t ? logTransform(root, kQAgeOffset) : root;
  for (size_t i = 1; i < n; i++) {
    double parent = state->meanAge[state->parentIndex[i]];
    double proportion = parent > 0.0 ? state->meanAge[i] / parent : 0.5;
    // A child mean of 0.9 under a parent mean of 0.6 gives 1.5 and is cut to 0.999999; a parent
    // mean of 0 has no ratio and starts at 0.5.
    proportion = std::clamp(proportion, kQAgeOffset, kMaxProportion);
    v[i] = t ? arcsinSqrtTransform(proportion, 0.0, 1.0) : proportion;
  }
  if (state->settings.estimateTheta) {
    double theta = std::max(state->theta, 2 * kQAgeOffset);
    v[n] = t ? logTransform(theta, kQAgeOffset) : theta;
  }
}

void applyQAgeAges(QAgeState *state) {
  Tree *tree = state->tree;
  TreeNode *top = getStartNode(tree);
  std::vector<TreeNode *> stack{top};
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    int32_t i = state->indexOfSlot[slotOf(tree, p)];
    p->height = i >= 0 ? state->age[i] : 0.0;
    // The parent was popped earlier and already carries its new height, so the difference mixes no
    // old and new ages.
    p->length = p == top ? 0.0 : p->parent->height - p->height;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
}

bool runQAgeMomentsWalk(QAgeState *state, double theta) {
  state->theta = theta;
  state->memo.valid = false;
  std::fill(state->meanAge.begin(), state->meanAge.end(), 0.0);
  std::fill(state->estimateCount.begin(), state->estimateCount.end(), 0);
  state->sum = 0.0;
  state->feasible = true;
  forEachSpeciesQuartet(&state->walk, state->tree, momentsVisitor, state);
  // Only complete, feasible walks that also score the quartets count as iterations; probes for
  // feasibility alone do not.
  if (!state->momentsOnly && state->feasible && !state->interrupted) state->iterations++;
  return state->feasible;
}

double runQAgeLikelihoodWalk(QAgeState *state) {
  state->sum = 0.0;
  state->memo.valid = false;
  // Set for this walk only, so that the moments walk never scores with lineage probabilities; the
  // memo is cleared at the end for the same reason.
  state->byLineage = static_cast<bool>(state->lineageProbabilities);
  if (state->wantDerivatives && !state->inNumericalDerivative) {
    std::fill(state->ageGradient.begin(), state->ageGradient.end(), 0.0);
    state->thetaDerivative = 0.0;
  }
  int rc = forEachSpeciesQuartet(&state->walk, state->tree, likelihoodVisitor, state);
  state->byLineage = false;
  state->memo.valid = false;
  return rc == 2 ? DBL_MAX : state->sum;
}

double qAgeLogPrior(const QAgeState *state, double theta, double rootAge) {
  const QAgeSettings &s = state->settings;
  double value = 0.0;
  // A fixed theta adds only a constant, so its prior is left out even when it is switched on.
  if (s.thetaPrior && s.estimateTheta) value += inverseGammaLogDensity(s.thetaAlpha, s.thetaBeta, theta);
  if (s.rootPrior) value += inverseGammaLogDensity(s.rootAlpha, s.rootBeta, rootAge);
  return value;
}

double qAgeObjective(double *values, void *data) {
  auto *state = static_cast<QAgeState *>(data);
  installQAgeParameters(state, values);
  // The simulation reads ages and theta from the state, so it must follow the installation of the
  // parameters. Its failure is handled as an interruption.
  if (state->simulateForEvaluation && !state->simulateForEvaluation(state)) {
    state->interrupted = true;
    return DBL_MAX;
  }
  double sum = runQAgeLikelihoodWalk(state);
  if (state->interrupted) return DBL_MAX;
  if (state->inNumericalDerivative)
    state->gradientEvaluations++;
  else
    state->optimizerEvaluations++;
  // Keeps an infeasible value at exactly DBL_MAX, which the callers test for, rather than shifting
  // it by the priors.
  if (sum >= DBL_MAX) return DBL_MAX;
  return sum - qAgeLogPrior(state, state->theta, state->age[0]);
}

// Needs a preceding likelihood walk at the same vector with wantDerivatives set, since it reads
// the installed ages and the derivatives accumulated there.
void qAgeAnalyticGradient(QAgeState *state, const double *v, double *gradient) {
  const QAgeSettings &s = state->settings;
  const size_t n = state->internals.size();
  // Adjoints of the ages, children before parents (reverse preorder): an age is the
  // proportion times the parent's age.
  std::vector<double> adjoint(state->ageGradient);
  if (s.rootPrior) adjoint[0] -= inverseGammaLogDensityDerivative(s.rootAlpha, s.rootBeta, state->age[0]);
  for (size_t i = n; i-- > 1;) {
    int32_t parent = state->parentIndex[i];
    double proportion = state->age[parent] > 0.0 ? state->age[i] / state->age[parent] : 0.0;
    // All descendants have larger indices, so adjoint[i] is complete here. With parent age 2, age
    // 0.5 and adjoint 4, the proportion's gradient is 8 and the parent's adjoint grows by 4 * 0.25
    // = 1.
    gradient[i] = adjoint[i] * state->age[parent];
    adjoint[parent] += adjoint[i] * proportion;
    // The proportion is the squared sine of v[i], whose derivative is sin(2 v[i]).
    if (s.transform) gradient[i] *= std::sin(2.0 * v[i]);
  }
  // The age is the offset plus an exponential, so its derivative in the parameter is the age minus
  // the offset; theta follows the same rule below.
  gradient[0] = adjoint[0] * (s.transform ? state->age[0] - kQAgeOffset : 1.0);
  if (s.estimateTheta) {
    double g = state->thetaDerivative;
    if (s.thetaPrior) g -= inverseGammaLogDensityDerivative(s.thetaAlpha, s.thetaBeta, state->theta);
    gradient[n] = g * (s.transform ? state->theta - kQAgeOffset : 1.0);
  }
}
