// Settings read by the likelihood code: lset with the companions of its compound values,
// lscores, gammaPlot, model and partition selection, and the clock checker. The option
// catalogue ties each one to its name, default and help.
#pragma once

#include "lang/option_catalogue.h"

#include <cstdint>

#include "lang/option_registry.h"

struct NamedSet;
struct Set;

struct LikelihoodOptions {
  OptionText model;
  uint8_t fixAllParams;
  uint8_t estAllParams;
  int32_t NST;
  double userTratio;
  uint8_t estTratio;
  double userKappa;
  uint8_t estTKappa;
  double rAC;
  double rAG;
  double rAT;
  double rCG;
  double rCT;
  double rGT;
  uint8_t estRmatrixDna;
  uint8_t estRmatrixAA;
  uint8_t estRmatrixKst;
  int32_t cAC;
  int32_t cAG;
  int32_t cAT;
  int32_t cCG;
  int32_t cCT;
  int32_t cGT;
  int32_t variant;
  int32_t rates;
  double userGammaShape;
  uint8_t estGammaShape;
  int32_t ncat;
  uint8_t repRate;
  double userPInvar;
  uint8_t estPInvar;
  uint8_t estSiteRates;
  int64_t internal1;
  int64_t internal2;
  uint8_t estModelRates;
  int32_t mtype;
  uint8_t useAcctran;
  int32_t initBrLenMethod;
  double initArbBrLen;
  int32_t scoreDigits;
  uint8_t lCollapse;
  int32_t maxPass;
  double spToler;
  double dpToler;
  uint8_t useApproxLim;
  uint8_t adjustAppLim;
  uint8_t logIter;
  int32_t zeroLenTest;
  int32_t recon;
  uint8_t allProbs;
  double brentEps;
  double brentT;
  double praxisTol;
  uint8_t clock;
  uint8_t userBrLens;
  uint8_t minMemReq;
  int32_t startVals;
  int32_t paramClock;
  uint8_t mlDistforLS;
  uint8_t showQMatrix;
  uint8_t fastStep;
  int32_t optimizer;
  int32_t blopt;
  int32_t bfgsM;
  double bfgsFactor;
  double bfgsTol;
  uint8_t nonSeq;
  double clRescale;
  double maxBrlen;
  double userRateScaler;
  uint8_t estRateScaler;
  int32_t condVar;
  uint8_t UCM;
  uint8_t blTransform;
  uint8_t timesTransform;
  uint8_t precision;
  uint8_t vectorize;
  int32_t nthreads;
  uint8_t stopCodons;
  double userOmega;
  uint8_t estOmega;
  int32_t aaFreqMode;
  int32_t aaRMatrixType;
  uint8_t mkCondVar;
  int32_t mkStateSpace;
  int32_t genFreqMode;
  int32_t genRMatrixType;
  uint8_t invarSiteMem;
  uint8_t useDecomp;
  int32_t minPatPerThd;
  uint8_t lsSiteLikes;
  uint8_t lsCategLikes;
  uint8_t lsStoreAsWts;
  uint8_t lsParsApprox;
  int32_t lsKHTest;
  uint8_t lsSHTest;
  uint8_t lsAUTest;
  int32_t lsTailKH;
  uint8_t lsRELL;
  int32_t lsBootReps;
  uint32_t lsSeed[4];
  uint8_t lsEstSiteRates;
  uint8_t lsUnconstr;
  uint8_t lsAIC;
  uint8_t lsAICc;
  uint8_t lsBIC;
  uint8_t lsLproject;
  uint8_t lsLongFmt;
  int32_t lsScFileFormat;
  uint8_t modSelEqualRates;
  uint8_t modSelInvarSites;
  uint8_t modSelGammaRates;
  uint8_t modSelIplusG;
  uint8_t autoModelAIC;
  uint8_t autoModelAICc;
  uint8_t autoModelBIC;
  uint8_t autoModelDT;
  int32_t autoModelModelset;
  int32_t autoModelStateFreq;
  int32_t autoModelLset;
  uint8_t autoModelShowModelScores;
  uint8_t autoModelShowParamEst;
  uint8_t autoModelPenTopology;
  Set *autoModelTrees;  // the `trees` of autoModel (null: the first tree)
  Set *autoPartTree;    // the `tree` of autoPartition (accepted; tree 1 is used)
  Set *clockCheckerTrees;  // the `tree` list of clockChecker (null: all trees)
  int32_t autoPartMethod;
  int32_t autoPartCriterion;
  int32_t autoPartModelset;
  uint8_t autoPartLset;
  int32_t autoPartStateFreq;
  uint8_t autoPartVerbose;
  uint8_t autoPartModSel;
  int32_t autoPartShowSchemes;
  uint8_t clockShowPartition;
  uint8_t clockLrt;
  uint8_t clockAic;
  uint8_t clockAicc;
  uint8_t clockBic;
  int32_t clockExclude;
  double clockLrtThreshold;
  double clockXicThreshold;
  uint8_t clockUpgma;
  double clockMinMissing;
  uint8_t gammaPlotApply;  // gammaPlot hands its settings to lset
};

