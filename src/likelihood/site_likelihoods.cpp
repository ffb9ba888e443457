// Site likelihoods and site rates: every pattern's log likelihood evaluated at the branch of the
// root holder's child (with the shares of the rate categories and invariable sites when asked),
// and the rate multiplier that maximises each site's likelihood, found by a grid and a line
// search, with the site table.
#include "likelihood/site_likelihoods.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstring>
#include <vector>

#include "core/console_writer.h"
#include "core/line_minimizers.h"
#include "core/print_hooks.h"
#include "core/special_functions.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/rescaling.h"
#include "likelihood/site_patterns.h"
#include "likelihood/standard_kernels.h"
#include "likelihood/transition_probabilities.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"

namespace {

constexpr uint32_t kNoSourcePattern = 0xffffffffu;

// A value of a vector, whatever its element width.
double vectorValue(const ConditionalLikelihoodVector *vector, uint32_t width, uint64_t index) {
  if (width == 4) return static_cast<const float *>(vector->elements)[index];
  return static_cast<const double *>(vector->elements)[index];
}
double vectorScaler(const ConditionalLikelihoodVector *vector, uint32_t width, uint32_t pattern) {
  if (width == 4) return clvScalersSingle(vector)[pattern];
  return clvScalers(vector)[pattern];
}

// Category probability c of a model: a single variable category weighs 1 - pinvar; site-specific
// rates have one category that holds its sites whole.
double categoryProbability(const Model *model, uint32_t c, uint32_t categories) {
  const RateDistribution *rd = model->rateDist;
  if (!rd || !rd->probs || (rd->flags & kRateSiteSpecific) || rd->categoryCount < categories) return 1.0;
  return rd->probs[c];
}

// Whether some subset's model has invariable sites by its settings: the parts then start with
// the invariant-site entry, 0 where an estimated proportion came out at 0, so that their layout
// does not depend on the estimate.
bool anyInvariableSites(const PatternData *patternData) {
  for (uint32_t s = 0; s < patternData->subsetCount; s++) {
    const Model *model = getPatternSubsetModel(patternData, s);
    if (model && model->params.pInvar != 0.0) return true;
  }
  return false;
}

// Rows enough for a tip's matrix: the states, the missing code and every combination code.
uint32_t tipMatrixRows(const PatternData *patternData) {
  uint32_t codes = patternData->patternSet ? patternData->patternSet->codeCount : 0;
  return std::max(codes, patternData->stateCount) + 2;
}

} // namespace

