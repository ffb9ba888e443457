// The eigen sum table of a branch: its coefficients from the vectors at the branch's ends
// (the tip's codes on a root edge), and -lnL with its derivatives at a length from them.
#include "likelihood/branch_sum_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "core/eigen_system.h"
#include "core/special_functions.h"
#include "core/thread_group.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/kept_result_checks.h"
#include "likelihood/kernel_row_access.h"
#include "likelihood/kernels/branch_sum_rows.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/rescaling.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"
#include "likelihood/weighted_pattern_walk.h"

using kernel_rows::vectorAt;

namespace {

// Rates (times the model's scaler) below this give the identity matrix in the edge records.
constexpr double kShortestRate = 1e-10;
// Doubles on a 64-byte line.
constexpr size_t kLineDoubles = 64 / sizeof(double);

using SubsetBlocks = BranchSumTable::SubsetBlocks;

// Whether the branch's vectors are a tip's codes and the vector beside it (a root edge) rather
// than the vectors below and above it.
bool isRootEdge(const TreeNode *node) {
  return isClvTip(node) || (node->parent && node->parent->parent == nullptr);
}

void subsetBlocks(const Model *model, uint32_t n, uint32_t categories, SubsetBlocks &b) {
  const EigenSystem *es = model->eigen;
  b.pv.resize(static_cast<size_t>(n) * n);
  b.w.resize(static_cast<size_t>(n) * n);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t m = 0; m < n; m++) {
      b.pv[i * n + m] = model->stateFreqs[i] * es->vectors[i][m];
      b.w[i * n + m] = es->inverseT[i][m];
    }
  b.probs.resize(categories);
  for (uint32_t c = 0; c < categories; c++) b.probs[c] = model->rateDist ? model->rateDist->probs[c] : 1.0;
}

// Calls add(state) for the states of a tip's code on a root edge (every state for the missing
// code).
template <typename Add>
void forEachCodeState(const PatternData *data, const TreeNode *partner, uint32_t code, Add add) {
  const uint32_t n = data->stateCount;
  if (code < n) {
    add(code);
    return;
  }
  const uint8_t *list = partner ? getTipCodeList(partner) : nullptr;
  const PatternSet *set = data->patternSet;
  if (code > n && list && set && set->codeStates && set->codeStateOffset) {
    const uint8_t *states = set->codeStates + set->codeStateOffset[list[code - n - 1]];
    for (uint32_t s = 1; s <= states[0]; s++) add(states[s]);
    return;
  }
  for (uint32_t s = 0; s < n; s++) add(s);
}

// The left factor of a tip's code on a root edge: the sum of pi_i V[i][m] over its states.
void codeLeft(const PatternData *data, const TreeNode *partner, uint32_t code, const SubsetBlocks &b, double *left) {
  const uint32_t n = data->stateCount;
  for (uint32_t m = 0; m < n; m++) left[m] = 0.0;
  forEachCodeState(data, partner, code, [&](uint32_t state) {
    for (uint32_t m = 0; m < n; m++) left[m] += b.pv[state * n + m];
  });
}

// The root edge's codes of a run: the partner's code of each entry (n, the missing code, without
// a partner), and how many codes there are (at least n + 1).
uint32_t codeOf(const kernel_rows::EdgeVectors &e, uint32_t pattern, uint32_t n) {
  return e.partnerCodes ? e.partnerCodes[pattern] : n;
}
// The largest of count bytes.
uint8_t largestByte(const uint8_t *bytes, size_t count) {
  uint8_t most = 0;
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  __m128i lanes = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16)
    lanes = _mm_max_epu8(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)));
  alignas(16) uint8_t held[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(held), lanes);
  for (uint8_t b : held) most = std::max(most, b);
#endif
  for (; i < count; i++) most = std::max(most, bytes[i]);
  return most;
}

