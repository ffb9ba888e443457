// Settings read by the distance code: dset, distance scores, clustering, distance files,
// the orthology filter and consensus sequences.
#pragma once

#include "lang/option_catalogue.h"

#include <cstdint>

struct OptionDescriptor;

struct DistanceOptions {
  // dset.
  int32_t distance;      // user, total, mean, abs, P, JC, ... (codes 0 to 20)
  int32_t objective;     // 0 lsFit, 1 BME, 2 ME
  int32_t lsWts;         // 0 std, 1 expo, 2 user
  double power;
  double pexp;
  double pInvar;
  int32_t rates;         // 0 equal, 1 gamma
  double shape;
  int32_t removeFreq;    // 0 proportional, 1 equal
  int32_t estFreq;       // 0 all, 1 constant
  uint8_t allSitesMean;
  int32_t subst;         // 0 all, 1 tv, 2 ti, 3 tratio
  int32_t recSeqLen;
  int32_t cAC, cAG, cAT, cCG, cCT, cGT;  // substitution classes of the custom distance
  int32_t baseFreq;      // 0 equal, 1 empirical
  int32_t missDist;      // 0 infer, 1 ignore
  int32_t negBrLen;      // 0 prohibit, 1 allow, 2 setZero, 3 setAbsVal
  double undefMult;
  uint8_t dCollapse;
  int32_t psdk;          // 0 "1", 1 nbranches
  int32_t psdAddK;
  int32_t precision;
  int32_t maxPass;       // also sMaxPass
  double delta;          // also sDelta
  int32_t logIter;
  // dscores.
  uint8_t lsDetails;
  uint8_t pplot;
  char *designFile;
  uint8_t writeDesign;
  char *expDistFile;
  uint8_t writeExpDist;
  // nj and upgma.
  uint8_t bioNJ;
  uint8_t clusterShowTree;
  int32_t breakTies;     // 0 systematic, 1 random
  uint32_t tieSeed[4];
  char *clusterTreeFile;
  uint8_t clusterSaveFile;
  uint8_t clusterBrLens;
  // starDecomp: variables of their own.
  int32_t starBreakTies;
  uint32_t starTieSeed[4];
  // saveDist.
  int32_t saveDistFormat;  // oneColumn, tabText, Nexus, PHYLIP, RelPHYLIP
  int32_t saveDistTriangle;
  uint8_t saveDistDiagonal;
  uint8_t saveDistUndefined;  // 0 twiceMax, 1 asterisk
  int32_t saveDistDecimals;
  // orthoFilter.
  uint8_t orthoShowPartition;
  uint8_t orthoUpgma;
  double orthoMinMissing;
  int32_t orthoMaxParaRem;
  // dConSeq.
  uint8_t conSeqShowSubsets;
  char *conSeqOutFile;
};

extern DistanceOptions distanceOptions;

// Hooks of dset.
int onDistanceOptionSet(OptionDescriptor *option);
int checkPInvarOption(OptionDescriptor *option);
int checkUndefMultOption(OptionDescriptor *option);

// Checks and handlers of the distance settings (some not built yet: pending_services.cpp).
int checkGammaShape(double value);  // 0 ok, 1 after reporting errors 805 or 806
int checkGammaShapeOption(OptionDescriptor *option);
int distanceClassOptionHandler(int operation, OptionDescriptor *option, void *place);
// The letter of a class of the custom distance: "a" for class 0 ..., "0" for class -1.
char substitutionClassLetter(int32_t classNumber);
int saveDistFileOptionHandler(int operation, OptionDescriptor *option, void *place);
// Registers that option's name with the names forgotten when other data are read.
void registerSaveDistFileName();

// The option tables of this subsystem, for the catalogue.
std::span<const OptionSetBlock> distanceOptionBlocks();
