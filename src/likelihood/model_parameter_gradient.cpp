// Analytic first derivatives of -lnL in the rate matrix and the rate categories' rates, at
// fixed branch lengths: per branch, the weighted outer products of the vectors at its two ends
// (over patterns, per category) contracted with dP/dQ (the divided differences of the
// eigenvalues' exponentials) and with dP/dt; the parameters reach Q and the rates through
// their own blocks and hooks, differenced at the matrix (no tree pass).
#include "likelihood/model_parameter_gradient.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/eigen_system.h"
#include "core/memory.h"
#include "core/thread_group.h"
#include "core/run_state.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/kernel_row_access.h"
#include "likelihood/kernels/internal_outer_rows.h"
#include "likelihood/kernels/tip_outer_rows.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/rescaling.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"
#include "trees/tree.h"

namespace {

// Rates of a category below this give the identity matrix in the kernels.
constexpr double kFrozenRate = 1e-10;

// What the parameters act on: Q (rebuilt from the eigen system, so that it is the matrix
// whose exponential the kernels use), the rates and probabilities of the categories, and the
// values that must not move for a parameter to count as analytic here.
struct ModelState {
  std::vector<double> q;      // n x n, row major
  std::vector<double> rates;  // per category
  std::vector<double> probs;
  std::vector<double> freqs;
  double pInvar = 0.0;
  double rateScaler = 1.0;
};

ModelState captureState(const Model *m, uint32_t n, uint32_t categories) {
  ModelState s;
  const EigenSystem *es = m->eigen;
  s.q.assign(size_t(n) * n, 0.0);
  for (uint32_t j = 0; j < n; j++)
    for (uint32_t k = 0; k < n; k++) {
      double v = 0.0;
      for (uint32_t l = 0; l < n; l++) v += es->vectors[j][l] * es->eigenvalues[l] * es->inverseT[k][l];
      s.q[size_t(j) * n + k] = v;
    }
  for (uint32_t c = 0; c < categories; c++) {
    s.rates.push_back(m->rateDist ? m->rateDist->rates[c] : 1.0);
    s.probs.push_back(m->rateDist ? m->rateDist->probs[c] : 1.0);
  }
  s.freqs.assign(m->stateFreqs, m->stateFreqs + n);
  s.pInvar = m->workPInvar;
  s.rateScaler = m->rateScaler;
  return s;
}

bool sameOutside(const ModelState &a, const ModelState &b) {
  return a.probs == b.probs && a.freqs == b.freqs && a.pInvar == b.pInvar && a.rateScaler == b.rateScaler;
}

// The single eigen-system model the sweep can differentiate, or null.
Model *differentiableModel(ParameterObjectiveData *data) {
  const LikelihoodContext *c = data->context;
  PatternData *pd = data->patternData;
  if (!pd || isTwoTaxonDistanceMode(*c) || pd->decomposition || pd->conditioned || pd->variableStateSpaces ||
      pd->work.singlePattern || pd->subsetCount != 1 || !pd->subsetModels || getModelsInEffectCount(*c) != 1)
    return nullptr;
  Model *m = pd->subsetModels[0];
  if (!m || m != getFirstModelInEffect(*c) || !m->eigen || !m->stateFreqs || modelHasSiteSpecificRates(m))
    return nullptr;
  if (m->transitionDerivs != transitionEigenDerivs) return nullptr;
  const EigenSystem *es = m->eigen;
  if (es->n != pd->stateCount || m->stateCount != pd->stateCount || !es->vectors || !es->inverseT) return nullptr;
  return m;
}

// Everything a branch's contraction needs, fixed for the sweep.
struct SweepModel {
  uint32_t n = 0, categories = 0;
  std::vector<double> r, rinv, lambda;  // R, R^-1 (row major), eigenvalues
  std::vector<double> freqs, rates, probs;
  double rateScaler = 1.0;
  // Per analytic parameter: G = R^-1 dQ R (row major) and the rates' derivatives.
  std::vector<std::vector<double>> g;
  std::vector<std::vector<double>> dRates;
};

// Per-category matrices of a branch: M = diag(pi) P (the kernels' record without the
// category's probability) and the exponentials of the eigenvalues.
struct BranchMatrices {
  std::vector<double> m;    // categories x n x n
  std::vector<double> e;    // categories x n
  std::vector<char> frozen; // categories
};

// The matrices' storage for the model, so that branchMatrices then allocates nothing (a member
// of the thread group must not: a failure there could not be reported).
void shapeBranchMatrices(const SweepModel &s, BranchMatrices &b) {
  b.m.resize(size_t(s.categories) * s.n * s.n);
  b.e.resize(size_t(s.categories) * s.n);
  b.frozen.resize(s.categories);
}

void branchMatrices(const SweepModel &s, double t0, BranchMatrices &b) {
  const uint32_t n = s.n;
  b.m.assign(size_t(s.categories) * n * n, 0.0);
  b.e.assign(size_t(s.categories) * n, 0.0);
  b.frozen.assign(s.categories, 0);
  for (uint32_t c = 0; c < s.categories; c++) {
    double *m = b.m.data() + size_t(c) * n * n;
    double *e = b.e.data() + size_t(c) * n;
    const double rate = s.rates[c] * s.rateScaler;
    if (rate < kFrozenRate) {
      b.frozen[c] = 1;
      for (uint32_t j = 0; j < n; j++) m[size_t(j) * n + j] = s.freqs[j];
      continue;
    }
    const double tau = t0 * rate;
    for (uint32_t l = 0; l < n; l++) e[l] = std::exp(s.lambda[l] * tau);
    for (uint32_t j = 0; j < n; j++)
      for (uint32_t k = 0; k < n; k++) {
        double v = 0.0;
        for (uint32_t l = 0; l < n; l++) v += s.r[size_t(j) * n + l] * e[l] * s.rinv[size_t(l) * n + k];
        m[size_t(j) * n + k] = s.freqs[j] * std::max(0.0, v);
      }
  }
}

// The partner tip's indicator vector for a code: a state, missing (all ones) or a combination.
void tipIndicator(const PatternData *pd, const TreeNode *tip, uint32_t code, uint32_t n, double *a) {
  std::fill(a, a + n, 0.0);
  if (code < n) {
    a[code] = 1.0;
    return;
  }
  const uint8_t *list = tip ? getTipCodeList(tip) : nullptr;
  const PatternSet *ps = pd->patternSet;
  if (code == n || !list || !ps || !ps->codeStates || !ps->codeStateOffset) {
    std::fill(a, a + n, 1.0);
    return;
  }
  const uint8_t *entry = ps->codeStates + ps->codeStateOffset[list[code - n - 1]];
  for (uint32_t i = 1; i <= entry[0]; i++) a[entry[i]] = 1.0;
}

// A record's function for vectors of Real.
template <typename Real, class Record>
auto ofPrecision(const Record &k) {
  if constexpr (sizeof(Real) == sizeof(double)) return k.productsDouble;
  else return k.productsFloat;
}

// B_c = sum over patterns first..last of w/L x a_c (x) b_c for one branch (a: the record's row
// side, the tip partner on a root edge). False when a pattern's likelihood is not a normal number.
// N: the state count fixed at compile time (four states), or 0 for any. work: productsWork
// doubles, the caller's.
template <typename Real, uint32_t N>
bool accumulateOuterProducts(const PatternData *pd, uint32_t first, uint32_t last, TreeNode *node, bool rootEdge,
                             const SweepModel &s, const BranchMatrices &bm, const double *invariant, double *o,
                             double *work) {
  const uint32_t n = N ? N : s.n, categories = s.categories;
  const ClvStorage &clv = pd->clv;
  const kernel_rows::EdgeVectors e = kernel_rows::edgeVectorsAt(node, rootEdge);
  // first..last lie in one block of the sums, so in one segment of the layout: one stride.
  const size_t stride = clv.patternCategoryStride[first];
  const size_t nn = size_t(n) * n;
  std::fill(o, o + size_t(categories) * nn, 0.0);
  const LikelihoodIsa isa = pd->kernels.switches.vectorProcessing ? bestLikelihoodIsa() : LikelihoodIsa::Scalar;
  if (N == 4 && !rootEdge && !invariant && categories <= kInternalOuterMostCategories) {
    // An internal branch: the row kernels, each category's products held over runs of patterns.
    return ofPrecision<Real>(internalOuterRowKernels(isa))(
        categories, bm.m.data(), s.probs.data(), pd->patternWeights, clv.clvPatternOffset,
        kernel_rows::vectorAt<Real>(e.down, 0), kernel_rows::vectorAt<Real>(e.up, 0), stride, first, last, o);
  }
  // The sums are taken per block of a few patterns.
  double *a = work, *b = work + size_t(categories) * n, *tip = work + 2 * size_t(categories) * n;
  const double *m = bm.m.data();
  const double *probs = s.probs.data();
  // One pattern; false when its likelihood is not a normal number.
  auto addPattern = [&](uint32_t p) {
    const double w = pd->patternWeights[p];
    if (w == 0.0) return true;
    const uint64_t offset = clv.clvPatternOffset[p];
    const Real *first, *second;
    if (rootEdge) {
      const uint32_t code = e.partnerCodes ? e.partnerCodes[p] : n;
      second = kernel_rows::vectorAt<Real>(e.vector, offset);
      if (code < n && !invariant) {
        // A tip in one state: the record's row of that state alone.
        double L = 0.0;
        double *bc = b;
        for (uint32_t c = 0; c < categories; c++, bc += n) {
          const double *row = m + size_t(c) * nn + size_t(code) * n;
          double l = 0.0;
          for (uint32_t k = 0; k < n; k++) {
            bc[k] = static_cast<double>(second[c * stride + k]);
            l += row[k] * bc[k];
          }
          L += probs[c] * l;
        }
        if (!std::isnormal(L)) return false;
        const double scale = w / L;
        bc = b;
        for (uint32_t c = 0; c < categories; c++, bc += n) {
          double *oc = o + size_t(c) * nn + size_t(code) * n;
          for (uint32_t k = 0; k < n; k++) oc[k] += scale * bc[k];
        }
        return true;
      }
      tipIndicator(pd, e.partner, code, n, tip);
      first = nullptr;
    } else {
      first = kernel_rows::vectorAt<Real>(e.down, offset);
      second = kernel_rows::vectorAt<Real>(e.up, offset);
    }
    double L = 0.0;
    for (uint32_t c = 0; c < categories; c++) {
      double *ac = a + size_t(c) * n, *bc = b + size_t(c) * n;
      const double *mc = m + size_t(c) * nn;
      for (uint32_t i = 0; i < n; i++) {
        ac[i] = first ? static_cast<double>(first[c * stride + i]) : tip[i];
        bc[i] = static_cast<double>(second[c * stride + i]);
      }
      double l = 0.0;
      for (uint32_t j = 0; j < n; j++) {
        double row = 0.0;
        for (uint32_t k = 0; k < n; k++) row += mc[j * n + k] * bc[k];
        l += ac[j] * row;
      }
      L += probs[c] * l;
    }
    if (invariant && invariant[p] != 0.0) {
      const double g = clv.scalers ? kernel_rows::edgeScaler<Real>(e, p) : 0.0;
      double logScaled = NAN;
      L = addInvariantSiteTerm(L, invariant[p], g, &logScaled);
      if (std::isfinite(logScaled) && std::isinf(L)) return true;  // its ratios are 0, as in the kernels
    }
    if (!std::isnormal(L)) return false;
    const double scale = w / L;
    for (uint32_t c = 0; c < categories; c++) {
      double *oc = o + size_t(c) * nn;
      const double *ac = a + size_t(c) * n, *bc = b + size_t(c) * n;
      for (uint32_t j = 0; j < n; j++) {
        const double aj = scale * ac[j];
        for (uint32_t k = 0; k < n; k++) oc[j * n + k] += aj * bc[k];
      }
    }
    return true;
  };
  if (N == 4 && rootEdge && !invariant && e.partnerCodes) {
    // A tip branch: the patterns whose tip is in one state by the row kernels, the others here.
    const auto products = ofPrecision<Real>(tipOuterRowKernels(isa));
    const Real *vector = kernel_rows::vectorAt<Real>(e.vector, 0);
    for (uint32_t p = first; p <= last; p++) {
      bool failed = false;
      p = products(categories, m, probs, e.partnerCodes, pd->patternWeights, clv.clvPatternOffset, vector, stride, p,
                   last, o, &failed);
      if (failed) return false;
      if (p <= last && !addPattern(p)) return false;
    }
    return true;
  }
  for (uint32_t p = first; p <= last; p++)
    if (!addPattern(p)) return false;
  return true;
}

// Scratch of accumulateOuterProducts and of branchTerms, in doubles.
size_t productsWork(const SweepModel &s) { return (2 * size_t(s.categories) + 1) * s.n; }
size_t termsWork(const SweepModel &s) { return 4 * size_t(s.n) * s.n; }

// The branch's terms of d(lnL)/d(parameter): per category not frozen, one per analytic
// parameter (terms[category x parameters + parameter]; a frozen category's are not written).
// work: termsWork doubles, the caller's.
void branchTerms(const SweepModel &s, double t0, const BranchMatrices &bm, const double *outer, double *terms,
                 double *work) {
  const uint32_t n = s.n;
  const size_t nn = size_t(n) * n;
  double *c = work, *tmp = work + nn, *h = work + 2 * nn, *f = work + 3 * nn;
  for (uint32_t k = 0; k < s.categories; k++) {
    if (bm.frozen[k]) continue;
    const double prob = s.probs[k];
    const double *o = outer + size_t(k) * n * n;
    const double *e = bm.e.data() + size_t(k) * n;
    // C = prob diag(pi) B; H = R^T C R^-T.
    for (uint32_t j = 0; j < n; j++)
      for (uint32_t l = 0; l < n; l++) c[size_t(j) * n + l] = prob * s.freqs[j] * o[size_t(j) * n + l];
    for (uint32_t a = 0; a < n; a++)  // tmp = R^T C
      for (uint32_t l = 0; l < n; l++) {
        double v = 0.0;
        for (uint32_t j = 0; j < n; j++) v += s.r[size_t(j) * n + a] * c[size_t(j) * n + l];
        tmp[size_t(a) * n + l] = v;
      }
    for (uint32_t a = 0; a < n; a++)  // H = tmp R^-T
      for (uint32_t bIdx = 0; bIdx < n; bIdx++) {
        double v = 0.0;
        for (uint32_t l = 0; l < n; l++) v += tmp[size_t(a) * n + l] * s.rinv[size_t(bIdx) * n + l];
        h[size_t(a) * n + bIdx] = v;
      }
    const double rate = s.rates[k] * s.rateScaler;
    const double tau = t0 * rate;
    // Divided differences of exp(tau lambda): the derivative of exp(tau Q) in Q's eigenbasis.
    for (uint32_t a = 0; a < n; a++)
      for (uint32_t bIdx = 0; bIdx < n; bIdx++) {
        const double d = s.lambda[a] - s.lambda[bIdx];
        f[size_t(a) * n + bIdx] = std::fabs(d * tau) < 1e-8
                                      ? tau * std::exp(0.5 * (s.lambda[a] + s.lambda[bIdx]) * tau)
                                      : (e[a] - e[bIdx]) / d;
      }
    // d/dtau of the category's term: sum over l of H_ll lambda_l e_l.
    double dTau = 0.0;
    for (uint32_t l = 0; l < n; l++) dTau += h[size_t(l) * n + l] * s.lambda[l] * e[l];
    for (size_t i = 0; i < s.g.size(); i++) {
      const std::vector<double> &g = s.g[i];
      double v = 0.0;
      for (size_t q = 0; q < g.size(); q++) v += h[q] * g[q] * f[q];
      v += s.dRates[i][k] * t0 * s.rateScaler * dTau;
      terms[size_t(k) * s.g.size() + i] = v;
    }
  }
}

// Adds a branch's terms into the sums, category by category: whoever made them, the same
// additions in the same order.
void addTerms(const SweepModel &s, const BranchMatrices &bm, const double *terms, std::vector<double> &sums) {
  for (uint32_t k = 0; k < s.categories; k++) {
    if (bm.frozen[k]) continue;
    for (size_t i = 0; i < s.g.size(); i++) sums[i] += terms[size_t(k) * s.g.size() + i];
  }
}

// Adds the branch's d(lnL)/d(parameter) for each analytic parameter into sums.
void contractBranch(const SweepModel &s, double t0, const BranchMatrices &bm, const std::vector<double> &outer,
                    std::vector<double> &sums) {
  thread_local std::vector<double> terms, work;
  terms.resize(size_t(s.categories) * s.g.size());
  work.resize(termsWork(s));
  branchTerms(s, t0, bm, outer.data(), terms.data(), work.data());
  addTerms(s, bm, terms.data(), sums);
}

// A branch's products are summed per block of patterns (the likelihood sums' blocks), the
// blocks added in block order, so that the sums are the same on any number of threads and
// whatever the members' segments. Its blocks take n / 64 of a conditional vector's memory
// (categories x n x n per 64 patterns against categories x n per pattern): for codons about
// one vector, for four states a sixteenth.
uint32_t productParts(const PatternData *pd) { return sumBlockCount(pd->patternCount); }

// The blocks' storage, kept by the thread from one sweep to the next and never cleared: every
// block is written before it is read, and a fresh allocation of this size would cost its page
// faults each time. Taken through the memory layer, so that running out is reported as any
// other allocation failure. It is mapped from the system on huge pages, which the members of
// the group then touch first, each its own blocks, instead of a zero fill of the whole on the
// caller while they wait.
class ThreadBlockStorage {
 public:
  // At least `doubles` on whole cache lines; null when the memory could not be had (reported).
  double *reserve(size_t doubles) {
    if (doubles <= capacity_) return block_.as<double>();
    block_.release();
    capacity_ = 0;
    if (checkArraySize(doubles, sizeof(double)) != 0) return nullptr;
    // Whole huge pages (the room they add is kept): the first sweeps' steps grow it little by
    // little, and each growth of a heap block was a new one zero-filled on the caller.
    uint64_t bytes = uint64_t(doubles) * sizeof(double);
    if (bytes <= UINT64_MAX - kHugePageBytes)
      bytes = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    if (block_.allocate(bytes)) capacity_ = size_t(bytes / sizeof(double));
    return block_.as<double>();
  }

