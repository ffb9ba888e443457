// Services and option hooks of the trees subsystem that other code calls before their
// bodies are written: each does meanwhile what the rest of the program may rely on (hooks
// accept every value, handlers read and drop theirs, commands fail and say so).
#include "trees/tree_options.h"

#include "lang/option_registry.h"
#include "lang/pending_features.h"

int activeConstraintOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int constraintNameOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
// Tree lists show "1" (or "all") while no list was given.
int treeListOptionHandler(int op, OptionDescriptor *o, void *p) {
  if (op == OptionValueText && p != nullptr) {
    *static_cast<const char **>(p) = "1";
    return 0;
  }
  return dropPendingOptionValue(op, o, p);
}
int allTreesListOptionHandler(int op, OptionDescriptor *o, void *p) {
  if (op == OptionValueText && p != nullptr) {
    *static_cast<const char **>(p) = "all";
    return 0;
  }
  return dropPendingOptionValue(op, o, p);
}
