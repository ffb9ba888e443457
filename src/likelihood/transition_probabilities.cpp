// How the engine uses the transition functions: the choice of a model's pair, the HKY85/F84
// coefficients from its ti/tv ratio, one matrix per branch and rate category (transposed and
// extended with code rows for tips, or weighted by frequencies and category probabilities),
// and the clock parameterisation that turns node heights into branch lengths.
#include "likelihood/transition_probabilities.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/linear_algebra.h"
#include "core/memory.h"
#include "core/parameter_transforms.h"
#include "core/special_functions.h"
#include "data/distance_matrix.h"
#include "distance/distance_formulas.h"
#include "distance/distance_tree_score.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/site_patterns.h"

namespace {

constexpr double kShortestBranch = 1e-10;

bool hasEqualFrequencies(const Model *model) {
  return model->params.freqsEqual || !model->params.freqs;
}

// Rate variation of any kind rules out the K80 pair, whose derivative form ignores the rate.
bool hasRateVariation(const Model *model, bool subsetRates) {
  const RateDistribution *dist = model->rateDist;
  return hasAmongSiteRateVariation(&model->params) || (dist && (dist->flags & kRateSiteSpecific)) ||
         model->siteRatePartition || model->siteRateSet || subsetRates;
}

// The closed-form distances a model offers for starting values, over a tally of state pairs.
FormulaSettings formulaSettings(const Model *model) {
  FormulaSettings settings;
  settings.log.gamma = model->distanceLog == gammaLogTransform;
  settings.log.shape = model->distanceShape;
  return settings;
}
double pairJcDistance(const Model *model, const double *f, uint32_t) {
  return jcDistance(f, formulaSettings(model));
}
double pairK2pDistance(const Model *model, const double *f, uint32_t) {
  return k2pDistance(f, formulaSettings(model));
}
double pairF81Distance(const Model *model, const double *f, uint32_t) {
  return f81Distance(f, formulaSettings(model));
}
double pairF84Distance(const Model *model, const double *f, uint32_t) {
  return f84Distance(f, formulaSettings(model));
}
double pairKStateF81Distance(const Model *model, const double *f, uint32_t n) {
  return kStateF81Distance(f, n, formulaSettings(model).log);
}
double pairKStateJcDistance(const Model *model, const double *f, uint32_t n) {
  return kStateJcDistance(f, n, formulaSettings(model).log);
}

PairDistanceFunction choosePairDistance(const Model *model, bool mk) {
  bool equal = hasEqualFrequencies(model);
  if (!mk && model->params.dataKind == kModelNucleotide) {
    if (equal) return model->params.nstKind == kNstOne ? pairJcDistance : pairK2pDistance;
    return model->params.nstKind == kNstOne ? pairF81Distance : pairF84Distance;
  }
  return !mk && !equal ? pairKStateF81Distance : pairKStateJcDistance;
}

}  // namespace

void installTransitionFunctions(Model *model, bool mk, bool vectorize, bool singlePrecision,
                                bool firstInEffect, bool subsetRates) {
  model->expFunction = expClamped;
  uint32_t kind = model->params.dataKind;
  if (mk) {
    model->transition = transitionPoisson;
    model->transitionDerivs = transitionPoissonDerivs;
  } else if (modelUsesRateMatrix(model)) {
    // The eigen sums stay in double precision under single precision too (the matrices are
    // converted to single afterwards): summed in single precision, the small probabilities of
    // short branches vanish against the rounding of the large terms.
    model->transition = transitionEigen;
    model->transitionDerivs = transitionEigenDerivs;
    chooseEigenTransitionPair(model);
  } else if (kind == kModelNucleotide) {
    if (hasEqualFrequencies(model) && !hasRateVariation(model, subsetRates)) {
      model->transition = transitionK80;
      model->transitionDerivs = transitionK80Derivs;
    } else if (!hasEqualFrequencies(model) && model->params.f84Variant) {
      model->transition = transitionF84;
      model->transitionDerivs = transitionF84Derivs;
    } else {
      model->transition = transitionHKY;
      model->transitionDerivs = transitionHKYDerivs;
    }
  } else if (kind == kModelPurinePyrimidine || kind == kModelStandardTwoState) {
    model->transition = transitionTwoState;
    model->transitionDerivs = transitionTwoStateDerivs;
  } else {
    // Standard data without a rate-matrix type and amino acids under "oneST".
    model->transition = transitionEqualInput;
    model->transitionDerivs = transitionEqualInputDerivs;
  }
  if (firstInEffect) model->pairDistance = choosePairDistance(model, mk);
  if (!model->stateFreqs) model->stateFreqs = allocateArrayOf<double>(model->stateCount);
  if (!model->stateFreqs) return;
  getModelStateFrequencies(model, model->stateFreqs);
  // The closed forms' normalisers follow the frequencies just filled.
  if (model->transition == transitionK80 || model->transition == transitionHKY ||
      model->transition == transitionF84)
    setupHKYCoefficients(model);
  else if (model->transition == transitionEqualInput)
    normalizeEqualInput(model);
}

