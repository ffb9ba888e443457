// Set-up of the distance test binary: the option catalogue holds the data, tree and distance
// tables with every setting at its default, the trees and the distance code register their
// listeners as at start-up, and the program-wide records are reset before every test.
#include "data/data_options.h"
#include "data/services.h"
#include "distance/distance_options.h"
#include "distance/services.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "support/program_wide_options.h"
#include "support/state_reset.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

void installDistanceCatalogue() {
  static constexpr OptionBlockGroup groups[] = {testing_support::programWideOptionBlocks,
                                                testing_support::outputFileOptionBlocks, dataOptionBlocks,
                                                treeOptionBlocks, distanceOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  registerDataListeners();
  registerTreeListeners();
  registerDistanceListeners();
}

const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetTreeState, installDistanceCatalogue));

} // namespace
