// The commands of the data and tree code that the tests of the layers below the program run,
// under the names the program's command table gives them (the table itself is the program's):
// a test binary installs the rows of the layers it links.
#pragma once

#include "data/data_commands.h"
#include "support/command_runner.h"
#include "trees/tree_commands.h"

namespace testing_support {

inline constexpr LayerCommand kDataCommands[] = {
    {"ancStates", ancStatesCommand},   {"assume", assumeCommand},     {"charPartition", charPartitionCommand},
    {"charSet", charSetCommand},       {"cstatus", cstatusCommand},   {"ctype", ctypeCommand},
    {"delete", deleteCommand},         {"exclude", excludeCommand},   {"exSet", exSetCommand},
    {"include", includeCommand},       {"outgroup", outgroupCommand},
    {"restore", undeleteCommand},      {"showMatrix", showMatrixCommand}, {"taxPartition", taxPartitionCommand},
    {"taxSet", taxSetCommand},         {"typeSet", typeSetCommand},   {"undelete", undeleteCommand},
    {"userType", userTypeCommand},     {"weights", weightsCommand},   {"wts", weightsCommand},
    {"wtSet", wtSetCommand},
};

inline constexpr LayerCommand kTreeCommands[] = {
    {"clearTrees", clearTreesCommand}, {"condense", condenseCommand},   {"contree", contreeCommand},
    {"derootTrees", derootTreesCommand}, {"filter", filterCommand},     {"getTrees", getTreesCommand},
    {"rootTrees", rootTreesCommand},   {"saveTrees", saveTreesCommand}, {"showTrees", showTreesCommand},
    {"sortTrees", sortTreesCommand},   {"treeDist", treeDistCommand},   {"treeInfo", treeInfoCommand},
};

// The program's `set`, over the settings the binary's option catalogue holds.
inline constexpr LayerCommand kSetCommand[] = {{"set", setCommandOfTests}};

} // namespace testing_support
