// Information criteria (AIC, AICc, BIC) and the likelihood of the unconstrained multinomial
// model of site patterns. Incomplete patterns (missing or ambiguous cells) are spread over the
// complete patterns compatible with them by expectation-maximisation before the bound is taken.
#include "likelihood/information_criteria.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "likelihood/site_patterns.h"
#include "trees/tree.h"

namespace {
constexpr double kInfiniteScore = 9e36;
constexpr int kMaxEmIterations = 100;
constexpr double kEmTolerance = 1e-10;
} // namespace

double computeAIC(int32_t k, double negLnL) { return 2.0 * (k + negLnL); }

double computeAICc(int32_t k, double negLnL, double n, double *correction) {
  double aic = computeAIC(k, negLnL);
  double extra = 0.0;
  if (n != DBL_MAX) {
    // A sample no larger than k + 1 would divide by zero or less: take k + 2 instead.
    double effective = std::max(n, static_cast<double>(k) + 2.0);
    extra = 2.0 * k * (k + 1.0) / (effective - (k + 1.0));
  }
  if (correction) *correction = extra;
  return aic + extra;
}

double computeBIC(int32_t k, double negLnL, double n, double *penalty) {
  double extra = k * std::log(n);
  if (penalty) *penalty = extra;
  return 2.0 * negLnL + extra;
}

double multinomialLogLikelihood(const double *counts, uint32_t m) {
  double sum = 0.0, total = 0.0;
  for (uint32_t i = 0; i < m; ++i) {
    total += counts[i];
    if (counts[i] > 0.0) sum += counts[i] * std::log(counts[i]);
  }
  if (total > 0.0) sum -= total * std::log(total);
  return sum;
}

namespace {

bool isIncomplete(const PatternSet *set, uint32_t i) {
  return set->patternFlags && set->patternFlags[i] != 0;
}

// True when complete pattern k could be a resolution of incomplete pattern i: taxon by taxon
// the same code, or a single state that i's code allows.
bool isCompatible(const PatternSet *set, uint32_t i, uint32_t k) {
  for (uint32_t t = 0; t < set->taxonCount; ++t) {
    const uint8_t a = set->matrix[t][i], b = set->matrix[t][k];
    if (a == b) continue;
    if (b >= set->stateCount || a >= set->codeCount || !set->codeMasks) return false;
    if (!(set->codeMasks[a] & (uint64_t{1} << b))) return false;
  }
  return true;
}

void printEmLine(int iteration, double delta, double value) {
  printHooks.print("%4d%18.10g%#16.10g\n", iteration, delta, value);
}

} // namespace

double unconstrainedLikelihood(PatternData *patternData) {
  const PatternSet *set = patternData ? patternData->patternSet : nullptr;
  if (!set) return -multinomialLogLikelihood(nullptr, 0);
  const uint32_t m = set->patternCount;
  std::vector<double> weights(m);
  for (uint32_t i = 0; i < m; ++i) weights[i] = set->weights ? set->weights[i] : 0.0;

  // Missing cells and gaps make incomplete patterns as much as partial ambiguities do.
  DataSet *dataSet = getActiveDataSet();
  if (!dataSet || !(hasAmbiguousCells(dataSet) || hasMissingCells(dataSet)) || !set->matrix)
    return -multinomialLogLikelihood(weights.data(), m);

  // Compatibility lists: for each distributed pattern, the complete patterns in increasing order.
  std::vector<std::vector<uint32_t>> lists(m);
  std::vector<uint8_t> fixed(m, 1);
  for (uint32_t i = 0; i < m; ++i) {
    if (!isIncomplete(set, i)) continue;
    for (uint32_t k = 0; k < m; ++k)
      if (k != i && !isIncomplete(set, k) && isCompatible(set, i, k)) lists[i].push_back(k);
    if (!lists[i].empty()) fixed[i] = 0;
  }

  printHooks.print("\nAdjusting site-pattern frequencies for unconstrained likelihood evaluation:\n\n");
  changeIndent(4);
  char heading[64];
  int width = std::snprintf(heading, sizeof heading, "%4s%18s%16s", "iter", "max_delta",
                            "-lnL_unconstr");
  printHooks.print("%s\n%s\n", heading, std::string(width, '-').c_str());

  std::vector<double> f = weights, next(m);
  if (m == 0) printEmLine(1, 0.0, -multinomialLogLikelihood(nullptr, 0));
  for (int iteration = 1; iteration <= kMaxEmIterations && m > 0; ++iteration) {
    for (uint32_t l = 0; l < m; ++l) next[l] = fixed[l] ? weights[l] : 0.0;
    for (uint32_t i = 0; i < m; ++i) {
      if (fixed[i]) continue;
      double denominator = 0.0;
      for (uint32_t k : lists[i]) denominator += f[k];
      if (denominator <= 0.0) continue;
      for (uint32_t k : lists[i]) next[k] += weights[i] * f[k] / denominator;
    }
    double delta = 0.0;
    for (uint32_t l = 0; l < m; ++l) delta = std::max(delta, next[l] - f[l]);
    printEmLine(iteration, delta, -multinomialLogLikelihood(next.data(), m));
    if (delta < kEmTolerance) break;
    f.swap(next);
  }
  changeIndent(-4);
  return -multinomialLogLikelihood(f.data(), m);
}

int32_t countBranchParameters(const Tree *tree, bool clock) {
  const TreeNode *top = tree && tree->root ? tree->root->firstChild : nullptr;
  if (top == nullptr) return 0;
  int32_t nodes = 0, tips = 0;
  std::vector<const TreeNode *> stack{top};
  while (!stack.empty()) {
    const TreeNode *p = stack.back();
    stack.pop_back();
    ++nodes;
    if (p->firstChild == nullptr) ++tips;
    for (const TreeNode *c = p->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
  if (clock) return nodes - tips;
  // Unrooted: the node under the root holder has the root holder's branch, so every node
  // counted has one. Rooted: the basal node has none, and two basal branches join into one.
  if (!(tree->flags & kTreeRooted)) return nodes;
  int32_t children = 0;
  for (const TreeNode *c = top->firstChild; c; c = c->nextSibling) ++children;
  return nodes - 1 - (children == 2 ? 1 : 0);
}
