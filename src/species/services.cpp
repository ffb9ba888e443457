// Stand-in of the species-tree and simulation subsystem, and its listeners to the data-set
// code's events: the quartets hung on a data set and the species assignment go with it.
#include "species/services.h"

#include "data/data_events.h"

#include "core/print_hooks.h"
#include "lang/nexus_tokenizer.h"
#include "species/species_map.h"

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
int readQuartetsBlock() { return notAvailable("QUARTETS"); }
void freeQuartetData(DataSet *) {}
void freeSimulationMatrix() {}

void registerSpeciesListeners() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  DataEvents &events = dataEvents();
  // The quartets were computed from the data set's matrix.
  events.derivedDataDropped.add(freeQuartetData);
  events.dataSetReleasing.add([](DataSet *dataSet, bool) { freeQuartetData(dataSet); });
  // The species assignment names the taxa and the partitions about to go.
  events.taxaReleasing.add(clearSpeciesMap);
  events.dataSetFreed.add(freeSimulationMatrix);
}
