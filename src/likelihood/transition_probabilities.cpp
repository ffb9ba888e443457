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
#include "distance/distance_formulas.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_slots.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/site_patterns.h"

namespace {

constexpr double kShortestBranch = 1e-10;

bool hasEqualFrequencies(const Model *model) {
  return model->params.freqsEqual || !model->params.freqs;
}

// Rate variation of any kind rules out the K80 pair, whose derivative form ignores the rate.
bool hasRateVariation(const Model *model) {
  const RateDistribution *dist = model->rateDist;
  return hasAmongSiteRateVariation(&model->params) || (dist && (dist->flags & kRateSiteSpecific)) ||
         model->siteRatePartition || model->siteRateSet || modelRatesInEffect();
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
                                bool firstInEffect) {
  model->expFunction = expClamped;
  uint32_t kind = model->params.dataKind;
  if (mk) {
    model->transition = transitionPoisson;
    model->transitionDerivs = transitionPoissonDerivs;
  } else if (modelUsesRateMatrix(model)) {
    bool single = vectorize && singlePrecision && model->stateCount > 4;
    model->transition = single ? transitionEigenSingle : transitionEigen;
    model->transitionDerivs = single ? transitionEigenSingleDerivs : transitionEigenDerivs;
  } else if (kind == kModelNucleotide) {
    if (hasEqualFrequencies(model) && !hasRateVariation(model)) {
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
  if (model->stateFreqs) getModelStateFrequencies(model, model->stateFreqs);
}

void setupHKYCoefficients(Model *model) {
  bool f84 = model->transition == transitionF84;
  double kappa = 1.0;
  if (model->params.nstKind != kNstOne)
    kappa = convertTiTvRatioToKappa(model->stateFreqs, f84, model->workTiTv);
  setHKYCoefficientsForKappa(model, kappa, f84);
}

// ---- Matrices of one branch ----

namespace {

// The number of combination codes of a tip: its list holds the pattern set's codes (all above
// n) and ends at the first entry that is not, or after the storage's columns.
uint32_t tipCodeCount(const TreeNode *tip, const PatternData *pd) {
  const uint8_t *codes = tip ? getTipCodeList(tip) : nullptr;
  uint32_t count = 0;
  if (codes)
    while (count < pd->clv.tipCodeColumns && codes[count] > pd->stateCount) count++;
  return count;
}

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

uint32_t computeBranchMatrices(const PatternData *pd, const TreeNode *node, const TreeNode *tip,
                               uint32_t subset, uint32_t n, BranchMatrixSet **sets) {
  Model *model = pd->subsetModels[subset];
  double t0 = getScaledBranchLength(node);
  CategoryRange range = subsetCategories(pd, model, subset);
  uint32_t rows = tip ? tipRowCount(tip, pd) : n;
  for (uint32_t i = 0; i < range.count; i++) {
    uint32_t c = range.first + i;
    double t = categoryRate(model, c) * model->rateScaler * t0;
    computeBranchMatrix(tip, pd, model, false, n, sets[i]->p, t);
    copyBranchMatrixToSingle(sets[i], rows, false);
  }
  return range.count;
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
  Model *model = pd->subsetModels[subset];
  double t0 = getScaledBranchLength(node);
  CategoryRange range = subsetCategories(pd, model, subset);
  for (uint32_t i = 0; i < range.count; i++) {
    uint32_t c = range.first + i;
    computeJointBranchMatrix(pd, model, tip, categoryRate(model, c), categoryProbability(model, c),
                             n, out[i], t0);
  }
  return range.count;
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
  Model *model = pd->subsetModels[subset];
  double t0 = getScaledBranchLength(node);
  CategoryRange range = subsetCategories(pd, model, subset);
  for (uint32_t i = 0; i < range.count; i++) {
    uint32_t c = range.first + i;
    computeWeightedBranchDerivs(pd, model, tip, categoryRate(model, c), categoryProbability(model, c),
                                n, sets[i], t0);
  }
  return range.count;
}