extern LikelihoodOptions likelihoodOptions;

// Checks, handlers and hooks of the likelihood settings.
int checkNcatOption(OptionDescriptor *option);
// Post-set hook: forgets the likelihood results when the value changed.
int invalidateResultsOnChange(OptionDescriptor *option);
int aaFreqOptionHandler(int operation, OptionDescriptor *option, void *place);
int aaRMatrixOptionHandler(int operation, OptionDescriptor *option, void *place);
int approxLimOptionHandler(int operation, OptionDescriptor *option, void *place);
int baseFreqOptionHandler(int operation, OptionDescriptor *option, void *place);
int charPartitionOrNoneOptionHandler(int operation, OptionDescriptor *option, void *place);
int codonFreqOptionHandler(int operation, OptionDescriptor *option, void *place);
int gRateScaleOptionHandler(int operation, OptionDescriptor *option, void *place);
int genFreqOptionHandler(int operation, OptionDescriptor *option, void *place);
int genRclassOptionHandler(int operation, OptionDescriptor *option, void *place);
int genRmatrixOptionHandler(int operation, OptionDescriptor *option, void *place);
int initBrLenOptionHandler(int operation, OptionDescriptor *option, void *place);
int kappaOptionHandler(int operation, OptionDescriptor *option, void *place);
int modelRatesOptionHandler(int operation, OptionDescriptor *option, void *place);
int mpartitionOptionHandler(int operation, OptionDescriptor *option, void *place);
int omegaOptionHandler(int operation, OptionDescriptor *option, void *place);
int pinvarOptionHandler(int operation, OptionDescriptor *option, void *place);
int rclassOptionHandler(int operation, OptionDescriptor *option, void *place);
int rmatrixOptionHandler(int operation, OptionDescriptor *option, void *place);
int shapeOptionHandler(int operation, OptionDescriptor *option, void *place);
int siteRatesOptionHandler(int operation, OptionDescriptor *option, void *place);
// The settings that belong to the data being released: user frequencies give way to empirical
// ones, the k-state exchangeabilities and the model partition are forgotten.
void forgetDataBoundLikelihoodSettings();
// Subset rates mean nothing without a model partition: an analysis started without one turns
// them off ("modelRates" shows none afterwards).
void forgetModelRatesWithoutPartition();
// User branch lengths asked for but none stored: asks whether to estimate them instead and
// turns the setting off when the answer is yes; 0 go on, -1 cancel.
int confirmUserBranchLengths();
// Drops every setting and model reference to a named set that is about to be freed.
void forgetReleasedNamedSet(const NamedSet *set);
int tratioOptionHandler(int operation, OptionDescriptor *option, void *place);
int useBeagleOptionHandler(int operation, OptionDescriptor *option, void *place);
int invalidatePatternsOnChange(OptionDescriptor *option);

// The substitution classes of the pairs of the four nucleotides (nucleotide) or of n states, in
// row order: compact "'(abc)'" or spaced "( a b c )"; 'a' + class, '0' for class -1.
char *formatSubstitutionClasses(const int32_t *classes, bool nucleotide, bool spaced, char *buffer,
                                int size);
// The user values behind the composite options: nucleotide, amino-acid, k-state and codon
// frequencies (with their modes) and the amino-acid and k-state exchangeabilities and classes.
struct LikelihoodUserValues {
  double baseFreqs[4];
  int32_t baseFreqMode;   // 0 empirical, 1 equal, 2 estimate, 3 user values
  int32_t baseFreqCount;  // states of the last list given (2 or 4)
  double aaFreqs[20];
  double genFreqs[64];
  int32_t genFreqCount;
  double codonFreqs[64];
  int32_t codonFreqMode;  // 0 equal, 1 F1x4, 2 F3x4, 3 CF3x4, 4 F6n, 5 estimate, 6 user
  double aaRates[190];
  double *genRates;       // n(n-1)/2, made when first needed
  int32_t *genClasses;    // n(n-1)/2
  int32_t genPairCount;
  double approxLim;       // percent; in force while useApproxLim is on
  int32_t modelRatesFromPrevious;  // modelRates=previous (estModelRates is "estimate")
  int32_t modelRatesEqual;         // modelRates=equal
  int32_t useBeagle;      // 1000: none
  NamedSet *modelPartition;  // mpartition; null for none
};
extern LikelihoodUserValues likelihoodUserValues;

// The name under which lset takes a model name (for messages).
const char *lsetModelOptionName();

// The option tables of this subsystem, for the catalogue.
std::span<const OptionSetBlock> likelihoodOptionBlocks();
