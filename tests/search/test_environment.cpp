// Set-up of the search test binary: the option catalogue holds the tables of the layers this
// binary links, with the program-wide settings its code obeys, so that a reset of all options
// restores every setting a test changed; every layer up to the search code registers its
// listeners as at start-up (the search code installs its criterion); the command table holds
// the commands of those layers. Before every test the program-wide records, the search
// settings and the likelihood engine and named models are reset (resetSearchTestState).
#include "data/data_commands.h"
#include "data/data_options.h"
#include "distance/distance_commands.h"
#include "distance/distance_options.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_options.h"
#include "parsimony/parsimony_options.h"
#include "search/outside_options.h"
#include "search/search_commands.h"
#include "search/search_options.h"
#include "search/services.h"
#include "search_test_support.h"
#include "support/command_rows.h"
#include "support/parsimony_command_rows.h"
#include "support/layer_listeners.h"
#include "support/program_wide_options.h"
#include "support/state_reset.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

using namespace testing_support;

constexpr LayerCommand kSearchCommands[] = {
    {"allTrees", allTreesCommand},   {"bandb", bandbCommand},         {"bootstrap", bootstrapCommand},
    {"constraints", constraintsCommand}, {"countSwaps", countSwapsCommand}, {"homPart", homPartCommand},
    {"hsearch", hsearchCommand},     {"jackknife", jackknifeCommand}, {"loadConstr", loadConstrCommand},
    {"permute", permuteCommand},     {"randTrees", randTreesCommand}, {"runAstral", runAstralCommand},
    {"runBpp", runBppCommand},       {"runFastTree", runFastTreeCommand}, {"runGarli", runGarliCommand},
    {"runRAxML", runRAxMLCommand},   {"showConstr", showConstrCommand},
};
// modPartition is declared with the data commands but made by the likelihood code.
constexpr LayerCommand kLikelihoodCommands[] = {
    {"autoModel", autoModelCommand, kAutoModelOptions},
    {"autoPartition", autoPartitionCommand, kAutoPartitionOptions},
    {"clockChecker", clockCheckerCommand, kClockCheckerOptions},
    {"lscores", lscoresCommand},
    {"lset", lsetCommand},
    {"modPartition", modPartitionCommand}};
constexpr LayerCommand kDistanceCommands[] = {{"dscores", dscoresCommand}, {"dset", dsetCommand}};

void installSearchLayers() {
  static constexpr OptionBlockGroup groups[] = {
      searchProgramWideOptionBlocks, outputFileOptionBlocks, dataOptionBlocks,       treeOptionBlocks,
      parsimonyOptionBlocks,   searchOptionBlocks,     distanceOptionBlocks,   likelihoodOptionBlocks,
      outsideOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  registerListenersThroughSearch();
  installLayerCommands({kDataCommands, kTreeCommands, kParsimonyCommands, kSearchCommands, kLikelihoodCommands,
                        kDistanceCommands, kSetCommand});
}

const auto *const environment =
    ::testing::AddGlobalTestEnvironment(new ResetEnvironment(resetSearchTestState, installSearchLayers));

} // namespace
