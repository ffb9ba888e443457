// The true trees of a simulation block: the trueTree command (source, coalescent units, the
// treeNum list), loading a model tree as the scaled true tree, local settings on its nodes,
// generated Yule and birth-death trees, the ultrametric check, the report and storing.
#include "species/simulation_true_trees.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "species/sim_tree_generation.h"
#include "species/simulation_branch_table.h"
#include "species/species_commands.h"
#include "species/species_options.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_generation.h"
#include "trees/trees_in_memory.h"

namespace {

// The most recent common ancestor of taxa in the tree, or -1.
int32_t commonAncestor(const SimTree &tree, const std::vector<uint32_t> &taxa) {
  // An empty list is refused first, because further down a size of 0 would match tips whose count
  // is 0.
  if (taxa.empty()) return -1;
  std::vector<int32_t> count(tree.size(), 0);
  std::vector<uint8_t> wanted(tree.size(), 0);
  for (uint32_t node : tree.preorder)
    if (tree.isTip(node) && std::find(taxa.begin(), taxa.end(), static_cast<uint32_t>(tree.taxon[node])) != taxa.end())
      wanted[node] = 1;
  // Read backwards, preorder reaches children before their parent, so count[node] is complete by
  // the time it is added to the parent's count.
  for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
    uint32_t node = *it;
    count[node] += wanted[node];
    if (tree.parent[node] >= 0) count[tree.parent[node]] += count[node];
  }
  // Nodes that hold all the wanted tips form a chain down from the root, so the last one met in
  // preorder is the lowest. For ((0,1),2) and taxa {0,1}, the root and the inner node both count
  // 2, and the inner node wins. A taxon that is absent from the tree or listed twice keeps the
  // counts below taxa.size(), and the result stays -1.
  int32_t best = -1;
  for (uint32_t node : tree.preorder)
    if (count[node] == static_cast<int32_t>(taxa.size())) best = static_cast<int32_t>(node);
  return best;
}

// Every node of the clade of node (node included).
template <typename F>
void forClade(const SimTree &tree, uint32_t node, F f) {
  // An explicit stack keeps a deep, ladder-like tree from using up the call stack. Only child
  // links are followed from the start node, so its own siblings stay outside the clade.
  std::vector<uint32_t> stack{node};
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    f(n);
    for (int32_t c = tree.firstChild[n]; c >= 0; c = tree.nextSibling[c]) stack.push_back(static_cast<uint32_t>(c));
  }
}

// Local models, rates and population sizes on the nodes of the current true tree.
void applyLocalSettings(SimulationState &state) {
  SimTree &tree = state.trueTree;
  uint32_t n = tree.size();
  // Factors start at the neutral 1.0 and models at null, so nothing set for a previously loaded
  // tree carries over to this one.
  state.branchSettings.rateFactor.assign(n, 1.0);
  state.branchSettings.popsizeFactor.assign(n, 1.0);
  state.branchModels.assign(n, nullptr);
  for (int kind = kLocalModel; kind <= kLocalPopsize; kind++)
    for (const LocalSetting &s : state.locals[kind]) {
      int32_t top = commonAncestor(tree, s.taxa);
      // A setting whose taxa cannot all be found in this tree is skipped without a message.
      if (top < 0) continue;
      forClade(tree, static_cast<uint32_t>(top), [&](uint32_t node) {
        if (kind == kLocalModel) {
          state.branchModels[node] = simModelFor(state, s.model);
        } else if (kind == kLocalRate) {
          // Under the coalescent the branch lengths stay as they are and the rate is kept beside
          // them, so with overlapping clades the later setting replaces the earlier one. Otherwise
          // the rate goes straight into the lengths and overlaps compound: 0.1 under rates 2 and 3
          // becomes 0.6. The root has no branch above it to scale.
          if (state.coalescent)
            state.branchSettings.rateFactor[node] = s.value;
          else if (tree.parent[node] >= 0)
            tree.length[node] *= s.value;
        } else if (state.coalescent) {
          // Population sizes matter only to the coalescent, so without it these settings have no
          // effect.
          state.branchSettings.popsizeFactor[node] = s.value;
        }
      });
    }
  bool anyModel = false;
  for (const SimModel *m : state.branchModels) anyModel = anyModel || m;
  // An empty vector stands for no local settings of that kind, so one that holds only neutral
  // values because nothing was set is emptied.
  if (!anyModel) state.branchModels.clear();
  if (!state.coalescent || state.locals[kLocalRate].empty()) state.branchSettings.rateFactor.clear();
  if (!state.coalescent || state.locals[kLocalPopsize].empty()) state.branchSettings.popsizeFactor.clear();
  state.branchSettings.localModel = state.coalescent ? state.branchModels : std::vector<const SimModel *>{};
}

} // namespace

