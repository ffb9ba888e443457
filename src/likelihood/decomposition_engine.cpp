// The decomposition engine's storage and values: the hierarchy built over the tree (rooted
// above the root holder's tip by a vertex of its own, so that every branch is an edge of it),
// the edge tables of every branch, the combination of two clusters into their parent, the
// exact powers of two that keep every pattern's values away from underflow, and -lnL at the
// root cluster.
#include "likelihood/decomposition_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/print_hooks.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/decomposition_kernels.h"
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

constexpr double kCannotDecompose = 1e37;
// The least work (values of patterns x categories x states x states) worth a part of its own:
// below it the hand-over to the pool and the wait cost more than the part saves.
constexpr uint64_t kSmallestPartValues = 262144;

int refuse(const char *what) {
  return printHooks.error(0,
                          "The decomposition likelihood engine cannot be used %s.\tTurn it off with "
                          "\"lset useDecomp=no;\".",
                          what);
}

bool usesSiteSpecificRates(const Model *m) {
  return (m->rateDist && (m->rateDist->flags & kRateSiteSpecific)) || m->siteRatePartition != nullptr ||
         m->siteRateSet != nullptr;
}

} // namespace

// ---- Creation and release ----

int newDecompositionEngine(const LikelihoodContext &context, PatternData *patternData) {
  freeDecompositionEngine(patternData);
  if (patternData == nullptr) return 1;
  Model *model = getPatternSubsetModel(patternData, 0);
  if (isModelPartitionOn(context) || patternData->subsetCount > 1 || getFirstModelInEffect(context) == nullptr ||
      getNextModelInEffect(getFirstModelInEffect(context)) != nullptr)
    return refuse("with a model partition");
  if (isClockEnforced(context)) return refuse("under a molecular clock");
  if (patternData->variableStateSpaces || model == nullptr || model->params.dataKind == kModelMk)
    return refuse("with standard (morphological) data");
  if (usesSiteSpecificRates(model)) return refuse("with site-specific rates");
  auto *engine = new DecompositionEngine;
  engine->patternData = patternData;
  engine->model = model;
  engine->states = patternData->stateCount;
  engine->categories = std::max<uint32_t>(getRateCategoryCount(model), 1);
  engine->patterns = patternData->patternCount;
  // The vector families when the state count suits them (four states, or a multiple of their
  // width), else the general scalar one.
  const LikelihoodIsa isa = bestLikelihoodIsa();
  const PruningRowKernels<double> &general = generalDoubleRowKernels();
  const PruningRowKernels<double> &vector = vectorRowKernelsDouble(isa);
  if (engine->states == 4) engine->rows = &nucleotideVectorRowKernelsDouble(isa);
  else engine->rows = engine->states % vector.width == 0 ? &vector : &general;
  engine->runBlock = planBlockRunner(isa);
  engine->sumEdge = edgeSumsRunner(isa);
  patternData->decomposition = engine;
  return 0;
}

void freeDecompositionEngine(PatternData *patternData) {
  if (patternData == nullptr || patternData->decomposition == nullptr) return;
  delete patternData->decomposition;
  patternData->decomposition = nullptr;
}

DecompositionEngine *getDecompositionEngine(const PatternData *patternData) {
  return patternData != nullptr ? patternData->decomposition : nullptr;
}

// ---- Building over a tree ----

namespace {

// The vertices of the tree below the holder: an unrooted tree hangs from a vertex of its own
// with two edges, one of length 0 to the root holder's tip and the root holder's branch; a
// rooted tree's basal node is that vertex. Nodes of more than two children are resolved by
// edges of length 0.
struct ShapeBuilder {
  DecompositionEngine &e;
  std::vector<const TreeNode *> lengthNode;  // per vertex
  std::vector<const uint8_t *> codes;        // per vertex: tip rows
  bool failed = false;

  int32_t vertex(int32_t parent, const TreeNode *length, const uint8_t *tipCodes) {
    int32_t v = e.shape.addVertex(parent);
    lengthNode.push_back(length);
    codes.push_back(tipCodes);
    return v;
  }