uint32_t codeCount(const kernel_rows::EdgeVectors &e, const uint32_t *patterns, uint32_t count, uint32_t n) {
  uint32_t codes = n + 1;
  if (!e.partnerCodes || count == 0) return codes;
  // The run's patterns rise; with none left out between its first and last (every pattern weighted,
  // as most data sets have them) the codes are one span of bytes, read without the patterns.
  if (patterns[count - 1] - patterns[0] == count - 1) {
    return std::max(codes, static_cast<uint32_t>(largestByte(e.partnerCodes + patterns[0], count)) + 1);
  }
  for (uint32_t i = 0; i < count; i++) codes = std::max(codes, codeOf(e, patterns[i], n) + 1);
  return codes;
}

// On a root edge, each entry's code of the partner tip in a run: the tip's own row where the
// run's patterns are consecutive, else gathered into the table's scratch.
const uint8_t *runCodes(BranchSumTable &table, const kernel_rows::EdgeVectors &e, const BranchSumTable::Run &run,
                        uint32_t n) {
  const uint32_t *patterns = table.patterns.data() + run.first;
  if (e.partnerCodes && run.count && patterns[run.count - 1] - patterns[0] == run.count - 1)
    return e.partnerCodes + patterns[0];
  table.codes.resize(run.count);
  for (uint32_t i = 0; i < run.count; i++) table.codes[i] = static_cast<uint8_t>(codeOf(e, patterns[i], n));
  return table.codes.data();
}

template <typename Real>
void fillCoefficients(BranchSumTable &table, TreeNode *node, const PatternData *data) {
  const kernel_rows::TinyValuesAsZero tinyValues(data->clv.scalers);
  const uint32_t n = data->stateCount;
  const ClvStorage &s = data->clv;
  const bool rootEdge = isRootEdge(node);
  const kernel_rows::EdgeVectors e = kernel_rows::edgeVectorsAt(node, rootEdge);
  const BranchSumRowKernels &k = branchSumRowKernels(bestLikelihoodIsa());
  const Real *near = rootEdge ? nullptr : vectorAt<Real>(e.up, 0);
  const Real *far = vectorAt<Real>(rootEdge ? e.vector : e.down, 0);
  // The table's own, sized with its other scratch before a build on the thread group.
  SubsetBlocks &blocks = table.blocks;
  for (const BranchSumTable::Run &run : table.runs) {
    const Model *model = getPatternSubsetModel(data, run.subset);
    const uint32_t categories = table.subsets[run.subset].categories;
    subsetBlocks(model, n, categories, blocks);
    const uint32_t *patterns = table.patterns.data() + run.first;
    const uint8_t *codes = nullptr;
    if (rootEdge) {
      // One left factor per code of the partner tip.
      const uint32_t count = codeCount(e, patterns, run.count, n);
      table.codeLefts.resize(static_cast<size_t>(count) * n);
      for (uint32_t code = 0; code < count; code++)
        codeLeft(data, e.partner, code, blocks, table.codeLefts.data() + static_cast<size_t>(code) * n);
      codes = runCodes(table, e, run, n);
    }
    double *out = table.coefficients.data() + table.coefficientsStart + run.at;
    const uint64_t *offsets = table.offsets.data() + run.first;
    const size_t stride = run.count ? s.patternCategoryStride[table.patterns[run.first]] : 0;
    if constexpr (sizeof(Real) == sizeof(double))
      k.coefficientsDouble(n, categories, blocks.pv.data(), blocks.w.data(), blocks.probs.data(), run.count, offsets,
                           near, codes, table.codeLefts.data(), far, stride, out);
    else
      k.coefficientsFloat(n, categories, blocks.pv.data(), blocks.w.data(), blocks.probs.data(), run.count, offsets,
                          near, codes, table.codeLefts.data(), far, stride, out);
  }
  // The patterns' log scalers over the vectors read, and L(0), taken when first needed.
  table.scalersMade = false;
  table.atZeroMade = false;
  table.builtAt = node;
  table.builtFor = data;
  table.scalersSingle = sizeof(Real) != sizeof(double);
  table.scalerVectors[0] = table.scalerVectors[1] = nullptr;
  if (!s.scalers) return;
  table.scalerVectors[0] = rootEdge ? e.vector : e.down;
  table.scalerVectors[1] = rootEdge ? nullptr : e.up;
}