 private:
  LargeBlock block_;
  size_t capacity_ = 0;
};

// The parts of one branch: a block of categories x n x n per block of patterns, each summed
// over the block's patterns, then added in order. Blocks are padded to whole cache lines, so
// that no two members write one line.
class BranchBlocks {
 public:
  // False when the storage could not be had (the memory layer reported it).
  bool shape(size_t branches, uint32_t parts, size_t blockSize) {
    parts_ = parts;
    blockSize_ = blockSize;
    stride_ = (blockSize + kLineDoubles - 1) / kLineDoubles * kLineDoubles;
    thread_local ThreadBlockStorage storage;
    double *data = storage.reserve(branches * parts * stride_ + kLineDoubles);
    if (!data) return false;
    const auto address = reinterpret_cast<uintptr_t>(data);
    base_ = data + (kLineBytes - address % kLineBytes) % kLineBytes / sizeof(double);
    ok_.assign(branches * parts, 0);
    return true;
  }
  double *block(size_t branch, uint32_t part) { return base_ + (branch * parts_ + part) * stride_; }
  char &ok(size_t branch, uint32_t part) { return ok_[branch * parts_ + part]; }
  // The branch's sum over all patterns into outer (the block's size); false when a block held a
  // pattern whose likelihood is not a normal number.
  bool add(size_t branch, double *outer) {
    std::copy(block(branch, 0), block(branch, 0) + blockSize_, outer);
    for (uint32_t i = 0; i < parts_; i++) {
      if (!ok(branch, i)) return false;
      if (i == 0) continue;
      const double *b = block(branch, i);
      for (size_t q = 0; q < blockSize_; q++) outer[q] += b[q];
    }
    return true;
  }

