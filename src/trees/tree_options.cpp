// Storage of the tree settings; start-up resets them through the option catalogue.
#include "trees/tree_options.h"

TreeOptions treeOptions{};