// Replaces state.trueTree in a fixed order: convert, check, scale, apply local settings, then
// recompute heights. The list entry i counts from 0, while the tree number it holds counts from 1.
int loadTrueTree(SimulationState &state, uint32_t i) {
  // An entry beyond the end of the list gives 0, which is no valid tree number, so it ends in the
  // same error as an unassigned tree.
  uint32_t number = i < state.trueTrees.size() ? state.trueTrees[i].treeNumber : 0;
  if (!state.modelTrees || number == 0 || number > getBufferTreeCount(state.modelTrees))
    return printHooks.error(0, "No true tree has been assigned to %s %d.\tThis typically happens because multilocus mode "
                               "was requested without using the multispecies-coalescent option, in which case the "
                               "'%s' command needs to assign a tree to each locus.",
                            state.multilocus ? "locus" : "block", static_cast<int>(i + 1),
                            simulationCommandName(trueTreeCommand, "trueTree"));
  uint32_t ntax = getBufferTaxonCount(state.modelTrees);
  Tree *tree = newTree(ntax, 0, false);
  if (!tree) return 1;
  loadTreeFromBuffer(state.modelTrees, number, tree);
  state.trueTree = simTreeFromTree(tree);
  freeTree(tree, true);
  SimTree &t = state.trueTree;
  double factor = state.branchFactor;
  if (state.coalescent) {
    // Each internal node needs exactly two children, the root included, so a tree with a three-way
    // split at its base is refused as well.
    for (uint32_t node : t.preorder)
      if (!t.isTip(node) && simChildren(t, node).size() != 2)
        return printHooks.error(0, "The true tree for multispecies-coalescent simulation must be binary; polytomies are "
                                   "not allowed.\tIf using a nonbinary tree is necessary, it can be supplied as a "
                                   "binary tree with zero-length branches.");
    // The unit conversion multiplies the general scale factor: a branchFactor of 2 and a
    // unitFactor of 0.5 leave a length of 0.1 unchanged.
    factor *= state.unitFactor;
  }
  for (uint32_t node : t.preorder) t.length[node] = t.parent[node] < 0 ? 0.0 : t.length[node] * factor;
  computeSimTreeHeights(t);
  applyLocalSettings(state);
  // Outside the coalescent, local rates have just changed branch lengths, so heights computed
  // before them would be out of date.
  computeSimTreeHeights(t);
  // The population above the root has no older end, so its branch is made practically endless for
  // lineages that have not yet coalesced. This comes after the heights are computed, and code that
  // draws or stores the tree must zero the root length in a copy first.
  if (state.coalescent) t.length[t.root] = DBL_MAX;
  state.trueTreeLoaded = true;
  return 0;
}

