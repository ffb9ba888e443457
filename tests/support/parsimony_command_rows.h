// The commands of the parsimony code that the parsimony and search tests run, under the names
// the program's command table gives them.
#pragma once

#include "parsimony/parsimony_commands.h"
#include "support/command_runner.h"

namespace testing_support {

inline constexpr LayerCommand kParsimonyCommands[] = {
    {"describeTrees", describeTreesCommand}, {"mprSets", mprSetsCommand}, {"pscores", pscoresCommand},
    {"pset", psetCommand}, {"reconstruct", reconstructCommand}, {"reweight", reweightCommand},
};

} // namespace testing_support
