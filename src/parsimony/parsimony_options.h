// Settings read by the parsimony code.
#pragma once

#include <cstdint>

struct ParsimonyOptions {
  int32_t msTaxa;        // 0 uncertain, 1 polymorph, 2 variable
  int32_t opt;           // 0 accTran, 1 delTran, 2 minF
  int32_t stepMatrix;    // 0 obsOnly, 1 allStates, 2 threePlus1
  uint8_t includeAnc;
  int32_t gapMode;       // 0 missing, 1 newState, 2 indel
};

extern ParsimonyOptions parsimonyOptions;