 private:
  static constexpr size_t kLineBytes = 64, kLineDoubles = kLineBytes / sizeof(double);
  std::vector<char> ok_;
  double *base_ = nullptr;
  size_t blockSize_ = 0, stride_ = 0;
  uint32_t parts_ = 0;
};

// A branch of a sweep: its node, whether the record sits at the root, and its matrices.
struct SweepBranch {
  TreeNode *node;
  double t0;
  bool rootEdge;
  const BranchMatrices *ahead;  // made for the whole sweep at its start, or null
  BranchMatrices own;           // made when the branch was scheduled, when none ahead
  const BranchMatrices &matrices() const { return ahead ? *ahead : own; }
};

// The sweep's branches and the matrices made ahead, kept by the thread from one sweep to the
// next (one sweep at a time runs on a thread): their vectors keep their size for the model, so
// that a sweep does not allocate and free them each time.
struct KeptSweepBranches {
  std::vector<SweepBranch> branches;
  std::vector<BranchMatrices> ahead;
};

KeptSweepBranches &keptSweepBranches() {
  thread_local KeptSweepBranches kept;
  return kept;
}

// Scratch for each member of a step, reserved by the caller before the step: a member of the
// thread group allocates nothing (a failure there could not be reported). Kept by the thread
// from one sweep to the next.
class MemberScratch {
 public:
  // `perMember` doubles for each of `members`, on cache lines of their own; false when the
  // memory could not be had (the memory layer reported it).
  bool reserve(uint32_t members, size_t perMember) {
    stride_ = (perMember + kLineDoubles - 1) / kLineDoubles * kLineDoubles;
    thread_local ThreadBlockStorage storage;
    base_ = storage.reserve(size_t(members) * stride_);
    return base_ != nullptr;
  }
  double *of(uint32_t member) const { return base_ + size_t(member) * stride_; }

