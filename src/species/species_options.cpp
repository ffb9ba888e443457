// Storage of the species-tree, quartet and simulation settings; start-up resets them
// through the option catalogue.
#include "species/species_options.h"

namespace {

// The QMC command has a factory default: its buffer is made with the program, so that
// start-up puts the default in and listings show it before the first qSearch.
char qmcExecPath[OptionFileNameSize];

SpeciesOptions makeSpeciesOptions() {
  SpeciesOptions options{};
  options.qSearchQmcExec = qmcExecPath;
  return options;
}

} // namespace

SpeciesOptions speciesOptions = makeSpeciesOptions();
