// Storage of the interpreter's settings and the hooks that hand changes to core components.
#include "interp/interp_options.h"

#include "core/console_writer.h"
#include "core/files.h"
#include "core/log_file.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "interp/option_hooks.h"

InterpOptions interpOptions{};

// The console writer and the log take the previous value of their settings.
int onOutwidthChanged(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) outwidthChanged(option->saved.integer);
  return 0;
}

int onFlushLogChanged(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) onFlushLogOptionSet(option->saved.byte);
  return 0;
}
