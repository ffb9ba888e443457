// Lundberg rooting: the root goes where the ancestor joins the tree most cheaply. On trees
// without multifurcations the combined Fitch record of a node's two sides is the state set
// of its branch, and the cost of joining there is the weighted distance from the ancestral
// states to that set; multifurcating trees take the exact costs of every reconstruction.
#include "parsimony/lundberg_rooting.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/print_hooks.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "parsimony/directed_data.h"
#include "parsimony/node_states.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_parsimony.h"
#include "parsimony/zero_length_branches.h"
#include "trees/tree.h"

namespace {

void collectPreorder(TreeNode *node, std::vector<TreeNode *> &out) {
  out.push_back(node);
  for (TreeNode *k = node->firstChild; k; k = k->nextSibling) collectPreorder(k, out);
}

} // namespace

namespace {

// The cost of joining the ancestor to each branch of a tree without multifurcations: the
// combined Fitch record of a node's two sides is the state set of its branch.
int fitchJoinCosts(Tree *tree, DataSet *ds, TreeStateSets &sets, const std::vector<TreeNode *> &preorder,
                   std::vector<double> &cost) {
  const ParsimonyData *pd = sets.data;
  std::vector<uint32_t> chars;
  std::vector<uint64_t> anc;
  for (uint32_t c = 0; c < pd->charCount && c < ds->charCount; c++) {
    const PackedCharacter &pc = pd->chars[c];
    if (pc.representative == kNotPacked || (ds->charStatus[c] & (kCharExcluded | kCharEliminated))) continue;
    if (pc.cls != kClassBinary && pc.cls != kClassMultistate) continue;
    uint64_t m = getAncestorStates(ds, c);
    if (m == 0) continue;  // missing: joins anywhere at no cost
    chars.push_back(c);
    anc.push_back(m);
  }
  const FitchKernels &kernels = selectFitchKernels();
  FitchBuffer scratch;
  if (!scratch.allocate(pd->layout.nodeBytes() + 64))
    return printHooks.error(0, "Memory allocation failed while rooting a tree.");
  for (TreeNode *node : preorder) {
    if (!node->parent) continue;
    // The branch's sets: the node's subtree combined with the rest of the tree (tips keep
    // no final record, so the combination is made here for every node).
    kernels.combineOnly(pd->layout, nodeStateSet(node, kPreliminarySet), nodeStateSet(node, kUpperSet), scratch.data());
    const uint8_t *branch = scratch.data();
    double sum = 0.0;
    for (size_t i = 0; i < chars.size(); i++) {
      uint64_t set = decodeFitchStateMask(ds, chars[i], branch);
      if (set == 0) continue;
      sum += getStateSetDistance(ds, anc[i], set, chars[i]) * ds->weights[chars[i]].weight;
    }
    cost[slotOf(tree, node)] = sum;
  }
  return 0;
}

} // namespace

int locateLundbergRoot(Tree *tree, DataSet *ds, bool reportTies) {
  if (!tree || !tree->root) return 1;
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1;
  std::vector<TreeNode *> preorder;
  collectPreorder(tree->root, preorder);
  std::vector<double> cost(tree->slotCount, 0.0);
  // The Fitch sets of a binary tree give the join costs of the binary and multistate
  // characters at once; stepmatrix and Dollo characters, and multifurcations, take the least
  // lengths of every subtree and of the rest, character by character.
  const bool fitchOnly = !pd->stepmatrix.present && !pd->dollo.layout.units;
  TreeStateSets sets;
  if (fitchOnly && bindTreeStateSets(tree, ds, sets)) return 1;
  if (fitchOnly && runTreeFullPass(sets) >= 0) {
    if (fitchJoinCosts(tree, ds, sets, preorder, cost) != 0) return 1;
  } else if (computeAncestorJoinCosts(tree, ds, &cost) != 0) {
    return 1;
  }
  TreeNode *best = nullptr;
  double bestCost = 0.0;
  const double tolerance = std::max(pd->tolerance, 1e-9);
  for (auto it = preorder.rbegin(); it != preorder.rend(); ++it) {
    TreeNode *node = *it;
    if (!node->parent) continue;
    double sum = cost[slotOf(tree, node)];
    if (!best || sum < bestCost - tolerance) {
      best = node;
      bestCost = sum;
    }
  }
  if (!best) return printHooks.error(0, "The tree has no branch on which to place the root.");
  tree->rootBranch[0] = best;
  tree->rootBranch[1] = best->parent;
  if (!reportTies) return 0;
  std::vector<TreeNode *> ties;
  for (TreeNode *node : preorder)
    if (node->parent && std::fabs(cost[slotOf(tree, node)] - bestCost) <= tolerance) ties.push_back(node);
  if (ties.size() < 2) return 0;
  printHooks.print("\nNote: \bTies found in Lundberg rooting.  The following root locations are equally parsimonious:\n\n");
  const int width = std::max(12, getLongestTaxonLabel(ds, 127));
  char a[256], b[256];
  for (TreeNode *p : ties) {
    const TreeNode *first = p->parent, *second = p;
    if (p->parent == tree->root) std::swap(first, second);
    printHooks.print("%12s <--> %-*s\n", getNodeLabel(first, tree, ds, a, sizeof a), width,
                     getNodeLabel(second, tree, ds, b, sizeof b));
  }
  return 0;
}
