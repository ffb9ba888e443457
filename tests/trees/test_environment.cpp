// Set-up of the tree test binary: the option catalogue holds the data and tree tables, the
// trees register their hooks as at start-up while the analyses above them are absent, and
// the program-wide records are reset before every test.
#include "data/data_options.h"
#include "data/services.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "support/program_wide_options.h"
#include "support/state_reset.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

void installTreeCatalogue() {
  static constexpr OptionBlockGroup groups[] = {testing_support::programWideOptionBlocks,
                                                testing_support::outputFileOptionBlocks,
                                                dataOptionBlocks, treeOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  registerDataListeners();
  registerTreeListeners();
}

const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetTreeState, installTreeCatalogue));

} // namespace
