// Ancestral states under likelihood: per pattern, the posterior of every state at every
// internal node (marginal) or the most probable assignment of all of them (joint), computed by
// a pruning pass up the scored tree and a pass down it, with per-node rescaling.
#include "likelihood/likelihood_ancestral_states.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"
#include "trees/tree.h"

namespace {

bool reconstructionRequested = false;

constexpr double kExpFloor = -700.0;  // below this e^x is taken as 0 against an invariable term

// Children lists of a preorder parent array (kept while the array is the same).
const std::vector<std::vector<uint32_t>> &childLists(const AncestralKernelInput &in, AncestralKernelWork &w) {
  if (w.childrenOf == in.parent && w.childrenCount == in.nodeCount) return w.children;
  w.children.assign(in.nodeCount, {});
  for (uint32_t i = 1; i < in.nodeCount; i++) w.children[static_cast<uint32_t>(in.parent[i])].push_back(i);
  w.childrenOf = in.parent;
  w.childrenCount = in.nodeCount;
  return w.children;
}

// Divides the block by its largest value and returns the log of that value (0 for an empty one).
double normalise(double *block, size_t size) {
  double m = 0;
  for (size_t i = 0; i < size; i++) m = std::max(m, block[i]);
  if (m <= 0 || m == 1.0) return 0;
  for (size_t i = 0; i < size; i++) block[i] /= m;
  return std::log(m);
}

// Whether the pattern has an invariable class: its values are then taken unscaled.
bool hasInvariableClass(const AncestralKernelInput &in) { return in.invariantProportion > 0 && in.constantMask; }

// A state's value: the variable part as rescaled when there is no invariable class, else
// e^scale x variable + the invariable term (the variable part dropped when it underflows).
double withInvariable(const AncestralKernelInput &in, double variable, double scale, double invariable) {
  if (!hasInvariableClass(in)) return variable;
  return scale >= kExpFloor ? variable * std::exp(scale) + invariable : invariable;
}

// The pruning pass: down vectors of every node (tips their partials) and the messages they
// send through their branches, each block rescaled.
void prune(const AncestralKernelInput &in, const std::vector<std::vector<uint32_t>> &children,
           AncestralKernelWork &w, bool jointMax) {
  const uint32_t n = in.stateCount, C = in.categoryCount;
  const size_t block = size_t(C) * n;
  w.down.assign(in.nodeCount * block, 1.0);
  w.message.assign(in.nodeCount * block, 0.0);
  w.scale.assign(in.nodeCount * 2, 0.0);  // down scale, message scale
  for (uint32_t x = in.nodeCount; x-- > 0;) {
    double *down = &w.down[x * block];
    if (in.tipPartial[x]) {
      for (uint32_t k = 0; k < C; k++)
        for (uint32_t i = 0; i < n; i++) down[k * n + i] = in.tipPartial[x][i];
    } else {
      double s = 0;
      for (uint32_t c : children[x]) {
        const double *m = &w.message[c * block];
        for (size_t i = 0; i < block; i++) down[i] *= m[i];
        s += w.scale[2 * c + 1];
      }
      w.scale[2 * x] = s + normalise(down, block);
    }
    if (x == 0) continue;
    double *message = &w.message[x * block];
    for (uint32_t k = 0; k < C; k++) {
      const double *P = in.matrices[x][k];
      for (uint32_t i = 0; i < n; i++) {
        double v = 0;
        for (uint32_t j = 0; j < n; j++) {
          double t = P[i * n + j] * down[k * n + j];
          // A tip's message sums over its states; an internal node's joint message takes the best.
          v = jointMax && !in.tipPartial[x] ? std::max(v, t) : v + t;
        }
        message[k * n + i] = v;
      }
    }
    w.scale[2 * x + 1] = w.scale[2 * x] + normalise(message, block);
  }
}

// The first state with the largest value (0 when all are 0). Values equal but for rounding
// (relative 1e-12) count as a tie, so that symmetric data give the lowest state.
uint8_t bestState(const double *value, uint32_t n) {
  double largest = 0;
  for (uint32_t j = 0; j < n; j++) largest = std::max(largest, value[j]);
  for (uint32_t j = 0; j < n; j++)
    if (value[j] >= largest * (1 - 1e-12)) return static_cast<uint8_t>(j);
  return 0;
}

double invariableTerm(const AncestralKernelInput &in, uint32_t j) {
  return (in.constantMask >> j & 1) ? in.invariantProportion * in.freqs[j] : 0.0;
}

} // namespace

