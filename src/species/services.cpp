// Stand-in of the species-tree and simulation subsystem.
#include "species/services.h"

#include "data/analysis_hooks.h"

#include "core/print_hooks.h"
#include "lang/nexus_tokenizer.h"
#include "species/species_map.h"
#include "trees/tree_display.h"

namespace {
int notAvailable(const char *what) {
  printHooks.error(0, "%s blocks are not available yet.", what);
  skipBlock();
  return 1;
}
} // namespace

int readQuartetsBlock() { return notAvailable("QUARTETS"); }
void freeQuartetData(DataSet *) {}
void freeSimulationMatrix() {}

void registerSpeciesHooks() {
  analysisHooks.freeQuartetData = freeQuartetData;
  treeDisplayHooks.speciesPartitionName = speciesPartitionName;
}
