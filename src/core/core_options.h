// Settings read by core components that keep no variable of their own (noninteractive mode,
// exponential deviates). The option catalogue ties each one to its
// option name, default and help; hooks hand changes to the components.
#pragma once

#include <cstdint>

struct CoreOptions {
  uint8_t defaultMode;  // noninteractive: questions take their default answers
  uint8_t randExp;      // exponential deviates: 0 inversion, 1 ziggurat
};

extern CoreOptions coreOptions;
