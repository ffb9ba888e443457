// Services and option hooks of the data-set subsystem that other code calls before their bodies
// are written: each does what the rest of the program may rely on meanwhile (hooks accept
// every value, handlers read and drop theirs, commands fail and say so).
#include <cstdint>

#include "core/print_hooks.h"
#include "lang/option_registry.h"
#include "data/analysis_preparation.h"
#include "data/data_options.h"
#include "lang/pending_features.h"

void raiseDataChangedLevel(int) {}
int exportFileOptionCallback(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int genCodeOptionCallback(OptionDescriptor *o) { return acceptPendingOptionValue(o); }
int onGapModeOptionSet(OptionDescriptor *o) {
  if (!hasOptionValueChanged(o)) return 0;
  auto *mode = static_cast<int32_t *>(o->variable);
  if (*mode == 2) {
    printHooks.warning(320, "VOKR* does not support 'GapMode=Indel'.\tThis option is available for "
                            "NEXUS compatibility only; 'GapMode=Missing' will be used instead.");
    *mode = 0;
  }
  raiseDataChangedLevel(3);
  return 0;
}
