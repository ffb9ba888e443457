// Services and option hooks of the parsimony subsystem that other code calls before their bodies
// are written: each does what the rest of the program may rely on meanwhile (hooks accept
// every value, handlers read and drop theirs, commands fail and say so).
#include <cstdint>

#include "core/print_hooks.h"
#include "data/analysis_hooks.h"
#include "lang/option_registry.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/services.h"
#include "lang/pending_features.h"

int runReconstructionCommand(int, const char *) { return commandNotAvailable(); }
int onGoloboffOptionSet(OptionDescriptor *o) { return acceptPendingOptionValue(o); }
int onMinForFitOptionSet(OptionDescriptor *o) { return acceptPendingOptionValue(o); }
int permuteTreeOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int checkGoloboffKOption(OptionDescriptor *o) {
  if (!hasOptionValueChanged(o)) return 0;
  auto *k = static_cast<int32_t *>(o->variable);
  if (*k != INT32_MAX) {
    analysisHooks.treeScoreChanged();
    return 0;
  }
  printHooks.error(835, "K parameter for Goloboff criterion ('Gk') must not exceed %d.",
                   INT32_MAX - 1);
  *k = o->saved.integer;
  return 1;
}
