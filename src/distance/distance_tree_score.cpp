// Scoring trees under the distance criterion: the tree is laid out for the fitting kernels
// (hung from a tip, tips in preorder), its branch lengths fitted, the objective computed, and
// the lengths written back into the tree's nodes.
#include "distance/distance_tree_score.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "distance/distance_calculation.h"
#include "distance/distance_options.h"
#include "distance/distance_types.h"
#include "trees/tree.h"

namespace {

std::unique_ptr<DistanceScoring> currentState;

bool isTipOf(const Tree *tree, const TreeNode *node) {
  return node >= tree->tips && node < tree->tips + tree->ntax;
}

// The neighbours of node in the unrooted tree other than from, in the order the tree holds
// them (children, then the parent).
void neighboursOf(TreeNode *node, const TreeNode *from, std::vector<TreeNode *> &out) {
  out.clear();
  for (TreeNode *c = node->firstChild; c; c = c->nextSibling)
    if (c != from) out.push_back(c);
  if (node->parent && node->parent != from) out.push_back(node->parent);
}
// The tree node that holds the length of the branch between two adjacent nodes.
TreeNode *edgeNode(TreeNode *a, TreeNode *b) { return b->parent == a ? b : a; }

// The layout of the tree from its first tip (the root holder when it is a tip): nodes of
// degree 2 are passed through, their two branches fitted as one. 0, or 1 after a reported
// error.
int layOutTree(DistanceScoring &state, Tree *tree) {
  // Cleared, not replaced: a search scores tree after tree and keeps the capacity.
  FitLayout &layout = state.layout;
  layout.tips = 0;
  layout.parent.clear();
  layout.lo.clear();
  layout.hi.clear();
  layout.isTip.clear();
  state.tipTaxa.clear();
  state.treeNode.clear();
  state.branchNode.clear();
  state.zeroNode.clear();
  TreeNode *start = tree->root;
  if (!start) return printHooks.error(0, "The tree to be scored is empty.");
  while (!isTipOf(tree, start) && start->firstChild) start = start->firstChild;
  if (!isTipOf(tree, start)) return printHooks.error(0, "The tree to be scored has no taxa.");
  struct Pending {
    TreeNode *node, *from;
    int32_t parent;
  };
  std::vector<Pending> stack{{start, nullptr, -1}};
  std::vector<TreeNode *> around, zeroes;
  std::vector<uint8_t> seenTaxon(state.matrix.taxonCount, 0);
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    TreeNode *edge = p.from ? edgeNode(p.from, p.node) : nullptr;
    zeroes.clear();
    neighboursOf(p.node, p.from, around);
    while (!isTipOf(tree, p.node) && p.from && around.size() == 1) {
      zeroes.push_back(edge);
      p.from = p.node;
      p.node = around[0];
      edge = edgeNode(p.from, p.node);
      neighboursOf(p.node, p.from, around);
    }
    const bool tip = isTipOf(tree, p.node);
    if (!tip && around.empty()) return printHooks.error(0, "The tree to be scored has an internal node without descendants.");
    const auto index = static_cast<int32_t>(layout.parent.size());
    layout.parent.push_back(p.parent);
    layout.lo.push_back(static_cast<uint32_t>(state.tipTaxa.size()));
    layout.hi.push_back(0);
    layout.isTip.push_back(tip ? 1 : 0);
    state.treeNode.push_back(p.node);
    state.branchNode.push_back(edge);
    state.zeroNode.push_back(zeroes.empty() ? nullptr : zeroes.front());
    if (zeroes.size() > 1) return printHooks.error(0, "The tree to be scored has a chain of unbranched nodes.");
    if (tip) {
      const int32_t taxon = p.node->number;
      if (taxon < 0 || static_cast<uint32_t>(taxon) >= state.matrix.taxonCount || seenTaxon[taxon])
        return printHooks.error(0, "The tree to be scored does not match the taxa of the distance matrix.");
      seenTaxon[taxon] = 1;
      state.tipTaxa.push_back(taxon);
      layout.hi.back() = 1;  // counts the tips below for now
      if (index != 0) continue;
    }
    for (size_t k = around.size(); k-- > 0;) stack.push_back({around[k], p.node, index});
  }
  layout.tips = static_cast<uint32_t>(state.tipTaxa.size());
  for (uint32_t k = layout.nodeCount(); k-- > 1;) layout.hi[layout.parent[k]] += layout.hi[k];
  for (uint32_t k = 0; k < layout.nodeCount(); k++) layout.hi[k] += layout.lo[k];
  state.partialTree = layout.tips < state.matrix.taxonCount;
  return 0;
}