void setupHKYCoefficients(Model *model) {
  // The F84 form exactly where installTransitionFunctions chooses the F84 pair.
  bool f84 = model->params.f84Variant && !hasEqualFrequencies(model);
  double kappa = 1.0;
  if (model->params.nstKind != kNstOne)
    kappa = convertTiTvRatioToKappa(model->stateFreqs, f84, model->workTiTv);
  setHKYCoefficientsForKappa(model, kappa, f84);
}

// ---- Matrices of one branch ----

// A tip's list holds the pattern set's codes (all above n) and ends at the first entry that is
// not, or after the storage's columns.
uint32_t tipCodeCount(const TreeNode *tip, const PatternData *pd) {
  const uint8_t *codes = tip ? getTipCodeList(tip) : nullptr;
  uint32_t count = 0;
  if (codes)
    while (count < pd->clv.tipCodeColumns && codes[count] > pd->stateCount) count++;
  return count;
}

namespace {

// Rows of a tip's matrix: the n states, the missing code and its combination codes.
uint32_t tipRowCount(const TreeNode *tip, const PatternData *pd) {
  return pd->stateCount + 1 + tipCodeCount(tip, pd);
}

// Weights every row i of the n x n block by pi_i x prob.
void weightRows(double **m, const double *pi, double prob, uint32_t n) {
  if (!m) return;
  for (uint32_t i = 0; i < n; i++) {
    double w = pi[i] * prob;
    for (uint32_t j = 0; j < n; j++) m[i][j] *= w;
  }
}

// Under the Mk model every state is equally frequent; the value is the same every time, so
// threads setting it at once agree.
void prepareMkFrequencies(Model *model, uint32_t n) {
  if (model->transition != transitionPoisson || !model->stateFreqs) return;
  uint32_t size = model->stateCount;
  for (uint32_t i = 0; i < size; i++) model->stateFreqs[i] = 1.0 / (n ? n : size);
}

// The rate of category c of the subset's model, or the subset's own site-specific rate.
struct CategoryRange {
  uint32_t first, count;
};
CategoryRange subsetCategories(const PatternData *pd, const Model *model, uint32_t subset) {
  const RateDistribution *dist = model->rateDist;
  if (dist && (dist->flags & kRateSiteSpecific))
    return {pd->subsetRateIndex ? pd->subsetRateIndex[subset] : 0, 1};
  return {0, getRateCategoryCount(model)};
}
double categoryRate(const Model *model, uint32_t c) {
  return model->rateDist ? model->rateDist->rates[c] : 1.0;
}
double categoryProbability(const Model *model, uint32_t c) {
  return model->rateDist ? model->rateDist->probs[c] : 1.0;
}

}  // namespace

void extendMatrixForAmbiguities(const TreeNode *tip, double **matrix, const PatternData *pd,
                                const double *freqs, bool zeroMissing, double scale) {
  uint32_t n = pd->stateCount;
  uint32_t rows = tipRowCount(tip, pd);
  double *missing = matrix[n];
  for (uint32_t j = 0; j < n; j++) missing[j] = zeroMissing ? 0.0 : (freqs ? freqs[j] * scale : 1.0);
  const uint8_t *codes = getTipCodeList(tip);
  const PatternSet *ps = pd->patternSet;
  for (uint32_t r = n + 1; r < rows; r++) {
    uint32_t code = codes[r - n - 1];
    const uint8_t *entry = ps->codeStates + ps->codeStateOffset[code];
    double *row = matrix[r];
    for (uint32_t j = 0; j < n; j++) row[j] = 0.0;
    for (uint32_t s = 1; s <= entry[0]; s++) {
      const double *stateRow = matrix[entry[s]];
      for (uint32_t j = 0; j < n; j++) row[j] += stateRow[j];
    }
  }
}