 private:
  static constexpr size_t kLineDoubles = 8;
  double *base_ = nullptr;
  size_t stride_ = 0;
};

// What the members' outer products read: the branches of the step in order.
struct SweepStep {
  const PatternData *pd;
  const SweepModel *model;
  const double *invariant;
  const std::vector<SweepBranch> *branches;
  BranchBlocks *blocks;
  const MemberScratch *scratch;
};

// The products of a range of patterns (a member's segment, or all of them) by block of
// patterns into the branch's blocks.
template <typename Real, uint32_t N>
void patternBlockProducts(const PatternData *pd, IndexRange range, const SweepBranch &branch, const SweepModel &s,
                          const double *invariant, BranchBlocks &blocks, size_t index, double *work) {
  if (range.first > range.last) return;
  for (uint32_t b = sumBlockOf(uint32_t(range.first)); b <= sumBlockOf(uint32_t(range.last)); b++) {
    const uint32_t first = std::max(uint32_t(range.first), b * kSumBlockPatterns);
    const uint32_t last = std::min(uint32_t(range.last), (b + 1) * kSumBlockPatterns - 1);
    blocks.ok(index, b) = accumulateOuterProducts<Real, N>(pd, first, last, branch.node, branch.rootEdge, s,
                                                           branch.matrices(), invariant, blocks.block(index, b), work)
                              ? 1
                              : 0;
  }
}

template <typename Real, uint32_t N>
void branchMemberProducts(uint32_t member, uint32_t index, void *buffer) {
  auto *step = static_cast<SweepStep *>(buffer);
  const PatternData *pd = step->pd;
  const SweepBranch &branch = (*step->branches)[index];
  patternBlockProducts<Real, N>(pd, patternRangeOfSegment(int(member), pd), branch, *step->model, step->invariant,
                                *step->blocks, index, step->scratch->of(member));
}

// The same for a branch whose vectors were built in a step of their own.
template <typename Real, uint32_t N>
void branchMemberStep(uint32_t member, void *, void *memberData) {
  auto *slot = static_cast<LikelihoodThreadSlot *>(memberData);
  branchMemberProducts<Real, N>(member, 0, slot->buffer);
}

// The matrices of every branch of a sweep, made at its start in one step: each segment a run
// of the branches (lengths and model are fixed during the sweep).
struct AheadStep {
  const SweepModel *model;
  const std::vector<double> *lengths;
  std::vector<BranchMatrices> *matrices;
  uint32_t segments;
};

void aheadMemberStep(uint32_t member, void *, void *memberData) {
  auto *step = static_cast<AheadStep *>(static_cast<LikelihoodThreadSlot *>(memberData)->buffer);
  const size_t count = step->lengths->size();
  for (size_t k = count * member / step->segments; k < count * (member + 1) / step->segments; k++)
    branchMatrices(*step->model, (*step->lengths)[k], (*step->matrices)[k]);
}

// The contraction of a step's branches, after the step that made their blocks: each segment
// adds the blocks of a run of the branches and contracts them into the branches' terms; the
// caller then adds the terms in branch order, the same additions as on one thread.
struct ContractStep {
  const SweepModel *model;
  const std::vector<SweepBranch> *branches;
  BranchBlocks *blocks;
  size_t count;
  uint32_t segments;
  double *terms;  // count x categories x parameters
  char *ok;       // count: whether the branch's blocks held only normal likelihoods
  const MemberScratch *scratch;  // the branch's sum, then branchTerms' work
};

void contractMemberStep(uint32_t member, void *, void *memberData) {
  auto *step = static_cast<ContractStep *>(static_cast<LikelihoodThreadSlot *>(memberData)->buffer);
  const SweepModel &s = *step->model;
  const size_t per = size_t(s.categories) * s.g.size();
  double *outer = step->scratch->of(member), *work = outer + size_t(s.categories) * s.n * s.n;
  for (size_t k = step->count * member / step->segments; k < step->count * (member + 1) / step->segments; k++) {
    const bool ok = step->blocks->add(k, outer);
    step->ok[k] = ok ? 1 : 0;
    const SweepBranch &b = (*step->branches)[k];
    if (ok) branchTerms(s, b.t0, b.matrices(), outer, step->terms + k * per, work);
  }
}

bool runsOnThreadGroup(const PatternData *pd) {
  ThreadGroup *group = pd->kernels.switches.threads;
  return group && pd->kernels.switches.multithreaded && !pd->variableStateSpaces && pd->work.segmentCount > 1 &&
         getThreadGroupSize(group) == pd->work.segmentCount && !pd->work.singlePattern;
}

// Sweeps the branches in the optimisation order, adding each branch's derivatives into the
// sums. On the thread group the traversals toward many branches and their outer products run
// in one step (each member walks them all on its own patterns): lengths and model are fixed,
// so the vectors stay valid, and a branch's vectors are released only once the step that read
// them ran. The blocks are added and contracted per branch in the same order either way, so
// the sums are the same to the bit.
template <typename Real, uint32_t N>
class GradientSweep {
  // The most memory the scheduled branches of one step may hold.
  static constexpr size_t kMostStepBytes = size_t(32) << 20;
  // The most memory the matrices made ahead for a whole sweep may take.
  static constexpr size_t kMostAheadBytes = size_t(4) << 20;
  // Fewer branches than this have their matrices made on the caller: a step of the group
  // would cost more than it saves.
  static constexpr size_t kFewestOnGroup = 16;
  // A branch's contraction takes some 12,000 instructions, a step of the group (the members
  // still spinning from the products' step just before) a few hundred on the caller: from two
  // branches on, the group contracts them. Most of a sweep's steps end where the vector pool
  // runs out, after a dozen branches or fewer, and on the caller alone their contractions were
  // the largest serial part of a 4-thread lscores.
  static constexpr size_t kFewestContractedOnGroup = 2;