// L(0) = sum_c p_c sum_i pi_i x_i y_i of every entry from the vectors of the build (on a root
// edge sum_i pi_i [i among the code's states] sum_c p_c y_ci), by the record's atZero.
template <typename Real>
void fillAtZero(BranchSumTable &table) {
  const PatternData *data = table.builtFor;
  const kernel_rows::TinyValuesAsZero tinyValues(data->clv.scalers);
  const uint32_t n = data->stateCount;
  const bool rootEdge = isRootEdge(table.builtAt);
  const kernel_rows::EdgeVectors e = kernel_rows::edgeVectorsAt(table.builtAt, rootEdge);
  const BranchSumRowKernels &k = branchSumRowKernels(bestLikelihoodIsa());
  const Real *near = rootEdge ? nullptr : vectorAt<Real>(e.up, 0);
  const Real *far = vectorAt<Real>(rootEdge ? e.vector : e.down, 0);
  table.atZero.resize(table.weights.size());
  for (const BranchSumTable::Run &run : table.runs) {
    const Model *model = getPatternSubsetModel(data, run.subset);
    const double *pi = model->stateFreqs;
    const uint32_t categories = table.subsets[run.subset].categories;
    table.zeroWeights.resize(static_cast<size_t>(categories) * n);
    for (uint32_t c = 0; c < categories; c++)
      for (uint32_t i = 0; i < n; i++)
        table.zeroWeights[c * n + i] = (model->rateDist ? model->rateDist->probs[c] : 1.0) * (rootEdge ? 1.0 : pi[i]);
    const uint32_t *patterns = table.patterns.data() + run.first;
    const uint64_t *offsets = table.offsets.data() + run.first;
    const size_t stride = run.count ? data->clv.patternCategoryStride[patterns[0]] : 0;
    const uint8_t *codes = nullptr;
    if (rootEdge) {
      // Per code of the partner tip, pi_i of its states and 0 for the others.
      const uint32_t count = codeCount(e, patterns, run.count, n);
      table.codeWeights.assign(static_cast<size_t>(count) * n, 0.0);
      for (uint32_t code = 0; code < count; code++)
        forEachCodeState(data, e.partner, code,
                         [&](uint32_t state) { table.codeWeights[static_cast<size_t>(code) * n + state] = pi[state]; });
      codes = runCodes(table, e, run, n);
    }
    double *out = table.atZero.data() + run.first;
    if constexpr (sizeof(Real) == sizeof(double))
      k.atZeroDouble(n, categories, table.zeroWeights.data(), run.count, offsets, near, codes,
                     table.codeWeights.data(), far, stride, out);
    else
      k.atZeroFloat(n, categories, table.zeroWeights.data(), run.count, offsets, near, codes, table.codeWeights.data(),
                    far, stride, out);
  }
}

void makeAtZero(BranchSumTable &table) {
  if (table.atZeroMade) return;
  table.atZeroMade = true;
  if (storesSinglePrecision(table.builtFor->clv))
    fillAtZero<float>(table);
  else
    fillAtZero<double>(table);
}

// The entries' log scalers (zero without rescaling), the sum over the vectors at the branch
// as its build found them.
void makeScalers(BranchSumTable &table) {
  if (table.scalersMade) return;
  table.scalersMade = true;
  const size_t entries = table.patterns.size();
  table.scalers.assign(entries, 0.0);
  for (const ConditionalLikelihoodVector *v : table.scalerVectors) {
    if (!v) continue;
    if (!table.scalersSingle) {
      const double *g = clvScalers(v);
      for (size_t i = 0; i < entries; i++) table.scalers[i] += g[table.patterns[i]];
    } else {
      const float *g = clvScalersSingle(v);
      for (size_t i = 0; i < entries; i++) table.scalers[i] += static_cast<double>(g[table.patterns[i]]);
    }
  }
}

