// The local search after quartet assembly: the callback swapping of the search layer with
// the contradicted quartet weight as the score, compared exactly (no parsimony rounding).
#include "species/quartet_local_search.h"

#include <algorithm>
#include <vector>

#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/analysis_services.h"
#include "search/criterion.h"
#include "search/criterion_callback_search.h"
#include "species/quartet_store.h"
#include "species/quartet_trees.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

struct ScoreContext {
  QuartetStore *store = nullptr;
  bool wholeTree = false;
  Tree *scratch = nullptr;
};

double scoreTopology(void *context, const UnrootedTopology &tree, uint32_t ntax, int32_t hung, double) {
  auto *c = static_cast<ScoreContext *>(context);
  if (!c->wholeTree) return quartetIncompatibilityOf(c->store, tree, ntax, hung);
  unrootedTopologyToTree(tree, ntax, hung, c->scratch);
  return totalWeightMinus(c->store, quartetCompatibility(c->store, c->scratch, nullptr));
}

bool interruptRequested(void *) { return isInterruptPending() != 0; }

// The comparator of the search while it runs: quartet weights compared as real values.
class ComparatorScope {
public:
  ComparatorScope() { selectScoreComparator(kDistanceCriterion); }
  ~ComparatorScope() { selectScoreComparator(resolveCriterion(kCurrentCriterionCode)); }
  ComparatorScope(const ComparatorScope &) = delete;
  ComparatorScope &operator=(const ComparatorScope &) = delete;
};

} // namespace

double quartetIncompatibilityOf(const QuartetStore *store, const UnrootedTopology &tree, uint32_t ntax, int32_t hung) {
  // Postorder of the tree hung from hung: every node after its two children.
  std::vector<int32_t> order, parentOf(tree.adj.size(), -1), stack{tree.adj[size_t(hung)][0]};
  parentOf[size_t(stack[0])] = hung;
  while (!stack.empty()) {
    int32_t v = stack.back();
    stack.pop_back();
    order.push_back(v);
    if (static_cast<uint32_t>(v) < ntax) continue;
    for (int32_t w : tree.adj[size_t(v)])
      if (w >= 0 && w != parentOf[size_t(v)]) {
        parentOf[size_t(w)] = v;
        stack.push_back(w);
      }
  }
  std::reverse(order.begin(), order.end());
  std::vector<std::vector<uint32_t>> below(tree.adj.size());
  std::vector<uint8_t> inside(ntax);
  double compatible = 0.0;
  for (int32_t v : order) {
    if (static_cast<uint32_t>(v) < ntax) {
      below[size_t(v)] = {static_cast<uint32_t>(v)};
      continue;
    }
    std::vector<int32_t> kids;
    for (int32_t w : tree.adj[size_t(v)])
      if (w >= 0 && w != parentOf[size_t(v)]) kids.push_back(w);
    if (kids.size() != 2) return 1e37;
    const std::vector<uint32_t> &p = below[size_t(kids[0])], &q = below[size_t(kids[1])];
    std::vector<uint32_t> &all = below[size_t(v)];
    all = p;
    all.insert(all.end(), q.begin(), q.end());
    if (p.size() > 1 || q.size() > 1) {
      std::fill(inside.begin(), inside.end(), 0);
      for (uint32_t t : all) inside[t] = 1;
      std::vector<uint32_t> rest;
      for (uint32_t t = 0; t < ntax; t++)
        if (!inside[t]) rest.push_back(t);
      compatible += sumQuartetWeightsAtNode(store, p, q, &rest);
    }
  }
  for (int32_t v : order)
    if (static_cast<uint32_t>(v) >= ntax) below[size_t(v)].clear();
  return totalWeightMinus(const_cast<QuartetStore *>(store), compatible);
}

int runQuartetLocalSearch(QuartetStore *store, Tree *tree, const QuartetLocalSearchSettings &settings,
                          double *incompatible) {
  const uint32_t n = store->n;
  RandomGenerator generator{};
  seedRandomGenerator(&generator, seedFromInteger(1), 0);
  resolvePolytomiesRandomly(tree, &generator);
  SwapEngine engine;
  initTopologyEngine(engine, n);
  std::vector<SwapTopology> trees(1);
  if (!treeToSwapTopology(tree, n, trees[0])) return 3;
  Tree *scratch = settings.wholeTreeScore ? newTree(n, 0, true) : nullptr;
  if (settings.wholeTreeScore && !scratch) return 1;
  ScoreContext context{store, settings.wholeTreeScore, scratch};
  CriterionScorer scorer;
  scorer.score = scoreTopology;
  scorer.context = &context;
  SwapSettings swap;
  swap.kind = std::clamp(settings.kind, 1, 3);
  swap.reconLimit = std::max(settings.reconLimit, 0);
  swap.keepEqual = false;
  swap.maxTrees = 1;
  swap.stopRequested = interruptRequested;
  std::vector<double> lengths;
  SwapOutcome outcome;
  {
    ComparatorScope exact;
    swapByCallbackToLocalOptimum(engine, scorer, trees, lengths, swap, outcome);
  }
  if (scratch) freeTree(scratch, true);
  size_t best = 0;
  for (size_t i = 1; i < lengths.size(); i++)
    if (lengths[i] < lengths[best]) best = i;
  if (trees.empty() || !(lengths[best] < 1e37)) return 1;
  swapTopologyToTree(trees[best], tree, n);
  *incompatible = lengths[best];
  return outcome.interrupted || engine.limitKind == 2 ? 2 : 0;
}
