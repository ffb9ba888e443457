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
#include "species/species_commands.h"
#include "species/species_options.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_generation.h"
#include "trees/trees_in_memory.h"

namespace {

const char *commandName(int (*handler)(), const char *fallback) {
  const char *name = getCommandNameForHandler(handler);
  return name ? name : fallback;
}

// The most recent common ancestor of taxa in the tree, or -1.
int32_t commonAncestor(const SimTree &tree, const std::vector<uint32_t> &taxa) {
  if (taxa.empty()) return -1;
  std::vector<int32_t> count(tree.size(), 0);
  std::vector<uint8_t> wanted(tree.size(), 0);
  for (uint32_t node : tree.preorder)
    if (tree.isTip(node) && std::find(taxa.begin(), taxa.end(), static_cast<uint32_t>(tree.taxon[node])) != taxa.end())
      wanted[node] = 1;
  for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
    uint32_t node = *it;
    count[node] += wanted[node];
    if (tree.parent[node] >= 0) count[tree.parent[node]] += count[node];
  }
  int32_t best = -1;
  for (uint32_t node : tree.preorder)
    if (count[node] == static_cast<int32_t>(taxa.size())) best = static_cast<int32_t>(node);
  return best;
}

// Every node of the clade of node (node included).
template <typename F>
void forClade(const SimTree &tree, uint32_t node, F f) {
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
  state.branchSettings.rateFactor.assign(n, 1.0);
  state.branchSettings.popsizeFactor.assign(n, 1.0);
  state.branchModels.assign(n, nullptr);
  for (int kind = kLocalModel; kind <= kLocalPopsize; kind++)
    for (const LocalSetting &s : state.locals[kind]) {
      int32_t top = commonAncestor(tree, s.taxa);
      if (top < 0) continue;
      forClade(tree, static_cast<uint32_t>(top), [&](uint32_t node) {
        if (kind == kLocalModel) {
          state.branchModels[node] = simModelFor(state, s.model);
        } else if (kind == kLocalRate) {
          if (state.coalescent)
            state.branchSettings.rateFactor[node] = s.value;
          else if (tree.parent[node] >= 0)
            tree.length[node] *= s.value;
        } else if (state.coalescent) {
          state.branchSettings.popsizeFactor[node] = s.value;
        }
      });
    }
  bool anyModel = false;
  for (const SimModel *m : state.branchModels) anyModel = anyModel || m;
  if (!anyModel) state.branchModels.clear();
  if (!state.coalescent || state.locals[kLocalRate].empty()) state.branchSettings.rateFactor.clear();
  if (!state.coalescent || state.locals[kLocalPopsize].empty()) state.branchSettings.popsizeFactor.clear();
  state.branchSettings.localModel = state.coalescent ? state.branchModels : std::vector<const SimModel *>{};
}

} // namespace

int loadTrueTree(SimulationState &state, uint32_t i) {
  uint32_t number = i < state.trueTrees.size() ? state.trueTrees[i].treeNumber : 0;
  if (!state.modelTrees || number == 0 || number > getBufferTreeCount(state.modelTrees))
    return printHooks.error(0, "No true tree has been assigned to %s %d.\tThis typically happens because multilocus mode "
                               "was requested without using the multispecies-coalescent option, in which case the "
                               "'%s' command needs to assign a tree to each locus.",
                            state.multilocus ? "locus" : "block", static_cast<int>(i + 1),
                            commandName(trueTreeCommand, "trueTree"));
  uint32_t ntax = getBufferTaxonCount(state.modelTrees);
  Tree *tree = newTree(ntax, 0, false);
  if (!tree) return 1;
  loadTreeFromBuffer(state.modelTrees, number, tree);
  state.trueTree = simTreeFromTree(tree);
  freeTree(tree, true);
  SimTree &t = state.trueTree;
  double factor = state.branchFactor;
  if (state.coalescent) {
    for (uint32_t node : t.preorder)
      if (!t.isTip(node) && simChildren(t, node).size() != 2)
        return printHooks.error(0, "The true tree for multispecies-coalescent simulation must be binary; polytomies are "
                                   "not allowed.\tIf using a nonbinary tree is necessary, it can be supplied as a "
                                   "binary tree with zero-length branches.");
    factor *= state.unitFactor;
  }
  for (uint32_t node : t.preorder) t.length[node] = t.parent[node] < 0 ? 0.0 : t.length[node] * factor;
  computeSimTreeHeights(t);
  applyLocalSettings(state);
  computeSimTreeHeights(t);
  if (state.coalescent) t.length[t.root] = DBL_MAX;
  state.trueTreeLoaded = true;
  return 0;
}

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
  for (uint32_t node : sim.preorder) sim.length[node] *= state.height;
  computeSimTreeHeights(sim);
  buildTreeFromSimTree(sim, tree);
  emptyTreeBuffer(state.modelTrees);
  int32_t number = addTreeToBuffer(tree, state.modelTrees, false);
  int rc = number < 1 ? 1 : storeBranchLengths(state.modelTrees, tree, static_cast<uint32_t>(number - 1), true, 12);
  freeTree(tree, true);
  if (rc) return printHooks.error(0, "The generated true tree could not be stored.");
  if (state.storeTrueTrees && storeTrueTree(sim, ntax) < 0) state.storeTrueTrees = false;
  return 0;
}

