// Conditional-likelihood vectors: their layout (rows by subset, rate category and pattern),
// the pool they come from, the tip state rows, and the rules that compute exactly the vectors
// a branch needs and release them again.
#pragma once

#include <cstdint>

// Layout arrays, pool and tip rows of one pattern-data record.
struct ClvStorage {
  uint32_t elementWidth;  // 4 under single precision, else 8
};
