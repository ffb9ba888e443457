// Set-up of the search test binary: the option catalogue holds the tables of the layers this
// binary links (the program's own are absent), so that a reset of all options restores every
// setting a test changed; every layer up to the search code registers its listeners as at
// start-up (the search code installs its criterion); the program-wide records are reset
// before every test.
#include "data/data_options.h"
#include "distance/distance_options.h"
#include "lang/lang_state.h"
#include "trees/services.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "likelihood/likelihood_options.h"
#include "parsimony/parsimony_options.h"
#include "search/outside_options.h"
#include "search/search_options.h"
#include "support/layer_listeners.h"
#include "support/state_reset.h"
#include "trees/tree_options.h"

namespace {

void installSearchCatalogue() {
  static constexpr OptionBlockGroup groups[] = {dataOptionBlocks,      treeOptionBlocks,
                                                parsimonyOptionBlocks, searchOptionBlocks,
                                                distanceOptionBlocks,  likelihoodOptionBlocks,
                                                outsideOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  testing_support::registerListenersThroughSearch();
}

const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetTreeState, installSearchCatalogue));

} // namespace
