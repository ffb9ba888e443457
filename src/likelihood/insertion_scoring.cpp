// Approximate scoring of tip insertions for fast stepwise addition under likelihood: a thin
// layer over the whole-tree scorer, the vector scheduler and the tip-insertion optimiser.
#include "likelihood/insertion_scoring.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"

namespace {

// The optimised lengths of the last partial tree, by the engine tree's nodes at the ends of
// each branch, for the tree and pattern data they were made in; under free model parameters
// also their estimates there (the parameter vector).
struct PartialTreeLengths {
  const Tree *tree = nullptr;
  const PatternData *patternData = nullptr;
  std::map<std::pair<const TreeNode *, const TreeNode *>, double> byBranch;
  std::vector<double> estimates;
};
PartialTreeLengths lastPartial;

// The down vectors of the last partial tree's insertions, held aside (in no slot) until the
// next partial tree is scored, with what each was made from: the node's two children in the
// likelihood order and their lengths. A vector is read only from a pool of the same layout.
struct KeptDownVector {
  TreeNode *node;
  ConditionalLikelihoodVector *vector;
  const TreeNode *children[2];
  double lengths[2];
};
struct KeptDownVectors {
  const Tree *tree = nullptr;
  const TreeNode *nodes = nullptr;
  PatternData *patternData = nullptr;
  uint64_t layoutStamp = 0;
  std::vector<KeptDownVector> kept;
};
KeptDownVectors keptDown;

void giveBackKeptDownVectors() {
  for (const KeptDownVector &k : keptDown.kept) giveBackHeldClv(k.vector, keptDown.patternData);
  keptDown = KeptDownVectors{};
}

// A pool freed takes its vectors with it: nothing is given back.
void dropKeptDownVectors(const PatternData *data) {
  if (keptDown.patternData == data) keptDown = KeptDownVectors{};
}

// Puts the kept down vectors that hold for the tree as it stands into its empty slots: a node
// whose children (in the likelihood order) and their lengths are those its vector was made
// from, each child a tip or itself such a node. The rest go back to the pool. Any tree and
// lengths may be given: a vector whose subtree or lengths changed is not taken.
void takeKeptDownVectors(const LikelihoodContext &context, Tree *tree) {
  PatternData *data = context.patternData;
  if (keptDown.kept.empty()) return;
  if (keptDown.tree != tree || keptDown.nodes != tree->nodes || keptDown.patternData != data ||
      !data->clv.pool || keptDown.layoutStamp != data->clv.layoutStamp || data->decomposition) {
    giveBackKeptDownVectors();
    return;
  }
  // By node slot: the entry kept there (-1 none) and whether it holds (0 unknown, 1 yes, 2 no).
  std::vector<int32_t> entry(tree->slotCount, -1);
  for (size_t k = 0; k < keptDown.kept.size(); k++) {
    const auto slot = static_cast<size_t>(keptDown.kept[k].node - tree->nodes);
    if (slot < entry.size()) entry[slot] = static_cast<int32_t>(k);
  }
  std::vector<uint8_t> holds(keptDown.kept.size(), 0);
  auto check = [&](auto &self, size_t k) -> bool {
    if (holds[k]) return holds[k] == 1;
    const KeptDownVector &e = keptDown.kept[k];
    const TreeNode *a = getLikelihoodFirstChild(e.node);
    const TreeNode *b = a ? getLikelihoodNextSibling(a) : nullptr;
    bool ok = a == e.children[0] && b && b == e.children[1] && !getLikelihoodNextSibling(b) && !getDownVector(e.node) &&
              a->length == e.lengths[0] && b->length == e.lengths[1];
    for (const TreeNode *child : {a, b}) {
      if (!ok || !child->firstChild) continue;
      const int32_t at = entry[static_cast<size_t>(child - tree->nodes)];
      ok = at >= 0 && self(self, static_cast<size_t>(at));
    }
    holds[k] = ok ? 1 : 2;
    return ok;
  };
  for (size_t k = 0; k < keptDown.kept.size(); k++) check(check, k);
  for (size_t k = 0; k < keptDown.kept.size(); k++) {
    KeptDownVector &e = keptDown.kept[k];
    if (holds[k] != 1) continue;
    e.vector->heldOutside = false;
    setDownVector(e.node, e.vector);
    e.vector = nullptr;
  }
  giveBackKeptDownVectors();
}

std::pair<const TreeNode *, const TreeNode *> branchEnds(const TreeNode *x) {
  const TreeNode *p = x->parent;
  return x < p ? std::make_pair(x, p) : std::make_pair(p, x);
}

// Starts the branches of the tree kept from the last partial tree at their lengths there, when
// the tree is that tree with one taxon inserted: every branch but the three about the insertion
// kept (the others keep their start lengths).
// True when it did.
bool carryPartialLengths(const LikelihoodContext &context, Tree *tree) {
  if (lastPartial.tree != tree || lastPartial.patternData != context.patternData) return false;
  std::vector<std::pair<TreeNode *, double>> found;
  size_t branches = 0;
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
    branches++;
    auto it = lastPartial.byBranch.find(branchEnds(x));
    if (it != lastPartial.byBranch.end()) found.emplace_back(x, it->second);
  }
  if (branches != lastPartial.byBranch.size() + 2 || found.size() + 1 != lastPartial.byBranch.size()) return false;
  for (auto &[x, length] : found) x->length = length;
  return true;
}

