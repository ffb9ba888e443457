// Settings read by the tree code: the tree buffer, rooting, tree input and diagrams.
#pragma once

#include <cstdint>

struct TreeOptions {
  int32_t maxtrees;
  int32_t increase;      // 0 no, 1 prompt, 2 auto
  int32_t autoInc;
  int32_t rootMethod;    // 0 outgroup, 1 lundberg, 2 midpoint
  int32_t outRoot;       // 0 polytomy, 1 paraphyletic, 2 monophyletic
  uint8_t forcePolytomy;
  uint8_t storeBrLens;
  uint8_t storeTreeWts;
  uint8_t warnTree;
  uint8_t warnRoot;
  uint8_t warnTFileNoData;
  uint8_t semiGraph;
  int32_t tOrder;        // 0 standard, 1 right, 2 left, 3 alphabet
  uint8_t tcompress;
  uint8_t showTaxNum;
  uint8_t taxLabels;     // 0 truncate, 1 full
};

extern TreeOptions treeOptions;