  void subtree(const TreeNode *node, int32_t parentVertex, bool withLength) {
    struct Item {
      const TreeNode *node;
      int32_t parent;
      bool withLength;
    };
    std::vector<Item> stack{{node, parentVertex, withLength}};
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      const TreeNode *x = item.node;
      const bool tip = x->firstChild == nullptr;
      if (tip && getTipStateRow(x) == nullptr) failed = true;
      int32_t v = vertex(item.parent, item.withLength ? x : nullptr, tip ? getTipStateRow(x) : nullptr);
      std::vector<const TreeNode *> children;
      for (const TreeNode *c = x->firstChild; c; c = c->nextSibling) children.push_back(c);
      while (children.size() > 2) {
        stack.push_back({children.front(), v, true});
        children.erase(children.begin());
        v = vertex(v, nullptr, nullptr);
      }
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, v, true});
    }
  }
};

void collectSignature(const Tree *tree, std::vector<const void *> &out) {
  out.clear();
  out.push_back(tree);
  out.push_back(reinterpret_cast<const void *>(static_cast<uintptr_t>(tree->flags & kTreeRooted)));
  std::vector<const TreeNode *> stack{tree->root};
  while (!stack.empty()) {
    const TreeNode *x = stack.back();
    stack.pop_back();
    uintptr_t children = 0;
    for (const TreeNode *c = x->firstChild; c; c = c->nextSibling) {
      stack.push_back(c);
      children++;
    }
    out.push_back(x);
    out.push_back(getTipStateRow(x));
    out.push_back(reinterpret_cast<const void *>(children));
  }
}

uint32_t tipTableRows(const DecompositionEngine &e) { return e.states + 1 + e.patternData->clv.tipCodeColumns; }

// What a rebuild can fail on.
enum RebuildResult : int { kRebuilt = 0, kRebuildShape = 1, kRebuildNoMemory = 2 };

// Gives back the large stores (after a failed allocation, and before a new tree's).
void releaseStorage(DecompositionEngine &e) {
  for (std::vector<double> *v : {&e.values, &e.tables, &e.firstDerivatives, &e.secondDerivatives, &e.weighted,
                                 &e.weightedFirst, &e.weightedSecond, &e.outsideTop, &e.outsideBottom})
    std::vector<double>().swap(*v);
  std::vector<int32_t>().swap(e.exponents);
  std::vector<int32_t>().swap(e.outsideExponents);
}

// Whether the values of a cluster, as its readers see them, already take a deferred scaling
// of the kind (through deferred clusters of the other kind, whose matrix child passes on).
bool hasDeferred(const DecompositionEngine &e, int32_t cluster, ClusterCombine kind) {
  for (int32_t c = cluster;;) {
    const ClusterState &s = e.clusters[static_cast<size_t>(c)];
    if (!s.deferred) return false;
    if (s.combine == kind) return true;
    const DecompCluster &x = e.tree.clusters[static_cast<size_t>(c)];
    c = s.combine == ClusterCombine::kRowScale ? x.right : x.left;
  }
}

