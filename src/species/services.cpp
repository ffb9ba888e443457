// Stand-in of the species-tree and simulation subsystem, and its listeners to the data-set
// code's and the trees' events: the quartets hung on a data set and the species assignment go
// with it, and the species assignment with the species trees.
#include "species/services.h"

#include "data/data_events.h"
#include "trees/tree_rooting.h"
#include "trees/trees_in_memory.h"

#include "species/quartet_data.h"
#include "species/species_map.h"

void freeSimulationMatrix() {}

void registerSpeciesListeners() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  DataEvents &events = dataEvents();
  // The quartets were computed from the data set's matrix.
  events.derivedDataDropped.add(freeQuartetData);
  events.dataSetReleasing.add([](DataSet *dataSet, bool) { freeQuartetData(dataSet); });
  events.charactersReleasing.add(freeQuartetData);
  // Quartets of species are named by their taxon partition.
  events.namedSetReleasing.add(dropQuartetsOfReleasedPartition);
  // The species assignment names the taxa and the partitions about to go.
  events.taxaReleasing.add(clearSpeciesMap);
  events.dataSetFreed.add(freeSimulationMatrix);
  // Trees of taxa in place of the species trees: their tips are taxa again.
  treesReplacedEvent().add(forgetSpeciesOfReplacedTrees);
  // Species trees are rooted by the species that hold the outgroup taxa.
  speciesOutgroupEvent().add(splitSpeciesByOutgroup);
}