// The distances between the tree's tips, and the pair weights of weighted least squares.
void gatherTipValues(DistanceScoring &state) {
  const uint32_t t = state.layout.tips;
  // Every entry is written: the square is not cleared first.
  state.distances.resize(size_t(t) * t);
  const uint32_t n = state.matrix.taxonCount;
  if (state.square.size() == size_t(n) * n) {
    // Row by row from the taxa's square: each row read from one row of it.
    for (uint32_t i = 0; i < t; i++) {
      const double *from = state.square.data() + size_t(state.tipTaxa[i]) * n;
      double *row = state.distances.data() + size_t(i) * t;
      for (uint32_t j = 0; j < t; j++) row[j] = from[state.tipTaxa[j]];
      row[i] = 0.0;
    }
  } else {
    for (uint32_t i = 0; i < t; i++) {
      state.distances[size_t(i) * t + i] = 0.0;
      for (uint32_t j = 0; j < i; j++)
        state.distances[size_t(i) * t + j] = state.distances[size_t(j) * t + i] =
            state.matrix.at(static_cast<uint32_t>(state.tipTaxa[i]), static_cast<uint32_t>(state.tipTaxa[j]));
    }
  }
  state.pairWeights.clear();
  if (!state.weighted) return;
  state.pairWeights.assign(size_t(t) * t, 0.0);
  for (uint32_t i = 0; i < t; i++)
    for (uint32_t j = 0; j < i; j++) {
      const uint32_t a = static_cast<uint32_t>(state.tipTaxa[i]), b = static_cast<uint32_t>(state.tipTaxa[j]);
      const size_t cell = a >= b ? size_t(a) * (a + 1) / 2 + b : size_t(b) * (b + 1) / 2 + a;
      state.pairWeights[size_t(i) * t + j] = state.pairWeights[size_t(j) * t + i] = state.weights[cell];
    }
}

// What the current state was made for: the data set, its active taxa and every distance
// setting (a change of any may change the matrix or the fit).
DistanceScoringStamp stampOf(const DataSet *dataSet) {
  DistanceScoringStamp stamp;
  stamp.dataSet = dataSet;
  stamp.taxa = dataSet ? dataSet->activeTaxonCount : 0;
  stamp.dataChanges = getDataChangeCount();
  stamp.values = distanceScoreSettingValues();
  return stamp;
}

bool pollInterrupt() { return isInterruptPending() != 0 && confirmStopSearch(); }

// Below this share of the summed squared distances a least-squares value is not taken as
// their difference from the normal equations' terms (the shortcut) but summed from the
// residuals: the difference keeps about 16 + log10(share) digits, some 9 or more above it.
constexpr double kShortcutShare = 1e-6;

// Worse than the bound by more than rounding (lower scores are better).
bool worseThan(double value, double bound) { return value - bound > 1e-10; }

// Weighted fit through the normal equations (weighted least squares, and balanced minimum
// evolution with its pair weights). 0, 1 when worse than bound, 2 when interrupted.
int fitByNormalEquations(DistanceScoring &state, const double *weights, double bound, double *score) {
  const FitLayout &layout = state.layout;
  std::vector<double> rhs, x;
  buildNormalEquations(layout, state.distances.data(), weights, state.normal, rhs);
  solveNormalEquations(state.normal, rhs, nullptr, x);
  state.rhs.assign(layout.nodeCount(), 0.0);
  for (uint32_t k = 1; k < layout.nodeCount(); k++) {
    state.rhs[k] = rhs[k - 1];
    state.lengths[k] = x[k - 1];
  }
  bool negative = false;
  for (double v : x) negative |= v < 0.0;
  if (!negative || !state.prohibitNegative) return 0;
  if (state.settings.objective == kObjectiveLeastSquares) {
    const double value = leastSquaresFit(state, true);
    if (worseThan(value, bound)) {
      *score = value;
      return 1;
    }
  }
  const int rc = nonNegativeNormalEquations(state.normal, rhs, x, pollInterrupt);
  for (uint32_t k = 1; k < layout.nodeCount(); k++) state.lengths[k] = x[k - 1];
  return rc;
}

