// The trueTree command and its treeNum option: where the true trees of a simulation block
// come from, their units under the coalescent, and the list of model trees with weights.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/print_hooks.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "species/sim_tree_generation.h"
#include "species/simulation_true_trees.h"
#include "species/species_commands.h"
#include "species/species_options.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

// Turns the user's choice of true trees into settings of the open simulation block. While
// trueTreeCommand parses its options, the handler for treeNum appends tree numbers and weights
// straight to state.trueTrees, whereas the other options land in speciesOptions. The command then
// checks the combination and copies the option values into the state only after the last check.
// Since the list is changed during the parse, a refused command has to cut it back. Trees from
// memory are checked for roots and branch lengths; for a generated source the model-tree buffer is
// replaced by a new one.
int trueTreeNumberOptionHandler(int operation, OptionDescriptor *, void *place) {
  // Here place must point to a std::string. The dash stands in for a value, as the choice is a
  // list kept in the block's state and not in an option variable.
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
  // Accepts a token only if strtol consumes all of it and the number lies in 1..count. With 5
  // trees, "5" passes while "0", "6", "2x" and an empty token fail. The output n is written only
  // on success.
  auto parseNumber = [&](const char *token, uint32_t *n) {
    char *end = nullptr;
    long v = std::strtol(token, &end, 10);
    if (!*token || *end || v < 1 || v > static_cast<long>(count)) return false;
    *n = static_cast<uint32_t>(v);
    return true;
  };
  char token[256];
  if (readToken(token, sizeof token, nullptr, "();:", nullptr, 0) < 0) return 1;
  // A bare number names one tree with weight 1. An opening parenthesis starts a list of
  // number:weight pairs, such as (1:1 2:3).
  if (std::strcmp(token, "(") != 0) {
    uint32_t n;
    if (!parseNumber(token, &n)) return invalid(token);
    state->trueTrees.push_back({n, 1.0});
    return 0;
  }
  // Pairs are collected here first, so an error in the middle of a list adds nothing to
  // state.trueTrees.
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
    // A weight of zero is accepted here. Writing the test as !(w >= 0) also refuses NaN, which a
    // plain w < 0 would let through.
    double w = std::strtod(token, &end);
    if (!*token || *end || !(w >= 0) || !std::isfinite(w))
      return printHooks.error(0, "Expecting a proportion or weight; instead found '%s'", token);
    entries.push_back({n, w});
  }
  // Shares of the largest weight, so that weights near the top of a double still sum.
  double largest = 0;
  // For (1:1 2:3) the largest weight is 3, the scaled weights are 1/3 and 1, and their total is
  // 4/3, which gives shares of 0.25 and 0.75. Two weights of 1e308 would overflow if summed
  // directly, but scaled they total 2.
  for (const TrueTreeEntry &e : entries) largest = std::max(largest, e.weight);
  double total = 0;
  for (TrueTreeEntry &e : entries) total += largest > 0 ? (e.weight /= largest) : 0.0;
  // The weights are shares of the sites: several trees need some weight among them.
  if (entries.size() > 1 && !(total > 0))
    return printHooks.error(0, "The weights given by the '%s' option sum to zero.\tGive at least one tree a weight "
                               "greater than zero.",
                            "treeNum");
  // A single tree gets weight 1 whatever was written, so (3:0) is valid. An empty list passes
  // through and adds nothing. The shares are worked out within this list alone; entries already in
  // state.trueTrees keep their weights.
  for (TrueTreeEntry &e : entries) e.weight = entries.size() == 1 || !(total > 0) ? 1.0 : e.weight / total;
  state->trueTrees.insert(state->trueTrees.end(), entries.begin(), entries.end());
  return 0;
}