void keepPartialLengths(const LikelihoodContext &context, Tree *tree) {
  lastPartial.tree = tree;
  lastPartial.patternData = context.patternData;
  lastPartial.byBranch.clear();
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x))
    lastPartial.byBranch[branchEnds(x)] = x->length;
  const ParameterSet &set = context.primarySet;
  lastPartial.estimates.assign(set.values, set.values + set.parameterCount);
}

// The fewest taxa of a partial tree whose estimates start the next one's. A tree of few taxa
// says little about the rates among sites: on rana's tree of 6 taxa the estimation from the
// previous estimates stayed on the flat of a very small gamma shape (0.03, where the run from
// the parsimony starts found 0.07), and the trees after it, each started from there, stayed
// on it, up to 15 units above their optimum. From 16 taxa on the two runs agreed to 0.001.
constexpr size_t kWarmEstimatesMinimumTaxa = 16;

// Free model parameters estimated on a partial tree that is the last one with a taxon more (else -1):
// the estimation starts from the estimates there (one L-BFGS-B run, the same tolerances) and
// the branches kept from their lengths there, instead of from the parsimony starts. Only where
// a single L-BFGS-B run over the model parameters alone is the whole estimation (else -1).
double scorePartialFromLastEstimates(LikelihoodContext &context, Tree *tree) {
  const ParameterSet &set = context.primarySet;
  if (lastPartial.tree != tree || lastPartial.patternData != context.patternData ||
      lastPartial.byBranch.size() < 2 * kWarmEstimatesMinimumTaxa - 3 ||
      lastPartial.estimates.size() != set.parameterCount || !set.lbfgsb || context.multiDimOptimizer != 0 ||
      set.parameterCount < 2 || set.parameterCount != set.modelParameterCount || context.passLimit <= 0 ||
      (tree->flags & kTreeRooted) || areUserBranchLengthsOn(context) || isClockEnforced(context) ||
      isIterationLogOn(context) || (context.flags & kLikeMultiDimBranches))
    return -1;
  bool startedThreads = false;
  if (ensureLikelihoodThreads(context, &startedThreads) != 0) return kNoLikelihoodScore;
  orderTreeForLikelihood(tree);
  setStartLengths(tree, &context);
  if (!carryPartialLengths(context, tree)) {
    if (startedThreads) stopLikelihoodThreads(context);
    return -1;
  }
  context.primarySet.branchParameterCount = 0;
  context.patternData->kernels.approximateScore = kNoLikelihoodScore;
  const double v = optimizeModelParameters(&context, tree, context.patternData, lastPartial.estimates.data());
  releaseAllTreeClvs(tree, context.patternData);
  if (startedThreads) stopLikelihoodThreads(context);
  return v;
}

} // namespace

void forgetPartialTreeLengths() {
  lastPartial = PartialTreeLengths{};
  giveBackKeptDownVectors();
}

double scorePartialLikelihood(LikelihoodContext &context, Tree *tree, bool *downVectorsKept) {
  if (downVectorsKept) *downVectorsKept = false;
  if (!context.patternData || !tree->root || !tree->root->firstChild) return kNoLikelihoodScore;
  // With free parameters the whole scorer estimates them too; otherwise the lengths alone, without
  // the scorer's approximation bookkeeping, which a tree of three taxa would skew.
  if (context.primarySet.modelParameterCount > 0) {
    // The model changes with its estimates: no vector made before holds.
    giveBackKeptDownVectors();
    double v = scorePartialFromLastEstimates(context, tree);
    if (v < 0) v = scoreTreeByLikelihood(context, tree, kNoLikelihoodScore);
    if (v > 0 && v < kNoLikelihoodScore)
      keepPartialLengths(context, tree);
    else
      lastPartial = PartialTreeLengths{};
    return v > 0 && v < kNoLikelihoodScore ? v : kNoLikelihoodScore;
  }
  bool startedThreads = false;
  if (ensureLikelihoodThreads(context, &startedThreads) != 0) {
    giveBackKeptDownVectors();
    return kNoLikelihoodScore;
  }
  orderTreeForLikelihood(tree);
  setStartLengths(tree, &context);
  // With the lengths carried, the down vectors of the subtrees the last tree had as they are
  // stand for the first pass's.
  if (carryPartialLengths(context, tree) && context.passLimit > 0)
    takeKeptDownVectors(context, tree);
  else
    giveBackKeptDownVectors();
  bool kept = false;
  const double v = optimizeAllBranchLengths(context, tree, downVectorsKept ? &kept : nullptr);
  if (v > 0 && v < kNoLikelihoodScore) {
    keepPartialLengths(context, tree);
    if (downVectorsKept) *downVectorsKept = kept;
  } else {
    lastPartial = PartialTreeLengths{};
    if (kept) releaseAllTreeClvs(tree, context.patternData);
  }
  if (startedThreads) stopLikelihoodThreads(context);
  // An interrupt leaves 0.
  return v > 0 && v < kNoLikelihoodScore ? v : kNoLikelihoodScore;
}

