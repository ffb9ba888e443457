// Storage of the tree settings; start-up resets them through the option catalogue.
#include "trees/tree_options.h"

#include <cstdint>

#include "lang/option_registry.h"

TreeOptions treeOptions{};

int checkMaxtreesOption(OptionDescriptor *option) {
  // The upper limit is the tree buffer's own check (error 733).
  if (checkIntegerOptionRange(option, 1, INT32_MAX)) return 1;
  return onMaxtreesOptionSet(option);
}