void computeSiteLogLikelihoods(LikelihoodContext &context, PatternData *patternData, Tree *tree, double *out,
                               double **shares) {
  // A rooted tree with user branch lengths has its own lengths back after scoring, outside the
  // bounds its score took them in (a zero terminal branch, for instance): its sites are taken
  // as it was scored, unrooted with the bounded lengths, and the tree is given back as it was.
  if ((tree->flags & kTreeRooted) && areUserBranchLengthsOn(context) && !isClockEnforced(context)) {
    RootingMemo rooting = unrootForLikelihood(tree, true);
    orderTreeForLikelihood(tree);
    boundUserBranchLengths(context, tree);
    computeSiteLogLikelihoods(context, patternData, tree, out, shares);
    if (!(tree->flags & kTreeRooted))
      restoreRooting(tree, rooting.first, rooting.second, rooting.rootChild, rooting.freed,
                     rooting.savedLengths.data());
    return;
  }
  bool wasMultithreaded = setLikelihoodMultithreading(context, false);
  releaseAllTreeClvs(tree, patternData);
  TreeNode *holder = tree->root, *b = holder->firstChild;
  updateClvsTowardNode(b, patternData);
  KernelTable &kernels = patternData->kernels;
  if (kernels.conditioningHook)
    kernels.conditioningHook(b, patternData, b->firstChild != nullptr, isRescalingOn(context), false, false);

  bool rooted = (tree->flags & kTreeRooted) != 0;
  bool rescaling = isRescalingOn(context);
  bool invariable = anyInvariableSites(patternData);
  uint32_t width = patternData->clv.elementWidth;
  const uint8_t *rootCodes = getTipStateRow(holder);
  // A tip below the root holder scores with its up vector; an internal node with its down vector.
  RootPartner partner = rootPartnerAndVector(b);
  const ConditionalLikelihoodVector *vector = b->firstChild ? getDownVector(b) : partner.vector;
  const TreeNode *codeNode = b->firstChild ? holder : b;
  if (!b->firstChild) rootCodes = getTipStateRow(b);

  uint32_t n = patternData->stateCount;
  uint32_t rows = tipMatrixRows(patternData);
  std::vector<std::vector<double>> storage;
  std::vector<std::vector<double *>> rowPointers;
  std::vector<double **> matrices;
  uint32_t currentSubset = 0xffffffffu, currentCount = 0xffffffffu, categories = 0;
  Model *model = nullptr;
  double divisor = 1.0;
  std::vector<double> contributions;  // per category, in the vector's scaled domain

  for (uint32_t p = 0; p < patternData->patternCount; p++) {
    bool conditioning = patternData->sourcePattern && patternData->sourcePattern[p] == kNoSourcePattern;
    if (conditioning && !patternData->variableStateSpaces) continue;
    uint32_t subset = patternData->patternSubset ? patternData->patternSubset[p] : 0;
    uint32_t count = getPatternStateCount(patternData, p);
    if (subset != currentSubset || count != currentCount) {
      currentSubset = subset;
      currentCount = count;
      model = getPatternSubsetModel(patternData, subset);
      categories = getSubsetRateCategoryCount(patternData, subset);
      contributions.assign(categories, 0.0);
      if (!rooted) {
        // The transition functions fill a row for every state of the model, which under
        // variable state spaces has more states than the pattern: the rows are that wide.
        size_t columns = std::max(count, model ? model->stateCount : count);
        storage.assign(categories, std::vector<double>(static_cast<size_t>(rows) * columns));
        rowPointers.assign(categories, std::vector<double *>(rows));
        matrices.assign(categories, nullptr);
        for (uint32_t c = 0; c < categories; c++) {
          for (uint32_t r = 0; r < rows; r++) rowPointers[c][r] = storage[c].data() + static_cast<size_t>(r) * columns;
          matrices[c] = rowPointers[c].data();
        }
        computeJointBranchMatrices(patternData, b, codeNode, subset, count, matrices.data());
      }
    }
    uint32_t offset = patternData->clv.clvPatternOffset[p];
    uint32_t stride = patternData->clv.patternCategoryStride[p];
    const double *invariants = model ? getInvariantSiteProbabilities(model, patternData) : nullptr;
    double invariant = invariants ? invariants[p] : 0.0;
    // The pattern's log scaler: many taxa take a site's likelihood far below the smallest
    // double, so it is kept as a logarithm.
    double g = rescaling ? vectorScaler(vector, width, p) : 0.0;
    uint32_t k = rootCodes ? rootCodes[p] : n;
    if (patternData->variableStateSpaces && context.settings.mkStateSpace != 1 && count < n &&
        patternData->patternStateList) {
      // The partner's state in the pattern's own state space; the missing code follows its states.
      const uint8_t *list = patternData->patternStateList + uint64_t{p} * n;
      int local = k < n ? mapStateToPatternSpace(static_cast<int>(k), list, n, count) : -1;
      k = local < 0 ? count : static_cast<uint32_t>(local);
    }
    double sum = 0.0;
    for (uint32_t c = 0; c < categories; c++) {
      uint64_t base = offset + static_cast<uint64_t>(c) * stride;
      double a = 0.0;
      if (rooted) {
        double pc = categoryProbability(model, c, categories);
        for (uint32_t j = 0; j < count; j++) a += model->stateFreqs[j] * vectorValue(vector, width, base + j);
        a *= pc;
      } else {
        const double *row = matrices[c][std::min(k, rows - 1)];
        for (uint32_t j = 0; j < count; j++) a += row[j] * vectorValue(vector, width, base + j);
      }
      contributions[c] = a;
      sum += a;
    }
    // L = e^g (sum + I e^-g); the scaled total and its logarithm, through logarithms where
    // I e^-g would overflow.
    double logScaled = NAN;
    const double scaled = addInvariantSiteTerm(sum, invariant, g, &logScaled);
    const double lnL = (std::isnan(logScaled) ? std::log(scaled) : logScaled) + g;
    if (patternData->variableStateSpaces && conditioning) {
      divisor = mkVariableCharacterProbability(b, patternData, p, rooted);
      if (patternData->stateCountDivisors) patternData->stateCountDivisors[count] = divisor;
      continue;
    }
    if (double *share = shares ? shares[p] : nullptr; share && std::isfinite(lnL)) {
      // Each class's part of the pattern's (unconditioned) likelihood.
      if (invariable) *share++ = invariant > 0.0 ? std::exp(std::log(invariant) - lnL) : 0.0;
      for (uint32_t c = 0; c < categories; c++) share[c] = contributions[c] / scaled;
    }
    double conditionedLnL = lnL;
    if (patternData->conditioned)
      conditionedLnL -= std::log(patternData->variableStateSpaces ? divisor : kernels.conditioningDivisor);
    out[p] = conditionedLnL;
  }

  setLikelihoodMultithreading(context, wasMultithreaded);
  releaseAllTreeClvs(tree, patternData);
}

