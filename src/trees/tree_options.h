// Settings read by the tree code: the tree buffer, rooting, tree input and diagrams.
#pragma once

#include "lang/option_catalogue.h"

struct OptionDescriptor;
struct Set;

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

  // agree.
  int32_t agreeAll;      // 0 no, 1 sets, 2 trees, 3 both
  uint8_t agreeShowTree;
  char *agreeTreeFile;   // path buffers of the commands are made by the commands
  uint8_t agreeSaveTree; // pref_saveTree, also set by the retired save
  // randTrees.
  int32_t randNreps;
  uint32_t randSeed[4];
  int32_t randFdType;    // 0 histogram, 1 barChart
  char *randScoreFile;
  uint32_t randTseed[4];
  uint8_t randSaveFD;
  // generateTrees.
  uint8_t genAll, genRandom, genPermuteTips, genUnbalanced, genBalanced;
  int32_t genModel;      // 0 equiprobable, 1 Markovian
  int32_t genNtrees;
  uint32_t genSeed[4];
  uint8_t genRooted;
  uint8_t genNonbinary;
  int32_t genTreeNum;
  uint8_t genConverse;
  // The TREES-block all and random (their nonbinary and seed are generateTrees' own).
  uint8_t genAllUnrooted;
  int32_t genAllNtax;
  int32_t genAllModel;   // 0 labelled, 1 unlabelled
  int32_t genRandNtrees;
  uint8_t genRandUnrooted;
  int32_t genRandModel;  // 0 equiprobable, 1 Markovian, 2 Unlabelled
  int32_t genRandNtax;
  // getTrees.
  char *getTreesFile;
  int32_t getFrom, getTo;
  int32_t getMode;
  uint8_t getAllBlocks;
  uint8_t getRooted, getUnrooted;
  uint8_t getDupTrees;   // 0 keep, 1 eliminate
  uint8_t getPruneDelTaxa;
  // loadConstr.
  char *constrFile;
  uint8_t constrAppend;
  uint8_t constrAsBackbone;
  // rootTrees and showTrees.
  uint8_t rootUserBrLens;
  uint8_t showUserBrLens;
  // saveTrees.
  char *saveTreesFile;
  int32_t saveFormat;    // Nexus, altNexus, Freqpars, Newick, Hennig, Phylip
  uint8_t saveRoot;
  uint8_t saveTreeWts;
  int32_t saveBrLens;    // 0 no, 1 yes, 2 user
  uint8_t saveTaxaBlk;
  uint8_t saveSetStoreCmd;
  int32_t saveSupportValues;  // 0 no, 1 brlens, 2 nodeLabels, 3 both
  int32_t saveMaxDecimals;
  uint8_t saveTrees;     // 0 all, 1 firstOnly
  int32_t saveFrom, saveTo;
  char savePrefix[256];
  // matrixRep.
  uint8_t mrpTrees;
  char *mrpFile;
  uint8_t mrpSupportWts;
  uint8_t mrpBrlenWts;
  // condense.
  int32_t condenseCollapse;  // 0 no, 1 maxBrlen, 2 minBrlen, 3 ambEqual
  uint8_t condenseDelDupes;
  // treeDist.
  int32_t distMeasure;
  int32_t distRefTree;
  uint8_t distFd;
  uint8_t distErrorRates;
  uint8_t distShowAll;
  char *distFile;
  int32_t plDistAlg;     // 0 N3, 1 N2, 2 Bryant
  uint8_t distSaveToFile;
  // contree.
  uint8_t conStrict, conSemistrict, conAdams, conMajRule;
  int32_t conPercent;
  uint8_t conLE50, conUseTreeWts, conGrpFreq, conIndices, conShowTree;
  char *conTreeFile;
  uint8_t conSaveAsRooted;
  int32_t conSaveSupport;    // 0 no, 1 brlens, 2 nodeLabels, 3 Both
  int32_t conFormat;
  uint8_t conSave;
  // filter.
  uint8_t filterReverse, filterBest;
  double filterMaxScore, filterMinScore;
  int32_t filterNumLE, filterNumGE;
  int32_t filterSD, filterFrom;
  uint8_t filterLessResolved, filterBinary;
  char filterTaxset[256];
  uint8_t filterPermdel, filterAlways, filterOff, filterPurge;
  // sumTrees.
  uint8_t sumRelBurnin;
  char *sumFile;
  // clearTrees.
  int32_t keepOne;       // 0 no, 1 first, 2 random
  uint32_t clearSeed[4];
  uint8_t clearTreesNoWarn;
  // decompTree.
  Set *decompTrees;  // the trees option, remembered between uses (all trees when null)
  uint8_t decompAllPossTrees;
  uint8_t decompVerbose;
  // Tree-score output (pscores, lscores, dscores).
  uint8_t sortTrees;
  char *scoreFile;
  uint8_t displayOut;
  uint8_t scoresSaveToFile;
};

extern TreeOptions treeOptions;

// Option hooks and handlers of the tree settings (some not built yet: pending_services.cpp).
int onMaxtreesOptionSet(OptionDescriptor *option);
int onStoreBrLensOptionSet(OptionDescriptor *option);
int onStoreTreeWtsOptionSet(OptionDescriptor *option);
int checkGetTreesModeOption(OptionDescriptor *option);  // tree_file_reader.cpp
int treeListOptionHandler(int operation, OptionDescriptor *option, void *place);
int allTreesListOptionHandler(int operation, OptionDescriptor *option, void *place);
int activeConstraintOptionHandler(int operation, OptionDescriptor *option, void *place);
// The constraint the constraints option names (empty: the current constraint).
const char *getActiveConstraintName();
// Forgets the constraint chosen, when the definitions go.
void forgetActiveConstraint();
int constraintNameOptionHandler(int operation, OptionDescriptor *option, void *place);
// The filter's constraints option (tree_filter.cpp).
int filterConstraintOptionHandler(int operation, OptionDescriptor *option, void *place);

// The option tables of this subsystem, for the catalogue.
std::span<const OptionSetBlock> treeOptionBlocks();