double reconstructPatternMarginal(const AncestralKernelInput &in, uint8_t *states, double *probabilities,
                                  AncestralKernelWork &w) {
  const uint32_t n = in.stateCount, C = in.categoryCount;
  const size_t block = size_t(C) * n;
  const std::vector<std::vector<uint32_t>> &children = childLists(in, w);
  prune(in, children, w, false);
  // The part of the tree outside each node's subtree, with the node's state (prior included).
  w.above.assign(in.nodeCount * block, 0.0);
  std::vector<double> aboveScale(in.nodeCount, 0.0), rest(block);
  for (uint32_t k = 0; k < C; k++)
    for (uint32_t i = 0; i < n; i++) w.above[k * n + i] = in.freqs[i];
  w.value.assign(n, 0.0);
  double lnL = 0;
  for (uint32_t x = 0; x < in.nodeCount; x++) {
    if (in.tipPartial[x]) continue;
    const double *above = &w.above[x * block], *down = &w.down[x * block];
    const double scale = aboveScale[x] + w.scale[2 * x];
    double total = 0;
    for (uint32_t j = 0; j < n; j++) {
      double v = 0;
      for (uint32_t k = 0; k < C; k++) v += in.categoryProbs[k] * above[k * n + j] * down[k * n + j];
      w.value[j] = withInvariable(in, v, scale, invariableTerm(in, j));
      total += w.value[j];
    }
    if (x == 0) lnL = hasInvariableClass(in) ? std::log(total) : scale + std::log(total);
    states[x] = bestState(w.value.data(), n);
    if (probabilities)
      for (uint32_t j = 0; j < n; j++) probabilities[x * n + j] = total > 0 ? w.value[j] / total : 0.0;
    for (uint32_t c : children[x]) {
      if (in.tipPartial[c]) continue;
      double s = aboveScale[x];
      std::copy(above, above + block, rest.begin());
      for (uint32_t o : children[x]) {
        if (o == c) continue;
        const double *m = &w.message[o * block];
        for (size_t i = 0; i < block; i++) rest[i] *= m[i];
        s += w.scale[2 * o + 1];
      }
      double *next = &w.above[c * block];
      for (uint32_t k = 0; k < C; k++) {
        const double *P = in.matrices[c][k];
        for (uint32_t j = 0; j < n; j++) {
          double v = 0;
          for (uint32_t i = 0; i < n; i++) v += rest[k * n + i] * P[i * n + j];
          next[k * n + j] = v;
        }
      }
      aboveScale[c] = s + normalise(next, block);
    }
  }
  return lnL;
}

double reconstructPatternJoint(const AncestralKernelInput &in, uint8_t *states, AncestralKernelWork &w) {
  const uint32_t n = in.stateCount, C = in.categoryCount;
  const size_t block = size_t(C) * n;
  const std::vector<std::vector<uint32_t>> &children = childLists(in, w);
  prune(in, children, w, true);
  // The first node: its state by the prior and the best assignments below it.
  w.value.assign(n, 0.0);
  const double *down = &w.down[0];
  for (uint32_t j = 0; j < n; j++) {
    double v = 0;
    for (uint32_t k = 0; k < C; k++) v += in.categoryProbs[k] * down[k * n + j];
    w.value[j] = withInvariable(in, in.freqs[j] * v, w.scale[0], invariableTerm(in, j));
  }
  states[0] = bestState(w.value.data(), n);
  const double best = w.value[states[0]];
  const double lnP = hasInvariableClass(in) ? std::log(best) : w.scale[0] + std::log(best);
  // Every other internal node given its parent's state.
  for (uint32_t x = 1; x < in.nodeCount; x++) {
    if (in.tipPartial[x]) continue;
    const uint32_t J = states[in.parent[x]];
    const double *d = &w.down[x * block];
    for (uint32_t j = 0; j < n; j++) {
      double v = 0;
      for (uint32_t k = 0; k < C; k++) v += in.categoryProbs[k] * in.matrices[x][k][J * n + j] * d[k * n + j];
      w.value[j] = v;
    }
    states[x] = bestState(w.value.data(), n);
  }
  return lnP;
}