 public:
  GradientSweep(PatternData *pd, const SweepModel &s, const double *invariant, std::vector<double> &sums)
      : pd_(pd), s_(s), invariant_(invariant), sums_(sums), group_(pd->patternCount > 0 && runsOnThreadGroup(pd)),
        blockSize_(size_t(s.categories) * s.n * s.n), parts_(productParts(pd)),
        branches_(keptSweepBranches().branches), ahead_(keptSweepBranches().ahead) {}
  GradientSweep(const GradientSweep &) = delete;
  GradientSweep &operator=(const GradientSweep &) = delete;

  // The matrices of the tree's branches (in the sweep's order) made ahead in one step of the
  // group, where they take little memory; branch() then takes them in the same order.
  void makeAhead(Tree *tree) {
    if (!group_) return;
    aheadLengths_.clear();
    for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x))
      aheadLengths_.push_back(getScaledBranchLength(x, pd_));
    const size_t count = aheadLengths_.size();
    const size_t perBranch = (size_t(s_.categories) * s_.n * (s_.n + 1)) * sizeof(double);
    if (count < kFewestOnGroup || count * perBranch > kMostAheadBytes) {
      aheadLengths_.clear();
      return;
    }
    if (ahead_.size() < count) ahead_.resize(count);
    for (size_t k = 0; k < count; k++) shapeBranchMatrices(s_, ahead_[k]);
    AheadStep step{&s_, &aheadLengths_, &ahead_, getThreadGroupSize(pd_->kernels.switches.threads)};
    runLikelihoodThreadStep(aheadMemberStep, pd_->kernels.switches.threads, pd_, &step, 0);
  }

  bool branch(TreeNode *x, double t0, bool rootEdge) {
    if (!group_) return onCaller(x, t0, rootEdge);
    // Each scheduled branch holds its matrices and its blocks until the step runs: small for
    // nucleotides, for codons about a conditional vector a branch.
    const size_t branchBytes = size_t(parts_ + 1) * blockSize_ * sizeof(double);
    if (used_ > 0 && (used_ + 1) * branchBytes > kMostStepBytes && !flush(0)) return false;
    nextBranch(x, t0, rootEdge);
    TraversalSequence::Added added = sequence_.add(x, pd_);
    if (added == TraversalSequence::Added::PoolFull) {
      if (!flush(1)) return false;
      added = sequence_.add(x, pd_);
    }
    if (added == TraversalSequence::Added::Yes) return true;
    // Built apart (a multifurcation, say): first what is scheduled, then this branch alone.
    if (!flush(1)) return false;
    return alone(x);
  }

  // Runs what is scheduled; false when a pattern's likelihood was not a normal number.
  bool finish() { return !group_ || flush(0); }

 private:
  SweepBranch &nextBranch(TreeNode *x, double t0, bool rootEdge) {
    if (used_ == branches_.size()) branches_.emplace_back();
    SweepBranch &b = branches_[used_++];
    b.node = x;
    b.t0 = t0;
    b.rootEdge = rootEdge;
    // The branches come in the order their matrices were made; one whose length is not the
    // one they were made for gets its own.
    b.ahead = next_ < aheadLengths_.size() && aheadLengths_[next_] == t0 ? &ahead_[next_] : nullptr;
    next_++;
    if (!b.ahead) branchMatrices(s_, t0, b.own);
    return b;
  }

  // The scheduled branches' blocks added and contracted into the sums, in branch order; with
  // many branches the blocks are added and contracted on the group, each segment a run of the
  // branches. False when a pattern's likelihood was not a normal number.
  bool contract(size_t count) {
    if (count < kFewestContractedOnGroup) {
      outer_.resize(blockSize_);
      for (size_t k = 0; k < count; k++) {
        if (!blocks_.add(k, outer_.data())) return false;
        contractBranch(s_, branches_[k].t0, branches_[k].matrices(), outer_, sums_);
      }
      return true;
    }
    const size_t per = size_t(s_.categories) * s_.g.size();
    terms_.resize(count * per);
    ok_.assign(count, 0);
    const uint32_t members = getThreadGroupSize(pd_->kernels.switches.threads);
    if (!scratch_.reserve(members, blockSize_ + termsWork(s_))) return false;
    ContractStep step{&s_, &branches_, &blocks_, count, members, terms_.data(), ok_.data(), &scratch_};
    runLikelihoodThreadStep(contractMemberStep, pd_->kernels.switches.threads, pd_, &step, 0);
    for (size_t k = 0; k < count; k++) {
      if (!ok_[k]) return false;
      addTerms(s_, branches_[k].matrices(), terms_.data() + k * per, sums_);
    }
    return true;
  }

  // The scheduled branches but the last `keep` in one step, their contraction in order and
  // their vectors' release.
  bool flush(size_t keep) {
    const size_t count = used_ - keep;
    if (count > 0) {
      if (!blocks_.shape(count, parts_, blockSize_) || !reserveProductsWork()) return false;
      SweepStep step{pd_, &s_, invariant_, &branches_, &blocks_, &scratch_};
      sequence_.run(pd_, branchMemberProducts<Real, N>, &step);
      if (!contract(count)) return false;
      for (size_t k = 0; k < count; k++) releaseVectorsThroughBranch(pd_, branches_[k].node);
    }
    if (isInterruptPending()) return false;
    if (keep) std::swap(branches_[0], branches_[used_ - 1]);
    used_ = keep;
    return true;
  }

  // The last scheduled branch in a step of its own: its traversal as the engine builds it,
  // then its products on the group.
  bool alone(TreeNode *x) {
    used_ = 0;
    updateClvsTowardNode(x, pd_);
    if (!blocks_.shape(1, parts_, blockSize_) || !reserveProductsWork()) return false;
    SweepStep step{pd_, &s_, invariant_, &branches_, &blocks_, &scratch_};
    runLikelihoodThreadStep(branchMemberStep<Real, N>, pd_->kernels.switches.threads, pd_, &step, 0);
    outer_.resize(blockSize_);
    const bool ok = blocks_.add(0, outer_.data());
    if (ok) contractBranch(s_, branches_[0].t0, branches_[0].matrices(), outer_, sums_);
    releaseVectorsThroughBranch(pd_, x);
    return ok && !isInterruptPending();
  }

  bool onCaller(TreeNode *x, double t0, bool rootEdge) {
    SweepBranch &b = nextBranch(x, t0, rootEdge);
    used_ = 0;
    updateClvsTowardNode(x, pd_);
    if (pd_->patternCount > 0) {
      // The blocks as the group sums them, added in the same order.
      if (!blocks_.shape(1, parts_, blockSize_) || !scratch_.reserve(1, productsWork(s_))) return false;
      patternBlockProducts<Real, N>(pd_, patternRangeOfSegment(-1, pd_), b, s_, invariant_, blocks_, 0,
                                    scratch_.of(0));
      outer_.resize(blockSize_);
      if (!blocks_.add(0, outer_.data())) return false;
    } else {
      outer_.assign(blockSize_, 0.0);
    }
    if (isInterruptPending()) return false;
    contractBranch(s_, t0, b.matrices(), outer_, sums_);
    releaseVectorsThroughBranch(pd_, x);
    return true;
  }

  PatternData *pd_;
  const SweepModel &s_;
  const double *invariant_;
  std::vector<double> &sums_;
  const bool group_;
  const size_t blockSize_;
  const uint32_t parts_;
  std::vector<SweepBranch> &branches_;  // the first used_ are scheduled
  std::vector<BranchMatrices> &ahead_;  // the sweep's branches' matrices, in sweep order
  TraversalSequence sequence_;
  size_t used_ = 0;
  BranchBlocks blocks_;
  std::vector<double> outer_;
  std::vector<double> aheadLengths_;    // the lengths they were made for
  size_t next_ = 0;                    // the next of them to schedule
  std::vector<double> terms_;          // the contraction's terms of a step's branches
  std::vector<char> ok_;
  MemberScratch scratch_;

  bool reserveProductsWork() {
    return scratch_.reserve(getThreadGroupSize(pd_->kernels.switches.threads), productsWork(s_));
  }
};

