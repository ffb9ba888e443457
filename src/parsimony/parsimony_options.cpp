// Storage of the parsimony settings; start-up resets them through the option catalogue.
#include "parsimony/parsimony_options.h"

#include "core/print_hooks.h"
#include "data/data_events.h"
#include "lang/option_registry.h"

ParsimonyOptions parsimonyOptions{};

int checkGoloboffKOption(OptionDescriptor *o) {
  if (!hasOptionValueChanged(o)) return 0;
  auto *k = static_cast<int32_t *>(o->variable);
  if (*k != INT32_MAX) {
    dataEvents().treeScoresInvalid.announce();
    return 0;
  }
  printHooks.error(835, "K parameter for Goloboff criterion ('Gk') must not exceed %d.",
                   INT32_MAX - 1);
  *k = o->saved.integer;
  return 1;
}