double siteRateGridValue(int index) {
  if (index <= 0) return 0.0;
  return 0.1 * std::ldexp(1.0, index - 1);
}

double siteRateFromSearch(double x) { return std::min(expClamped(x), kLargestSiteRate); }

double siteRateObjective(double *x, void *data) {
  auto *objective = static_cast<SiteRateObjectiveData *>(data);
  setGlobalRateScaler(*objective->context, siteRateFromSearch(*x));
  return computeTreeLikelihood(*objective->context, objective->tree, true).lnL;
}

namespace {

void printSiteRateTable(const PatternData *patternData, const DataSet *dataSet, const std::vector<double> &lnL,
                        const std::vector<double> &rate, double total) {
  printHooks.print("%6s%12s%14s\n", "Site", "Rate", "ln L");
  printDashedRule(32, 0);
  uint32_t nchar = static_cast<uint32_t>(dataSet->charStatus.size());
  for (uint32_t site = 0; site < nchar; site++) {
    if (dataSet->charStatus[site] & kCharExcluded) continue;
    uint32_t p = patternData->siteToEnginePattern ? patternData->siteToEnginePattern[site] : kNoSourcePattern;
    if (p == kNoSourcePattern) {
      // A site without a pattern (missing in every taxon) has likelihood 1: ln L is 0.
      printHooks.print("%6d%12c%14.6f\n", static_cast<int>(site + 1), '-', 0.0);
      continue;
    }
    char text[64];
    formatRealSwitchingToExponent("%9.6f", "%9.3e", text, sizeof text, lnL[p], 0.001);
    printHooks.print("%6d%12.4f%14s\n", static_cast<int>(site + 1), rate[p], text);
  }
  printHooks.print("\n-lnL with estimated rates = %g\n", -total);
}

} // namespace