// Whether the ordinary least-squares fit just made (lengths and right-hand sides) is worse
// than the bound by more than rounding. Its value, the sum of squared distances less the
// lengths times their right-hand sides, is the least any lengths on the tree can reach, so a
// tree worse by it is worse whatever its negative lengths are then counted as. Both sums are
// large beside their difference: the margin is taken from their size.
bool unconstrainedFitWorse(const DistanceScoring &state, double bound) {
  const uint32_t t = state.layout.tips;
  double squares = t == state.matrix.taxonCount ? state.squares : -1, explained = 0.0, size = 0.0;
  if (squares < 0) {
    squares = 0.0;
    for (uint32_t i = 0; i < t; i++) {
      const double *row = state.distances.data() + size_t(i) * t;
      for (uint32_t j = 0; j < i; j++) squares += row[j] * row[j];
    }
  }
  for (uint32_t k = 1; k < state.layout.nodeCount(); k++) {
    const double term = state.rhs[k] * state.lengths[k];
    explained += term;
    size += std::fabs(term);
  }
  const double margin = 1e-9 * (squares + size);
  return worseThan(squares - explained - margin, bound);
}

void installLengths(const DistanceScoring &state, Tree *tree) {
  if (tree->root) tree->root->length = 0.0;
  for (uint32_t k = 1; k < state.layout.nodeCount(); k++) {
    state.branchNode[k]->length = state.lengths[k];
    if (state.zeroNode[k]) state.zeroNode[k]->length = 0.0;
  }
}

} // namespace

std::vector<double> distanceScoreSettingValues() {
  const DistanceCalcSettings calc = currentDistanceSettings();
  const DistanceFitSettings fit = currentDistanceFitSettings();
  std::vector<double> values = {double(calc.type), double(calc.subst), double(calc.gammaRates), calc.shape,
                                calc.pInvar, double(calc.removeEqual), double(calc.constantSiteFrequencies),
                                double(calc.allSitesMean), double(calc.inferAmbiguous), calc.undefMult,
                                double(calc.equalBaseFrequencies), double(calc.recSeqLen), double(fit.objective),
                                double(fit.lsWts), fit.power, fit.pexp, double(fit.negBrLen)};
  for (int32_t c : calc.classNumbers) values.push_back(c);
  return values;
}

DistanceFitSettings currentDistanceFitSettings() {
  DistanceFitSettings s;
  s.objective = distanceOptions.objective;
  s.lsWts = distanceOptions.lsWts;
  s.power = distanceOptions.power;
  s.pexp = distanceOptions.pexp;
  s.negBrLen = distanceOptions.negBrLen;
  return s;
}

namespace {

// The most taxa whose distances are also kept as a full square (32 MB).
constexpr uint32_t kLargestSquare = 2048;

// The scoring state's settings from the current distance settings.
std::unique_ptr<DistanceScoring> withCurrentSettings(std::unique_ptr<DistanceScoring> state, bool forceUnweighted) {
  DistanceFitSettings &s = state->settings;
  s = currentDistanceFitSettings();
  const bool leastSquares = s.objective == kObjectiveLeastSquares;
  state->weighted = leastSquares && !forceUnweighted &&
                    (s.lsWts == kWeightsExponential || s.lsWts == kWeightsUser || s.power != 0.0);
  state->bme = s.objective == kObjectiveBalancedME;
  state->prohibitNegative = s.negBrLen == kNegativeProhibit;
  state->shortcut = !state->bme && (s.negBrLen == kNegativeProhibit || s.negBrLen == kNegativeAllow);
  // Trees of all the taxa share this sum: it bounds their fits without being made for each.
  const DistanceMatrix &m = state->matrix;
  state->squares = 0.0;
  for (uint32_t i = 0; i < m.taxonCount; i++)
    for (uint32_t j = 0; j < i; j++) state->squares += m.at(i, j) * m.at(i, j);
  // The full square, from which each tree's distances are copied a row at a time (the triangle
  // is read across its rows); left out for the largest matrices, which are read as they are.
  if (m.taxonCount <= kLargestSquare) {
    try {
      state->square.resize(size_t(m.taxonCount) * m.taxonCount);
      for (uint32_t i = 0; i < m.taxonCount; i++)
        for (uint32_t j = 0; j < m.taxonCount; j++) state->square[size_t(i) * m.taxonCount + j] = i == j ? 0.0 : m.at(i, j);
    } catch (const std::bad_alloc &) {
      state->square.clear();
    }
  }
  return state;
}

} // namespace