int rebuild(DecompositionEngine &e, Tree *tree) {
  e.shape = DecompositionShape{};
  ShapeBuilder b{e, {}, {}};
  const TreeNode *root = tree->root;
  b.vertex(-1, nullptr, nullptr);  // the holder above the top edge
  if (tree->flags & kTreeRooted) {
    const TreeNode *basal = root->firstChild;
    if (basal == nullptr || basal->firstChild == nullptr) return kRebuildShape;
    // The basal node's own branch takes no part in a rooted tree's likelihood.
    b.subtree(basal, 0, false);
  } else {
    if (root->firstChild == nullptr || root->firstChild->nextSibling != nullptr || getTipStateRow(root) == nullptr)
      return kRebuildShape;
    const int32_t top = b.vertex(0, nullptr, nullptr);
    b.vertex(top, nullptr, getTipStateRow(root));
    b.subtree(root->firstChild, top, true);
  }
  if (b.failed) return kRebuildShape;
  DecompositionTree &d = e.tree;
  if (buildDecompositionTree(e.shape, d, kOrderEngine) != 0) return kRebuildShape;
  const DecompCluster &rootCluster = d.clusters[static_cast<size_t>(d.root)];
  if (rootCluster.isBase() || !rootCluster.singleBoundary()) return kRebuildShape;

  const uint32_t n = e.states, c = e.categories, P = e.patterns;
  const size_t count = d.clusters.size();
  e.clusters.assign(count, ClusterState{});
  uint64_t valueCount = 0, exponentCount = 0, tableCount = 0;
  for (size_t i = 1; i < count; i++) {
    const DecompCluster &x = d.clusters[i];
    ClusterState &s = e.clusters[i];
    s.single = x.singleBoundary();
    s.width = s.single ? n : n * n;
    if (x.isBase()) {
      const auto v = static_cast<size_t>(x.edge);
      s.lengthNode = b.lengthNode[v];
      s.codes = b.codes[v];
      s.base = s.codes ? ClusterBase::kTipEdge : ClusterBase::kInternalEdge;
      s.tableRows = s.codes ? tipTableRows(e) : n;
      s.offset = tableCount;
      tableCount += static_cast<uint64_t>(c) * s.tableRows * n;
      continue;
    }
    const DecompCluster &l = d.clusters[static_cast<size_t>(x.left)], &r = d.clusters[static_cast<size_t>(x.right)];
    if (l.top == r.top) {
      if (!l.singleBoundary()) return kRebuildShape;
      s.combine = r.singleBoundary() ? ClusterCombine::kProduct : ClusterCombine::kRowScale;
      // Deferred unless its matrix child already has its rows scaled (each reader applies at
      // most one row and one column scaling).
      s.deferred = s.combine == ClusterCombine::kRowScale && !hasDeferred(e, x.right, ClusterCombine::kRowScale);
    } else {
      if (l.bottom != r.top) return kRebuildShape;
      if (!r.singleBoundary()) s.combine = ClusterCombine::kMatrixProduct;
      else s.combine = s.single ? ClusterCombine::kMatrixVector : ClusterCombine::kColumnScale;
      s.deferred = s.combine == ClusterCombine::kColumnScale && !hasDeferred(e, x.left, ClusterCombine::kColumnScale);
    }
    s.dirty = true;
    if (s.deferred) continue;
    s.offset = valueCount;
    s.expOffset = exponentCount;
    valueCount += static_cast<uint64_t>(P) * c * s.width;
    exponentCount += P;
  }
  // Depths from the root cluster down (every cluster's row follows its children's rows).
  int32_t height = 0;
  for (size_t i = count; i-- > 1;) {
    const DecompCluster &x = d.clusters[i];
    if (x.parent >= 0) e.clusters[i].depth = e.clusters[static_cast<size_t>(x.parent)].depth + 1;
    height = std::max(height, e.clusters[i].depth);
  }
  const size_t levels = static_cast<size_t>(height) + 1;
  try {
    e.values.assign(valueCount, 0.0);
    e.exponents.assign(exponentCount, 0);
    e.tables.assign(tableCount, 0.0);
    e.firstDerivatives.assign(tableCount, 0.0);
    e.secondDerivatives.assign(tableCount, 0.0);
    e.weighted.assign(tableCount, 0.0);
    e.weightedFirst.assign(tableCount, 0.0);
    e.weightedSecond.assign(tableCount, 0.0);
    e.outsideTop.assign(levels * P * c * n, 0.0);
    e.outsideBottom.assign(levels * P * c * n, 0.0);
    e.outsideExponents.assign(levels * P, 0);
  } catch (const std::bad_alloc &) {
    releaseStorage(e);
    return kRebuildNoMemory;
  }
  e.slotCluster.assign(tree->slotCount, -1);
  for (size_t i = 1; i < count; i++) {
    const ClusterState &s = e.clusters[i];
    if (s.base != ClusterBase::kInner && s.lengthNode)
      e.slotCluster[static_cast<size_t>(s.lengthNode - tree->nodes)] = static_cast<int32_t>(i);
  }
  e.pathCluster.assign(levels, -1);
  e.pathSiblingStamp.assign(levels, 0);
  e.outsideTopAt.assign(levels, nullptr);
  e.outsideBottomAt.assign(levels, nullptr);
  e.validDepth = -1;
  e.modelProbe.clear();
  e.builtFor = tree;
  collectSignature(tree, e.signature);
  e.counters.builds++;
  return 0;
}

