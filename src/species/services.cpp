// Stand-in of the species-tree and simulation subsystem.
#include "species/services.h"

#include "data/analysis_hooks.h"

#include "core/print_hooks.h"
#include "lang/nexus_tokenizer.h"
#include "species/quartet_data.h"
#include "species/species_map.h"
#include "trees/tree_display.h"

namespace {
int notAvailable(const char *what) {
  printHooks.error(0, "%s blocks are not available yet.", what);
  skipBlock();
  return 1;
}
} // namespace

bool inSimulationBlock() { return false; }
int beginSimulationBlock(int twoState) { return notAvailable(twoState ? "TWOSTATESIM" : "DNASIM"); }
int closeSimulationBlock() { return 0; }
void freeSimulationMatrix() {}

void registerSpeciesHooks() {
  analysisHooks.freeQuartetData = freeQuartetData;
  treeDisplayHooks.speciesPartitionName = speciesPartitionName;
}
