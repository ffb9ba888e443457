// The yule and yangRannala commands: the trees in memory replaced by rooted random Yule
// topologies whose node ages follow a pure-birth process, or a birth-death process with
// incomplete sampling, every tip at depth 1, stored with their branch lengths.
#include <cstring>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "species/sim_tree.h"
#include "species/sim_tree_generation.h"
#include "species/species_commands.h"
#include "species/species_options.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_generation.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/trees_in_memory.h"

namespace {

// One command's settings, copied out of the shared option structs before generation starts;
// lambda, mu and rho are read only when birthDeath is set.
struct AgeSettings {
  bool birthDeath;
  int32_t ntrees;
  uint64_t seedA, seedB;
  double lambda, mu, rho;
};

// Returns 0 when done, 1 when no buffer or work tree can be had, and 2 on an interrupt, which
// leaves the trees already added in the buffer.
int generateTrees(const AgeSettings &s) {
  DataSet *ds = getActiveDataSet();
  uint32_t ntax = ds->activeTaxonCount ? ds->activeTaxonCount : ds->taxonCount;
  RandomGenerator generator;
  seedRandomGenerator(&generator, s.seedA, s.seedB);
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  if (!buffer) return 1;
  // From here the old trees are gone, so ageCommand makes its checks of rates and taxa before
  // calling.
  resetTrees(0, 0);
  clearSettingsSummary();  // it told of the trees these replace
  emptyTreeBuffer(buffer);
  setTreesRooted(buffer, true);
  setTreeSource(kSourceRandom);
  setUsesStoredBranchLengths(true);
  Tree *tree = newTree(ntax, 0, false);
  if (!tree) return 1;
  int result = 0;
  for (int32_t i = 0; i < s.ntrees; i++) {
    if (isInterruptPending()) {
      result = 2;
      break;
    }
    buildYuleTree(tree, ntax, true, &generator);
    SimTree sim = simTreeFromTree(tree);
    // Only the topology of the random tree matters, since either call overwrites all lengths. With
    // three taxa, a Yule split drawn at 0.5 and a last interval of 0.3 give height 0.8: the inner
    // branch becomes 0.625, the two tips below it 0.375 and the third tip 1.
    if (s.birthDeath)
      assignBirthDeathAges(sim, s.lambda, s.mu, s.rho, &generator);
    else
      assignYuleAges(sim, &generator);
    buildTreeFromSimTree(sim, tree);
    // Tree numbers count from 1 and the index for the lengths from 0, so tree 1 stores its lengths
    // at index 0; a number below 1 means the tree was not added.
    int32_t number = addTreeToBuffer(tree, buffer, false);
    if (number < 1 || storeBranchLengths(buffer, tree, static_cast<uint32_t>(number - 1), true, 17) != 0) {
      result = printHooks.error(0, "The tree buffer could not hold another tree.");
      break;
    }
  }
  // Reached after an error or interrupt too, so the work tree is freed and the lists are reset on
  // each way out of the loop.
  freeTree(tree, true);
  resetTreeLists(true);
  return result;
}

int ageCommand(bool birthDeath) {
  DataSet *ds = getActiveDataSet();
  if (!ds || ds->taxonCount == 0)
    return printHooks.error(768, "Number of taxa for which trees are to be generated has not been defined (use TAXA "
                                 "block).");
  SpeciesOptions &o = speciesOptions;
  // The option structs outlive the command, so values from an earlier one would carry over without
  // this reset.
  treeOptions.genNtrees = 0;
  o.bdLambda = 1.0;
  o.bdMu = 0.0;
  o.bdRho = 1.0;
  const char *context = interpOptions.errorStop ? nullptr
                        : birthDeath            ? "in YangRannala command of simulation block"
                                                : "in YULE command of simulation block";
  int terminator = parseCommandOptions(birthDeath ? kYangRannalaOptions : kYuleOptions, nullptr, context);
  if (terminator == 0) return 1;
  if (terminator == -1) return 0;
  AgeSettings s{birthDeath, treeOptions.genNtrees, 0, 0, o.bdLambda, o.bdMu, o.bdRho};
  const uint32_t *seed = treeOptions.genSeed;
  seedFromParts(seed[0], seed[1], seed[2], seed[3], &s.seedA, &s.seedB);
  if (birthDeath && checkBirthDeathRates(s.lambda, s.mu, s.rho)) return 1;
  // A rooted tree needs two tips; refused before the trees in memory are emptied.
  const uint32_t ntax = ds->activeTaxonCount ? ds->activeTaxonCount : ds->taxonCount;
  // A count of zero skips this check and still empties the buffer in generateTrees.
  if (s.ntrees > 0 && ntax < 2 &&
      requireMinTaxa(2, birthDeath ? "Generating birth-death trees" : "Generating Yule trees", nullptr) != 0)
    return 1;
  return generateTrees(s);
}

} // namespace

int yuleCommand() { return ageCommand(false); }
int yangRannalaCommand() { return ageCommand(true); }
