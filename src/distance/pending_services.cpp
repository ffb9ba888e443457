// Services and option hooks of the distance subsystem that other code calls before their bodies
// are written: each does what the rest of the program may rely on meanwhile (hooks accept
// every value, handlers read and drop theirs, commands fail and say so).
#include "core/print_hooks.h"
#include "lang/option_registry.h"
#include "distance/distance_options.h"
#include "distance/services.h"
#include "lang/pending_features.h"

bool isCharacterDifferenceDistance(int code) { return code >= 1 && code <= 4; }
int distanceTreeCommand(int) { return commandNotAvailable(); }
int checkGammaShape(double value) {
  constexpr double maxShape = 500;
  if (value <= 0.0) return printHooks.error(805, "Gamma shape parameter must be greater than 0.");
  if (value > maxShape)
    return printHooks.error(806, "Gamma shape parameter exceeds maximum allowed (=%.0f)", maxShape);
  return 0;
}
int distanceClassOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
int saveDistFileOptionHandler(int op, OptionDescriptor *o, void *p) {
  return dropPendingOptionValue(op, o, p);
}
