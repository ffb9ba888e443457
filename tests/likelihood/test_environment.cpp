// Set-up of the likelihood test binary: the option catalogue holds the data, tree, distance
// and likelihood tables with every setting at its default, the layers up to the likelihood code
// register their listeners as at start-up, and the program-wide records are reset before every
// test.
#include "data/data_options.h"
#include "data/services.h"
#include "distance/distance_options.h"
#include "distance/services.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "support/program_wide_options.h"
#include "support/state_reset.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

void installLikelihoodCatalogue() {
  static constexpr OptionBlockGroup groups[] = {
      testing_support::programWideOptionBlocks, testing_support::outputFileOptionBlocks,
      dataOptionBlocks, treeOptionBlocks, distanceOptionBlocks, likelihoodOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  registerDataListeners();
  registerTreeListeners();
  registerDistanceListeners();
  registerLikelihoodListeners();
}

// Every test starts from the default settings and without the engine or the named models,
// whatever the test before it set or left behind (a default model built for other data would
// otherwise keep that data's state space).
void resetLikelihoodTestState() {
  releaseLikelihoodEngine(true, false);
  freeNamedModels();
  resetTreeState();
  resetOptionSet(0, true);
}

const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetLikelihoodTestState, installLikelihoodCatalogue));

} // namespace
