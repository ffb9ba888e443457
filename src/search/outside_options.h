// Settings of the runners of outside programs (RAxML, Garli, FastTree, Astral, bpp), with
// the handlers of their compound values. The option catalogue ties each one to its name,
// default and help.
#pragma once

#include "lang/option_catalogue.h"

#include <cstdint>

#include "lang/option_registry.h"

struct Set;

constexpr int OtherOptionsSize = 2049;  // a double-quoted text of at most 2048 characters

struct OutsideOptions {
  int32_t raxmlNRuns;
  uint8_t raxmlBootstrap;
  int32_t raxmlNBootReps;
  int32_t raxmlPseed;
  int32_t raxmlBseed;
  double raxmlOptPrecision;
  uint8_t raxmlAlgorithm;
  uint8_t raxmlShowOutput;
  uint8_t raxmlShowTree;
  char * raxmlExecute;
  uint8_t raxmlKeepTempDir;
  uint8_t garliBootstrap;
  int32_t garliNSearchReps;
  int32_t garliNBootReps;
  int32_t garliSeed;
  char * garliExecute;
  uint8_t garliKeepTempDir;
  int32_t garliMemory;
  uint8_t garliCheckpoint;
  uint8_t garliLinkModels;
  int32_t garliNIndivs;
  uint8_t garliCodonModel;
  int32_t garliGenCode;
  int32_t garliStateFreq;
  int32_t garliNOmegaCateg;
  uint8_t garliShowOutput;
  uint8_t garliShowTree;
  int32_t garliLogevery;
  int32_t garliSaveevery;
  uint8_t garliOutputBetter;
  uint8_t garliOutputBest;
  uint8_t garliSiteLikes;
  uint8_t garliEnforceTerm;
  int32_t garliThreshTopoTerm;
  double garliScorethresh;
  double garliSigTopoChange;
  uint8_t garliRefinestart;
  int32_t garliAttachPerTaxon;
  uint8_t garliOutputUselFiles;
  uint8_t garliRestart;
  double garliResampleProp;
  uint8_t garliCollapse;
  int32_t garliHoldover;
  int32_t garliPenHoldover;
  double garliIntensity;
  int32_t garliStopGen;
  int32_t garliStopTime;
  double garliStartOptPrec;
  double garliMinOptPrec;
  int32_t garliNPrecReduct;
  double garliTreeRejThresh;
  double garliTopoWeight;
  double garliModWeight;
  double garliBrlenweight;
  double garliRandNniWeight;
  double garliRandSprWeight;
  double garliLimSprWeight;
  int32_t garliIntervalLen;
  int32_t garliStoreIntervals;
  int32_t garliLimSprRange;
  int32_t garliMeanBrlenMuts;
  double garliGshapeBrlen;
  double garliGshapeModel;
  double garliUniqSwapBias;
  double garliDistSwapBias;
  uint8_t fastTreeMl;
  char * fastTreeExecute;
  uint8_t fastTreeShowTree;
  uint8_t fastTreeKeepTempDir;
  uint8_t fastTreeShuffle;
  uint32_t fastTreeSeed[4];
  uint8_t astralShowTree;
  char * astralExecute;
  uint8_t astralKeepTempDir;
  Set *astralTrees;  // the trees option: one run's selection, null for all trees
  uint8_t bppTopology;
  int32_t bppTree;
  int32_t bppETheta;
  int32_t bppNsample;
  int32_t bppSampfreq;
  int32_t bppBurnin;
  int32_t bppSeed;
  uint8_t bppShowOutput;
  uint8_t bppShowTree;
  char * bppExecute;
  char * bppDir;
  uint8_t bppKeepTempDir;
  uint8_t bppAutotune;
  int32_t bppNthreads;
  // Texts passed on verbatim, and the parenthesised lists of reals of bpp.
  char raxmlOtherOptions[OtherOptionsSize];
  char fastTreeOtherOptions[OtherOptionsSize];
  char astralOtherOptions[OtherOptionsSize];
  double bppThetaPrior[2];
  double bppTauPrior[2];
  double bppFinetune[7];
};

extern OutsideOptions outsideOptions;

int raxmlOtherOptionsHandler(int operation, OptionDescriptor *option, void *place);
int fastTreeOtherOptionsHandler(int operation, OptionDescriptor *option, void *place);
int astralOtherOptionsHandler(int operation, OptionDescriptor *option, void *place);
int bppFinetuneOptionHandler(int operation, OptionDescriptor *option, void *place);
int bppTauPriorOptionHandler(int operation, OptionDescriptor *option, void *place);
int bppThetaPriorOptionHandler(int operation, OptionDescriptor *option, void *place);

// The option tables of this subsystem, for the catalogue.
std::span<const OptionSetBlock> outsideOptionBlocks();