void computeBranchMatrix(const TreeNode *tip, const PatternData *pd, Model *model, bool transpose,
                         uint32_t n, double **out, double t) {
  computeTransitionMatrix(model, n, out, t);
  if (tip) {
    transposeSquareMatrix(out, n);
    extendMatrixForAmbiguities(tip, out, pd, nullptr, false, 1.0);
  } else if (transpose) {
    transposeSquareMatrix(out, n);
  }
}

namespace {
// Calls each(i, model, rate, probability, t0) for the categories of the subset's model at the
// node's branch; returns their number.
template <typename Each>
uint32_t forEachCategory(const PatternData *pd, const TreeNode *node, uint32_t subset, Each each) {
  Model *model = pd->subsetModels[subset];
  double t0 = getScaledBranchLength(node, pd);
  CategoryRange range = subsetCategories(pd, model, subset);
  for (uint32_t i = 0; i < range.count; i++) {
    uint32_t c = range.first + i;
    each(i, model, categoryRate(model, c), categoryProbability(model, c), t0);
  }
  return range.count;
}
}  // namespace

uint32_t computeBranchMatrices(const PatternData *pd, const TreeNode *node, const TreeNode *tip,
                               uint32_t subset, uint32_t n, BranchMatrixSet **sets) {
  uint32_t rows = tip ? tipRowCount(tip, pd) : n;
  return forEachCategory(pd, node, subset, [&](uint32_t i, Model *model, double rate, double, double t0) {
    computeBranchMatrix(tip, pd, model, false, n, sets[i]->p, rate * model->rateScaler * t0);
    copyBranchMatrixToSingle(sets[i], rows, false);
  });
}

void computeJointBranchMatrix(const PatternData *pd, Model *model, const TreeNode *tip,
                              double rate, double prob, uint32_t n, double **out, double t0) {
  prepareMkFrequencies(model, n);
  computeTransitionMatrix(model, n, out, t0 * rate * model->rateScaler);
  weightRows(out, model->stateFreqs, prob, n);
  if (tip) extendMatrixForAmbiguities(tip, out, pd, model->stateFreqs, false, prob);
}

uint32_t computeJointBranchMatrices(const PatternData *pd, const TreeNode *node,
                                    const TreeNode *tip, uint32_t subset, uint32_t n,
                                    double ***out) {
  return forEachCategory(pd, node, subset, [&](uint32_t i, Model *model, double rate, double prob, double t0) {
    computeJointBranchMatrix(pd, model, tip, rate, prob, n, out[i], t0);
  });
}

void computeWeightedBranchDerivs(const PatternData *pd, Model *model, const TreeNode *tip,
                                 double rate, double prob, uint32_t n, BranchMatrixSet *set,
                                 double t0) {
  double c = rate * model->rateScaler;
  if (c >= kShortestBranch) {
    model->transitionDerivs(model, n, set->p, set->d1, set->d2, t0, c);
  } else {
    setIdentityMatrix(set->p, n);
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++) set->d1[i][j] = set->d2[i][j] = 0.0;
  }
  prepareMkFrequencies(model, n);
  const double *pi = model->stateFreqs;
  weightRows(set->p, pi, prob, n);
  weightRows(set->d1, pi, prob, n);
  weightRows(set->d2, pi, prob, n);
  uint32_t rows = n;
  if (tip) {
    extendMatrixForAmbiguities(tip, set->p, pd, pi, false, prob);
    extendMatrixForAmbiguities(tip, set->d1, pd, nullptr, true, 1.0);
    extendMatrixForAmbiguities(tip, set->d2, pd, nullptr, true, 1.0);
    rows = tipRowCount(tip, pd);
  }
  copyBranchMatrixToSingle(set, rows, true);
}

uint32_t computeBranchDerivatives(const PatternData *pd, const TreeNode *node, const TreeNode *tip,
                                  uint32_t subset, uint32_t n, BranchMatrixSet **sets) {
  return forEachCategory(pd, node, subset, [&](uint32_t i, Model *model, double rate, double prob, double t0) {
    computeWeightedBranchDerivs(pd, model, tip, rate, prob, n, sets[i], t0);
  });
}

// ---- Clock parameterisation of node heights ----