int estimateSiteRates(LikelihoodContext &context, PatternData *patternData, Tree *tree, DataSet *dataSet) {
  // A rooted tree is searched as it was scored, unrooted (with its user lengths bounded), as
  // the site likelihoods are; the Mk model's per-state-count conditioning then comes from the
  // same kernels as on an unrooted tree. Under the clock it stays rooted.
  if ((tree->flags & kTreeRooted) && !isClockEnforced(context)) {
    const bool userLengths = areUserBranchLengthsOn(context);
    RootingMemo rooting = unrootForLikelihood(tree, true);
    orderTreeForLikelihood(tree);
    if (userLengths) boundUserBranchLengths(context, tree);
    int result = estimateSiteRates(context, patternData, tree, dataSet);
    if (!(tree->flags & kTreeRooted))
      restoreRooting(tree, rooting.first, rooting.second, rooting.rootChild, rooting.freed,
                     rooting.savedLengths.data());
    return result;
  }
  bool wasMultithreaded = setLikelihoodMultithreading(context, false);
  bool wasUserLengths = setUserBranchLengthsOn(context, true);
  // The search scores one pattern at a time, which only the standard engine's kernels do: the
  // decomposition engine would give the whole tree's -lnL for every site.
  DecompositionEngine *decomposition = patternData->decomposition;
  patternData->decomposition = nullptr;
  double savedScaler = context.globalRateScaler;
  uint32_t patterns = patternData->patternCount;
  std::vector<double> best, rate, likelihood, lnL;
  int result = 0;
  try {
    best.assign(patterns, -HUGE_VAL);
    rate.assign(patterns, 0.0);
    likelihood.assign(patterns, 0.0);
    lnL.assign(patterns, 0.0);
  } catch (const std::bad_alloc &) {
    result = 1;
  }

  if (result == 0) {
    for (int i = 0; i < kSiteRateGridSize; i++) {
      double r = siteRateGridValue(i);
      setGlobalRateScaler(context, r);
      computeSiteLogLikelihoods(context, patternData, tree, likelihood.data(), nullptr);
      for (uint32_t p = 0; p < patterns; p++)
        if (likelihood[p] > best[p]) {
          best[p] = likelihood[p];
          rate[p] = r;
        }
    }

    double total = 0.0;
    SiteRateObjectiveData data{patternData, tree, &context};
    for (uint32_t p = 0; p < patterns && result == 0; p++) {
      if (patternData->sourcePattern && patternData->sourcePattern[p] == kNoSourcePattern) continue;
      patternData->work.singlePattern = p + 1;
      double weight = patternData->patternWeights[p];
      patternData->patternWeights[p] = 1.0;
      patternWeightsChanged(patternData);
      uint32_t site = patternData->representativeSite ? patternData->representativeSite[p] : 0;
      if (site < dataSet->charStatus.size() && (dataSet->charStatus[site] & kCharConstant)) {
        // The frequencies of the pattern's own model: under a model partition named model 0
        // need not be in effect, and its frequencies are then not filled (ln 0).
        Model *model = getPatternModel(patternData, p);
        if (!model || !model->stateFreqs) model = getNamedModel(0);
        lnL[p] = std::log(invariantStateMass(model, constantMaskOf(patternData, p)));
        rate[p] = 0.0;
      } else {
        double r = rate[p];
        // ln 0 is taken floored, so that the search starts from a finite point. The search
        // starts at the best rate of the grid: started from its two neighbours, both worse, it
        // went downhill away from it, to a worse maximum when the site has two.
        double x0 = r > 0.0 ? std::log(r) : logFloored(0.0);
        double x1 = r > 0.0 ? std::log(2.0 * r) : std::log(0.1);
        double x = x0;
        double minimum = minimizeLine(siteRateObjective, &data, &x, x0, x1, context.lineSearchTolerance,
                                      context.lineSearchAbsTolerance, 0.0);
        if (minimum >= kMinimizerInterrupted && minimizerInterrupted()) result = 2;
        lnL[p] = -minimum;
        rate[p] = siteRateFromSearch(x);
      }
      patternData->patternWeights[p] = weight;
      patternWeightsChanged(patternData);
      total += weight * lnL[p];
    }
    patternData->work.singlePattern = 0;
    if (result == 0) printSiteRateTable(patternData, dataSet, lnL, rate, total);
  }

  setGlobalRateScaler(context, savedScaler);
  setLikelihoodMultithreading(context, wasMultithreaded);
  setUserBranchLengthsOn(context, wasUserLengths);
  patternData->decomposition = decomposition;
  return result;
}
