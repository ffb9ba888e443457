// The speciesTree command: one rooted tree whose tips are the species (subsets) of a taxon
// partition, stored as the only tree in memory.
#include "species/species_commands.h"

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/partitions.h"
#include "lang/nexus_tokenizer.h"
#include "species/species_map.h"
#include "trees/tree.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_buffer.h"

namespace {

constexpr int kTokenSize = 256;

// "taxpartition = name" before the description: the partition named, or null after an error.
NamedSet *readSpeciesPartition() {
  char token[kTokenSize];
  int rc = readToken(token, sizeof token, nullptr, "(=;[", nullptr, false);
  if (rc < 0) return nullptr;
  if (!matchesAbbreviation(token, "taxpartition", 1)) {
    printHooks.error(0, "Expecting 'taxpartition', found '%s'.\tYou must specify a taxon partition using "
                        "'taxpartition=<name>' before the tree description.",
                     token);
    return nullptr;
  }
  if (readToken(token, sizeof token, nullptr, "(=;[", nullptr, false) < 0) return nullptr;
  if (token[0] != '=' || token[1]) {
    printHooks.error(0, "Expecting '=', found '%s'.", token);
    return nullptr;
  }
  if (readToken(token, sizeof token, nullptr, "(=;[", nullptr, false) < 0) return nullptr;
  NamedSet *partition = findTaxPartition(token);
  if (!partition)
    printHooks.error(0, "No taxon partition matching the name '%s' has been defined.\tThe name assigned to "
                        "'taxpartition' must match a previously defined taxon partition.",
                     token);
  return partition;
}

} // namespace

int speciesTreeCommand() {
  DataSet *ds = getActiveDataSet();
  Tree *tree = getWorkingTree();
  if (!ds || !tree) return printHooks.error(0, "No taxa have been defined.");
  NamedSet *partition = readSpeciesPartition();
  if (!partition) return 1;
  // What the tips were labelled with before, put back when the tree cannot be read.
  const NamedSet *before = speciesPartitionInForce(ds);
  if (buildSpeciesMap(partition, ds, nullptr) != 0) {
    buildSpeciesMap(before, ds, nullptr);
    return printHooks.error(0, "Not enough memory for the species names.");
  }
  // The assignment just installed labels the tree read, which replaces the trees in memory.
  SpeciesMapKeeper keeper;
  if (readUserTree(tree, true, ds->speciesNames) != 0) {
    buildSpeciesMap(before, ds, nullptr);
    return 1;
  }
  printHooks.print("\nTree successfully read and is now stored as a (rooted) species tree.\n");
  return 0;
}
