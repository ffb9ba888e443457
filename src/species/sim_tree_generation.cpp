// Node ages of random rooted trees: the splits are visited in a random order of the waiting
// internal nodes, uniform over the orders the topology allows (as under the Yule and the
// birth-death process, where every ranked history is equally likely), and each gets the next
// depth of a pure-birth or a birth-death-sampling process.
#include "species/sim_tree_generation.h"

#include <algorithm>
#include <cmath>

#include "core/print_hooks.h"
#include "core/random_generators.h"

namespace {

// Visits the internal nodes in split order, giving each the next depth of `depths` (ascending,
// the root's 0 first); the tips end at `height`. Lengths are then normalised to height 1.
template <typename NextDepth>
void assignAges(SimTree &tree, NextDepth nextDepth, double &height, RandomGenerator *generator) {
  std::vector<double> depth(tree.size(), 0.0);
  // Internal nodes in each subtree, the node itself included: a waiting node splits next with
  // probability its count over all still waiting, which makes every order of the splits that
  // the topology allows equally likely (a uniform pick among the waiting nodes favours the
  // small clades' splits).
  std::vector<uint32_t> internal(tree.size(), 0);
  for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
    uint32_t node = *it;
    if (tree.isTip(node)) continue;
    internal[node] = 1;
    for (int32_t c = tree.firstChild[node]; c >= 0; c = tree.nextSibling[c]) internal[node] += internal[c];
  }
  uint32_t waiting = internal[tree.root] - 1;
  std::vector<uint32_t> active;
  for (int32_t c = tree.firstChild[tree.root]; c >= 0; c = tree.nextSibling[c]) active.push_back(static_cast<uint32_t>(c));
  depth[tree.root] = 0;
  uint32_t splits = 0;
  for (;;) {
    active.erase(std::remove_if(active.begin(), active.end(), [&](uint32_t n) { return tree.isTip(n); }), active.end());
    if (active.empty()) break;
    uint32_t pick = randomInteger(generator, waiting--);
    size_t k = 0;
    while (pick >= internal[active[k]]) pick -= internal[active[k++]];
    uint32_t node = active[k];
    active.erase(active.begin() + k);
    for (int32_t c = tree.firstChild[node]; c >= 0; c = tree.nextSibling[c]) active.push_back(static_cast<uint32_t>(c));
    depth[node] = nextDepth(++splits);
  }
  double h = height;
  for (uint32_t node : tree.preorder) {
    if (tree.parent[node] < 0) {
      tree.length[node] = 0;
      continue;
    }
    double top = depth[tree.parent[node]];
    double bottom = tree.isTip(node) ? h : depth[node];
    tree.length[node] = h > 0 ? (bottom - top) / h : 0.0;
  }
  computeSimTreeHeights(tree);
}

} // namespace

void assignYuleAges(SimTree &tree, RandomGenerator *generator) {
  // Every depth is drawn first: the height is needed to set the tips' lengths. A tree of n
  // tips given n spends a whole waiting time of rate n in its last interval, as in every
  // other (ending it a uniform fraction of that time, as a tree sampled between the n-th and
  // the next split, makes the tip branches too short).
  uint32_t internal = 0;
  for (uint32_t n : tree.preorder)
    if (!tree.isTip(n) && n != tree.root) internal++;
  std::vector<double> drawn;
  double current = 0, rate = 2;
  for (uint32_t i = 0; i < internal; i++) {
    current += randomExponential(generator, rate);
    rate += 1;
    drawn.push_back(current);
  }
  double height = current + randomExponential(generator, rate);
  size_t used = 0;
  assignAges(tree, [&](uint32_t) { return drawn[used++]; }, height, generator);
}

double drawBirthDeathDepth(double lambda, double mu, double rho, RandomGenerator *generator) {
  double u = randomUniform(generator);
  double x;
  if (lambda != mu) {
    double d = mu - lambda;
    double e = std::exp(d);
    double f = (e * d + rho * lambda * (e - 1)) / (e - 1) - rho * lambda * u;
    x = (std::log(f) - std::log(f - u * d)) / d;
  } else {
    x = u / (rho * lambda * (1 - u) + 1);
  }
  return 1 - x;
}

void assignBirthDeathAges(SimTree &tree, double lambda, double mu, double rho, RandomGenerator *generator) {
  uint32_t internal = 0;
  for (uint32_t n : tree.preorder)
    if (!tree.isTip(n) && n != tree.root) internal++;
  std::vector<double> depths;
  for (uint32_t i = 0; i < internal; i++) depths.push_back(drawBirthDeathDepth(lambda, mu, rho, generator));
  std::sort(depths.begin(), depths.end());
  double height = 1.0;
  size_t used = 0;
  assignAges(tree, [&](uint32_t) { return depths[used++]; }, height, generator);
}

int checkBirthDeathRates(double lambda, double mu, double rho) {
  if (lambda > 0 && mu >= 0 && rho > 0 && rho <= 1) return 0;
  return printHooks.error(0, "The birth rate must be positive, the death rate not negative and the sampling fraction "
                             "above 0 and at most 1.");
}