// Works in three stages: reset and parse the options, check them for the chosen kind of source,
// then store them in the state. Errors found before the parse skip the rest of the command's text;
// later ones return through fail, because the parse has by then read to the semicolon.
int trueTreeCommand() {
  const char *name = simulationCommandName(trueTreeCommand, "trueTree");
  // Inside the loop the true trees are in use (a generated source there met an unseeded
  // generator and a list made for other trees).
  if (requireSimulationBlock(name) || refuseInsideSimulationLoop(name)) return skipCommandAfterError();
  SimulationState &state = *getSimulationState();
  DataSet *ds = getActiveDataSet();
  if (!ds || ds->taxonCount == 0) {
    printHooks.error(0, "Current setting of NTax=0 is invalid (missing TAXA block?)");
    return skipCommandAfterError();
  }
  // From here getSimulationTrueTree returns null until a true tree is loaded again, even if this
  // command is refused.
  state.trueTreeLoaded = false;
  // The values the options take before each parse (showDiscordance, Ne and mu keep theirs).
  SpeciesOptions &o = speciesOptions;
  // A command that fails leaves the set-up as it was, with the list that treeNum appends to.
  const size_t listBefore = state.trueTrees.size();
  // Cutting the tail is enough because treeNum only appends: with 2 entries before and 2 more
  // parsed, the list goes from 4 back to 2. It restores nothing but the list.
  auto fail = [&](int result) {
    if (state.trueTrees.size() > listBefore) state.trueTrees.resize(listBefore);
    return result;
  };
  // No source has the value -1, so the check after the parse can tell that the option was left
  // out.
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
  // mu carries over from one command to the next, so a refused value must be replaced by this one
  // or the next command would start from it.
  const double muBefore = o.trueTreeMu;
  if (parseOptionsToSemicolon(kTrueTreeOptions)) return fail(1);
  // Species-tree lengths in substitutions per site are divided by 2 x Ne x mu: a rate of 0
  // (which the other units take, for trees without change) cannot convert them.
  if (o.trueTreeMscoalescent && o.trueTreeUnits == 0 && !(o.trueTreeMu > 0)) {
    // Formatted before mu is put back, so that the message shows the value the user gave.
    const std::string given = formatOptionText("%g", o.trueTreeMu);
    o.trueTreeMu = muBefore;
    return fail(
        reportInvalidOptionValue("mu", given.c_str(),
                                 "The value must be greater than 0 when the branch lengths are in substitutions "
                                 "per site ('units=substPerSite')."));
  }
  if (o.trueTreeSource < 0)
    return fail(printHooks.error(0, "You must specify a model tree type.\tUse the '%s' option of the '%s' command.",
                                 "source", name));
  // FixedYule is the Yule process (one tree per replicate); BD and FixedBD the birth-death
  // process with sampling.
  int source = o.trueTreeSource;
  // Folds five sources into three: 2 becomes 1 and 4 becomes 3. The checks below and state.source
  // see only the folded value.
  int process = source == kSourceMemory ? kSourceMemory
                : (source == kSourceYule || source == kSourceFixedYule) ? kSourceYule
                                                                         : kSourceBD;
  state.branchFactor = 1.0;
  if (process == kSourceMemory) {
    if (state.trueTrees.empty())
      return fail(
          printHooks.error(0,
                           "No tree numbers were given in the '%s' command.\tUse the 'treeNum' option to specify "
                           "which tree(s) are to be used as model tree(s).",
                           name));
    // A non-empty list implies that modelTrees exists, since the handler refuses numbers when no
    // trees are held and the generated branch sets up buffer and list together.
    if (!areTreesRooted(state.modelTrees))
      return fail(
          printHooks.error(0,
                           "\"True\" trees for simulation must be rooted.\tThe trees currently in memory are "
                           "unrooted. You need to either read in the trees as rooted trees or convert the current "
                           "trees to rooted with the '%s' command (possibly using the %s=yes\" option).",
                           "rootTrees", "userBrLens"));
    if (!hasStoredBranchLengths(state.modelTrees))
      return fail(
          printHooks.error(0,
                           "Trees used as true tree(s) for simulation must contain branch lengths.\tMake sure that "
                           "all user-input trees contain branch length information, and that every branch is "
                           "assigned a length."));
    // Every listed tree must have a length on every branch.
    uint32_t ntax = getBufferTaxonCount(state.modelTrees);
    Tree *tree = newTree(ntax, 0, false);
    if (!tree) return fail(1);
    // Goes through the whole list, including entries kept from earlier commands. The root is
    // skipped because it has no branch above it; a length of zero is accepted, a negative one is
    // not. The scratch tree must be freed on both ways out.
    for (const TrueTreeEntry &e : state.trueTrees) {
      loadTreeFromBuffer(state.modelTrees, e.treeNumber, tree);
      SimTree sim = simTreeFromTree(tree);
      for (uint32_t node : sim.preorder)
        if (sim.parent[node] >= 0 && (sim.length[node] == kUnsetBranchLength || sim.length[node] < 0)) {
          freeTree(tree, true);
          return fail(
              printHooks.error(0,
                               "Trees used as true tree(s) for simulation must contain branch lengths.\tMake sure "
                               "that all user-input trees contain branch length information, and that every "
                               "branch is assigned a length."));
        }
    }
    freeTree(tree, true);
    // Only trees from memory are scaled by this factor; for generated trees it stays 1.
    state.branchFactor = o.trueTreeScaleBrlens;
  } else {
    if (o.trueTreeMscoalescent)
      return fail(
          printHooks.error(0,
                           "Multispecies coalescent simulation is (currently) not permitted with true trees "
                           "obtained from Yule/birth-death process.\tYou must use a tree currently in memory as "
                           "the true tree."));
    // Also catches the reset value of -1, so a height has to be given with each command that
    // generates trees.
    if (!(o.trueTreeHeight > 0))
      return fail(printHooks.error(0, "You must specify a (positive) tree height for Yule and birth-death models."));
    if (process == kSourceBD && !(o.bdMu < o.bdLambda))
      return fail(printHooks.error(0, "Lambda must exceed mu in the birth-death model."));
    if (process == kSourceBD && !(o.bdRho > 0 && o.bdRho <= 1))
      return fail(printHooks.error(0, "The sampling fraction must lie above 0 and at most 1."));
    // Negative rates pass the test above (a death rate of -2 below a birth rate of -1).
    if (process == kSourceBD && checkBirthDeathRates(o.bdLambda, o.bdMu, o.bdRho)) return fail(1);
    uint32_t ntax = ds->activeTaxonCount ? ds->activeTaxonCount : ds->taxonCount;
    if (ntax < 2) return fail(printHooks.error(0, "At least two taxa are needed to generate true trees."));
    // The checks on the options must stay above this point: the model trees held so far are freed
    // here, and fail cannot bring them back.
    if (state.modelTrees) freeTreeBuffer(state.modelTrees);
    state.modelTrees = newTreeBuffer(ntax, 1, nullptr, false, false, false);
    if (!state.modelTrees || createBranchLengthStore(state.modelTrees)) return fail(1);
    setTreesRooted(state.modelTrees, true);
    // Replaces the whole list, including any treeNum entries, with tree 1 of the new buffer.
    state.trueTrees.assign(1, TrueTreeEntry{1, 1.0});
  }
  // Nothing below can fail, so these settings change together.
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
  // Indexed by units, which must stay within 0 to 2; entry 0 is never read because that case is
  // computed. With Ne 1e6 and mu 1e-8 the factor is 1 / 0.02 = 50, so a length of 0.01
  // substitutions per site becomes 0.5.
  static const double kUnitFactors[] = {0, 0.5, 1.0};
  state.unitFactor = state.units == 0 ? 1.0 / (2.0 * state.ne * state.mu) : kUnitFactors[state.units];
  // The same Ne and mu give 0.04. coalescentToSubstitutionUnits multiplies by half of theta, which
  // undoes the factor for units 0: 0.5 x 0.02 is 0.01 again.
  state.theta = 4.0 * state.ne * state.mu;
  state.trueTreeSet = true;
  return 0;
}
