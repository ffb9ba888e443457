// Storage of the interpreter's settings and the hooks that hand changes to core components.
#include "interp/interp_options.h"

#include <cstdint>

#include "core/console_writer.h"
#include "core/files.h"
#include "core/log_file.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "interp/option_hooks.h"

InterpOptions interpOptions{};

// The console writer and the log take the previous value of their settings.
int onOutwidthChanged(OptionDescriptor *option) {
  // 0 is "auto"; the terminal takes widths up to 65535 columns.
  if (checkIntegerOptionRange(option, 0, 65535)) return 1;
  if (hasOptionValueChanged(option)) outwidthChanged(option->saved.integer);
  return 0;
}

int checkMaxtreesOption(OptionDescriptor *option) {
  // The upper limit is the tree buffer's own check (error 733).
  if (checkIntegerOptionRange(option, 1, INT32_MAX)) return 1;
  return onMaxtreesOptionSet(option);
}

int checkNonNegativeOption(OptionDescriptor *option) { return checkIntegerOptionRange(option, 0, INT32_MAX); }

int checkMatrixColumnWidthOption(OptionDescriptor *option) {
  constexpr int32_t kWidestOutputLine = 254;
  return checkIntegerOptionRange(option, 1, kWidestOutputLine);
}

int onFlushLogChanged(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) onFlushLogOptionSet(option->saved.byte);
  return 0;
}