// Whether the weights and subsets of the range are those listed (bit for bit).
bool sameWeightsAndSubsets(const BranchSumTable::ListSources &l, size_t first, size_t count, const PatternData *data) {
  if (std::memcmp(l.weights.data(), data->patternWeights + first, count * sizeof(double)) != 0) return false;
  if (data->patternSubset ? l.subsets.size() != count : !l.subsets.empty()) return false;
  return !data->patternSubset ||
         std::memcmp(l.subsets.data(), data->patternSubset + first, count * sizeof(uint32_t)) == 0;
}

// Whether the entries were listed from this range with these weights, subsets and row offsets
// (bit for bit). The offsets and strides of the layout they were listed from (its stamp) are
// the same without reading them, and so are the weights and subsets of the same weights stamp;
// weights found the same under another stamp are kept under that one.
bool listedFrom(BranchSumTable::ListSources &l, IndexRange range, const PatternData *data) {
  if (!l.made || l.first != range.first || l.last != range.last) return false;
  if (range.last < range.first) return true;
  const size_t count = static_cast<size_t>(range.last - range.first + 1);
  const size_t first = static_cast<size_t>(range.first);
  const bool sameLayout = l.layoutStamp != 0 && l.layoutStamp == data->clv.layoutStamp;
  if (!sameLayout &&
      (std::memcmp(l.offsets.data(), data->clv.clvPatternOffset + first, count * sizeof(uint32_t)) != 0 ||
       std::memcmp(l.strides.data(), data->clv.patternCategoryStride + first, count * sizeof(uint32_t)) != 0))
    return false;
  const bool sameStamp = l.weightsStamp != 0 && l.weightsStamp == data->weightsStamp;
  if (!sameStamp) {
    if (!sameWeightsAndSubsets(l, first, count, data)) return false;
    l.weightsStamp = data->weightsStamp;
    return true;
  }
  if (checkingKeptResults()) countKeptResultCheck(sameWeightsAndSubsets(l, first, count, data));
  return true;
}

void keepListSources(BranchSumTable::ListSources &l, IndexRange range, const PatternData *data) {
  l.made = true;
  l.layoutStamp = data->clv.layoutStamp;
  l.weightsStamp = data->weightsStamp;
  l.first = range.first;
  l.last = range.last;
  l.weights.clear();
  l.offsets.clear();
  l.strides.clear();
  l.subsets.clear();
  if (range.last < range.first) return;
  const size_t first = static_cast<size_t>(range.first), end = static_cast<size_t>(range.last) + 1;
  l.weights.assign(data->patternWeights + first, data->patternWeights + end);
  l.offsets.assign(data->clv.clvPatternOffset + first, data->clv.clvPatternOffset + end);
  l.strides.assign(data->clv.patternCategoryStride + first, data->clv.patternCategoryStride + end);
  if (data->patternSubset) l.subsets.assign(data->patternSubset + first, data->patternSubset + end);
}

