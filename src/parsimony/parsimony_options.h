// Settings read by the parsimony code.
#pragma once

#include "lang/option_catalogue.h"

struct OptionDescriptor;

#include <cstdint>

// The treatment of gaps and polymorphic taxa, the ancestor and the display of ancestral
// sequences are set by pset too but live with the data settings (dataOptions), since the
// data-set code reads them.
struct ParsimonyOptions {
  int32_t opt;           // 0 accTran, 1 delTran, 2 minF
  int32_t stepMatrix;    // 0 obsOnly, 1 allStates, 2 threePlus1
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
};

extern ParsimonyOptions parsimonyOptions;

// The values of the collapse settings (pset and the older search settings).
inline constexpr const char *kCollapseValues = "no\0maxBrlen\0minBrlen\0ambEqual\0";

// Option hooks and handlers of the parsimony settings (not built yet: pending_services.cpp).
int onGoloboffOptionSet(OptionDescriptor *option);
int checkGoloboffKOption(OptionDescriptor *option);
int onMinForFitOptionSet(OptionDescriptor *option);

// The option tables of this subsystem, for the catalogue.
std::span<const OptionSetBlock> parsimonyOptionBlocks();