template <typename Real, uint32_t N>
bool sweepBranches(ParameterObjectiveData *data, const SweepModel &s, const double *invariant, bool vectorsCurrent,
                   std::vector<double> &sums) {
  Tree *tree = data->tree;
  PatternData *pd = data->patternData;
  GradientSweep<Real, N> sweep(pd, s, invariant, sums);
  bool ok = true;
  if (!vectorsCurrent) releaseAllTreeClvs(tree, pd);
  sweep.makeAhead(tree);
  for (TreeNode *x = getFirstOptimizationNode(tree); x && ok; x = getNextOptimizationNode(x)) {
    const bool tip = isClvTip(x), parentIsHolder = x->parent && x->parent->parent == nullptr;
    if (tip && parentIsHolder) {
      ok = false;  // a tree of two tips
      break;
    }
    ok = sweep.branch(x, getScaledBranchLength(x, pd), tip || parentIsHolder);
  }
  ok = ok && sweep.finish();
  releaseAllTreeClvs(tree, pd);
  return ok;
}

template <typename Real>
bool sweepBranches(ParameterObjectiveData *data, const SweepModel &s, const double *invariant, bool vectorsCurrent,
                   std::vector<double> &sums) {
  return s.n == 4 ? sweepBranches<Real, 4>(data, s, invariant, vectorsCurrent, sums)
                  : sweepBranches<Real, 0>(data, s, invariant, vectorsCurrent, sums);
}

} // namespace