// The weighted patterns in order, in runs of one subset.
void listEntries(BranchSumTable &table, IndexRange range, const PatternData *data) {
  table.runs.clear();
  const size_t most = range.last >= range.first ? static_cast<size_t>(range.last - range.first + 1) : 0;
  table.patterns.resize(most);
  table.offsets.resize(most);
  table.weights.resize(most);
  uint32_t entries = 0;
  walkWeightedPatterns(
      data, range, [&](uint32_t s) { table.runs.push_back({s, entries, 0}); },
      [&](uint32_t p, double w) {
        // A run's rows share one stride (the layout's thread segments have their own).
        const BranchSumTable::Run &last = table.runs.back();
        if (last.count && data->clv.patternCategoryStride[p] != data->clv.patternCategoryStride[table.patterns[last.first]])
          table.runs.push_back({last.subset, entries, 0});
        table.runs.back().count++;
        table.patterns[entries] = p;
        table.offsets[entries] = data->clv.clvPatternOffset[p];
        table.weights[entries] = w;
        entries++;
        return false;
      });
  table.patterns.resize(entries);
  table.blockEnds.clear();
  for (uint32_t i = 0; i < entries; i++)
    if (i + 1 == entries || sumBlockOf(table.patterns[i + 1]) != sumBlockOf(table.patterns[i]))
      table.blockEnds.push_back(i + 1);
  table.offsets.resize(entries);
  table.weights.resize(entries);
  table.invariants.assign(entries, 0.0);
  table.invariantsZero = true;
  keepListSources(table.listSources, range, data);
}

// The entries' invariant-site probabilities under the subsets' models as they stand.
void fillInvariants(BranchSumTable &table, const PatternData *data) {
  table.anyInvariant = false;
  for (const BranchSumTable::Run &run : table.runs)
    if (getInvariantSiteProbabilities(getPatternSubsetModel(data, run.subset), data)) table.anyInvariant = true;
  if (!table.anyInvariant) {
    if (!table.invariantsZero) table.invariants.assign(table.patterns.size(), 0.0);
    table.invariantsZero = true;
    return;
  }
  table.invariantsZero = false;
  for (const BranchSumTable::Run &run : table.runs) {
    const double *invariant = getInvariantSiteProbabilities(getPatternSubsetModel(data, run.subset), data);
    for (uint32_t i = run.first; i < run.first + run.count; i++)
      table.invariants[i] = invariant ? invariant[table.patterns[i]] : 0.0;
  }
}

} // namespace

namespace {

// What the table needs of the data, the models and the branch, whichever runner sums it.
bool tableArithmeticServes(const TreeNode *node, const PatternData *data) {
  if (data->decomposition || data->variableStateSpaces || data->kernels.conditioningHook || !data->subsetModels)
    return false;
  const bool tip = isClvTip(node), parentIsHolder = node->parent && node->parent->parent == nullptr;
  if (tip && parentIsHolder) return false;
  // Four states: the coefficients cost less than one edge-kernel call. Other state counts keep
  // the edge kernels (the arithmetic serves any count, but where it pays is not measured).
  const uint32_t n = data->stateCount;
  if (n != 4) return false;
  for (uint32_t subset = 0; subset < data->subsetCount; subset++) {
    const Model *m = data->subsetModels[subset];
    if (!m || m->transitionDerivs != transitionEigenDerivs || !m->eigen || !m->stateFreqs ||
        modelHasSiteSpecificRates(m) || m->eigen->n != n || m->stateCount != n)
      return false;
  }
  return true;
}

} // namespace

bool branchSumTableServes(const TreeNode *node, const PatternData *data) {
  return data->kernels.branchDerivatives == branchDerivativesSequential && tableArithmeticServes(node, data);
}

bool groupSumTablesServe(const TreeNode *node, const PatternData *data) {
  ThreadGroup *group = data->kernels.switches.threads;
  return data->kernels.branchDerivatives == branchDerivativesThreaded && group && data->work.segmentCount > 1 &&
         getThreadGroupSize(group) == data->work.segmentCount && !data->work.singlePattern &&
         tableArithmeticServes(node, data);
}

