// Bringing the likelihood machinery in line with the settings, data and tree before trees are
// scored: the settings loaded into the context, models prepared, patterns compressed, work
// storage allocated, kernels chosen and tip codes built; and taking it all down again.
#pragma once

#include <cstdint>

// Per-thread work storage and thread segments of one pattern-data record.
struct EngineWork {
  uint32_t segmentCount;
  uint32_t patternsPerSegment;
  uint32_t singlePattern;  // p + 1 in single-pattern mode, else 0
};
