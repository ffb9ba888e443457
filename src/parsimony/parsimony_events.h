// What the parsimony code announces to the layers above it.
#pragma once

#include "core/event_list.h"

struct ParsimonyEvents {
  // The weighting of parsimony scores was changed by the user (threshold, Goloboff fit, its
  // per-hundred form): a score given before means something else now.
  EventList<void()> weightingChanged;
};

inline ParsimonyEvents &parsimonyEvents() {
  static ParsimonyEvents events;
  return events;
}
