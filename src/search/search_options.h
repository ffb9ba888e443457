// Settings read by the search drivers: the optimality criterion and status output.
#pragma once

#include <cstdint>

struct SearchOptions {
  int32_t criterion;     // 0 parsimony, 1 likelihood, 2 distance
  uint8_t statusWin;
  int32_t dStatus;       // seconds between status lines; 0 none
  uint8_t autoClose;
};

extern SearchOptions searchOptions;
