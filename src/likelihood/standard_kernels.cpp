// The standard-data (Mk and Mkv) kernels: every row is as long as its pattern's own state
// count k, the k-state Mk matrix has one value on the diagonal and one off it, and each
// state-count group's conditioning pattern gives the probability that a character of k
// states is variable, by which the group's likelihoods are conditioned on variability.
//
// A conditioning row holds complements: for node state j, the probability that NOT every tip
// below is in state 0. On short branches the probability of a constant character is 1 less
// a few times the branch length, and 1 minus it, formed as a difference, kept only the digits
// of that length; the complements carry them through every product instead. Their largest
// value is at least 1 - 1/k, so they are never rescaled.
#include "likelihood/standard_kernels.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "likelihood/conditional_likelihoods.h"
#include "likelihood/kernel_row_access.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"

using kernel_rows::neighbourRow;
using kernel_rows::ownRow;
using kernel_rows::scalerOf;

namespace {

// The k-state Mk terms of one category: P on and off the diagonal with both derivatives. Only a
// branch of no length is the identity: the terms of short branches are in exp - 1, so that the
// chance of a change, about t / (k - 1), keeps its digits however short the branch.
PoissonTerms mkTerms(const Model *model, uint32_t k, double length, double rate) {
  const double scaler = model ? model->rateScaler : 1.0;
  if (!(length * rate * scaler > 0.0)) return PoissonTerms{1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  // Without an exponential of the model's, the clamped one, whose exp - 1 keeps its digits.
  return poissonTransitionTerms(k, length * scaler, rate, model ? model->expFunction : nullptr);
}

// A pattern's local states (data state of local state j).
const uint8_t *stateListOf(const PatternData *data, uint32_t pattern) {
  return data->patternStateList ? data->patternStateList + static_cast<uint64_t>(pattern) * data->stateCount
                                : nullptr;
}
inline uint32_t dataState(const uint8_t *list, uint32_t j) { return list ? list[j] : j; }

// The data states of a tip's combination code (a count, then the states), or null.
const uint8_t *tipCombinationStates(const PatternData *data, const TreeNode *tip, uint32_t code) {
  const uint8_t *codes = getTipCodeList(tip);
  const PatternSet *set = data->patternSet;
  const uint32_t n = data->stateCount;
  if (!codes || !set || !set->codeStates || !set->codeStateOffset || code <= n) return nullptr;
  const uint32_t setCode = codes[code - n - 1];
  return setCode < set->codeCount ? set->codeStates + set->codeStateOffset[setCode] : nullptr;
}

// The tip's row at data state x: P(x -> code) summed over the code's states (1 for missing).
double tipValue(const PatternData *data, const TreeNode *tip, uint32_t code, uint32_t x, double same,
                double different) {
  const uint32_t n = data->stateCount;
  if (code < n) return code == x ? same : different;
  const uint8_t *states = code > n ? tipCombinationStates(data, tip, code) : nullptr;
  if (!states) return 1.0;
  double sum = 0.0;
  for (uint32_t s = 1; s <= states[0]; s++) sum += states[s] == x ? same : different;
  return sum;
}

// 1 - the tip's row at data state x, without the difference where it would cancel: for a
// single state, the chance of ending anywhere else.
double tipComplement(const PatternData *data, const TreeNode *tip, uint32_t code, uint32_t x, uint32_t k,
                     double same, double different) {
  if (code < data->stateCount) return code == x ? (k - 1) * different : same + (k - 2) * different;
  return 1.0 - tipValue(data, tip, code, x, same, different);
}

// One neighbour's contribution to a row of k values.
struct Contribution {
  TreeNode *neighbour;
  bool tip;
  double length;
  const uint8_t *codes;
};

// With complement, the contribution to a conditioning row: 1 - the row, which is the same
// sum over the neighbour's complements (the Mk rows sum to 1).
template <typename Real>
void contribute(const Contribution &c, const TreeNode *node, int direction, const PatternData *data,
                uint32_t row, uint32_t k, const uint8_t *list, const PoissonTerms &terms, bool complement, Real *a) {
  const Real same = static_cast<Real>(terms.same), different = static_cast<Real>(terms.different);
  if (c.tip) {
    const uint32_t code = c.codes[data->clv.rowPattern[row]];
    for (uint32_t j = 0; j < k; j++) {
      const uint32_t x = dataState(list, j);
      a[j] = static_cast<Real>(complement ? tipComplement(data, c.neighbour, code, x, k, terms.same, terms.different)
                                          : tipValue(data, c.neighbour, code, x, terms.same, terms.different));
    }
    return;
  }
  const Real *v = neighbourRow<Real>(c.neighbour, node, direction, row);
  Real total = 0;
  for (uint32_t i = 0; i < k; i++) total += v[i];
  for (uint32_t j = 0; j < k; j++) a[j] = same * v[j] + different * (total - v[j]);
}

Contribution contributionOf(TreeNode *neighbour, bool tip, TreeNode *node, int direction, const PatternData *data) {
  return {neighbour, tip, branchLengthBetween(neighbour, node, direction, data),
          tip ? getTipStateRow(neighbour) : nullptr};
}

// A conditioning pattern starts each state-count group of a conditioned record.
bool startsConditioningGroup(const PatternData *data, uint32_t p) {
  return data->conditioned && (p == 0 || getPatternStateCount(data, p) != getPatternStateCount(data, p - 1));
}

// A pattern scored alone (per-site rates) is conditioned on its group's pattern, which must be
// computed with it under the same rates: that pattern, or -1 when nothing is added (all
// patterns scored, the record not conditioned, or the pattern starting its group).
int64_t addedConditioningPattern(const PatternData *data) {
  if (!data->work.singlePattern || !data->conditioned) return -1;
  uint32_t p = data->work.singlePattern - 1;
  if (startsConditioningGroup(data, p)) return -1;
  while (!startsConditioningGroup(data, p)) p--;
  return p;
}

// Rows of the segment, row by row: target = A x B, or target x= A without B.
template <typename Real>
bool standardRows(TreeNode *node, const Contribution &a, const Contribution *b, int direction, PatternData *data,
                  int segment) {
  const IndexRange range = rowRangeOfSegment(segment, data);
  const uint32_t n = data->stateCount;
  std::vector<Real> va(n ? n : 1), vb(n ? n : 1);
  Real lowest = std::numeric_limits<Real>::max();
  uint32_t category = UINT32_MAX, k = UINT32_MAX;
  PoissonTerms termsA{}, termsB{};
  // A single pattern's row comes with its group's conditioning row (row p is pattern p's).
  const int64_t added = range.first == range.last ? addedConditioningPattern(data) : -1;
  for (int64_t r = added >= 0 ? added : range.first; r <= range.last; r++) {
    if (r > added && r < range.first) continue;
    const uint32_t row = static_cast<uint32_t>(r), pattern = data->clv.rowPattern[row];
    const uint32_t kp = getPatternStateCount(data, pattern);
    if (data->patternCategoryIndex[row] != category || kp != k) {
      category = data->patternCategoryIndex[row];
      k = kp;
      const Model *model = categoryModel(category, data);
      const double rate = categoryRate(category, data, model);
      termsA = mkTerms(model, k, a.length, rate);
      if (b) termsB = mkTerms(model, k, b->length, rate);
    }
    const uint8_t *list = stateListOf(data, pattern);
    Real *out = ownRow<Real>(node, direction, row);
    const bool complement = startsConditioningGroup(data, pattern);
    contribute(a, node, direction, data, row, k, list, termsA, complement, va.data());
    if (b) contribute(*b, node, direction, data, row, k, list, termsB, complement, vb.data());
    if (complement) {
      // 1 - (1 - x)(1 - y) = x + (1 - x) y: no difference of nearly equal values.
      for (uint32_t j = 0; j < k; j++) {
        const Real x = b ? va[j] : out[j], y = b ? vb[j] : va[j];
        out[j] = x + (1 - x) * y;
      }
      continue;
    }
    for (uint32_t j = 0; j < k; j++) {
      Real x = b ? va[j] * vb[j] : out[j] * va[j];
      out[j] = x;
      if (x < lowest) lowest = x;
    }
  }
  return lowest < static_cast<Real>(data->kernels.rescaleThreshold);
}

bool standardPair(TreeNode *node, TreeNode *a, bool tipA, TreeNode *b, bool tipB, int direction, PatternData *data,
                  int segment) {
  const Contribution ca = contributionOf(a, tipA, node, direction, data),
                     cb = contributionOf(b, tipB, node, direction, data);
  return storesSinglePrecision(data->clv) ? standardRows<float>(node, ca, &cb, direction, data, segment)
                             : standardRows<double>(node, ca, &cb, direction, data, segment);
}

// ---- Edge kernels ----

// Per category of a subset: the category probability and rate.
struct CategoryWeights {
  std::vector<double> probs, rates;
};

CategoryWeights categoryWeightsOf(const PatternData *data, uint32_t subset) {
  CategoryWeights w;
  const Model *model = getPatternSubsetModel(data, subset);
  const uint32_t categories = getSubsetRateCategoryCount(data, subset);
  const RateDistribution *rd = model ? model->rateDist : nullptr;
  const bool siteSpecific = rd && (rd->flags & kRateSiteSpecific);
  for (uint32_t c = 0; c < categories; c++) {
    const uint32_t value = siteSpecific && data->subsetRateIndex ? data->subsetRateIndex[subset] : c;
    w.probs.push_back(rd && !siteSpecific && categories > 1 ? rd->probs[c] : 1.0);
    w.rates.push_back(rd && rd->rates ? rd->rates[value] : 1.0);
  }
  return w;
}

// The probability that a character of the conditioning pattern's k states is variable (1 -
// the sum over j of D_j (P U)_j, D and U held as complements d and u) and its derivatives in
// the branch length (P U = 1 - P u and P' U = -P' u, the rows of P summing to 1 and of its
// derivatives to 0). The term of state 0 is a sum of non-negative parts; the other states
// take off products of two small probabilities.
template <typename Real>
void variabilityAtBranch(const Real *d, const Real *u, uint32_t k, const PoissonTerms &t, bool wantFirst,
                         bool wantSecond, double *v) {
  double sumU = 0;
  for (uint32_t j = 0; j < k; j++) sumU += static_cast<double>(u[j]);
  for (uint32_t j = 0; j < k; j++) {
    const double dj = static_cast<double>(d[j]), uj = static_cast<double>(u[j]), others = sumU - uj;
    const double w = t.same * uj + t.different * others;  // 1 - (P U)_j
    v[0] += j == 0 ? dj + (1 - dj) * w : -(1 - dj) * (1 - w);
    if (wantFirst) v[1] += (1 - dj) * (t.d1Same * uj + t.d1Different * others);
    if (wantSecond) v[2] += (1 - dj) * (t.d2Same * uj + t.d2Different * others);
  }
}

// The same next to a tip partner of the given code (not missing), the vector held as
// complements x: the sum over j of P(code -> j) x_j.
template <typename Real>
void variabilityAtTip(const Real *x, const PatternData *data, const TreeNode *partner, uint32_t code,
                      const uint8_t *list, uint32_t k, const PoissonTerms &t, bool wantFirst, bool wantSecond,
                      double *v) {
  for (uint32_t j = 0; j < k; j++) {
    const uint32_t state = dataState(list, j);
    const double xj = static_cast<double>(x[j]);
    v[0] += tipValue(data, partner, code, state, t.same, t.different) * xj;
    if (wantFirst) v[1] += tipValue(data, partner, code, state, t.d1Same, t.d1Different) * xj;
    if (wantSecond) v[2] += tipValue(data, partner, code, state, t.d2Same, t.d2Different) * xj;
  }
}

// The row of pattern p in category c (its offset in the vectors).
uint32_t rowAt(const PatternData *data, uint32_t p, uint32_t c) {
  const ClvStorage &s = data->clv;
  const uint64_t offset = s.clvPatternOffset[p] + static_cast<uint64_t>(c) * s.patternCategoryStride[p];
  for (uint32_t r = 0; r < s.rowCount; r++)
    if (s.rowPattern[r] == p && s.rowOffset[r] == offset) return r;
  return UINT32_MAX;
}

// The probability that a character is variable at an internal node with nothing beyond it (a
// root, or a node next to an all-missing root holder) in category c: 1 - the sum over j of
// D_j over its down vector, held as complements. D_0 comes from the row; the other D_j, small
// on short branches and held in the row only to within the rounding of 1 - D_j, are formed
// again as the products of its children's contributions.
template <typename Real>
double variableAtRoot(TreeNode *node, PatternData *data, uint32_t p, uint32_t c, const Model *model, double rate) {
  const uint32_t k = getPatternStateCount(data, p), row = rowAt(data, p, c);
  const Real *x = kernel_rows::vectorAt<Real>(
      getDownVector(node), data->clv.clvPatternOffset[p] + static_cast<uint64_t>(c) * data->clv.patternCategoryStride[p]);
  double variable = static_cast<double>(x[0]);
  if (row == UINT32_MAX || !node->firstChild) {
    for (uint32_t j = 1; j < k; j++) variable -= 1 - static_cast<double>(x[j]);
    return variable;
  }
  const uint8_t *list = stateListOf(data, p);
  std::vector<Real> a(k);
  std::vector<double> product(k, 1.0);
  for (TreeNode *child = node->firstChild; child; child = child->nextSibling) {
    const Contribution ch = contributionOf(child, kernel_rows::multiplyNeighbourIsTip(node, child, kClvDown), node,
                                           kClvDown, data);
    contribute(ch, node, kClvDown, data, row, k, list, mkTerms(model, k, ch.length, rate), true, a.data());
    for (uint32_t j = 1; j < k; j++) product[j] *= 1 - static_cast<double>(a[j]);
  }
  for (uint32_t j = 1; j < k; j++) variable -= product[j];
  return variable;
}

template <typename Real>
void standardEdgeWalk(bool rootEdge, LikelihoodSums *sums, TreeNode *node, PatternData *data, int segment,
                      int mode) {
  *sums = LikelihoodSums{0.0, 0.0, 0.0};
  if (!data->conditioned) {
    data->kernels.conditioningDivisor = 1.0;
    data->kernels.conditioningFirst = data->kernels.conditioningSecond = 0.0;
  }
  const IndexRange range = patternRangeOfSegment(segment, data);
  const ClvStorage &s = data->clv;
  const kernel_rows::EdgeVectors e = kernel_rows::edgeVectorsAt(node, rootEdge);
  const double length = getScaledBranchLength(node, data);
  const bool scalers = data->clv.scalers;
  const bool wantFirst = (mode & kSumFirst) != 0, wantSecond = wantFirst && (mode & kSumSecond) != 0;
  uint32_t lastSubset = UINT32_MAX;
  const Model *model = nullptr;
  CategoryWeights weights;
  std::vector<PoissonTerms> terms;
  uint32_t termsK = UINT32_MAX;
  // Summed by blocks of patterns; on the thread group each block's sums go to the step's blocks.
  BlockedSums blocked(segment >= 0 ? stepBlockSumsFor(data) : nullptr, 0, range);
  const int64_t added = addedConditioningPattern(data);
  for (int64_t q = added >= 0 ? added : range.first; q <= range.last; q++) {
    if (q > added && q < range.first) continue;
    const uint32_t p = static_cast<uint32_t>(q);
    const double w = data->patternWeights[p];
    const bool conditioning = startsConditioningGroup(data, p);
    if (w == 0.0 && !conditioning) continue;
    const uint32_t subset = data->patternSubset ? data->patternSubset[p] : 0;
    const uint32_t k = getPatternStateCount(data, p);
    if (subset != lastSubset) {
      lastSubset = subset;
      model = getPatternSubsetModel(data, subset);
      weights = categoryWeightsOf(data, subset);
      termsK = UINT32_MAX;
    }
    if (k != termsK) {
      termsK = k;
      terms.clear();
      for (double rate : weights.rates) terms.push_back(mkTerms(model, k, length, rate));
    }
    const uint8_t *list = stateListOf(data, p);
    const double pi = 1.0 / k;
    double L = 0, L1 = 0, L2 = 0;
    for (uint32_t c = 0; c < terms.size(); c++) {
      const uint64_t offset = s.clvPatternOffset[p] + static_cast<uint64_t>(c) * s.patternCategoryStride[p];
      const PoissonTerms &t = terms[c];
      const double f = weights.probs[c] * pi;
      double l = 0, l1 = 0, l2 = 0;
      if (conditioning) {
        double v[3] = {0, 0, 0};
        const uint32_t code = e.partnerCodes ? e.partnerCodes[p] : data->stateCount;
        if (rootEdge && code == data->stateCount)
          v[0] = variableAtRoot<Real>(node, data, p, c, model, weights.rates[c]);  // derivatives 0
        else if (rootEdge)
          variabilityAtTip(kernel_rows::vectorAt<Real>(e.vector, offset), data, e.partner, code, list, k, t,
                           wantFirst, wantSecond, v);
        else
          variabilityAtBranch(kernel_rows::vectorAt<Real>(e.down, offset), kernel_rows::vectorAt<Real>(e.up, offset),
                              k, t, wantFirst, wantSecond, v);
        L += weights.probs[c] * v[0];
        L1 += weights.probs[c] * v[1];
        L2 += weights.probs[c] * v[2];
        continue;
      }
      if (rootEdge) {
        const Real *x = kernel_rows::vectorAt<Real>(e.vector, offset);
        const uint32_t code = e.partnerCodes ? e.partnerCodes[p] : data->stateCount;
        for (uint32_t j = 0; j < k; j++) {
          const uint32_t state = dataState(list, j);
          const double xj = static_cast<double>(x[j]);
          if (code == data->stateCount) {
            l += xj;  // the missing row: pi x p_c, derivatives 0
            continue;
          }
          l += tipValue(data, e.partner, code, state, t.same, t.different) * xj;
          if (wantFirst) l1 += tipValue(data, e.partner, code, state, t.d1Same, t.d1Different) * xj;
          if (wantSecond) l2 += tipValue(data, e.partner, code, state, t.d2Same, t.d2Different) * xj;
        }
      } else {
        const Real *d = kernel_rows::vectorAt<Real>(e.down, offset);
        const Real *u = kernel_rows::vectorAt<Real>(e.up, offset);
        double sumD = 0, sumU = 0, dot = 0;
        for (uint32_t j = 0; j < k; j++) {
          sumD += static_cast<double>(d[j]);
          sumU += static_cast<double>(u[j]);
          dot += static_cast<double>(u[j]) * static_cast<double>(d[j]);
        }
        // sum_i u_i (same d_i + different (sumD - d_i)).
        const double cross = sumU * sumD - dot;
        l = t.same * dot + t.different * cross;
        if (wantFirst) l1 = t.d1Same * dot + t.d1Different * cross;
        if (wantSecond) l2 = t.d2Same * dot + t.d2Different * cross;
      }
      L += f * l;
      L1 += f * l1;
      L2 += f * l2;
    }
    double g = 0.0;
    if (scalers && !conditioning) g = kernel_rows::edgeScaler<Real>(e, p);
    if (accumulateMkPatternLikelihood(data, k, conditioning, (mode & kSumLnL) != 0, wantFirst, wantSecond, L, L1, L2,
                                      g, w, blocked.at(p))) {
      blocked.fail();
      break;
    }
  }
  *sums = blocked.finish();
}

// The probability that a character of conditioning pattern p's state count is variable:
// at the root node's rows (rooted), or at the node's branch to its root partner.
template <typename Real>
double variableProbability(TreeNode *node, PatternData *data, uint32_t p, bool rooted) {
  const ClvStorage &s = data->clv;
  const uint32_t subset = data->patternSubset ? data->patternSubset[p] : 0, k = getPatternStateCount(data, p);
  const Model *model = getPatternSubsetModel(data, subset);
  const CategoryWeights weights = categoryWeightsOf(data, subset);
  const kernel_rows::EdgeVectors e = kernel_rows::edgeVectorsAt(node, !rooted);
  const double length = getScaledBranchLength(node, data);
  double variable = 0;
  for (uint32_t c = 0; c < weights.probs.size(); c++) {
    const uint64_t offset = s.clvPatternOffset[p] + static_cast<uint64_t>(c) * s.patternCategoryStride[p];
    double v[3] = {0, 0, 0};
    const uint32_t code = e.partnerCodes ? e.partnerCodes[p] : data->stateCount;
    if (rooted || code == data->stateCount)
      v[0] = variableAtRoot<Real>(node, data, p, c, model, weights.rates[c]);
    else
      variabilityAtTip(kernel_rows::vectorAt<Real>(e.vector, offset), data, e.partner, code, stateListOf(data, p), k,
                       mkTerms(model, k, length, weights.rates[c]), false, false, v);
    variable += weights.probs[c] * v[0];
  }
  return variable;
}

template <typename Real>
double rootedMk(TreeNode *root, PatternData *data) {
  const ConditionalLikelihoodVector *down = getDownVector(root);
  const ClvStorage &s = data->clv;
  const bool scalers = data->clv.scalers;
  double negLnL = 0.0, groupTerm = 0.0;
  uint32_t lastSubset = UINT32_MAX;
  const Model *model = nullptr;
  CategoryWeights weights;
  // Every pattern, or in single-pattern mode that pattern and its group's conditioning pattern
  // (found once: the walk back to it is as long as the group).
  const uint32_t single = data->work.singlePattern;
  const int64_t added = addedConditioningPattern(data);
  for (uint32_t p = 0; p < data->patternCount; p++) {
    if (single && p + 1 != single && static_cast<int64_t>(p) != added) continue;
    const double w = data->patternWeights[p];
    const bool conditioning = startsConditioningGroup(data, p);
    if (w == 0.0 && !conditioning) continue;
    const uint32_t subset = data->patternSubset ? data->patternSubset[p] : 0;
    if (subset != lastSubset) {
      lastSubset = subset;
      model = getPatternSubsetModel(data, subset);
      weights = categoryWeightsOf(data, subset);
    }
    const uint32_t k = getPatternStateCount(data, p);
    double L = 0.0;
    for (uint32_t c = 0; c < weights.probs.size(); c++) {
      const Real *d = static_cast<const Real *>(down->elements) + s.clvPatternOffset[p] +
                      static_cast<uint64_t>(c) * s.patternCategoryStride[p];
      if (conditioning) {
        L += weights.probs[c] * variableAtRoot<Real>(root, data, p, c, model, weights.rates[c]);
        continue;
      }
      double sum = 0;
      for (uint32_t j = 0; j < k; j++) sum += static_cast<double>(d[j]);
      L += weights.probs[c] / k * sum;
    }
    // At rates near 0 every character is constant: nothing is left to condition on.
    if (!(L >= 1e-300)) return 9e36;
    if (conditioning) {
      groupTerm = -std::log(L);
      continue;
    }
    const double g = scalers ? scalerOf<Real>(down, p) : 0.0;
    negLnL -= (std::log(L) + g + groupTerm) * w;
  }
  return negLnL;
}

} // namespace

void installStandardDataKernels(KernelTable *table) {
  table->pairKernelInternalInternal = standardPairKernelInternalInternal;
  table->pairKernelTipInternal = standardPairKernelTipInternal;
  table->pairKernelTipTip = standardPairKernelTipTip;
  table->edgeKernel = standardEdgeKernel;
  table->rootEdgeKernel = standardRootEdgeKernel;
  table->multiplyChildIntoClv = standardMultiplyChildIntoClv;
  table->rootedTreeLikelihood = rootedMkLikelihood;
}

bool standardPairKernelInternalInternal(TreeNode *node, TreeNode *a, TreeNode *b, int direction,
                                        PatternData *patternData, int segment) {
  return standardPair(node, a, false, b, false, direction, patternData, segment);
}

bool standardPairKernelTipInternal(TreeNode *node, TreeNode *a, TreeNode *b, int direction,
                                   PatternData *patternData, int segment) {
  return standardPair(node, a, true, b, false, direction, patternData, segment);
}

bool standardPairKernelTipTip(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *patternData,
                              int segment) {
  return standardPair(node, a, true, b, true, direction, patternData, segment);
}

bool standardMultiplyChildIntoClv(TreeNode *node, TreeNode *neighbour, int direction, PatternData *patternData,
                                  int segment) {
  const Contribution c =
      contributionOf(neighbour, kernel_rows::multiplyNeighbourIsTip(node, neighbour, direction), node, direction,
                     patternData);
  return storesSinglePrecision(patternData->clv) ? standardRows<float>(node, c, nullptr, direction, patternData, segment)
                             : standardRows<double>(node, c, nullptr, direction, patternData, segment);
}

void standardEdgeKernel(LikelihoodSums *sums, TreeNode *node, PatternData *patternData, int segment, int mode) {
  if (storesSinglePrecision(patternData->clv))
    standardEdgeWalk<float>(false, sums, node, patternData, segment, mode);
  else
    standardEdgeWalk<double>(false, sums, node, patternData, segment, mode);
}

void standardRootEdgeKernel(LikelihoodSums *sums, TreeNode *node, PatternData *patternData, int segment,
                            int mode) {
  if (storesSinglePrecision(patternData->clv))
    standardEdgeWalk<float>(true, sums, node, patternData, segment, mode);
  else
    standardEdgeWalk<double>(true, sums, node, patternData, segment, mode);
}

double rootedMkLikelihood(TreeNode *root, PatternData *patternData) {
  return storesSinglePrecision(patternData->clv) ? rootedMk<float>(root, patternData) : rootedMk<double>(root, patternData);
}

double mkVariableCharacterProbability(TreeNode *node, PatternData *patternData, uint32_t pattern, bool rooted) {
  return storesSinglePrecision(patternData->clv) ? variableProbability<float>(node, patternData, pattern, rooted)
                                                 : variableProbability<double>(node, patternData, pattern, rooted);
}

int accumulateMkPatternLikelihood(PatternData *patternData, uint32_t k, bool isConditioningPattern, bool wantLnL,
                                  bool wantFirst, bool wantSecond, double L, double L1, double L2, double g, double w,
                                  LikelihoodSums *sums) {
  KernelTable &table = patternData->kernels;
  if (!(L >= 1e-300)) {
    sums->negLnL = 9e36;
    sums->first = sums->second = DBL_MAX;
    return 1;
  }
  if (isConditioningPattern) {
    table.conditioningDivisor = L;
    table.conditioningFirst = -L1 / L;
    table.conditioningSecond = -L2 / L + table.conditioningFirst * table.conditioningFirst;
    return 0;
  }
  if (wantLnL) sums->negLnL -= (std::log(L / table.conditioningDivisor) + g) * w;
  if (wantFirst) {
    const double e = L1 / L;
    if (!(e > 1e100) && !std::isnan(e)) {
      sums->first -= (table.conditioningFirst + e) * w;
      if (wantSecond) sums->second -= (L2 / L - e * e + table.conditioningSecond) * w;
    }
  }
  return 0;
}