double reconstructionProbability(const AncestralKernelInput &in, const uint8_t *states) {
  const uint32_t n = in.stateCount;
  double sum = 0, largest = -INFINITY;
  std::vector<double> logs(in.categoryCount, 0.0);
  for (uint32_t k = 0; k < in.categoryCount; k++) {
    double l = std::log(in.categoryProbs[k]);
    for (uint32_t x = 1; x < in.nodeCount; x++) {
      const double *row = in.matrices[x][k] + states[in.parent[x]] * n;
      double p = 0;
      if (in.tipPartial[x]) {
        for (uint32_t j = 0; j < n; j++) p += row[j] * in.tipPartial[x][j];
      } else {
        p = row[states[x]];
      }
      l += std::log(p);
    }
    logs[k] = l;
    largest = std::max(largest, l);
  }
  if (largest == -INFINITY) return 0.0;
  for (double l : logs) sum += std::exp(l - largest);
  double p = in.freqs[states[0]] * sum * std::exp(largest);
  // The invariable class: every internal node in one state that every tip allows.
  const uint8_t s = states[0];
  bool same = in.constantMask >> s & 1;
  for (uint32_t x = 1; same && x < in.nodeCount; x++)
    if (!in.tipPartial[x] && states[x] != s) same = false;
  if (same) p += in.invariantProportion * in.freqs[s];
  return p;
}

// ---- storage and the request ----

void setReconstructAncestralStates(bool on) { reconstructionRequested = on; }
bool isAncestralReconstructionRequested() { return reconstructionRequested; }

void freeAncestralStorage(PatternData *pd) {
  if (!pd) return;
  delete pd->ancestral;
  pd->ancestral = nullptr;
}

int allocateAncestralStorage(PatternData *pd, bool keepProbabilities) {
  freeAncestralStorage(pd);
  const PatternSet *set = pd->patternSet;
  const uint32_t ntax = set ? set->taxonCount : 0;
  auto *r = new (std::nothrow) AncestralResults;
  if (!r) return 1;
  try {
    r->rowCount = ntax > 1 ? ntax - 1 : 0;
    r->patternCount = pd->patternCount;
    r->stateCount = pd->stateCount;
    r->states.assign(size_t(r->rowCount) * r->patternCount, 0);
    r->rowFilled.assign(r->rowCount, 0);
    if (keepProbabilities)
      r->probabilities.assign(size_t(r->patternCount) * r->rowCount * r->stateCount, 0.0f);
    r->reconstructionProbabilities.assign(r->patternCount, 0.0);
    r->patternLikelihoods.assign(r->patternCount, 0.0);
  } catch (const std::bad_alloc &) {
    delete r;
    return 1;
  }
  pd->ancestral = r;
  return 0;
}

// ---- the reconstruction of a scored tree ----

namespace {

constexpr uint32_t kNoSourcePattern = 0xffffffffu;

// The states a tip's row code allows, as a mask over the n states.
uint64_t tipCodeMask(const TreeNode *tip, const PatternData *pd, uint32_t row) {
  const uint32_t n = pd->stateCount;
  const uint64_t all = n >= 64 ? ~0ull : (1ull << n) - 1;
  if (row < n) return 1ull << row;
  if (row == n) return all;
  const uint8_t *codes = getTipCodeList(tip);
  const PatternSet *set = pd->patternSet;
  if (!codes || !set || !set->codeMasks) return all;
  return set->codeMasks[codes[row - n - 1]] & all;
}

// The tree as the kernel sees it: preorder from the root holder's child, the holder itself a
// tip below it when it is a taxon.
struct KernelTree {
  std::vector<TreeNode *> nodes;
  std::vector<int32_t> parent;
  std::vector<TreeNode *> branchOf;  // the node whose branch joins node i to its parent
};
KernelTree kernelTree(Tree *tree) {
  KernelTree t;
  TreeNode *holder = tree->root, *top = holder->firstChild;
  std::vector<std::pair<TreeNode *, int32_t>> stack{{top, -1}};
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    const int32_t index = static_cast<int32_t>(t.nodes.size());
    t.nodes.push_back(node);
    t.parent.push_back(parent);
    t.branchOf.push_back(node);
    if (index == 0 && getTipStateRow(holder) && !(tree->flags & kTreeRooted)) {
      t.nodes.push_back(holder);
      t.parent.push_back(0);
      t.branchOf.push_back(top);
    }
    std::vector<TreeNode *> children;
    for (TreeNode *c = node->firstChild; c; c = c->nextSibling) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, index});
  }
  return t;
}

