// Set-up of the tree test binary: the option catalogue holds the data and tree tables with the
// program-wide settings their code obeys, the data and tree code register their listeners as
// at start-up while the analyses above them are absent, and the command table holds their
// commands; the program-wide records are reset before every test.
#include "data/data_options.h"
#include "data/services.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "support/command_rows.h"
#include "support/program_wide_options.h"
#include "support/state_reset.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

using namespace testing_support;

void installTreeLayers() {
  static constexpr OptionBlockGroup groups[] = {treeProgramWideOptionBlocks, outputFileOptionBlocks, dataOptionBlocks,
                                                treeOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  registerDataListeners();
  registerTreeListeners();
  installLayerCommands({kDataCommands, kTreeCommands, kSetCommand});
}

const auto *const environment =
    ::testing::AddGlobalTestEnvironment(new ResetEnvironment(resetTreeState, installTreeLayers));

} // namespace
