// Storage of the species-tree, quartet and simulation settings; start-up resets them
// through the option catalogue.
#include "species/species_options.h"

SpeciesOptions speciesOptions{};