namespace {

constexpr double kRootHeightFloor = 1e-6;
constexpr double kRelAgeLow = 1.0, kRelAgeHigh = 100.0;

// The node at the base of the tree: the root holder's only child (the spare root node of a
// rooted tree sits above it).
TreeNode *clockBase(const Tree *tree) {
  TreeNode *root = tree->root;
  if (root && root->firstChild && !root->firstChild->nextSibling) return root->firstChild;
  return root;
}

void collectPreorder(TreeNode *node, std::vector<TreeNode *> &internal, std::vector<TreeNode *> &all) {
  all.push_back(node);
  if (node->firstChild) internal.push_back(node);
  for (TreeNode *c = node->firstChild; c; c = c->nextSibling) collectPreorder(c, internal, all);
}

struct ClockNodes {
  TreeNode *base = nullptr;
  std::vector<TreeNode *> internal;  // preorder from the base
  std::vector<TreeNode *> all;
};
ClockNodes clockNodes(const Tree *tree) {
  ClockNodes nodes;
  nodes.base = clockBase(tree);
  if (nodes.base) collectPreorder(nodes.base, nodes.internal, nodes.all);
  return nodes;
}

double greatestChildHeight(const TreeNode *node) {
  double h = 0.0;
  for (const TreeNode *c = node->firstChild; c; c = c->nextSibling) h = std::max(h, c->height);
  return h;
}

// Rambaut increments lie in [0, maximum branch length] (1 when none is set).
double maximumIncrement(double maximumLength) { return maximumLength > 0.0 ? maximumLength : 1.0; }

void collectTipNodes(const TreeNode *node, std::vector<const TreeNode *> &tips) {
  if (!node->firstChild) tips.push_back(node);
  for (const TreeNode *c = node->firstChild; c; c = c->nextSibling) collectTipNodes(c, tips);
}

// Path length between two tips over the current branch lengths, for trees scored without a
// distance matrix.
double pathDistance(const TreeNode *a, const TreeNode *b) {
  std::vector<const TreeNode *> up;
  for (const TreeNode *x = a; x; x = x->parent) up.push_back(x);
  double d = 0.0;
  const TreeNode *y = b;
  while (std::find(up.begin(), up.end(), y) == up.end()) {
    d += std::max(0.0, y->length);
    y = y->parent;
  }
  for (const TreeNode *x = a; x != y; x = x->parent) d += std::max(0.0, x->length);
  return d;
}

// The distance of two tips: from the context's distance matrix (tips numbered by taxon), else
// along the tree.
double tipDistance(const DistanceMatrix *matrix, const TreeNode *a, const TreeNode *b) {
  if (matrix && a->number >= 0 && b->number >= 0 && uint32_t(std::max(a->number, b->number)) < matrix->taxonCount) {
    uint32_t i = uint32_t(std::max(a->number, b->number)), j = uint32_t(std::min(a->number, b->number));
    return matrix->values[size_t(i) * (i + 1) / 2 + j];
  }
  return pathDistance(a, b);
}

}  // namespace

void setNodeHeightsFromParameters(const double *values, Tree *tree, int kind, bool bounded, bool print,
                                  double maximumLength) {
  ClockNodes nodes = clockNodes(tree);
  if (!nodes.base) return;
  for (TreeNode *n : nodes.all)
    if (!n->firstChild) n->height = 0.0;
  if (kind == kClockRambaut) {
    double high = maximumIncrement(maximumLength);
    std::vector<double> increments(nodes.internal.size());
    for (size_t k = 0; k < nodes.internal.size(); k++) {
      increments[k] = bounded ? sinSquaredTransform(values[k], 0.0, high) : values[k];
      nodes.internal[k]->height = 0.0;
      if (print) printParameterValue(false, increments[k]);
    }
    // Postorder: children before parents (reverse preorder).
    for (size_t k = nodes.internal.size(); k-- > 0;) {
      TreeNode *n = nodes.internal[k];
      for (TreeNode *c = n->firstChild; c; c = c->nextSibling)
        n->height = std::max(increments[k] + c->height, n->height);
    }
    return;
  }
  for (size_t k = 0; k < nodes.internal.size(); k++) {
    TreeNode *n = nodes.internal[k];
    double v = values[k];
    if (k == 0) {
      n->height = bounded ? expTransform(v, kRootHeightFloor) : v;
      if (print) printParameterValue(false, n->height);
      continue;
    }
    double c = v;
    if (kind == kClockThorne) {
      if (bounded) c = sinSquaredTransform(v, 0.0, 1.0);
      n->height = n->parent->height * (1.0 - c);
    } else {
      if (bounded) c = sinSquaredTransform(v, kRelAgeLow, kRelAgeHigh);
      n->height = n->parent->height / c;
    }
    if (print) printParameterValue(false, c);
  }
}

