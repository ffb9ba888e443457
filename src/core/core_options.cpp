// Storage of the settings read by the core library; start-up resets them to their
// factory defaults through the option catalogue.
#include "core/core_options.h"

CoreOptions coreOptions{};