// The new tree goes only into the model-tree buffer; state.trueTree is untouched until
// loadTrueTree reads the tree back. Topology and ages both draw from state.treeGenerator, so
// changing the order of the draws changes the trees a given seed produces.
int generateTrueTree(SimulationState &state) {
  uint32_t ntax = state.dataTaxa;
  Tree *tree = newTree(ntax, 0, false);
  if (!tree) return 1;
  buildYuleTree(tree, ntax, true, &state.treeGenerator);
  SimTree sim = simTreeFromTree(tree);
  if (state.source == kSourceYule)
    assignYuleAges(sim, &state.treeGenerator);
  else
    assignBirthDeathAges(sim, state.birthRate, state.deathRate, state.sampling, &state.treeGenerator);
  // One common factor stretches the whole tree, so the proportions between its branches are kept.
  for (uint32_t node : sim.preorder) sim.length[node] *= state.height;
  computeSimTreeHeights(sim);
  buildTreeFromSimTree(sim, tree);
  // Emptying the buffer first leaves this replicate's tree as its only one.
  emptyTreeBuffer(state.modelTrees);
  int32_t number = addTreeToBuffer(tree, state.modelTrees, false);
  // Tree numbers start at 1 but stored lengths are indexed from 0, hence number - 1. The test for
  // number < 1 comes first so that a failed add never reaches the subtraction.
  int rc = number < 1 ? 1 : storeBranchLengths(state.modelTrees, tree, static_cast<uint32_t>(number - 1), true, 12);
  freeTree(tree, true);
  if (rc) return printHooks.error(0, "The generated true tree could not be stored.");
  // Failing to keep a copy is not an error for the simulation. The option is switched off instead,
  // so later replicates do not try again and repeat the notice.
  if (state.storeTrueTrees && storeTrueTree(sim, ntax) < 0) state.storeTrueTrees = false;
  return 0;
}

// Heights must be up to date, as computeSimTreeHeights leaves them. The root's own length is not
// read, so the DBL_MAX that loadTrueTree puts there does no harm.
bool checkUltrametric(const SimTree &tree, const char *label) {
  // Nodes are named by the numbers of the branch table that the warning points to.
  const std::vector<uint32_t> number = label ? simTreeDisplayNumbers(tree) : std::vector<uint32_t>{};
  for (uint32_t node : tree.preorder) {
    std::vector<uint32_t> kids = simChildren(tree, node);
    if (kids.size() < 2) continue;
    // A child's view of its parent's age is its own height plus its branch. Children with height
    // 0.2 and length 0.1, and with height 0 and length 0.25, imply 0.3 and 0.25, so the check
    // fails.
    auto age = [&](uint32_t c) { return tree.length[c] + tree.height[c]; };
    for (size_t k = 1; k < kids.size(); k++)
      if (std::fabs(age(kids[k]) - age(kids[0])) > 1e-6) {
        if (label)
          printHooks.warning(0, "%s is not ultrametric.  For node %d:\n   age implied by node %d = %.10g\n   age "
                                "implied by node %d = %.10g\n(use '%s=brlens' in the '%s' command to see node numbers "
                                "and branch lengths)",
                             label, static_cast<int>(number[node]), static_cast<int>(number[kids[0]]), age(kids[0]),
                             static_cast<int>(number[kids[k]]), age(kids[k]), "showTrueTrees",
                             simulationCommandName(trueTreeCommand, "trueTree"));
        // The first mismatch in preorder ends the check, so at most one warning is printed for a
        // tree.
        return false;
      }
  }
  return true;
}