int updateInsertionVectors(LikelihoodContext &context, Tree *tree, InsertionVectors *vectors, bool downVectorsKept) {
  *vectors = InsertionVectors{};
  PatternData *patternData = context.patternData;
  if (!patternData || !tree->root || !tree->root->firstChild) return 1;
  if (ensureLikelihoodThreads(context, &vectors->startedThreads) != 0) {
    if (downVectorsKept) releaseAllTreeClvs(tree, patternData);
    return 1;
  }
  vectors->context = &context;
  vectors->tree = tree;
  orderTreeForLikelihood(tree);
  if (!downVectorsKept) releaseAllTreeClvs(tree, patternData);
  // The down vectors from the root holder's child, then the up vectors of every node's
  // children, parents before children so that each up vector builds on its parent's.
  updateClvsTowardNode(tree->root->firstChild, patternData);
  for (TreeNode *node = nextInsertionBranch(tree, nullptr); node; node = nextInsertionBranch(tree, node))
    if (node->firstChild) computeChildrenUpClvs(node, patternData);
  return 0;
}

void releaseInsertionVectors(InsertionVectors *vectors) {
  if (!vectors || !vectors->tree) return;
  LikelihoodContext &context = *vectors->context;
  if (PatternData *patternData = context.patternData) releaseAllTreeClvs(vectors->tree, patternData);
  if (vectors->startedThreads) stopLikelihoodThreads(context);
  *vectors = InsertionVectors{};
}

size_t keepInsertionDownVectors(InsertionVectors *vectors) {
  giveBackKeptDownVectors();
  if (!vectors || !vectors->tree) return 0;
  static const bool listening = (addClvPoolReleaseListener(dropKeptDownVectors), true);
  (void)listening;
  Tree *tree = vectors->tree;
  PatternData *data = vectors->context->patternData;
  // Under free model parameters the next tree's estimates change the model: nothing is held.
  if (data && data->clv.pool && !data->decomposition && vectors->context->primarySet.modelParameterCount == 0) {
    keptDown.tree = tree;
    keptDown.nodes = tree->nodes;
    keptDown.patternData = data;
    keptDown.layoutStamp = data->clv.layoutStamp;
    for (TreeNode *node = nextInsertionBranch(tree, nullptr); node; node = nextInsertionBranch(tree, node)) {
      ConditionalLikelihoodVector *v = getDownVector(node);
      TreeNode *a = getLikelihoodFirstChild(node);
      TreeNode *b = a ? getLikelihoodNextSibling(a) : nullptr;
      if (!v || !b || getLikelihoodNextSibling(b)) continue;
      keptDown.kept.push_back({node, v, {a, b}, {a->length, b->length}});
      v->heldOutside = true;
      setDownVector(node, nullptr);
    }
  }
  const size_t count = keptDown.kept.size();
  releaseInsertionVectors(vectors);
  return count;
}

void releaseHeldInsertionDownVectors() { giveBackKeptDownVectors(); }

TreeNode *nextInsertionBranch(const Tree *tree, TreeNode *branch) {
  if (!branch) return tree->root ? tree->root->firstChild : nullptr;
  if (branch->firstChild) return branch->firstChild;
  for (TreeNode *node = branch; node && node != tree->root; node = node->parent)
    if (node->nextSibling) return node->nextSibling;
  return nullptr;
}

double approximateInsertionLikelihood(const InsertionVectors &vectors, TreeNode *tip, TreeNode *branch,
                                      TreeNode *spare, double best) {
  TipInsertionRule rule;
  if (best < kNoLikelihoodScore)
    rule.giveUpAbove = best + insertionGiveUpMargin(vectors.context->patternData->totalWeight);
  return scoreTipInsertion(*vectors.context, vectors.tree, tip, branch, spare, rule);
}

double tipStateDifferences(const LikelihoodContext &context, const TreeNode *a, const TreeNode *b) {
  const PatternData *patternData = context.patternData;
  const uint8_t *rowA = patternData ? getTipStateRow(a) : nullptr;
  const uint8_t *rowB = patternData ? getTipStateRow(b) : nullptr;
  if (!rowA || !rowB || !patternData->patternWeights) return 0.0;
  const uint32_t n = patternData->stateCount;
  double differences = 0.0;
  for (uint32_t p = 0; p < patternData->patternCount; p++)
    if (rowA[p] != rowB[p] && rowA[p] < n && rowB[p] < n) differences += patternData->patternWeights[p];
  return differences;
}

double insertionGiveUpMargin(double sites) { return std::max(160.0, 0.16 * sites); }
