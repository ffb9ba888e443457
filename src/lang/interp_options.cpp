// Storage of the command language's settings and the hooks that hand changes to core components.
#include "lang/interp_options.h"

#include "core/console_writer.h"
#include "core/files.h"
#include "core/log_file.h"
#include "core/random_generators.h"
#include "core/run_state.h"

InterpOptions interpOptions{};

const char *const kReplaceOptionHelp =
    "When an output file created by this command already exists, 'replace=yes' (or just "
    "'replace') allows it to be silently overwritten; otherwise the user is prompted for "
    "permission before replacing an existing file.\n\nThe 'replace' setting does not persist "
    "between commands.\n";

// The console writer and the log take the previous value of their settings.
int onOutwidthChanged(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) outwidthChanged(option->saved.integer);
  return 0;
}

int onFlushLogChanged(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) onFlushLogOptionSet(option->saved.byte);
  return 0;
}
