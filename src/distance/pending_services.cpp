// Services and option hooks of the distance subsystem that other code calls before their
// bodies are written: each does meanwhile what the rest of the program may rely on (hooks
// accept every value, handlers read and drop theirs, commands fail and say so).
#include "distance/distance_options.h"

#include "distance/services.h"
#include "lang/pending_features.h"

int distanceTreeCommand(int) { return commandNotAvailable(); }
int saveDistFileOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
