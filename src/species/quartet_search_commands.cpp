// The qScores and qSearch commands: the compatibility of the trees in memory with the stored
// quartets, and a tree assembled from them by the method the qSearch options choose.
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/timers.h"
#include "data/data_set.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "species/quartet_assembly.h"
#include "species/quartet_data.h"
#include "species/quartet_scores_table.h"
#include "species/species_commands.h"
#include "species/species_map.h"
#include "species/species_options.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

int qScoresCommand() {
  DataSet *ds = getActiveDataSet();
  if (requireQuartetData(ds, "qScores") != 0) return 1;
  if (skipToSemicolon() < 0) return 1;
  if (getBufferTreeCount(getTreeBuffer(nullptr)) == 0) return printHooks.error(704, "There are no trees in memory.");
  return printQuartetScores(getQuartetData(ds), ds);
}

int qSearchCommand() {
  DataSet *ds = getActiveDataSet();
  int parsed = parseCommandOptions(kQSearchOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  if (requireQuartetData(ds, "qSearch") != 0) return 1;
  QuartetAssemblySettings settings = quartetAssemblySettingsFromOptions();
  RandomGenerator generator{};
  uint64_t seedA = 0, seedB = 0;
  const uint32_t *s = speciesOptions.qSearchSeed;
  seedFromParts(s[0], s[1], s[2], s[3], &seedA, &seedB);
  seedRandomGenerator(&generator, seedA, seedB);
  uint32_t threads = resolveAssemblyThreads(settings.threads);
  printHooks.print("\nSearching for trees that minimize quartet incompatibilty:\n");
  printQuartetSearchSettings(settings, threads);
  printHooks.print("\n");
  startTimer();
  resetTrees(0, 0);
  clearSettingsSummary();  // it told of the trees the search replaces
  // Quartets of species give a species tree, named with the species as svdQuartets named it.
  QuartetData *record = getQuartetData(ds);
  if (record->speciesPartition && buildSpeciesMap(record->speciesPartition, ds, nullptr) != 0)
    return printHooks.error(0, "Not enough memory for the species names.");
  AssemblyRequest request;
  request.generator = &generator;
  request.showTree = true;
  request.speciesTree = record->speciesPartition != nullptr;
  double incompatible = 0.0;
  int rc = assembleQuartetTree(record, getWorkingTree(), ds, settings, request, &incompatible);
  if (rc == 2) printHooks.print("\nQuartet assembly aborted by user.\n");
  return rc;
}