double modelFrequency(const Model *model, uint32_t j, uint32_t count) {
  if (model->params.dataKind == kModelMk || !model->stateFreqs) return 1.0 / count;
  return model->stateFreqs[j];
}

} // namespace

int reconstructAncestralStates(const LikelihoodContext &context, Tree *tree, PatternData *pd, const DataSet *) {
  setAncestralResultsValid(false);
  AncestralResults *r = pd ? pd->ancestral : nullptr;
  if (!r || !tree || !tree->root || !tree->root->firstChild || !pd->patternSet) return 1;
  const uint32_t n = pd->stateCount, ntax = pd->patternSet->taxonCount;
  const bool joint = context.settings.recon == 1;
  const bool keepProbabilities = !r->probabilities.empty();
  KernelTree kt = kernelTree(tree);
  const uint32_t N = static_cast<uint32_t>(kt.nodes.size());
  std::fill(r->rowFilled.begin(), r->rowFilled.end(), 0);
  std::vector<int32_t> rowOf(N, -1);
  for (uint32_t i = 0; i < N; i++) {
    const TreeNode *x = kt.nodes[i];
    if (!x->firstChild || x == tree->root) continue;
    const int32_t row = x->number - static_cast<int32_t>(ntax);
    if (row >= 0 && static_cast<uint32_t>(row) < r->rowCount) {
      rowOf[i] = row;
      r->rowFilled[static_cast<uint32_t>(row)] = 1;
    }
  }

  // Matrices per node and category, made again whenever the subset or state count changes.
  std::vector<std::vector<std::vector<double>>> matrices(N);
  std::vector<std::vector<const double *>> matrixRows(N);
  std::vector<const double *const *> matrixPointers(N, nullptr);
  std::vector<BranchMatrixSet *> sets;
  std::vector<std::vector<double>> tipPartials(N, std::vector<double>(n));
  std::vector<const double *> tipPointers(N, nullptr);
  std::vector<double> freqs(n), categoryProbs, probabilities(size_t(N) * n);
  std::vector<uint8_t> states(N), marginalStates;
  AncestralKernelWork work;
  AncestralKernelInput in;
  in.nodeCount = N;
  in.parent = kt.parent.data();
  in.tipPartial = tipPointers.data();
  in.matrices = matrixPointers.data();
  in.freqs = freqs.data();
  uint32_t currentSubset = UINT32_MAX, currentCount = UINT32_MAX;
  Model *model = nullptr;
  int rc = 0;
  for (uint32_t p = 0; p < pd->patternCount && rc == 0; p++) {
    if (pd->sourcePattern && pd->sourcePattern[p] == kNoSourcePattern) continue;  // conditioning pattern
    const uint32_t subset = pd->patternSubset ? pd->patternSubset[p] : 0;
    const uint32_t count = getPatternStateCount(pd, p);
    if (count == 0 || count > n) continue;
    if (subset != currentSubset || count != currentCount) {
      currentSubset = subset;
      currentCount = count;
      model = getPatternSubsetModel(pd, subset);
      if (!model) return 1;
      const uint32_t C = std::max(1u, getSubsetRateCategoryCount(pd, subset));
      for (BranchMatrixSet *s : sets) freeBranchMatrixSet(s);
      sets.assign(C, nullptr);
      // The transition functions fill the model's whole state space, whatever the pattern's count.
      const uint32_t size = std::max({n, count, model->stateCount});
      for (auto &s : sets)
        if (!(s = createBranchMatrixSet(size, size, false))) rc = 1;
      if (rc) break;
      // The category probabilities sum to 1 - pinvar: a single variable category too.
      categoryProbs.assign(C, 1.0);
      if (model->rateDist && model->rateDist->probs && model->rateDist->categoryCount >= C)
        for (uint32_t k = 0; k < C; k++) categoryProbs[k] = model->rateDist->probs[k];
      for (uint32_t j = 0; j < count; j++) freqs[j] = modelFrequency(model, j, count);
      for (uint32_t i = 1; i < N; i++) {
        computeBranchMatrices(pd, kt.branchOf[i], nullptr, subset, count, sets.data());
        matrices[i].assign(C, std::vector<double>(size_t(count) * count));
        matrixRows[i].assign(C, nullptr);
        for (uint32_t k = 0; k < C; k++) {
          for (uint32_t a = 0; a < count; a++)
            for (uint32_t b = 0; b < count; b++) matrices[i][k][a * count + b] = sets[k]->p[a][b];
          matrixRows[i][k] = matrices[i][k].data();
        }
        matrixPointers[i] = matrixRows[i].data();
      }
      in.stateCount = count;
      in.categoryCount = C;
      in.categoryProbs = categoryProbs.data();
      in.invariantProportion = getInvariantSiteProbabilities(model, pd) ? model->workPInvar : 0.0;
    }
    // Local states of a pattern with fewer states than the data (variable state spaces).
    const uint8_t *list = nullptr;
    if (pd->variableStateSpaces && context.settings.mkStateSpace != 1 && count < n && pd->patternStateList)
      list = pd->patternStateList + uint64_t{p} * n;
    auto toLocal = [&](uint64_t mask) {
      if (!list) return mask;
      uint64_t local = 0;
      for (uint32_t s = 0; s < n; s++)
        if (mask >> s & 1) {
          int j = mapStateToPatternSpace(static_cast<int>(s), list, n, count);
          if (j >= 0) local |= 1ull << j;
        }
      return local;
    };
    for (uint32_t i = 0; i < N; i++) {
      const TreeNode *x = kt.nodes[i];
      tipPointers[i] = nullptr;
      if (x->firstChild && x != tree->root) continue;  // the root holder is a tip below the top
      const uint8_t *row = getTipStateRow(x);
      const uint64_t mask = !row || row[p] == n ? ~0ull : toLocal(tipCodeMask(x, pd, row[p]));
      for (uint32_t j = 0; j < count; j++) tipPartials[i][j] = (mask >> j & 1) ? 1.0 : 0.0;
      tipPointers[i] = tipPartials[i].data();
    }
    in.constantMask = in.invariantProportion > 0 ? toLocal(constantMaskOf(pd, p)) : 0;
    double lnL;
    if (joint) {
      reconstructPatternJoint(in, states.data(), work);
      marginalStates.resize(N);
      lnL = reconstructPatternMarginal(in, marginalStates.data(), keepProbabilities ? probabilities.data() : nullptr, work);
    } else {
      lnL = reconstructPatternMarginal(in, states.data(), keepProbabilities ? probabilities.data() : nullptr, work);
    }
    // Every pattern's probability takes the factors of all its branches, whatever the state
    // count of the pattern before it.
    double probability = reconstructionProbability(in, states.data()), likelihood = std::exp(lnL);
    if (pd->conditioned) {
      const double divisor = pd->variableStateSpaces && pd->stateCountDivisors ? pd->stateCountDivisors[count]
                                                                              : pd->kernels.conditioningDivisor;
      if (divisor > 0) probability /= divisor, likelihood /= divisor;
    }
    r->reconstructionProbabilities[p] = probability;
    r->patternLikelihoods[p] = likelihood;
    for (uint32_t i = 0; i < N; i++) {
      if (rowOf[i] < 0) continue;
      const size_t row = static_cast<size_t>(rowOf[i]);
      r->states[row * r->patternCount + p] = list ? list[states[i]] : states[i];
      if (!keepProbabilities) continue;
      float *out = &r->probabilities[(size_t(p) * r->rowCount + row) * n];
      std::fill(out, out + n, 0.0f);
      for (uint32_t j = 0; j < count; j++) out[list ? list[j] : j] = static_cast<float>(probabilities[size_t(i) * count + j]);
    }
  }
  for (BranchMatrixSet *s : sets) freeBranchMatrixSet(s);
  r->joint = joint;
  r->nodeNumbers.clear();
  for (uint32_t row = 0; row < r->rowCount; row++)
    if (r->rowFilled[row]) r->nodeNumbers.push_back(ntax + row);
  if (rc == 0) setAncestralResultsValid(true);
  return rc;
}