bool checkUltrametric(const SimTree &tree, const char *label) {
  for (uint32_t node : tree.preorder) {
    std::vector<uint32_t> kids = simChildren(tree, node);
    if (kids.size() < 2) continue;
    auto age = [&](uint32_t c) { return tree.length[c] + tree.height[c]; };
    for (size_t k = 1; k < kids.size(); k++)
      if (std::fabs(age(kids[k]) - age(kids[0])) > 1e-6) {
        if (label)
          printHooks.warning(0, "%s is not ultrametric.  For node %d:\n   age implied by node %d = %.10g\n   age "
                                "implied by node %d = %.10g\n(use '%s=brlens' in the '%s' command to see node numbers "
                                "and branch lengths)",
                             label, static_cast<int>(node + 1), static_cast<int>(kids[0] + 1), age(kids[0]),
                             static_cast<int>(kids[k] + 1), age(kids[k]), "showTrueTrees",
                             commandName(trueTreeCommand, "trueTree"));
        return false;
      }
  }
  return true;
}

void printTrueTree(SimulationState &state, const SimTree &tree, TrueTreeKind kind, uint32_t index, uint32_t firstSite,
                   uint32_t lastSite) {
  int echo = setMonitorSetting(1);
  switch (kind) {
  case TrueTreeKind::Generated:
    printHooks.print("\nTrue tree (current seed = %s):\n", generatorStateText(&state.savedTreeGenerator).c_str());
    break;
  case TrueTreeKind::Species: printHooks.print("\nTrue species tree:\n"); break;
  case TrueTreeKind::Gene:
    printHooks.print("\nTrue gene tree for locus %u ", index + 1);
    if (firstSite == lastSite)
      printHooks.print("(site %u):\n", firstSite + 1);
    else
      printHooks.print("(sites %u-%u)\n", firstSite + 1, lastSite + 1);
    break;
  case TrueTreeKind::Memory:
    printHooks.print("\nTrue tree");
    if (state.trueTreesInUse > 1 && index < state.trueTrees.size())
      printHooks.print(" %u (%g%%)", state.trueTrees[index].treeNumber, state.trueTrees[index].weight * 100);
    printHooks.print(":\n");
    break;
  }
  uint32_t ntax = 0;
  for (uint32_t node : tree.preorder)
    if (tree.isTip(node)) ntax = std::max(ntax, static_cast<uint32_t>(tree.taxon[node] + 1));
  SimTree shown = tree;
  if (shown.parent[shown.root] < 0) shown.length[shown.root] = 0;
  bool brlens = (kind == TrueTreeKind::Gene ? state.showGeneTrees : state.showTrueTrees) == 2;
  if (Tree *t = newTree(ntax, 0, false)) {
    buildTreeFromSimTree(shown, t);
    plotTree(t, kDiagramPhylogram, 0, brlens, getActiveDataSet());
    freeTree(t, true);
  }
  if (brlens) {
    // Nodes are numbered as the diagram labels them: tips by taxon, internal nodes after the
    // taxa in preorder.
    std::vector<uint32_t> number(shown.size(), 0);
    uint32_t nextInternal = ntax + 1;
    for (uint32_t node : shown.preorder)
      number[node] = shown.isTip(node) ? static_cast<uint32_t>(shown.taxon[node] + 1) : nextInternal++;
    bool species = kind == TrueTreeKind::Species;
    printHooks.print("\n%s\n", species ? "Branch lengths for true species tree"
                                       : kind == TrueTreeKind::Gene ? "Branch lengths for true gene tree (in substitutions/site)"
                                                                    : "Branch lengths for true tree");
    printHooks.print("%-24s %10s %14s%s\n", "", " Connected", "Branch", species ? "      Branch" : "");
    printHooks.print("%-24s %10s %14s%s\n", "Node", "   to node", species ? "2N gen" : "length",
                     species ? "   subs/site" : "");
    double sum = 0;
    DataSet *ds = getActiveDataSet();
    for (int pass = 0; pass < 2; pass++)
      for (auto it = shown.preorder.rbegin(); it != shown.preorder.rend(); ++it) {
        uint32_t node = *it;
        if (shown.isTip(node) != (pass == 0)) continue;
        char label[64];
        if (shown.isTip(node)) {
          uint32_t taxon = static_cast<uint32_t>(shown.taxon[node]);
          const char *name = ds && taxon < ds->taxonCount ? getTaxonName(ds, taxon) : nullptr;
          std::string text = name ? name : std::to_string(taxon + 1);
          std::snprintf(label, sizeof label, "%.16s (%u)", text.c_str(), taxon + 1);
        } else {
          std::snprintf(label, sizeof label, "%u", number[node]);
        }
        if (shown.parent[node] < 0) {
          printHooks.print("%-24s %10s %14s%s\n", "(root)", "-", "-", species ? "            -" : "");
          continue;
        }
        sum += shown.length[node];
        printHooks.print("%-24s %10u %14.8g", label, number[shown.parent[node]], shown.length[node]);
        if (species) printHooks.print(" %12.8g", 0.5 * shown.length[node] * state.theta);
        printHooks.print("\n");
      }
    printHooks.print("------------------------------------------------------------\n");
    printHooks.print("%-24s %10s %14.8g", "Sum", "", sum);
    if (species) printHooks.print(" %12.8g", 0.5 * sum * state.theta);
    printHooks.print("\n");
  }
  setMonitorSetting(echo);
}