void buildBranchSumTable(BranchSumTable &table, TreeNode *node, const PatternData *data, int segment) {
  const uint32_t n = data->stateCount;
  table.n = n;
  table.subsets.resize(data->subsetCount);
  uint32_t widest = 1;
  for (uint32_t subset = 0; subset < data->subsetCount; subset++) {
    const Model *model = getPatternSubsetModel(data, subset);
    BranchSumTable::SubsetTerms &terms = table.subsets[subset];
    terms.model = model;
    terms.categories = getRateCategoryCount(model);
    widest = std::max(widest, terms.categories);
    terms.exponents.resize(static_cast<size_t>(terms.categories) * n);
    terms.steepest = 0.0;
    for (uint32_t c = 0; c < terms.categories; c++) {
      double r = (model->rateDist ? model->rateDist->rates[c] : 1.0) * model->rateScaler;
      if (!(r >= kShortestRate)) r = 0.0;
      for (uint32_t m = 0; m < n; m++) terms.exponents[c * n + m] = model->eigen->eigenvalues[m] * r;
      terms.steepest = std::max(terms.steepest, largestEigenvalueMagnitude(model->eigen) * r);
    }
  }
  table.width = widest * n;
  const IndexRange range = patternRangeOfSegment(segment, data);
  table.range = range;
  if (!listedFrom(table.listSources, range, data)) listEntries(table, range, data);
  fillInvariants(table, data);
  // Each run's coefficients after the last's, its own categories x n an entry.
  size_t at = 0;
  for (BranchSumTable::Run &run : table.runs) {
    run.at = at;
    at += static_cast<size_t>(run.count) * table.subsets[run.subset].categories * n;
  }
  table.coefficients.resize(at + kLineDoubles);
  const auto address = reinterpret_cast<uintptr_t>(table.coefficients.data());
  table.coefficientsStart = (kLineDoubles - (address / sizeof(double)) % kLineDoubles) % kLineDoubles;
  if (storesSinglePrecision(data->clv))
    fillCoefficients<float>(table, node, data);
  else
    fillCoefficients<double>(table, node, data);
}