// The model's transition probabilities at a fixed length for every category, its rate
// scaler and frequencies: when they are as at the last synchronisation, only branch lengths
// can have changed.
std::vector<double> probeModel(const DecompositionEngine &e) {
  const uint32_t n = e.states;
  Model *m = e.model;
  std::vector<double> probe;
  std::vector<double> block(static_cast<size_t>(n) * n);
  std::vector<double *> rows(n);
  for (uint32_t i = 0; i < n; i++) rows[i] = block.data() + static_cast<size_t>(i) * n;
  for (uint32_t k = 0; k < e.categories; k++) {
    const double rate = m->rateDist ? m->rateDist->rates[k] : 1.0;
    computeTransitionMatrix(m, n, rows.data(), 0.1 * rate * m->rateScaler);
    probe.insert(probe.end(), block.begin(), block.end());
    probe.push_back(rate);
    probe.push_back(m->rateDist ? m->rateDist->probs[k] : 1.0);
  }
  probe.push_back(m->rateScaler);
  for (uint32_t i = 0; i < n; i++) probe.push_back(m->stateFreqs ? m->stateFreqs[i] : 1.0 / n);
  return probe;
}

void transposeBlock(double *m, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++) std::swap(m[i * n + j], m[j * n + i]);
}

// Rows of a tip's table after the n state rows: the missing code and the tip's combination
// codes, through the shared extension of the standard engine.
void extendTipTable(const DecompositionEngine &e, const TreeNode *tip, double *table, uint32_t rows, bool derivative) {
  std::vector<double *> rowPointers(rows);
  for (uint32_t i = 0; i < rows; i++) rowPointers[i] = table + static_cast<size_t>(i) * e.states;
  extendMatrixForAmbiguities(tip, rowPointers.data(), e.patternData, nullptr, derivative, 1.0);
}

void markAncestors(DecompositionEngine &e, int32_t cluster) {
  for (int32_t x = e.tree.clusters[static_cast<size_t>(cluster)].parent; x >= 0;
       x = e.tree.clusters[static_cast<size_t>(x)].parent) {
    ClusterState &s = e.clusters[static_cast<size_t>(x)];
    if (s.dirty) break;
    s.dirty = true;
  }
}

// The tip whose codes a tip edge reads: the node below the edge, or the root holder.
const TreeNode *tipOfEdge(const ClusterState &s, const Tree *tree) {
  return s.lengthNode && s.lengthNode->firstChild == nullptr ? s.lengthNode : tree->root;
}

} // namespace

bool refreshBaseCluster(DecompositionEngine &e, int32_t cluster, bool force) {
  ClusterState &s = e.clusters[static_cast<size_t>(cluster)];
  const double t0 = s.lengthNode ? getScaledBranchLength(s.lengthNode, e.patternData) : 0.0;
  if (!force && t0 == s.lengthUsed) return false;
  s.lengthUsed = t0;
  const uint32_t n = e.states;
  Model *m = e.model;
  std::vector<double *> p(n), d1(n), d2(n);
  const size_t block = static_cast<size_t>(s.tableRows) * n;
  for (uint32_t k = 0; k < e.categories; k++) {
    double *tp = e.tables.data() + s.offset + k * block;
    double *t1 = e.firstDerivatives.data() + s.offset + k * block;
    double *t2 = e.secondDerivatives.data() + s.offset + k * block;
    for (uint32_t i = 0; i < n; i++) {
      p[i] = tp + static_cast<size_t>(i) * n;
      d1[i] = t1 + static_cast<size_t>(i) * n;
      d2[i] = t2 + static_cast<size_t>(i) * n;
    }
    const double r = (m->rateDist ? m->rateDist->rates[k] : 1.0) * m->rateScaler;
    if (r >= 1e-10) {
      m->transitionDerivs(m, n, p.data(), d1.data(), d2.data(), t0, r);
    } else {
      std::fill(tp, tp + static_cast<size_t>(n) * n, 0.0);
      std::fill(t1, t1 + static_cast<size_t>(n) * n, 0.0);
      std::fill(t2, t2 + static_cast<size_t>(n) * n, 0.0);
      for (uint32_t i = 0; i < n; i++) tp[i * n + i] = 1.0;
    }
    if (s.base == ClusterBase::kTipEdge) {
      // A tip's row by code holds, for every state above, the probability of the code.
      transposeBlock(tp, n);
      transposeBlock(t1, n);
      transposeBlock(t2, n);
      const TreeNode *tip = tipOfEdge(s, e.builtFor);
      extendTipTable(e, tip, tp, s.tableRows, false);
      extendTipTable(e, tip, t1, s.tableRows, true);
      extendTipTable(e, tip, t2, s.tableRows, true);
    }
    // The kernels' copies: a tip's rows as they are, an edge's matrix transposed when the
    // family reads it so.
    const double prob = m->rateDist ? m->rateDist->probs[k] : 1.0;
    const bool transpose = s.base == ClusterBase::kInternalEdge && e.rows->transposed;
    const size_t at = s.offset + k * block;
    for (uint32_t i = 0; i < s.tableRows; i++)
      for (uint32_t j = 0; j < n; j++) {
        const size_t from = static_cast<size_t>(i) * n + j, to = transpose ? static_cast<size_t>(j) * n + i : from;
        e.weighted[at + to] = prob * tp[from];
        e.weightedFirst[at + to] = prob * t1[from];
        e.weightedSecond[at + to] = prob * t2[from];
      }
  }
  s.stamp = ++e.stampCounter;
  e.counters.baseUpdates++;
  markAncestors(e, cluster);
  return true;
}