int storeTrueTree(const SimTree &tree, uint32_t ntax) {
  Tree *t = newTree(ntax, 0, false);
  if (!t) return -1;
  SimTree copy = tree;
  if (copy.parent[copy.root] < 0) copy.length[copy.root] = 0;
  buildTreeFromSimTree(copy, t);
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  // addTreeToBuffer gives the tree's number, from 1.
  int32_t number = buffer ? addTreeToBuffer(t, buffer, false) : -1;
  int rc = -1;
  if (number >= 1 && storeBranchLengths(buffer, t, static_cast<uint32_t>(number - 1), true, 12) == 0) {
    setTreesRooted(buffer, true);
    setUsesStoredBranchLengths(true);
    rc = 0;
  }
  freeTree(t, true);
  if (rc < 0) {
    int echo = setMonitorSetting(1);
    printHooks.print("\nRequest to increase size of tree buffer was denied; no additional trees will be stored.\n");
    setMonitorSetting(echo);
  }
  return rc;
}

// ---- the trueTree command ----

int trueTreeNumberOptionHandler(int operation, OptionDescriptor *, void *place) {
  if (operation == OptionValueText && place) *static_cast<std::string *>(place) = "-";
  if (operation != OptionParse) return 0;
  SimulationState *state = getSimulationState();
  uint32_t count = state && state->modelTrees ? getBufferTreeCount(state->modelTrees) : 0;
  if (!state || count == 0)
    return printHooks.error(0, "The '%s' option was requested for specifying a model (\"true\") tree, but no trees are "
                               "currently in memory.\tYou need to provide the model trees in a 'Trees' block or read in "
                               "a treefile, and branch lengths must be supplied.",
                            "treeNum");
  auto invalid = [&](const char *token) {
    return printHooks.error(0, "Invalid tree number specified: %s\tPlease use a number between 1 and the number of trees "
                               "currently in memory (%d).",
                            token, static_cast<int>(count));
  };
  auto parseNumber = [&](const char *token, uint32_t *n) {
    char *end = nullptr;
    long v = std::strtol(token, &end, 10);
    if (!*token || *end || v < 1 || v > static_cast<long>(count)) return false;
    *n = static_cast<uint32_t>(v);
    return true;
  };
  char token[256];
  if (readToken(token, sizeof token, nullptr, "();:", nullptr, 0) < 0) return 1;
  if (std::strcmp(token, "(") != 0) {
    uint32_t n;
    if (!parseNumber(token, &n)) return invalid(token);
    state->trueTrees.push_back({n, 1.0});
    return 0;
  }
  std::vector<TrueTreeEntry> entries;
  for (;;) {
    if (readToken(token, sizeof token, nullptr, "();:", nullptr, 0) < 0) return 1;
    if (std::strcmp(token, ")") == 0) break;
    uint32_t n;
    if (!parseNumber(token, &n)) return invalid(token);
    if (readToken(token, sizeof token, nullptr, "();:", nullptr, 0) < 0) return 1;
    if (std::strcmp(token, ":") != 0)
      return printHooks.error(203, "Expecting colon (:) found '%c'.\tIt is possible that this is a downstream effect "
                                   "of an earlier formatting mistake.",
                              token[0]);
    if (readToken(token, sizeof token, nullptr, "();:", nullptr, 0) < 0) return 1;
    char *end = nullptr;
    double w = std::strtod(token, &end);
    if (!*token || *end || !(w >= 0))
      return printHooks.error(0, "Expecting a proportion or weight; instead found '%s'", token);
    entries.push_back({n, w});
  }
  double total = 0;
  for (const TrueTreeEntry &e : entries) total += e.weight;
  for (TrueTreeEntry &e : entries) e.weight = entries.size() == 1 || !(total > 0) ? 1.0 : e.weight / total;
  state->trueTrees.insert(state->trueTrees.end(), entries.begin(), entries.end());
  return 0;
}