LikelihoodSums branchSumTableBlockSums(BranchSumTable &table, double t0, const KernelTable &kernels, int mode,
                                       BlockSums *blocks) {
  BlockedSums out(blocks, 0, table.range);
  const uint32_t n = table.n;
  const size_t entries = table.weights.size();
  table.l0.resize(entries);
  table.l1.resize(entries);
  table.l2.resize(entries);
  const BranchSumRowKernels &k = branchSumRowKernels(bestLikelihoodIsa());
  const bool wantLnL = (mode & kSumLnL) != 0, wantFirst = (mode & kSumFirst) != 0;
  const bool wantSecond = wantFirst && (mode & kSumSecond) != 0;
  for (const BranchSumTable::Run &run : table.runs) {
    const BranchSumTable::SubsetTerms &terms = table.subsets[run.subset];
    const Model *model = static_cast<const Model *>(terms.model);
    const size_t size = terms.exponents.size();
    table.x.resize(size);
    table.x1.resize(size);
    table.x2.resize(size);
    // Decided once for all the run's entries.
    const bool fromZero = formsFromIdentity(terms.steepest * t0);
    for (size_t i = 0; i < size; i++) {
      const double lambda = terms.exponents[i];
      const double e = model->expFunction ? model->expFunction(lambda * t0) : expClamped(lambda * t0);
      table.x[i] = fromZero ? exponentialMinusOne(model->expFunction, lambda * t0) : e;
      table.x1[i] = e * lambda;
      table.x2[i] = e * lambda * lambda;
    }
    const double *a = table.coefficients.data() + table.coefficientsStart + run.at;
    // l0 alone for -lnL alone.
    double *l1 = wantFirst ? table.l1.data() + run.first : nullptr;
    double *l2 = wantFirst ? table.l2.data() + run.first : nullptr;
    k.sums(n, terms.categories, run.count, a, table.x.data(), table.x1.data(), table.x2.data(),
           table.l0.data() + run.first, l1, l2);
    if (fromZero) {
      makeAtZero(table);
      for (uint32_t i = run.first; i < run.first + run.count; i++) table.l0[i] += table.atZero[i];
    }
  }
  // Derivatives alone, no invariant sites and no conditioning: the kernel's summed terms.
  const bool termsAlone = !wantLnL && wantSecond && !table.anyInvariant && kernels.conditioningFirst == 0.0 &&
                          kernels.conditioningSecond == 0.0;
  // -lnL alone, no invariant sites and no conditioning: a block's logs are taken first, one after
  // another with nothing waiting on them, then added as each pattern would add its own
  // (accumulatePatternTerms: ln(l0 / 1) is ln l0), in the same order.
  const bool logsApart = wantLnL && !wantFirst && !table.anyInvariant && kernels.conditioningDivisor == 1.0;
  if (logsApart) table.logs.resize(entries);
  size_t first = 0;
  for (const uint32_t end : table.blockEnds) {
    // The entries of one block of patterns.
    LikelihoodSums *sums = out.at(table.patterns[first]);
    double terms[2];
    if (termsAlone && k.derivativeTerms(end - first, table.l0.data() + first, table.l1.data() + first,
                                        table.l2.data() + first, table.weights.data() + first, terms)) {
      sums->first = terms[0];
      sums->second = terms[1];
    } else if (logsApart) {
      makeScalers(table);
      for (size_t i = first; i < end; i++) {
        if (!std::isnormal(table.l0[i])) {
          // Not a likelihood: the pattern's own accumulation gives the failure sentinel.
          accumulatePatternTerms(kernels, true, false, false, 0.0, table.l0[i], 0.0, 0.0, table.scalers[i],
                                 table.weights[i], sums);
          out.fail();
          return out.finish();
        }
        table.logs[i] = std::log(table.l0[i]);
      }
      double negLnL = sums->negLnL;
      for (size_t i = first; i < end; i++) negLnL -= (table.logs[i] + table.scalers[i]) * table.weights[i];
      sums->negLnL = negLnL;
    } else {
      makeScalers(table);
      for (size_t i = first; i < end; i++)
        if (accumulatePatternTerms(kernels, wantLnL, wantFirst, wantSecond, table.invariants[i], table.l0[i],
                                   table.l1[i], table.l2[i], table.scalers[i], table.weights[i], sums)) {
          out.fail();
          return out.finish();
        }
    }
    first = end;
  }
  return out.finish();
}

LikelihoodSums branchSumTableSums(BranchSumTable &table, double t0, const KernelTable &kernels, int mode) {
  return branchSumTableBlockSums(table, t0, kernels, mode, nullptr);
}

BranchSumTable &branchSumScratch() {
  thread_local BranchSumTable table;
  return table;
}

GroupSumTables &groupSumTables() {
  static GroupSumTables tables;
  return tables;
}

void reserveBranchSumTable(BranchSumTable &table, const PatternData *data, int segment) {
  const uint32_t n = data->stateCount;
  uint32_t widest = 1;
  table.subsets.resize(data->subsetCount);
  for (uint32_t subset = 0; subset < data->subsetCount; subset++) {
    const uint32_t categories = getRateCategoryCount(getPatternSubsetModel(data, subset));
    widest = std::max(widest, categories);
    table.subsets[subset].exponents.reserve(static_cast<size_t>(categories) * n);
  }
  const IndexRange range = patternRangeOfSegment(segment, data);
  const size_t most = range.last >= range.first ? static_cast<size_t>(range.last - range.first + 1) : 0;
  const size_t width = static_cast<size_t>(widest) * n;
  // Every run starts at a pattern of the range.
  table.runs.reserve(most);
  for (auto *v : {&table.patterns, &table.blockEnds, &table.listSources.subsets, &table.listSources.offsets,
                 &table.listSources.strides})
    v->reserve(most);
  table.offsets.reserve(most);
  for (auto *v : {&table.weights, &table.invariants, &table.scalers, &table.listSources.weights, &table.l0,
                  &table.l1, &table.l2, &table.logs})
    v->reserve(most);
  table.coefficients.reserve(most * width + kLineDoubles);
  table.atZero.reserve(most);
  table.zeroWeights.reserve(width);
  table.codes.reserve(most);
  // A tip's codes are bytes: at most 256 left factors.
  table.codeLefts.reserve(static_cast<size_t>(std::max(n + 1, 256u)) * n);
  table.codeWeights.reserve(static_cast<size_t>(std::max(n + 1, 256u)) * n);
  for (auto *v : {&table.x, &table.x1, &table.x2}) v->reserve(width);
  table.blocks.pv.reserve(static_cast<size_t>(n) * n);
  table.blocks.w.reserve(static_cast<size_t>(n) * n);
  table.blocks.probs.reserve(widest);
}

