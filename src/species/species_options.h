// Settings read by the species-tree, quartet and simulation code. The option catalogue
// ties each one to its name, default and help.
#pragma once

#include "lang/option_catalogue.h"

#include <cstdint>

#include "lang/option_registry.h"

// Starts zeroed: makeSpeciesOptions clears the whole struct and fills in one pointer, and start-up
// then sets the defaults through the option catalogue. A new field without a catalogue entry would
// therefore simply begin as zero.
struct SpeciesOptions {
  int32_t puzzleNPuzzles;
  // Seeds take four 32-bit words, here and in the other seed fields, so they must be copied as a
  // whole array.
  uint32_t puzzleSeed[4];
  uint8_t puzzleShowTree;
  uint8_t puzzleGrpFreq;
  int32_t puzzleCutoffPct;
  uint8_t puzzleUseApproxLim;
  // Null at first, like the other char pointers here except qSearchQmcExec, so code must check it
  // before reading the text.
  char * puzzleTreeFile;
  int32_t puzzleDstatus;
  uint8_t puzzleMinMemReq;
  uint8_t puzzlePenalties;
  uint8_t puzzleAllowParEst;
  uint8_t puzzlePref_saveToFile;
  uint8_t qdataAmbigs;
  int32_t qAgePatProb;
  OptionText qAgeModelName;
  double qAgeUserTheta;
  uint8_t qAgeEstTheta;
  uint8_t qAgeRptype;
  OptionText qAgeTaxpartition;
  int32_t qAgeTree;
  uint8_t qAgeShowTree;
  uint8_t qAgeShowBrlens;
  int32_t qAgeOutUnits;
  char * qAgeTreefile;
  int32_t qAgeBootstrap;
  int32_t qAgeNreps;
  uint32_t qAgeBseed[4];
  int32_t qAgeOptJC;
  int32_t qAgeOptExpBL;
  uint8_t qAgeTradeoff;
  int32_t qAgeDbout;
  uint8_t qAgeRmseDetail;
  int32_t qAgeMethod;
  int32_t qAgeNumDv;
  uint8_t qAgeTransform;
  uint8_t qAgePoolJC;
  int32_t qAgeOptMC;
  int32_t qAgeNlociForMC;
  double qAgePseudocount;
  double qAgeFactrBfgs;
  double qAgePgtolBfgs;
  int32_t qAgeMBfgs;
  double qAgeTolPraxis;
  int32_t qRootMethod;
  double qRootAlpha1;
  double qRootAlpha2;
  int32_t qRootDbout;
  uint8_t qRootSimTest;
  uint8_t qRootPatternSet;
  uint8_t svdEvalQuartets;
  double svdNquartets;
  uint8_t svdPreferAllQ;
  // parseSpeciesPartitionOption may empty the text it is given and finds the option by its
  // address, so it needs the field itself and not a copy.
  OptionText svdTaxpartition;
  int32_t svdTreeInf;
  uint32_t svdSeed[4];
  int32_t svdBootstrap;
  int32_t svdNreps;
  char * svdMrpFile;
  char * svdQfile;
  uint8_t svdQformat;
  uint8_t svdShowScores;
  uint8_t svdShowSV;
  char * svdTreefile;
  uint8_t svdTreemodel;
  int32_t svdForceRank;
  uint8_t svdKeepQuartets;
  uint8_t svdPlus2;
  OptionText svdIncludeInAll;
  int32_t svdQweights;
  double svdWtlambda;
  uint8_t svdLakeInvar;
  char * svdFrobDFile;
  uint8_t svdPref_saveQrtFile;
  uint8_t svdPref_saveMrpFile;
  uint8_t svdPref_saveBtrFile;
  uint8_t svdPref_writeFrobD;
  uint8_t svdSpeciesTree;
  char * qmcFile;
  int32_t qSearchMethod;
  int32_t qSearchLocalSearch;
  int32_t qSearchQwtHashThresh;
  int32_t qSearchQfmPtn;
  // Points at a static buffer of OptionFileNameSize characters from the start. It must not be
  // freed, and a longer path must not be written into it.
  char * qSearchQmcExec;
  uint8_t qSearchQmcOutput;
  int32_t qSearchMaxSplitsB;
  int32_t qSearchWoAddSeq;
  uint8_t qSearchWoShowRandom;
  int32_t qSearchNreps;
  uint32_t qSearchSeed[4];
  int32_t qSearchNthreads;
  uint8_t qSearchBsHash;
  uint8_t qSearchSlowTBR;
  int32_t qSearchReconLimit;
  int32_t qSearchQfmIter;
  uint8_t vastralShowTree;
  int32_t trueTreeSource;
  uint8_t trueTreeMscoalescent;
  int32_t trueTreeUnits;
  double trueTreeScaleBrlens;
  uint8_t trueTreeStoreTrueTrees;
  // An integer and not a flag, as printTrueTree distinguishes the value 2, which adds the
  // branch-length table to the diagram.
  int32_t trueTreeShowTrueTrees;
  int32_t trueTreeShowGeneTrees;
  uint8_t trueTreeShowDiscordance;
  double trueTreeNe;
  double trueTreeMu;
  double bdLambda;
  double bdMu;
  double bdRho;
  uint32_t trueTreeSeed[4];
  double trueTreeHeight;
  uint8_t trueTreeTreeRep;
  uint8_t simDataMultilocus;
  int32_t simDataSnpMode;
  int32_t simDataIndPerSpecies;
  uint8_t simDataSimGamma;
  int32_t beginSimNreps;
  uint32_t beginSimSeed[4];
  uint8_t beginSimDiscreteMode;
  uint8_t beginSimShowModel;
  uint8_t beginSimMonitor;
  double beginSimRate01, beginSimRate10;  // discrete mode: 0 leaves the rate to the model and tuning
  char * resultsName;
  uint8_t resultsOutput;
  uint8_t resultsKFdistance;
  uint8_t resultsTimes;
  uint8_t resultsBrLens;
};

// One object shared by the whole program and set up by a function call, so the initialiser of a
// global in another source file cannot rely on its being ready.
extern SpeciesOptions speciesOptions;

// Handlers of the species-tree and simulation settings (not built yet: pending_services.cpp).
int rPriorOptionHandler(int operation, OptionDescriptor *option, void *place);
// The value arrives as an untyped pointer, so the handler must cast it to the right type without
// help from the compiler; the same holds for the handlers below that take a place.
int resultsFileOptionHandler(int operation, OptionDescriptor *option, void *place);
int siteCountsOptionHandler(int operation, OptionDescriptor *option, void *place);
int svdThreadsOptionHandler(int operation, OptionDescriptor *option, void *place);
int tPriorOptionHandler(int operation, OptionDescriptor *option, void *place);
int thetaOptionHandler(int operation, OptionDescriptor *option, void *place);
int trueTreeNumberOptionHandler(int operation, OptionDescriptor *option, void *place);
// Takes no operation or place, so it cannot stand in where a handler with the signature above is
// expected.
int retiredSpeciesTreeNotice(OptionDescriptor *option);

// The option tables of this subsystem, for the catalogue.
std::span<const OptionSetBlock> speciesOptionBlocks();