int trueTreeCommand() {
  const char *name = commandName(trueTreeCommand, "trueTree");
  if (requireSimulationBlock(name)) return skipCommandAfterError();
  SimulationState &state = *getSimulationState();
  DataSet *ds = getActiveDataSet();
  if (!ds || ds->taxonCount == 0) {
    printHooks.error(0, "Current setting of NTax=0 is invalid (missing TAXA block?)");
    return skipCommandAfterError();
  }
  state.trueTreeSet = false;
  state.trueTreeLoaded = false;
  // The values the options take before each parse (showDiscordance, Ne and mu keep theirs).
  SpeciesOptions &o = speciesOptions;
  o.trueTreeSource = -1;
  o.trueTreeMscoalescent = 0;
  o.trueTreeUnits = 0;
  o.trueTreeScaleBrlens = 1.0;
  o.trueTreeStoreTrueTrees = 0;
  o.trueTreeShowTrueTrees = 0;
  o.trueTreeShowGeneTrees = 0;
  o.bdLambda = 1.0;
  o.bdMu = 0.0;
  o.bdRho = 1.0;
  std::memset(o.trueTreeSeed, 0, sizeof o.trueTreeSeed);
  o.trueTreeHeight = -1;
  o.trueTreeTreeRep = 0;
  if (parseOptionsToSemicolon(kTrueTreeOptions)) return 1;
  if (o.trueTreeSource < 0)
    return printHooks.error(0, "You must specify a model tree type.\tUse the '%s' option of the '%s' command.", "source",
                            name);
  // FixedYule is the Yule process (one tree per replicate); BD and FixedBD the birth-death
  // process with sampling.
  int source = o.trueTreeSource;
  int process = source == kSourceMemory ? kSourceMemory
                : (source == kSourceYule || source == kSourceFixedYule) ? kSourceYule
                                                                         : kSourceBD;
  state.branchFactor = 1.0;
  if (process == kSourceMemory) {
    if (state.trueTrees.empty())
      return printHooks.error(0, "No tree numbers were given in the '%s' command.\tUse the 'treeNum' option to specify "
                                 "which tree(s) are to be used as model tree(s).",
                              name);
    if (!areTreesRooted(state.modelTrees))
      return printHooks.error(0, "\"True\" trees for simulation must be rooted.\tThe trees currently in memory are "
                                 "unrooted. You need to either read in the trees as rooted trees or convert the current "
                                 "trees to rooted with the '%s' command (possibly using the %s=yes\" option).",
                              "rootTrees", "userBrLens");
    if (!hasStoredBranchLengths(state.modelTrees))
      return printHooks.error(0, "Trees used as true tree(s) for simulation must contain branch lengths.\tMake sure that "
                                 "all user-input trees contain branch length information, and that every branch is "
                                 "assigned a length.");
    // Every listed tree must have a length on every branch.
    uint32_t ntax = getBufferTaxonCount(state.modelTrees);
    Tree *tree = newTree(ntax, 0, false);
    if (!tree) return 1;
    for (const TrueTreeEntry &e : state.trueTrees) {
      loadTreeFromBuffer(state.modelTrees, e.treeNumber, tree);
      SimTree sim = simTreeFromTree(tree);
      for (uint32_t node : sim.preorder)
        if (sim.parent[node] >= 0 && (sim.length[node] == kUnsetBranchLength || sim.length[node] < 0)) {
          freeTree(tree, true);
          return printHooks.error(0, "Trees used as true tree(s) for simulation must contain branch lengths.\tMake sure "
                                     "that all user-input trees contain branch length information, and that every "
                                     "branch is assigned a length.");
        }
    }
    freeTree(tree, true);
    state.branchFactor = o.trueTreeScaleBrlens;
  } else {
    if (o.trueTreeMscoalescent)
      return printHooks.error(0, "Multispecies coalescent simulation is (currently) not permitted with true trees "
                                 "obtained from Yule/birth-death process.\tYou must use a tree currently in memory as "
                                 "the true tree.");
    if (!(o.trueTreeHeight > 0))
      return printHooks.error(0, "You must specify a (positive) tree height for Yule and birth-death models.");
    if (process == kSourceBD && !(o.bdMu < o.bdLambda))
      return printHooks.error(0, "Lambda must exceed mu in the birth-death model.");
    if (process == kSourceBD && !(o.bdRho > 0 && o.bdRho <= 1))
      return printHooks.error(0, "The sampling fraction must lie above 0 and at most 1.");
    uint32_t ntax = ds->activeTaxonCount ? ds->activeTaxonCount : ds->taxonCount;
    if (ntax < 2) return printHooks.error(0, "At least two taxa are needed to generate true trees.");
    if (state.modelTrees) freeTreeBuffer(state.modelTrees);
    state.modelTrees = newTreeBuffer(ntax, 1, nullptr, false, false, false);
    if (!state.modelTrees || createBranchLengthStore(state.modelTrees)) return 1;
    setTreesRooted(state.modelTrees, true);
    state.trueTrees.assign(1, TrueTreeEntry{1, 1.0});
  }
  state.source = process;
  state.generated = process != kSourceMemory;
  state.coalescent = o.trueTreeMscoalescent != 0;
  state.units = o.trueTreeUnits;
  state.scaleBrlens = o.trueTreeScaleBrlens;
  state.storeTrueTrees = o.trueTreeStoreTrueTrees != 0;
  state.showTrueTrees = o.trueTreeShowTrueTrees;
  state.showGeneTrees = o.trueTreeShowGeneTrees;
  state.showDiscordance = o.trueTreeShowDiscordance != 0;
  state.ne = o.trueTreeNe;
  state.mu = o.trueTreeMu;
  state.birthRate = o.bdLambda;
  state.deathRate = o.bdMu;
  state.sampling = o.bdRho;
  state.height = o.trueTreeHeight;
  state.treeRep = o.trueTreeTreeRep;
  std::memcpy(state.treeSeed, o.trueTreeSeed, sizeof state.treeSeed);
  static const double kUnitFactors[] = {0, 0.5, 1.0};
  state.unitFactor = state.units == 0 ? 1.0 / (2.0 * state.ne * state.mu) : kUnitFactors[state.units];
  state.theta = 4.0 * state.ne * state.mu;
  state.trueTreeSet = true;
  return 0;
}