namespace {

// Whether the tables are sized for what reserveBranchSumTable sizes them by; otherwise that is
// noted as what they will be sized for. The key is made in scratch of the thread, not in the
// tables' record, whose lines the group's members read at every step.
bool groupSumTablesSized(GroupSumTables &g, const PatternData *data) {
  thread_local std::vector<int64_t> key;
  key.clear();
  key.push_back(data->stateCount);
  key.push_back(data->subsetCount);
  for (uint32_t subset = 0; subset < data->subsetCount; subset++)
    key.push_back(getRateCategoryCount(getPatternSubsetModel(data, subset)));
  key.push_back(data->work.segmentCount);
  for (uint32_t segment = 0; segment < data->work.segmentCount; segment++) {
    const IndexRange range = patternRangeOfSegment(static_cast<int>(segment), data);
    key.push_back(range.first);
    key.push_back(range.last);
  }
  if (key == g.sizedFor && g.tables.size() >= data->work.segmentCount) return true;
  g.sizedFor.swap(key);
  return false;
}

} // namespace

void prepareGroupSumTables(GroupSumTables &g, TreeNode *node, const PatternData *data, double t0, int mode) {
  // Sized here, on the caller, so that a member of the group allocates nothing in its step; a
  // table's parts only grow, so this is needed only when the data or the models changed.
  if (!groupSumTablesSized(g, data)) {
    if (g.tables.size() < data->work.segmentCount) g.tables.resize(data->work.segmentCount);
    for (uint32_t segment = 0; segment < data->work.segmentCount; segment++)
      reserveBranchSumTable(g.tables[segment], data, static_cast<int>(segment));
  }
  g.blocks.resize(sumBlockCount(data->patternCount));
  g.node = node;
  g.t0 = t0;
  if (g.mode != mode) g.mode = mode;  // the same at nearly every step: its line stays with the members
}

namespace {

void groupSumTablesStep(uint32_t member, void *slotData, bool build) {
  auto *slot = static_cast<LikelihoodThreadSlot *>(slotData);
  const auto *data = static_cast<const PatternData *>(slot->data);
  auto *g = static_cast<GroupSumTables *>(slot->buffer);
  BranchSumTable &table = g->tables[member];
  if (build) buildBranchSumTable(table, g->node, data, static_cast<int>(member));
  if (table.range.first <= table.range.last)
    branchSumTableBlockSums(table, g->t0, data->kernels, g->mode, g->blocks.data());
}

} // namespace

void groupSumTablesBuildStep(uint32_t member, void *, void *slot) { groupSumTablesStep(member, slot, true); }
void groupSumTablesSumsStep(uint32_t member, void *, void *slot) { groupSumTablesStep(member, slot, false); }

LikelihoodSums groupSumTablesSums(GroupSumTables &g, PatternData *data, double t0, int mode, bool build) {
  prepareGroupSumTables(g, g.node, data, t0, mode);
  runLikelihoodThreadStep(build ? groupSumTablesBuildStep : groupSumTablesSumsStep, data->kernels.switches.threads,
                          data, &g, 0);
  return addBlockSums(g.blocks.data(), g.blocks.size());
}