void printTrueTree(SimulationState &state, const SimTree &tree, TrueTreeKind kind, uint32_t index, uint32_t firstSite,
                   uint32_t lastSite) {
  // The previous echo setting is kept and put back at the end, so an early return added in between
  // would have to restore it, and the active data set too.
  int echo = setMonitorSetting(1);
  // A species tree's tips are the species, also while individuals stand for them.
  DataSet *individuals = kind == TrueTreeKind::Species && state.speciesData ? setActiveDataSet(state.speciesData) : nullptr;
  switch (kind) {
  case TrueTreeKind::Generated:
    // The saved state is shown because the live treeGenerator moves on as a tree is drawn.
    printHooks.print("\nTrue tree (current seed = %s):\n", generatorStateText(&state.savedTreeGenerator).c_str());
    break;
  case TrueTreeKind::Species: printHooks.print("\nTrue species tree:\n"); break;
  case TrueTreeKind::Gene:
    // Locus and sites are held from 0 and printed from 1: index 2 with sites 0 to 99 prints as
    // locus 3, sites 1-100.
    printHooks.print("\nTrue gene tree for locus %u ", index + 1);
    if (firstSite == lastSite)
      printHooks.print("(site %u):\n", firstSite + 1);
    else
      printHooks.print("(sites %u-%u)\n", firstSite + 1, lastSite + 1);
    break;
  case TrueTreeKind::Memory:
    // Number and share appear only when several trees are in use. The weight is a fraction, so
    // 0.25 prints as 25%.
    printHooks.print("\nTrue tree");
    if (state.trueTreesInUse > 1 && index < state.trueTrees.size())
      printHooks.print(" %u (%g%%)", state.trueTrees[index].treeNumber, state.trueTrees[index].weight * 100);
    printHooks.print(":\n");
    break;
  }
  // The tree is sized by the highest taxon index plus one, not by the number of tips: tips 0, 2
  // and 5 need room for 6 taxa.
  uint32_t ntax = 0;
  for (uint32_t node : tree.preorder)
    if (tree.isTip(node)) ntax = std::max(ntax, static_cast<uint32_t>(tree.taxon[node] + 1));
  // The diagram is drawn from a copy because the root may carry a length of DBL_MAX, which would
  // ruin its scale.
  SimTree shown = tree;
  if (shown.parent[shown.root] < 0) shown.length[shown.root] = 0;
  bool brlens = (kind == TrueTreeKind::Gene ? state.showGeneTrees : state.showTrueTrees) == 2;
  // If no tree can be allocated, the diagram is left out but the branch table below is still
  // printed.
  if (Tree *t = newTree(ntax, 0, false)) {
    buildTreeFromSimTree(shown, t);
    plotTree(t, kDiagramPhylogram, 0, brlens, getActiveDataSet());
    freeTree(t, true);
  }
  if (brlens) {
    // Nodes are numbered as the diagram labels them.
    std::vector<uint32_t> number = simTreeDisplayNumbers(shown);
    printHooks.print("\n%s\n", kind == TrueTreeKind::Species ? "Branch lengths for true species tree"
                                 : kind == TrueTreeKind::Gene ? "Branch lengths for true gene tree (in substitutions/site)"
                                                              : "Branch lengths for true tree");
    // The table gets the tree as passed in, with its root length not zeroed, while the node
    // numbers come from the copy that was drawn.
    printTrueTreeBranchTable(state, tree, kind, number);
  }
  if (individuals) setActiveDataSet(individuals);
  setMonitorSetting(echo);
}

// Works on a copy with the root length zeroed, so the caller's tree stays as it is for the
// simulation.
int storeTrueTree(const SimTree &tree, uint32_t ntax, bool speciesTree) {
  Tree *t = newTree(ntax, 0, false);
  if (!t) return -1;
  SimTree copy = tree;
  if (copy.parent[copy.root] < 0) copy.length[copy.root] = 0;
  buildTreeFromSimTree(copy, t);
  // The flag has to be on the tree before it is added to the buffer.
  if (speciesTree) t->flags |= kTreeSpecies;
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  // addTreeToBuffer gives the tree's number, from 1.
  int32_t number = buffer ? addTreeToBuffer(t, buffer, false) : -1;
  int rc = -1;
  if (number >= 1 && storeBranchLengths(buffer, t, static_cast<uint32_t>(number - 1), true, 12) == 0) {
    // These settings change how the trees in memory are treated, so they are made only once the
    // tree and its lengths are both stored.
    setTreesRooted(buffer, true);
    setUsesStoredBranchLengths(true);
    // True trees are not results that a later search should ask to save.
    setTreesSaved(true);
    rc = 0;
  }
  freeTree(t, true);
  if (rc < 0) {
    // Echo is forced on so that the notice is seen even when simulation output is silenced, then
    // put back.
    int echo = setMonitorSetting(1);
    printHooks.print("\nRequest to increase size of tree buffer was denied; no additional trees will be stored.\n");
    setMonitorSetting(echo);
  }
  return rc;
}