int synchronizeDecomposition(DecompositionEngine &e, Tree *tree) {
  if (tree == nullptr || tree->root == nullptr) return 1;
  bool rebuilt = false;
  if (e.builtFor != tree || e.tree.root < 0) {
    rebuilt = true;
  } else {
    std::vector<const void *> now;
    collectSignature(tree, now);
    rebuilt = now != e.signature;
  }
  const int result = rebuilt ? rebuild(e, tree) : kRebuilt;
  if (result != kRebuilt) {
    e.builtFor = nullptr;
    e.tree.root = -1;
    if (result == kRebuildNoMemory)
      printHooks.error(0, "Not enough memory for the decomposition likelihood engine on this tree.\tTurn it off "
                          "with \"lset useDecomp=no;\".");
    else
      printHooks.error(0, "The decomposition likelihood engine cannot decompose this tree.");
    return 1;
  }
  std::vector<double> probe = probeModel(e);
  const bool modelChanged = probe != e.modelProbe;
  if (modelChanged) {
    e.modelProbe = std::move(probe);
    e.validDepth = -1;
  }
  for (size_t i = 1; i < e.clusters.size(); i++)
    if (e.clusters[i].base != ClusterBase::kInner) refreshBaseCluster(e, static_cast<int32_t>(i), modelChanged);
  return 0;
}

// ---- Values ----

namespace {

ClusterValueRows storedRows(const DecompositionEngine &e, int32_t cluster) {
  const ClusterState &s = e.clusters[static_cast<size_t>(cluster)];
  const uint32_t n = e.states;
  switch (s.base) {
  case ClusterBase::kInternalEdge:
    return {e.tables.data() + s.offset, 0, static_cast<size_t>(n) * n, nullptr, nullptr};
  case ClusterBase::kTipEdge:
    return {e.tables.data() + s.offset, 0, static_cast<size_t>(s.tableRows) * n, s.codes, nullptr};
  default:
    return {e.values.data() + s.offset, static_cast<size_t>(e.categories) * s.width, s.width, nullptr,
            e.exponents.data() + s.expOffset};
  }
}

} // namespace

ClusterValuesView clusterValuesView(const DecompositionEngine &e, int32_t cluster) {
  const ClusterState &s = e.clusters[static_cast<size_t>(cluster)];
  if (!s.deferred) {
    ClusterValuesView view;
    static_cast<ClusterValueRows &>(view) = storedRows(e, cluster);
    return view;
  }
  // A deferred row scaling: its right child's matrix, row i times its left child's value i; a
  // deferred column scaling: its left child's matrix, column j times its right child's value j.
  const DecompCluster &x = e.tree.clusters[static_cast<size_t>(cluster)];
  if (s.combine == ClusterCombine::kRowScale) {
    ClusterValuesView view = clusterValuesView(e, x.right);
    view.rowScale = storedRows(e, x.left);
    return view;
  }
  ClusterValuesView view = clusterValuesView(e, x.left);
  view.columnScale = storedRows(e, x.right);
  return view;
}

