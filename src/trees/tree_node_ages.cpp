// Random rooted trees with node ages under the Yule process or the birth-death process with
// incomplete sampling: depths are drawn for the splits in the order the lineages divide and
// become branch lengths scaled so that every tip lies at depth 1.
#include "trees/tree_node_ages.h"

#include <algorithm>
#include <cmath>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_generation.h"
#include "trees/trees_in_memory.h"

// The tests are written as negated comparisons so that a NaN, for which every comparison is false,
// is refused as well. The first bad setting ends the check, so at most one message appears.
int checkBirthDeathRates(const BirthDeathRates &rates) {
  if (!(rates.lambda > 0.0)) return printHooks.error(0, "The birth rate (lambda) must be greater than 0.");
  if (!(rates.mu >= 0.0)) return printHooks.error(0, "The death rate (mu) must not be negative.");
  if (!(rates.rho > 0.0 && rates.rho <= 1.0))
    return printHooks.error(0, "The sampling fraction (rho) must be greater than 0 and at most 1.");
  return 0;
}

namespace {

// The n - 2 split depths of the birth-death process with sampling, with 1 for the tree
// height, ascending.
void drawBirthDeathDepths(uint32_t ntax, const BirthDeathRates &r, RandomGenerator *generator,
                          std::vector<double> *depths) {
  // Draws by inverting the distribution function: a uniform u becomes a time x before the tips,
  // and u = 0 gives x = 0 while u = 1 gives x = 1. Storing 1 - x turns that time into a depth
  // below the root.
  depths->clear();
  double d = r.mu - r.lambda;
  for (uint32_t i = 0; i + 2 < ntax; i++) {
    double u = randomUniform(generator), x;
    // The general formula divides by d and by e - 1, both 0 when the rates are equal, so that case
    // has its own limit form. With lambda = mu = 1, rho = 1 and u = 0.5, x is 0.5 / 1.5, or about
    // 0.333, and the stored depth is about 0.667.
    if (r.lambda != r.mu) {
      double e = std::exp(d);
      double f = (e * d + r.rho * r.lambda * (e - 1.0)) / (e - 1.0) - r.rho * r.lambda * u;
      x = (std::log(f) - std::log(f - u * d)) / d;
    } else {
      x = u / (r.rho * r.lambda * (1.0 - u) + 1.0);
    }
    depths->push_back(1.0 - x);
  }
  depths->push_back(1.0);
  // assignNodeAges hands out depths in the order in which it splits lineages, from the root
  // outwards. Ascending order is what keeps a split from lying above its parent.
  std::sort(depths->begin(), depths->end());
}

} // namespace

// Grows the tree from the root: while a lineage with descendants remains, one is picked at random,
// given the next depth and replaced by its children. A node becomes available only after its
// parent has a depth, so depths never decrease from parent to child. A second pass turns the
// depths into branch lengths.
void assignNodeAges(Tree *tree, const BirthDeathRates *rates, RandomGenerator *generator, std::vector<double> *depths) {
  ensureTraversal(tree, 0);
  TreeNode *root = getStartNode(tree);
  uint32_t ntax = tree->ntax;
  std::vector<double> depthOf(tree->slotCount, 0.0);
  if (rates) drawBirthDeathDepths(ntax, *rates, generator, depths);
  std::vector<TreeNode *> active;
  for (TreeNode *c = root->firstChild; c; c = c->nextSibling) active.push_back(c);
  // The rate starts at 2 because the root split, at depth 0, has already left two lineages, and it
  // grows by 1 with each split. With four taxa the two later splits are drawn with rates 2 and 3,
  // and the final stretch with rate 4.
  double depth = 0.0, rate = 2.0, height = 1.0;
  size_t used = 0;
  for (;;) {
    // Tips never split, so they are dropped before each draw, and the loop ends when only tips
    // were left.
    active.erase(std::remove_if(active.begin(), active.end(), [](TreeNode *p) { return !p->firstChild; }),
                 active.end());
    if (active.empty()) break;
    size_t k = randomInteger(generator, static_cast<uint32_t>(active.size()));
    TreeNode *node = active[k];
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(k));
    for (TreeNode *c = node->firstChild; c; c = c->nextSibling) active.push_back(c);
    if (rates) {
      depth = (*depths)[used++];
    } else {
      depth += randomExponential(generator, rate);
      rate += 1.0;
    }
    depthOf[slotOf(tree, node)] = depth;
  }
  // Under the Yule process the tips lie a random part of one more waiting time beyond the last
  // split. In the birth-death case the depths are already on a scale where the height is 1.
  if (!rates) height = depth + randomUniform(generator) * randomExponential(generator, rate);
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (p == root) continue;
    double own = p->firstChild ? depthOf[slotOf(tree, p)] : height;
    // Dividing by the height puts every tip at depth 1. With height 2 and a split at 0.5 just
    // below the root, the branch to the split is 0.25 and a tip branch from it is (2 - 0.5) / 2 =
    // 0.75, which add up to 1.
    p->length = (own - depthOf[slotOf(tree, p->parent)]) / height;
  }
  root->length = 0.0;
}

int makeTreesWithNodeAges(TreeBuffer *buffer, uint32_t ntax, uint32_t count, const BirthDeathRates *rates,
                          RandomGenerator *generator) {
  // The working tree is allocated before the buffer is cleared, so running out of memory here
  // leaves the old trees in place. The same tree and depth vector are reused for every replicate.
  Tree *tree = newTree(ntax, 0, true);
  if (!tree) return 1;
  std::vector<double> depths;
  depths.reserve(ntax);
  clearTreeBuffer(buffer);
  setTreesRooted(buffer, true);
  int rc = 0;
  for (uint32_t i = 0; i < count && rc == 0; i++) {
    if (isInterruptPending()) {
      rc = 2;
      break;
    }
    buildYuleTree(tree, ntax, true, generator);
    assignNodeAges(tree, rates, generator, &depths);
    // The branch lengths are stored under index i, which matches the tree just added because the
    // buffer was emptied first and any failed addition ends the loop. Trees stored before a
    // failure or an interrupt stay in the buffer.
    if (addTreeToBuffer(tree, buffer, false) <= 0 || storeBranchLengths(buffer, tree, i, true, 17) != 0) rc = 1;
  }
  freeTree(tree, true);
  return rc;
}