// ---- what descriptions read ----

int64_t getAncestralStateMask(const DataSet *dataSet, int32_t node, uint32_t c) {
  const PatternData *pd = getCurrentPatternData();
  // Codon states are not states of the characters (sites) that the callers show.
  if (!dataSet || !pd || pd->isCodon || !pd->ancestral || !areAncestralResultsValid() || node < 0 ||
      !pd->patternSet || !pd->siteToEnginePattern || c >= dataSet->charCount)
    return -1;
  const uint32_t p = pd->siteToEnginePattern[c];
  if (p == kNoPattern || p >= pd->patternCount) return -1;
  const AncestralResults &r = *pd->ancestral;
  const PatternSet *set = pd->patternSet;
  const uint32_t ntax = set->taxonCount, n = pd->stateCount;
  uint32_t code;
  if (static_cast<uint32_t>(node) < ntax) {
    const uint32_t source = pd->sourcePattern ? pd->sourcePattern[p] : p;
    const uint8_t *row = getPatternRow(set, static_cast<uint32_t>(node));
    if (!row || source >= set->patternCount) return -1;
    code = row[source];
  } else {
    const uint32_t rowIndex = static_cast<uint32_t>(node) - ntax;
    if (rowIndex >= r.rowCount || !r.rowFilled[rowIndex]) return -1;
    code = r.states[size_t(rowIndex) * r.patternCount + p];
  }
  if (code == n || !set->codeMasks || code >= set->codeCapacity) return -1;
  const uint64_t mask = set->codeMasks[code];
  // Purine/pyrimidine states stand for two nucleotides each.
  const Model *model = getPatternModel(pd, p);
  if (model && model->params.dataKind == kModelPurinePyrimidine)
    return static_cast<int64_t>((mask & 1 ? 0x5u : 0u) | (mask & 2 ? 0xAu : 0u));
  return static_cast<int64_t>(mask);
}