void getNodeHeightParameters(double *values, const Tree *tree, int kind, bool bounded, double maximumLength) {
  ClockNodes nodes = clockNodes(tree);
  for (size_t k = 0; k < nodes.internal.size(); k++) {
    const TreeNode *n = nodes.internal[k];
    if (kind == kClockRambaut) {
      double c = n->height - greatestChildHeight(n);
      values[k] = bounded ? arcsinSqrtTransform(c, 0.0, maximumIncrement(maximumLength)) : c;
    } else if (k == 0) {
      values[k] = bounded ? logTransform(n->height, kRootHeightFloor) : n->height;
    } else if (kind == kClockThorne) {
      double c = n->parent->height > 0.0 ? 1.0 - n->height / n->parent->height : 0.0;
      values[k] = bounded ? arcsinSqrtTransform(c, 0.0, 1.0) : c;
    } else {
      double c = n->height > 0.0 ? n->parent->height / n->height : kRelAgeHigh;
      values[k] = bounded ? arcsinSqrtTransform(c, kRelAgeLow, kRelAgeHigh) : c;
    }
  }
}

// Every branch has rate 1: no per-branch rate multiplier is kept on the nodes.
void setBranchLengthsFromHeights(Tree *tree, double minimum) {
  ClockNodes nodes = clockNodes(tree);
  if (!nodes.base) return;
  nodes.base->length = 0.0;
  for (TreeNode *n : nodes.all)
    if (n != nodes.base) n->length = std::max(n->parent->height - n->height, minimum);
}

int clockHeightParameterCallback(LikelihoodContext &context, double *values, int action, bool print) {
  Tree *tree = getLikelihoodTree(&context);
  if (!tree) return 0;
  int kind = context.clockParameterisation;
  // Only L-BFGS-B keeps untransformed times within their bounds: for any other optimiser
  // (Praxis, a line search) they are transformed, or a node could rise above its parent.
  bool bounded = (context.flags & kLikeClockTimeTransforms) || !(context.flags & kLikeLbfgsbOptimizer);
  const double maximumLength = getMaximumBranchLength(context);
  ClockNodes nodes = clockNodes(tree);
  size_t count = nodes.internal.size();
  switch (action) {
    case 0:  // lower bounds, for runs without transforms
      if (bounded || !values) return 0;
      for (size_t k = 0; k < count; k++)
        values[k] = kind == kClockRelAge ? kRelAgeLow : (kind == kClockRambaut ? getMinimumBranchLength(context) : 0.0);
      if (count && kind != kClockRambaut) values[0] = kRootHeightFloor;
      return 0;
    case 1:  // upper bounds, for runs without transforms: a transformed time is unbounded
      if (bounded || !values) return 0;
      for (size_t k = 0; k < count; k++) {
        if (k == 0 && kind != kClockRambaut) continue;
        values[k] = kind == kClockRelAge ? kRelAgeHigh : (kind == kClockRambaut ? maximumIncrement(maximumLength) : 1.0);
      }
      return 0;
    case 2: {  // start values: heights from half the mean distance between the two sides
      const DistanceMatrix *matrix = context.distanceScoring ? &context.distanceScoring->matrix : nullptr;
      double minimum = getMinimumBranchLength(context), greatest = 0.0;
      for (TreeNode *n : nodes.all)
        if (!n->firstChild) n->height = 0.0;
      for (size_t k = count; k-- > 0;) {  // children before parents
        TreeNode *n = nodes.internal[k];
        std::vector<std::vector<const TreeNode *>> sides;
        for (TreeNode *c = n->firstChild; c; c = c->nextSibling) {
          sides.emplace_back();
          collectTipNodes(c, sides.back());
        }
        double sum = 0.0;
        uint64_t pairs = 0;
        for (size_t a = 0; a < sides.size(); a++)
          for (size_t b = a + 1; b < sides.size(); b++)
            for (const TreeNode *x : sides[a])
              for (const TreeNode *y : sides[b]) {
                sum += 0.5 * tipDistance(matrix, x, y);
                pairs++;
              }
        double mean = pairs ? sum / double(pairs) : 0.0;
        greatest = std::max(greatest, mean);
        n->height = std::max(mean, greatestChildHeight(n) + minimum);
      }
      setBranchLengthsFromHeights(tree, minimum);
      if (greatest < std::ldexp(1.0, -52)) return 0;
      if (values) getNodeHeightParameters(values, tree, kind, bounded, maximumLength);
      return int(count);
    }
    case 3:
      setNodeHeightsFromParameters(values, tree, kind, bounded, print, maximumLength);
      setBranchLengthsFromHeights(tree, getMinimumBranchLength(context));
      return 0;
    case 4:
      if (values) values[0] *= 1.1;
      return 0;
    default:
      return 0;
  }
}
