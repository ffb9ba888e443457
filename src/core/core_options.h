// Settings read by core components that keep no variable of their own (noninteractive mode).
// The option catalogue ties each one to its option name, default and help; hooks hand changes
// to the components.
#pragma once

#include <cstdint>

struct CoreOptions {
  uint8_t defaultMode;  // noninteractive: questions take their default answers
};

extern CoreOptions coreOptions;