bool ancestralProbabilitiesKept() {
  const PatternData *pd = getCurrentPatternData();
  return pd && pd->ancestral && !pd->ancestral->probabilities.empty() && areAncestralResultsValid();
}

bool isMkvModelInEffect(const LikelihoodContext &context) {
  const Model *m = getFirstModelInEffect(context);
  const PatternData *pd = context.patternData;
  return m && m->params.dataKind == kModelMk && pd && pd->conditioned;
}

void printMarginalStateProbabilities(const Tree *tree, const PatternData *pd, const DataSet *ds) {
  if (!tree || !pd || !pd->ancestral || !ds || !pd->patternSet) return;
  const AncestralResults &r = *pd->ancestral;
  const uint32_t n = pd->stateCount, ntax = pd->patternSet->taxonCount;
  printHooks.print("\nMarginal probabilities of each base assignment\n\n");
  printHooks.print("  Site    Node       ");
  if (n == 2) {
    printHooks.print("A + G    C + T\n");
    printDashedRule(35, 0);
  } else {
    printHooks.print("    A        C        G        T\n");
    printDashedRule(53, 0);
  }
  // The internal nodes that stand for a node of the tree: the root placed for output on a
  // branch (no parent, two children) has no reconstruction of its own.
  std::vector<const TreeNode *> nodes;
  for (uint32_t s = 0; s < tree->slotCount; s++) {
    const TreeNode *x = &tree->nodes[s];
    if (!x->firstChild || x->number < static_cast<int32_t>(ntax)) continue;
    uint32_t children = 0;
    for (const TreeNode *c = x->firstChild; c; c = c->nextSibling) children++;
    if (!x->parent && children < 3) continue;
    const uint32_t row = static_cast<uint32_t>(x->number) - ntax;
    if (row < r.rowCount && r.rowFilled[row]) nodes.push_back(x);
  }
  std::sort(nodes.begin(), nodes.end(), [](const TreeNode *a, const TreeNode *b) { return a->number < b->number; });
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if ((ds->charStatus[c] & kCharExcluded) || !pd->siteToEnginePattern) continue;
    const uint32_t p = pd->siteToEnginePattern[c];
    if (p == kNoPattern || p >= r.patternCount) continue;
    // The table is of nucleotide states.
    const Model *model = getPatternModel(pd, p);
    if (!model || (model->params.dataKind != kModelNucleotide && model->params.dataKind != kModelPurinePyrimidine))
      continue;
    bool first = true;
    for (const TreeNode *x : nodes) {
      if (isInterruptPending()) return;
      const uint32_t row = static_cast<uint32_t>(x->number) - ntax;
      // Numbered as the tree's plot and the state listing number it (after deleted taxa too).
      const uint32_t shown = getNodeDisplayNumber(x, tree);
      if (first)
        printHooks.print("%6d%8u   ", static_cast<int>(c + 1), shown);
      else
        printHooks.print("%14u   ", shown);
      first = false;
      const float *prob = &r.probabilities[(size_t(p) * r.rowCount + row) * n];
      for (uint32_t j = 0; j < n; j++) printHooks.print("%9.5f", static_cast<double>(prob[j]));
      printHooks.print("\n");
    }
  }
}

