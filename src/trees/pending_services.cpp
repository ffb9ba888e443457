// Services and option hooks of the trees subsystem that other code calls before their
// bodies are written: each does meanwhile what the rest of the program may rely on (hooks
// accept every value, handlers read and drop theirs, commands fail and say so).
#include "trees/tree_options.h"

#include "lang/option_registry.h"
#include "lang/pending_features.h"

int constraintNameOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
