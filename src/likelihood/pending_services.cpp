// Services and option hooks of the likelihood subsystem that other code calls before their
// bodies are written: each does meanwhile what the rest of the program may rely on (hooks
// accept every value, handlers read and drop theirs, commands fail and say so).
#include "likelihood/likelihood_options.h"

#include <cstdio>

#include "lang/option_registry.h"
#include "lang/pending_features.h"
#include "likelihood/services.h"

int charPartitionOrNoneOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