namespace {
// A character's states at a node as the display wants them: every state when none is known.
uint64_t displayedStateSet(const DataSet *ds, uint32_t node, uint32_t c, bool) {
  const int64_t mask = getAncestralStateMask(ds, static_cast<int32_t>(node), c);
  if (mask >= 0) return static_cast<uint64_t>(mask);
  const PatternData *pd = getCurrentPatternData();
  const uint32_t n = pd ? pd->stateCount : 0;
  return n >= 64 ? ~0ull : (1ull << n) - 1;
}
// The masks are over the data set's states, whatever states a character shows.
const char *dataSetSymbols(const DataSet *ds, uint32_t) { return ds->symbols; }
} // namespace

const NodeStateSource *getLikelihoodNodeStateSource(const DataSet *ds) {
  PatternData *pd = getCurrentPatternData();
  if (!ds || !pd || !pd->ancestral || !areAncestralResultsValid()) return nullptr;
  AncestralResults &r = *pd->ancestral;
  r.source = NodeStateSource{static_cast<uint32_t>(r.nodeNumbers.size()), r.nodeNumbers.data(), displayedStateSet,
                             dataSetSymbols};
  return &r.source;
}

void printLikelihoodStateProbabilities(const LikelihoodContext *context, const Tree *tree, const DataSet *ds) {
  if (context == nullptr || !context->settings.allProbs) return;
  if (isMkvModelInEffect(*context)) {
    printHooks.print("\nNote: Output of probabilities of state assignments is not supported for Mkv model.\n\n");
    return;
  }
  if (ancestralProbabilitiesKept()) printMarginalStateProbabilities(tree, getCurrentPatternData(), ds);
}

int getReconstructionProbability(const DataSet *ds, uint32_t c, double *reconstruction, double *pattern) {
  const PatternData *pd = getCurrentPatternData();
  if (!ds || !pd || !pd->ancestral || !areAncestralResultsValid() || !pd->siteToEnginePattern || c >= ds->charCount)
    return -1;
  const uint32_t p = pd->siteToEnginePattern[c];
  const AncestralResults &r = *pd->ancestral;
  if (p == kNoPattern || p >= r.patternCount) return -1;
  *reconstruction = r.reconstructionProbabilities[p];
  *pattern = r.patternLikelihoods[p];
  return r.joint ? 1 : 0;
}