bool modelParameterGradientApplies(ParameterObjectiveData *data) { return differentiableModel(data) != nullptr; }

bool modelParameterGradient(ParameterObjectiveData *data, double *x, uint32_t count, double *gradient,
                            std::vector<char> &analytic, bool vectorsCurrent, const double *lower,
                            const double *upper) {
  analytic.assign(count, 0);
  Model *m = differentiableModel(data);
  if (!m || count == 0) return false;
  PatternData *pd = data->patternData;
  const uint32_t n = pd->stateCount;
  const uint32_t categories = m->rateDist ? getRateCategoryCount(m) : 1;
  const EigenSystem *es = m->eigen;

  SweepModel s;
  s.n = n;
  s.categories = categories;
  s.r.resize(size_t(n) * n);
  s.rinv.resize(size_t(n) * n);
  s.lambda.assign(es->eigenvalues, es->eigenvalues + n);
  for (uint32_t j = 0; j < n; j++)
    for (uint32_t l = 0; l < n; l++) {
      s.r[size_t(j) * n + l] = es->vectors[j][l];
      s.rinv[size_t(l) * n + j] = es->inverseT[j][l];
    }
  const ModelState base = captureState(m, n, categories);
  s.freqs = base.freqs;
  s.rates = base.rates;
  s.probs = base.probs;
  s.rateScaler = base.rateScaler;

  // Each parameter's action on Q and the rates, by central differences of its own block and
  // hooks (closed forms and a small eigen problem: no tree pass).
  std::vector<uint32_t> which;
  for (uint32_t i = 0; i < count; i++) {
    const double x0 = x[i], h = 1e-6 * std::max(1.0, std::fabs(x0));
    if ((lower && x0 - h < lower[i]) || (upper && x0 + h > upper[i])) continue;
    x[i] = x0 + h;
    const bool upOk = applyParameterVector(x, data, false) == 0;
    const ModelState up = captureState(m, n, categories);
    x[i] = x0 - h;
    const bool downOk = applyParameterVector(x, data, false) == 0;
    const ModelState down = captureState(m, n, categories);
    x[i] = x0;
    if (!upOk || !downOk || !sameOutside(up, base) || !sameOutside(down, base)) continue;
    std::vector<double> dq(size_t(n) * n), g(size_t(n) * n), tmp(size_t(n) * n), dr(categories);
    bool moves = false;
    for (size_t q = 0; q < dq.size(); q++) {
      dq[q] = (up.q[q] - down.q[q]) / (2.0 * h);
      moves = moves || dq[q] != 0.0;
    }
    for (uint32_t c = 0; c < categories; c++) {
      dr[c] = (up.rates[c] - down.rates[c]) / (2.0 * h);
      moves = moves || dr[c] != 0.0;
    }
    if (!moves) continue;
    // G = R^-1 dQ R.
    for (uint32_t a = 0; a < n; a++)
      for (uint32_t k = 0; k < n; k++) {
        double v = 0.0;
        for (uint32_t j = 0; j < n; j++) v += s.rinv[size_t(a) * n + j] * dq[size_t(j) * n + k];
        tmp[size_t(a) * n + k] = v;
      }
    for (uint32_t a = 0; a < n; a++)
      for (uint32_t b = 0; b < n; b++) {
        double v = 0.0;
        for (uint32_t k = 0; k < n; k++) v += tmp[size_t(a) * n + k] * s.r[size_t(k) * n + b];
        g[size_t(a) * n + b] = v;
      }
    s.g.push_back(std::move(g));
    s.dRates.push_back(std::move(dr));
    which.push_back(i);
  }
  if (applyParameterVector(x, data, false) != 0 || which.empty()) return false;

  const double *invariant = getInvariantSiteProbabilities(m, pd);
  std::vector<double> sums(which.size(), 0.0);
  const bool ok = storesSinglePrecision(pd->clv) ? sweepBranches<float>(data, s, invariant, vectorsCurrent, sums)
                                                 : sweepBranches<double>(data, s, invariant, vectorsCurrent, sums);
  if (!ok) return false;
  for (size_t i = 0; i < which.size(); i++) {
    gradient[which[i]] = -sums[i];
    analytic[which[i]] = 1;
  }
  return true;
}