int32_t clusterExponent(const DecompositionEngine &e, int32_t cluster, uint32_t pattern) {
  const ClusterState &s = e.clusters[static_cast<size_t>(cluster)];
  if (s.deferred) {
    const DecompCluster &x = e.tree.clusters[static_cast<size_t>(cluster)];
    return clusterExponent(e, x.left, pattern) + clusterExponent(e, x.right, pattern);
  }
  return s.base == ClusterBase::kInner ? e.exponents[s.expOffset + pattern] : 0;
}

namespace {

// Patterns per block of a plan's run: the values of a block on a path of some tens of clusters
// (a matrix cluster's block is 64 x categories x n x n doubles) stay in the core's cache.
constexpr uint32_t kPlanBlockPatterns = 64;

} // namespace

void planClusterValues(DecompositionEngine &e, int32_t cluster) {
  ClusterState &s = e.clusters[static_cast<size_t>(cluster)];
  if (!s.dirty) return;
  const DecompCluster &x = e.tree.clusters[static_cast<size_t>(cluster)];
  planClusterValues(e, x.left);
  planClusterValues(e, x.right);
  s.dirty = false;
  s.stamp = ++e.stampCounter;
  if (s.deferred) return;
  PlannedStep step;
  step.kind = s.combine;
  step.a = clusterValuesView(e, x.left);
  step.b = clusterValuesView(e, x.right);
  step.values = e.values.data() + s.offset;
  step.exponents = e.exponents.data() + s.expOffset;
  step.width = s.width;
  e.plan.push_back(step);
  e.counters.combines++;
}

void runPlannedSteps(DecompositionEngine &e,
                     const std::function<void(uint32_t first, uint32_t last, uint32_t part)> *afterBlock) {
  if (e.plan.empty() && afterBlock == nullptr) return;
  const uint32_t n = e.states, c = e.categories;
  forEachPatternPart(e, [&](uint32_t first, uint32_t last, uint32_t part) {
    std::vector<double> room(2 * static_cast<size_t>(n) * n);
    for (uint32_t p0 = first; p0 < last; p0 += kPlanBlockPatterns) {
      const uint32_t p1 = std::min(last, p0 + kPlanBlockPatterns);
      e.runBlock(e.plan.data(), e.plan.size(), n, c, p0, p1, room.data());
      if (afterBlock) (*afterBlock)(p0, p1, part);
    }
  });
  e.plan.clear();
}

void ensureClusterValues(DecompositionEngine &e, int32_t cluster) {
  planClusterValues(e, cluster);
  runPlannedSteps(e, nullptr);
}

double rootClusterLikelihood(DecompositionEngine &e) {
  PatternData *pd = e.patternData;
  const Model *m = e.model;
  const uint32_t n = e.states, c = e.categories;
  const double *invariant = getInvariantSiteProbabilities(m, pd);
  const ClusterValuesView root = clusterValuesView(e, e.tree.root);
  auto likelihoodOf = [&](uint32_t p) {
    double L = 0.0;
    for (uint32_t k = 0; k < c; k++) {
      const double *v = root.at(p, k, n);
      double sum = 0.0;
      for (uint32_t i = 0; i < n; i++) sum += (m->stateFreqs ? m->stateFreqs[i] : 1.0 / n) * v[i];
      L += (m->rateDist ? m->rateDist->probs[k] : 1.0) * sum;
    }
    return L;
  };
  // Conditioned on variability: the probability of a constant pattern (the first patterns, of
  // weight 0) makes the divisor of every pattern's likelihood.
  double constant[3] = {0.0, 0.0, 0.0};
  for (uint32_t p = 0; pd->conditioned && p < pd->conditioningCount && p < e.patterns; p++)
    constant[0] += std::ldexp(likelihoodOf(p), root.exponent(p));
  setConditioningDivisor(pd, constant);
  std::vector<LikelihoodSums> parts(patternPartCount(e), LikelihoodSums{0.0, 0.0, 0.0});
  forEachPatternPart(e, [&](uint32_t first, uint32_t last, uint32_t part) {
    LikelihoodSums &sums = parts[part];
    for (uint32_t p = first; p < last; p++) {
      const double w = pd->patternWeights[p];
      if (w == 0.0) continue;
      const double L = likelihoodOf(p);
      const double g = root.exponent(p) * kLn2;
      if (accumulatePatternLikelihood(pd, p, true, false, false, invariant, L, 0.0, 0.0, g, w, &sums) != 0) return;
    }
  });
  e.counters.evaluations++;
  const LikelihoodSums total = mergePartSums(parts);
  return total.negLnL < 0.0 ? kInfiniteLikelihoodScore : total.negLnL;
}

