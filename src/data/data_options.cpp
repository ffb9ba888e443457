// Storage of the data-set settings; start-up resets them through the option catalogue.
#include "data/data_options.h"
#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "lang/option_registry.h"

DataOptions dataOptions{};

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

int checkMatrixColumnWidthOption(OptionDescriptor *option) {
  constexpr int32_t kWidestOutputLine = 254;
  return checkIntegerOptionRange(option, 1, kWidestOutputLine);
}
