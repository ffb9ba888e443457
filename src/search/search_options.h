// Settings read by the search drivers: the optimality criterion and status output.
#pragma once

#include "lang/option_catalogue.h"

struct OptionDescriptor;

#include <cstdint>

struct SearchOptions {
  int32_t criterion;     // 0 parsimony, 1 likelihood, 2 distance
  uint8_t statusWin;
  int32_t dStatus;       // seconds between status lines; 0 none
  uint8_t autoClose;

  // Constraints in searches.
  uint8_t enforce;
  uint8_t converse;
  int32_t looseConvex;   // 0: no
  // Shared by the searches that keep trees.
  double keep;           // 0: keep only optimal trees
  uint8_t mulTrees;      // also the older mulPars
  uint8_t writeCurTree;
  // Frequency distribution of scores.
  int32_t fdClasses;
  char *fdFile;
  uint8_t fdSaveToFile;
  // bandb.
  double upBound;
  uint8_t fdOnly;
  int32_t bandbFdType;   // 0 histogram, 1 barChart
  int32_t bandbAddSeq;   // furthest, asIs, simple, maxMini, kMaxMini
  // allTrees.
  char *allTreesScoreFile;
  int32_t allTreesFd;    // 0 none, 1 histogram, 2 barChart
  uint8_t allTreesSaveToFile;
  // hsearch.
  int32_t swap;          // 0 none, 1 NNI, 2 SPR, 3 TBR
  uint8_t ecr;
  int32_t reconLimit;    // 0: infinity
  int32_t nchuck;
  double chuckScore;     // also the older chuckLen
  int32_t addSeq;        // simple, closest, asIs, random, furthest
  int32_t hsearchNreps;
  uint32_t rseed[4];
  uint8_t rstatus;
  uint8_t saveReps;
  int32_t refTax;
  int32_t hold;
  int32_t nbest;         // 0: all
  uint8_t allSwap;
  uint8_t useNonMin;
  uint8_t steepest;
  uint8_t abortRep;
  uint8_t retain;
  uint8_t randomize;     // 0 addSeq, 1 trees
  int32_t timeLimit;     // 0: none
  int32_t rearrLimit;    // 0: none
  uint8_t limitPerRep;
  // bootstrap and jackknife.
  int32_t bootNreps;
  int32_t bootSearch;    // heuristic, BandB, fastStep, NJ, UPGMA
  uint32_t bootSeed[4];
  int32_t conLevel;
  uint8_t keepAll;
  int32_t bootWts;       // 0 proportional, 1 simple (2 and 3 retired codes)
  uint8_t bootGrpFreq;
  char *bootTreeFile;
  int32_t bootFormat;
  int32_t bootBrLens;    // 0 no, 1 yes
  int32_t cutoffPct;
  uint8_t bootSave;
  int32_t resampleNchar; // 0: the current number of characters
  double pctDelete;
  uint8_t jackResample;  // 0 normal, 1 Jac
  // homPart.
  int32_t homPartNreps;
  uint32_t homPartSeed[4];
  int32_t homPartSearch; // 0 heuristic, 1 BandB
  // permute.
  int32_t permuteTest;   // PTP, TPTP, Compare2
  uint32_t permuteSeed[4];
  int32_t permuteNreps;
  int32_t permuteSearch;
  int32_t permuteRandomize;  // 0 all, 1 ingroup
  uint8_t permuteConverse;
  // surfCheck.
  int32_t surfNreps;
  uint32_t surfSeed[4];
  int32_t surfTreeNum;
  uint8_t surfBrLens;
  char *surfFile;
  double surfToler;
  // patFitTest.
  uint8_t patFitPool;
  int32_t patFitMaxsteps;
};

extern SearchOptions searchOptions;

// Option hooks and handlers of the search settings (some not built yet: pending_services.cpp).
int onCriterionOptionSet(OptionDescriptor *option);
int startTreeOptionHandler(int operation, OptionDescriptor *option, void *place);
// The start of the next heuristic search: 0 stepwise addition, 1 neighbour joining, 2 the trees
// in memory, 3 a range of them; reset for each search (neighbour joining under distances).
int getStartTreeKind();
void resetStartTreeKind();
int resampleCharsOptionHandler(int operation, OptionDescriptor *option, void *place);
int onResampleWtsOptionSet(OptionDescriptor *option);
int checkPctDeleteOption(OptionDescriptor *option);
int checkScoreBoundOption(OptionDescriptor *option);

// The option tables of this subsystem, for the catalogue.
std::span<const OptionSetBlock> searchOptionBlocks();
