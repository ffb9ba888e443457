// Storage of the likelihood settings; start-up resets them through the option catalogue.
#include "likelihood/likelihood_options.h"
#include "lang/option_registry.h"

LikelihoodOptions likelihoodOptions{};
