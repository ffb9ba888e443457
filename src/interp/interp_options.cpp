// Storage of the interpreter's settings and the default-mode hook.
#include "interp/interp_options.h"

#include "core/core_options.h"
#include "core/run_state.h"
#include "interp/option_hooks.h"

InterpOptions interpOptions{};

// The defaultMode setting is the run state's noninteractive flag.
int onDefaultModeOptionSet(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) setNoninteractive(coreOptions.defaultMode != 0);
  return 0;
}
