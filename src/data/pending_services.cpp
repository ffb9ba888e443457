// Services and option hooks of the data-set subsystem that other code calls before their
// bodies are written: each does meanwhile what the rest of the program may rely on (hooks
// accept every value, handlers read and drop theirs, commands fail and say so).
#include "data/analysis_preparation.h"

#include "data/data_options.h"
#include "lang/pending_features.h"

void raiseDataChangedLevel(int) {}
int exportFileOptionCallback(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int genCodeOptionCallback(OptionDescriptor *o) { return acceptPendingOptionValue(o); }
