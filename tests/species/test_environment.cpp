// Set-up of the species test binary: the option catalogue holds the tables of the layers it
// links (the program's own are absent), every layer up to the species code registers its
// listeners as at start-up, and the program-wide records are reset before every test.
#include "data/data_options.h"
#include "distance/distance_options.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "likelihood/likelihood_options.h"
#include "parsimony/parsimony_options.h"
#include "search/outside_options.h"
#include "search/search_options.h"
#include "species/services.h"
#include "species/species_options.h"
#include "support/layer_listeners.h"
#include "support/state_reset.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

void installSpeciesCatalogue() {
  static constexpr OptionBlockGroup groups[] = {dataOptionBlocks,      treeOptionBlocks,
                                                parsimonyOptionBlocks, searchOptionBlocks,
                                                distanceOptionBlocks,  likelihoodOptionBlocks,
                                                outsideOptionBlocks,   speciesOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  testing_support::registerListenersThroughSearch();
  registerSpeciesListeners();
}

const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetTreeState, installSpeciesCatalogue));

} // namespace
