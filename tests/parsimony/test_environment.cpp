// Set-up of the parsimony test binary: the option catalogue holds the data, tree and parsimony
// tables with the program-wide settings their code obeys, the layers up to the parsimony code
// register their listeners as at start-up, and the command table holds their commands; the
// program-wide records and the parsimony records are reset before every test.
#include "data/data_options.h"
#include "data/services.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/services.h"
#include "support/command_rows.h"
#include "support/parsimony_command_rows.h"
#include "support/program_wide_options.h"
#include "support/state_reset.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

using namespace testing_support;

void installParsimonyLayers() {
  static constexpr OptionBlockGroup groups[] = {treeProgramWideOptionBlocks, outputFileOptionBlocks, dataOptionBlocks,
                                                treeOptionBlocks, parsimonyOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  registerDataListeners();
  registerTreeListeners();
  registerParsimonyListeners();
  installLayerCommands({kDataCommands, kTreeCommands, kParsimonyCommands, kSetCommand});
}

const auto *const environment =
    ::testing::AddGlobalTestEnvironment(new ResetEnvironment(resetParsimonyState, installParsimonyLayers));

} // namespace