std::unique_ptr<DistanceScoring> newDistanceScoring(const DistanceMatrix &matrix, bool forceUnweighted) {
  std::unique_ptr<DistanceScoring> state(new (std::nothrow) DistanceScoring);
  if (!state) return state;
  try {
    state->matrix = matrix;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return withCurrentSettings(std::move(state), forceUnweighted);
}

std::unique_ptr<DistanceScoring> newDistanceScoring(DistanceMatrix &&matrix, bool forceUnweighted) {
  std::unique_ptr<DistanceScoring> state(new (std::nothrow) DistanceScoring);
  if (!state) return state;
  state->matrix = std::move(matrix);
  return withCurrentSettings(std::move(state), forceUnweighted);
}

int checkDistanceWeights(DistanceScoring &state, bool internal) {
  const DistanceFitSettings &s = state.settings;
  if (!internal && state.weighted && s.lsWts == kWeightsUser) {
    if (state.matrix.computed)
      return printHooks.error(0, "User-supplied least-square weights may only be used with a user-input distance "
                                 "matrix.\tUser-supplied weights would normally not be meaningful for newly "
                                 "calculated distances.");
    if (!state.matrix.hasWeights())
      return printHooks.error(0, "User-supplied least-square weights requested but none have been provided.\tYou "
                                 "must define the weights using a 'DistanceWts' command in the Distances block.");
  }
  if (state.bme || !state.weighted) return 0;
  const size_t cells = state.matrix.values.size();
  try {
    state.weights.assign(cells, 0.0);
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while preparing distance scores.");
  }
  // Pairs without a positive distance get no weight: d^(-power) would not be finite. Internal
  // callers may ask for user weights that were never given: those count as 1.
  for (size_t k = 0; k < cells; k++) {
    const double d = state.matrix.values[k];
    if (!(d > 0.0)) continue;
    if (s.lsWts == kWeightsUser) state.weights[k] = state.matrix.hasWeights() ? state.matrix.weights[k] : 1.0;
    else if (s.lsWts == kWeightsExponential) state.weights[k] = std::exp(-s.pexp * d);
    else state.weights[k] = std::pow(d, -s.power);
  }
  if (internal || s.lsWts == kWeightsUser) return 0;
  // An extreme power or P' turns the weights into infinities, or into zeros that would make
  // any tree fit perfectly.
  bool anyPositive = false, allFinite = true;
  for (double w : state.weights) {
    anyPositive = anyPositive || w > 0.0;
    allFinite = allFinite && std::isfinite(w);
  }
  const bool anyDistance = std::any_of(state.matrix.values.begin(), state.matrix.values.end(),
                                       [](double d) { return d > 0.0; });
  if (allFinite && (anyPositive || !anyDistance)) return 0;
  const char *option = s.lsWts == kWeightsExponential ? "pexp" : "power";
  return printHooks.error(0, "The least-squares weights are %s for these distances.\tUse a '%s' setting of smaller "
                             "magnitude with the 'dset' command.",
                          allFinite ? "all zero" : "too large", option);
}

double countedLength(int32_t negBrLen, double length) {
  if (length >= 0.0) return length;
  if (negBrLen == kNegativeSetZero) return 0.0;
  if (negBrLen == kNegativeAbsolute) return -length;
  return length;
}

double fittedTreeLength(const DistanceScoring &state) {
  double sum = 0.0;
  for (uint32_t k = 1; k < state.layout.nodeCount(); k++) sum += countedLength(state.settings.negBrLen, state.lengths[k]);
  return sum;
}

void fittedPathLengths(const DistanceScoring &state, std::vector<double> &paths) {
  std::vector<double> counted(state.lengths.size(), 0.0);
  for (size_t k = 1; k < counted.size(); k++) counted[k] = countedLength(state.settings.negBrLen, state.lengths[k]);
  tipPathLengths(state.layout, counted.data(), paths);
}

namespace {

// The weighted sum of squared differences between the distances and the fitted path lengths,
// pairs in row order (tip i, then the tips j < i), each path as tipPathLengths makes it, but
// without the tips x tips array: the tips j < i are tip 0, whose path is tip i's depth, then
// one run for each node on the way up from tip i, top down. The layout hangs from tip 0 by one
// branch.
double residualSquaresByRows(DistanceScoring &state, const double *w) {
  const FitLayout &layout = state.layout;
  const uint32_t t = layout.tips, n = layout.nodeCount();
  std::vector<double> &depth = state.depth;
  depth.resize(n);
  depth[0] = 0.0;
  for (uint32_t k = 1; k < n; k++)
    depth[k] = depth[layout.parent[k]] + countedLength(state.settings.negBrLen, state.lengths[k]);
  std::vector<uint32_t> &node = state.tipNode, &chain = state.chain;
  node.resize(t);
  for (uint32_t k = 0; k < n; k++)
    if (layout.isTip[k]) node[layout.lo[k]] = k;
  double value = 0.0;
  for (uint32_t i = 1; i < t; i++) {
    const double *d = state.distances.data() + size_t(i) * t;
    const double *wi = w ? w + size_t(i) * t : nullptr;
    const double di = depth[node[i]];
    double r = d[0] - di;
    value += (wi ? wi[0] : 1.0) * r * r;
    // The nodes on the way up, from node 1 down: the tips of node v before its child c on the
    // way, [lo[v], lo[c]), meet tip i at v; one run ends where the next starts.
    chain.clear();
    for (uint32_t c = node[i]; layout.parent[c] != 0; c = static_cast<uint32_t>(layout.parent[c])) chain.push_back(c);
    for (size_t k = chain.size(); k-- > 0;) {
      const uint32_t c = chain[k], v = static_cast<uint32_t>(layout.parent[c]);
      const double dv = 2.0 * depth[v];
      for (uint32_t j = layout.lo[v]; j < layout.lo[c]; j++) {
        r = d[j] - (depth[node[j]] + di - dv);
        value += (wi ? wi[j] : 1.0) * r * r;
      }
    }
  }
  return value;
}

} // namespace

double leastSquaresFit(DistanceScoring &state, bool useShortcut) {
  const uint32_t t = state.layout.tips;
  const double *w = state.weighted ? state.pairWeights.data() : nullptr;
  double value = 0.0;
  if (useShortcut && state.shortcut) {
    double squares = 0.0;
    for (uint32_t i = 0; i < t; i++)
      for (uint32_t j = 0; j < i; j++) {
        const double d = state.distances[size_t(i) * t + j];
        squares += (w ? w[size_t(i) * t + j] : 1.0) * d * d;
      }
    value = squares;
    for (uint32_t k = 1; k < state.layout.nodeCount(); k++) value -= state.rhs[k] * state.lengths[k];
    // The difference of two large sums: a close fit keeps few of its digits there (or none),
    // and is summed from its residuals instead.
    if (value > kShortcutShare * squares) return value;
    value = 0.0;
  }
  if (hangsByOneBranch(state.layout)) {
    value = residualSquaresByRows(state, w);
  } else {
    std::vector<double> paths;
    fittedPathLengths(state, paths);
    for (uint32_t i = 0; i < t; i++)
      for (uint32_t j = 0; j < i; j++) {
        const double r = state.distances[size_t(i) * t + j] - paths[size_t(i) * t + j];
        value += (w ? w[size_t(i) * t + j] : 1.0) * r * r;
      }
  }
  return value > 0.0 ? value : 0.0;
}

int scoreTreeByDistance(DistanceScoring *state, Tree *tree, bool forOutput, double bound, double *score) {
  if (!state) state = currentState.get();
  *score = 1e37;
  if (!state) return printHooks.error(0, "Distance scores have not been prepared."), -1;
  DistanceScoring &s = *state;
  try {
    if (layOutTree(s, tree)) return -1;
    gatherTipValues(s);
    s.lengths.assign(s.layout.nodeCount(), 0.0);
    const FitLayout &layout = s.layout;
    int rc = 0;
    if (s.bme) {
      balancedPairWeights(layout, s.pairWeights);
      if (!forOutput && s.settings.negBrLen == kNegativeAllow) {
        // The balanced length is the weighted sum of the distances; no fit is needed.
        double value = 0.0;
        for (uint32_t i = 0; i < layout.tips; i++)
          for (uint32_t j = 0; j < i; j++)
            value += s.pairWeights[size_t(i) * layout.tips + j] * s.distances[size_t(i) * layout.tips + j];
        *score = value;
        return 0;
      }
      rc = fitByNormalEquations(s, s.pairWeights.data(), bound, score);
      s.pairWeights.clear();  // least-squares values of the fit use unit weights
    } else if (s.weighted) {
      rc = fitByNormalEquations(s, s.pairWeights.data(), bound, score);
    } else {
      s.rhs.assign(layout.nodeCount(), 0.0);
      const uint32_t negative = olsBranchLengths(layout, s.distances.data(), s.lengths.data(), s.rhs.data());
      if (negative && s.prohibitNegative) {
        const bool leastSquares = s.settings.objective == kObjectiveLeastSquares;
        const double unconstrained = leastSquares ? leastSquaresFit(s, true) : 0.0;
        if (leastSquares && worseThan(unconstrained, bound)) {
          *score = unconstrained;
          rc = 1;
        } else {
          // On the tree when only internal branches must be held at zero; otherwise through
          // the normal equations, which can hold any.
          rc = nonNegativeOlsOnTree(layout, s.distances.data(), s.rhs.data(), s.lengths.data(), pollInterrupt);
          if (rc == 1) rc = fitByNormalEquations(s, nullptr, 1e37, score);
        }
      } else if (!forOutput && bound < 1e37 && !s.shortcut && s.settings.objective == kObjectiveLeastSquares &&
                 unconstrainedFitWorse(s, bound)) {
        // Negative lengths counted as 0 or as their absolute values: the value needs the paths
        // of the whole tree, not worth making for a tree that will not be kept.
        rc = 1;
      }
    }
    installLengths(s, tree);
    if (rc != 0) return rc;
    // Values for output are summed from the residuals, to their last digit.
    *score = s.settings.objective == kObjectiveLeastSquares ? leastSquaresFit(s, !forOutput) : fittedTreeLength(s);
    return 0;
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while scoring a tree under distances."), -1;
  }
}

// The state in use is replaced only by a whole new one: a computation that fails or is stopped
// leaves it, as long as it still belongs to the data and settings as they are.
int prepareDistanceScoring(DataSet *dataSet, bool quiet, const char *replicate) {
  auto fail = [&](int rc) {
    if (currentState && currentState->stamp != stampOf(dataSet)) currentState.reset();
    return rc;
  };
  DistanceMatrix matrix;
  const int rc = computeDistanceMatrix(dataSet, kDistanceCurrent, true, quiet, matrix, nullptr,
                                       DistancePurpose::General, nullptr, replicate);
  if (rc) return fail(rc == -1 ? -1 : isInterruptPending() ? 2 : 1);
  std::unique_ptr<DistanceScoring> state = newDistanceScoring(matrix, false);
  if (!state) return fail(printHooks.error(0, "Memory allocation failed while preparing distance scores."));
  if (checkDistanceWeights(*state, false)) return fail(1);
  state->stamp = stampOf(dataSet);
  currentState = std::move(state);
  return 0;
}

DistanceScoring *currentDistanceScoring() { return currentState.get(); }
void freeDistanceScoring() { currentState.reset(); }

int scoreTreeByDistanceForOutput(Tree *tree, DataSet *dataSet, double *score) {
  *score = 1e37;
  if (!currentState || currentState->stamp != stampOf(dataSet)) {
    int rc = prepareDistanceData(dataSet);
    if (rc == 0) rc = prepareDistanceScoring(dataSet, false);
    if (rc != 0) return rc;
  }
  const int rc = scoreTreeByDistance(nullptr, tree, true, 1e37, score);
  return rc < 0 ? 1 : rc;
}
