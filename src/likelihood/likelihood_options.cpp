// Storage of the likelihood settings; start-up resets them through the option catalogue.
#include "likelihood/likelihood_options.h"
#include "core/print_hooks.h"
#include "lang/option_registry.h"

LikelihoodOptions likelihoodOptions{};

int checkNcatOption(OptionDescriptor *option) {
  auto *ncat = static_cast<int32_t *>(option->variable);
  if (*ncat > 1) return 0;
  printHooks.error(826, "Number of rate categories for discrete gamma distribution ('NCat') must "
                        "be greater than 1.");
  *ncat = option->saved.integer;
  return 1;
}
