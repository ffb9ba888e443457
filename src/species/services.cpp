// Stand-in of the species-tree and simulation subsystem.
#include "species/services.h"

#include "data/analysis_hooks.h"

#include "species/quartet_data.h"
#include "species/species_map.h"
#include "trees/tree_display.h"

void freeSimulationMatrix() {}

void registerSpeciesHooks() {
  analysisHooks.freeQuartetData = freeQuartetData;
  treeDisplayHooks.speciesPartitionName = speciesPartitionName;
}