void setConditioningDivisor(PatternData *patternData, const double constant[3]) {
  KernelTable &k = patternData->kernels;
  // Without conditioning the constant probability is 0: divisor 1, no corrections.
  k.conditioningDivisor = 1.0 - constant[0];
  k.conditioningFirst = constant[1] / (1.0 - constant[0]);
  k.conditioningSecond = constant[2] / (1.0 - constant[0]) + k.conditioningFirst * k.conditioningFirst;
}

uint32_t patternPartCount(const DecompositionEngine &e) {
  const KernelSwitches &s = e.patternData->kernels.switches;
  const uint32_t threads = e.patternData->work.segmentCount;
  if (s.pool == nullptr || threads <= 1) return 1;
  // Each part must repay the hand-over to a worker: at least the setting's patterns and, over
  // the categories and states, some thousands of values.
  const uint64_t values = static_cast<uint64_t>(e.patterns) * e.categories * e.states * e.states;
  if (e.patterns / threads < static_cast<uint32_t>(std::max(1, s.minPatternsPerThread)) ||
      values / threads < kSmallestPartValues)
    return 1;
  return threads;
}

namespace {

struct PartJob {
  const std::function<void(uint32_t, uint32_t, uint32_t)> *work;
  uint32_t patterns, parts, chunk;
};

void runPatternPart(uint64_t job, uint64_t, uint32_t part) {
  const PartJob &j = *reinterpret_cast<const PartJob *>(job);
  const uint32_t first = std::min(j.patterns, part * j.chunk);
  const uint32_t last = part + 1 == j.parts ? j.patterns : std::min(j.patterns, first + j.chunk);
  (*j.work)(first, last, part);
}

} // namespace

void forEachPatternPart(DecompositionEngine &e, const std::function<void(uint32_t, uint32_t, uint32_t)> &work) {
  const uint32_t parts = patternPartCount(e);
  if (parts <= 1) {
    work(0, e.patterns, 0);
    return;
  }
  ThreadPool *pool = e.patternData->kernels.switches.pool;
  PartJob job{&work, e.patterns, parts, threadChunkSize(e.patterns, parts)};
  e.tasks.resize(parts);
  // The calling thread takes the first part itself rather than wait idle.
  for (uint32_t part = 1; part < parts; part++)
    submitPoolTask(pool, &e.tasks[part], runPatternPart, reinterpret_cast<uint64_t>(&job), 0, part);
  runPatternPart(reinterpret_cast<uint64_t>(&job), 0, 0);
  waitForPoolIdle(pool);
}

LikelihoodSums mergePartSums(const std::vector<LikelihoodSums> &parts) {
  LikelihoodSums total{0.0, 0.0, 0.0};
  for (const LikelihoodSums &s : parts) {
    if (s.negLnL < 0.0) return s;
    total.negLnL += s.negLnL;
    total.first += s.first;
    total.second += s.second;
  }
  return total;
}

double scoreTreeByDecomposition(Tree *tree, PatternData *patternData) {
  DecompositionEngine *e = getDecompositionEngine(patternData);
  if (e == nullptr || synchronizeDecomposition(*e, tree) != 0) return kCannotDecompose;
  ensureClusterValues(*e, e->tree.root);
  return rootClusterLikelihood(*e);
}

double updateBranchByDecomposition(Tree *tree, PatternData *patternData, TreeNode *node) {
  DecompositionEngine *e = getDecompositionEngine(patternData);
  if (e == nullptr || e->builtFor != tree) return scoreTreeByDecomposition(tree, patternData);
  const int32_t b = baseClusterOfNode(*e, tree, node);
  if (b >= 0) refreshBaseCluster(*e, b, false);
  ensureClusterValues(*e, e->tree.root);
  return rootClusterLikelihood(*e);
}

int32_t baseClusterOfNode(const DecompositionEngine &e, const Tree *tree, const TreeNode *node) {
  if (node == nullptr || tree == nullptr || node < tree->nodes) return -1;
  const auto slot = static_cast<size_t>(node - tree->nodes);
  return slot < e.slotCluster.size() ? e.slotCluster[slot] : -1;
}
