// Settings read by the parsimony code.
#pragma once

#include <cstdint>

struct ParsimonyOptions {
  int32_t msTaxa;        // 0 uncertain, 1 polymorph, 2 variable
  int32_t opt;           // 0 accTran, 1 delTran, 2 minF
  int32_t stepMatrix;    // 0 obsOnly, 1 allStates, 2 threePlus1
  uint8_t includeAnc;
  int32_t gapMode;       // 0 missing, 1 newState, 2 indel
  int32_t collapse;      // 0 no, 1 maxBrlen, 2 minBrlen, 3 ambEqual
  int32_t threshold;     // 0: none
  uint8_t goloboff;
  int32_t gK;
  uint8_t gUninf;        // 0 exclude, 1 include
  uint8_t gPeeWee;
  uint8_t minForFit;     // 0 minLength, 1 range
  // reweight.
  int32_t rewtIndex;     // rc, ci, ri
  int32_t rewtFit;       // maximum, minimum, mean
  double rewtBaseWt;
  uint8_t rewtTruncate;
  uint8_t rewtMinForFit; // 0 range, 1 minLength
  // pscores.
  uint8_t overall;
  int32_t single;        // 0 no, 1 var, 2 all
  uint8_t range, TL, CI, RI, RC, HI, Gfit, compatibility, cmpList, KHTest, nonparamTest,
      testDetails, means;
  // describeTrees.
  int32_t plot;          // 0 none, 1 cladogram, 2 phylogram, 3 both
  int32_t describeBrLens;  // 0 no, 1 yes, 2 sumOnly
  uint8_t labelNode;
  int32_t xout;          // 0 none, 1 terminal, 2 internal, 3 both
  uint8_t mprSets;
  uint8_t apoList, chgList, patristic, homoplasy, fValue, diagnose;
  char *ancSeqFile;
  uint8_t showAmbigs;
  uint8_t ancSeqInterleaved;
  int32_t ancSeqCharsPerLine;  // 0: all
};

extern ParsimonyOptions parsimonyOptions;
