// Substitution models as the likelihood engine uses them: the parameters of one model (fixed
// or "estimate"), its state space and working arrays, the transition-probability functions
// chosen for it and the previous estimates; the program-wide list of named models and the
// models in effect of an analysis.
#pragma once

#include <cstdint>
#include <vector>

#include "core/print_hooks.h"

struct DataSet;
struct LikelihoodContext;
struct LikelihoodSettings;
struct PatternData;
struct EigenSystem;
struct NamedSet;
struct CodonFrequencyTable;
struct RateDistribution;
struct Model;

// Data kinds of a model (the state space it works on).
enum ModelDataKind : uint32_t {
  kModelNucleotide = 0,
  kModelPurinePyrimidine = 1,
  kModelStandardTwoState = 2,
  kModelStandardMultiState = 3,
  kModelAminoAcid = 4,
  kModelMk = 5,
  kModelCodon = 7,
};

// Number of substitution types of a nucleotide model (the lset NST values 1, 2 and 6).
enum ModelNstKind : uint32_t { kNstOne = 0, kNstTwo = 1, kNstSix = 2 };

// A value of this marks a parameter (or the first element of an array parameter) "estimate".
inline constexpr double kEstimateParameter = -1.0;
// A rate class of all bits set is a rate fixed at zero.
inline constexpr uint32_t kZeroRateClass = 0xffffffffu;
// aaMatrixIndex at or above this: a user-given or estimated amino-acid matrix.
inline constexpr uint32_t kUserAminoAcidMatrix = 2147483646u;

// P(t) without derivatives: (model, n, out P, t = length x rate x scaler).
using TransitionFunction = void (*)(Model *model, uint32_t n, double **p, double t);
// P(rt) and its first and second derivatives with respect to t; null outputs are skipped.
using TransitionDerivsFunction = void (*)(Model *model, uint32_t n, double **p, double **d1,
                                          double **d2, double t, double r);
using ModelExpFunction = double (*)(double);
// A closed-form pairwise distance from a table of state-pair proportions; -1 when undefined.
using PairDistanceFunction = double (*)(const Model *model, const double *pairProportions,
                                        uint32_t n);
using DistanceLogFunction = double (*)(double x, double shape);

struct ModelParameters {
  double *rates;          // n(n-1)/2 exchangeabilities, upper triangle in row order
  double *freqs;          // n user or current frequencies; first -1 = estimate
  uint32_t *rateClass;    // renumbered classes (kZeroRateClass = fixed at zero)
  uint32_t *userClass;    // classes as the user gave them
  double tiTvRatio;       // -1 estimate
  double kappa;           // -1 estimate
  double gammaShape;      // 0 equal rates, -1 estimate
  double pInvar;          // 0 none, -1 estimate
  double twoStateRates[2];  // 0->1 and 1->0 rates of the discrete two-state simulation mode
  uint32_t stateCount;
  uint32_t rateClassCount;
  uint32_t gammaCategories;
  uint32_t dataKind;      // ModelDataKind
  uint32_t nstKind;       // ModelNstKind
  uint8_t freqsEqual;
  uint8_t freqsEmpirical;
  uint8_t freqsEstimated;
  uint8_t freqsIntrinsic;
  uint8_t ratesRestricted;
  uint8_t f84Variant;
  uint8_t hasZeroRates;
  uint8_t kappaForm;
};

struct Model {
  char name[128];
  ModelParameters params;
  ModelParameters codonParams;  // nucleotide process of a codon model (4 states)
  char stateSymbols[72];
  double subsetRate;            // -1 estimate
  double omega;                 // dN/dS of a codon model, -1 estimate
  uint32_t stateCount;
  uint32_t aaMatrixIndex;       // 0 oneST, 1..7 built-in table row, >= kUserAminoAcidMatrix user
  uint32_t stdMatrixType;
  NamedSet *siteRatePartition;
  NamedSet *siteRateSet;
  uint32_t symbolMtype;
  uint32_t codonFreqMode;
  double userCodonFreqs[64];    // the user codon frequencies it was built with (mode 6)
  char geneticCode[128];
  uint8_t estimateSiteRates;
  uint8_t siteRatesFromPrevious;
  uint8_t clock;
  Model *nextInEffect;
  TransitionFunction transition;
  TransitionDerivsFunction transitionDerivs;
  ModelExpFunction expFunction;
  PairDistanceFunction pairDistance;
  DistanceLogFunction distanceLog;
  double workTiTv;
  double workKappa;
  double workCodonKappa;
  double hkyCoef[4][4];
  double workOmega;
  CodonFrequencyTable *codonFreqTable;
  RateDistribution *rateDist;
  double *workRates[2];
  double *stateFreqs;
  double *workCodonRates[2];
  double *empiricalFreqs;
  const double *intrinsicFreqs;  // inside the amino-acid table, not owned
  double *invariantTerms;        // per engine pattern: invariable-site term x pInvar
  double **rateMatrix;           // n x n scaled Q
  EigenSystem *eigen;
  // n x n, 1 where state j cannot be reached from state i along Q's positive rates (P(t)[i][j]
  // is then exactly 0 for every t); null when every state reaches every other.
  uint8_t *unreachable;
  double workPInvar;
  double distanceShape;
  double rateNormaliser;
  double optimiserValues[2];
  double rateScaler;             // 1 for a new record
  double optimiserValue;
  uint32_t namedIndex;
  uint32_t subsetIndex;
  int32_t paramCount;
  uint32_t optimiserCounts[2];
  int32_t firstPattern;
  int32_t lastPattern;
  uint8_t built;
  uint8_t prepared;
  double *prevFreqs;             // first -1 = none
  double *prevRates;             // first -1 = none
  double prevTiTv;
  double prevKappa;
  double prevShape;
  double prevPInvar;
  double prevOmega;
  double prevSubsetRate;
  double *prevSiteRates;
  NamedSet *prevSiteRatePartition;
  uint8_t prevSiteRatesFlag;
};

// ---- Records and the named-model list ----

// A new zeroed model with the name (cut to 127 characters), rate scaler 1 and no previous
// estimates; null when memory runs out.
Model *createModel(const char *name);
// Frees the model's storage and the record; null-safe; returns null.
Model *freeModel(Model *model);
// The list's life (createNamedModels, freeNamedModels, getNamedModelCount, getNamedModelName)
// is declared with the subsystem's entry points in likelihood/services.h.
// Takes the whole named-model list away (none exists afterwards) and puts a taken list back,
// freeing the list then in place: a simulation block keeps the user's models aside meanwhile.
std::vector<Model *> takeNamedModels();
void restoreNamedModels(std::vector<Model *> models);
// The model at that index; null without a list or for an index not below the count.
Model *getNamedModel(int index);
Model *getDefaultModel();
Model *getNextNamedModel(const Model *model);
// The first model whose name equals name ignoring case; with report, an error when none.
Model *findNamedModel(const char *name, bool report);
// The model's name; "default" for a null model or an empty name.
const char *getModelName(const Model *model);

// ---- What kind of model ----

uint32_t getModelStateCount(const Model *model);
// The number of data states the pairwise code sees: 4 for nucleotide and codon models.
uint32_t getModelDataStateCount(const Model *model);
bool modelUsesRateMatrix(const Model *model);
bool modelHasEqualRates(const Model *model);
// Whether the model's rate distribution gives each site its own rate (site-specific rates).
bool modelHasSiteSpecificRates(const Model *model);
// Whether the model names where its site-specific rates come from (a partition, a rate set or
// the previous estimates).
bool modelNamesSiteRates(const Model *model);
bool isPlainJukesCantor(const Model *model);
bool hasAmongSiteRateVariation(const ModelParameters *params);

// ---- Models in effect (held by the likelihood context) ----

Model *getFirstModelInEffect(const LikelihoodContext &context);
Model *getNextModelInEffect(const Model *model);
Model *getModelInEffect(const LikelihoodContext &context, uint32_t subset);
int getModelsInEffectCount(const LikelihoodContext &context);
Model **getModelsBySubset(const LikelihoodContext &context);
Model *getFirstModelOrDefault(const LikelihoodContext &context);
void appendModelInEffect(LikelihoodContext &context, Model *model);
void clearModelsInEffect(LikelihoodContext *context);
// Puts the models named by the model partition of the context's settings (looked up by name;
// none: the default model alone) in effect; 0, or 1 after a reported error.
int setModelPartition(LikelihoodContext &context, DataSet *dataSet);
bool modelRatesInEffect(const LikelihoodContext &context);
bool areModelRatesEstimated(const LikelihoodContext &context);
bool areModelRatesEqual(const LikelihoodContext &context);
bool isRateScalerEstimated(const LikelihoodContext &context);

// ---- Parameter counts ----

int countEstimatedParameters(const Model *model);
bool anyParameterEstimated(const LikelihoodContext &context);
// Free parameters for the information criteria, estimated or not.
int countModelParameters(const Model *model);
int countAllModelParameters(const LikelihoodContext &context);

// ---- Observed states ----

// The model states a cell code stands for, as a bit mask (all states when none maps).
uint64_t getObservedStateMask(uint32_t cellCode, const DataSet *dataSet, const PatternData *patternData,
                              const Model *model);
// The model states observed in included, non-missing, non-gap cells of active taxa.
uint64_t collectObservedStates(const Model *model, const DataSet *dataSet);

// ---- Building models from the settings ----

// Fills the model from the settings for the data set (type: its data type, 2147483647 for
// none = DNA); 0, or 1 on an error or exhausted memory.
int buildModelFromSettings(Model *model, const LikelihoodSettings &settings, DataSet *dataSet, uint32_t dataType);
// Builds a model from the settings and stores it under the name (replacing one of the same
// name in any case: a replaced model leaves the models in effect of inEffect, which may be
// null); the model, or null. Without a data matrix it needs characters still to be generated
// (built for their type).
Model *storeNamedModel(const LikelihoodSettings &settings, const char *name, bool announce,
                       LikelihoodContext *inEffect);
// The model the settings name (stored now) or the default model rebuilt, prepared for the
// data; null on failure.
Model *getModelForSettings(const LikelihoodSettings &settings, const char *name, DataSet *dataSet, bool announce,
                           LikelihoodContext *inEffect);
// Builds the model from the settings when not built (or forced) and allocates its data arrays
// once; 0 or 1.
int prepareModelForData(Model *model, const LikelihoodSettings &settings, bool force, DataSet *dataSet,
                        uint32_t dataType);
// Frequency flags (and user values, mode 3) from a frequency mode.
void setFrequencyMode(ModelParameters *params, int mode, const double *userValues);
// Exchangeabilities and classes from user values; with estimate the rates become "estimate".
void setRateMatrixFromSettings(ModelParameters *params, const double *userRates, const int32_t *userClasses,
                               bool estimate);
// Renumbers the rate classes from the user classes, or from the rate values.
void classifyRateClasses(ModelParameters *params, bool fromClasses);
// The two-type ratio (or kappa), or the exchangeabilities, become "estimate".
void markRatesEstimated(ModelParameters *params);
// Working parameter values and derived data (the invariable-site terms over the patterns of
// the record unless the settings keep invariable sites as a category); 0, or non-zero when the
// rate matrix fails.
int initModelParameters(Model *model, const LikelihoodSettings &settings, PatternData *patternData);
// Tallies the data's codons into a codon model's frequency table (freed and made again; none
// for equal or user frequencies); 1 when memory ran out.
int rebuildCodonFrequencyTable(Model *model, const DataSet *dataSet);
// The n frequencies the engine uses.
void getModelStateFrequencies(const Model *model, double *out);
void freeModelWorkStorage(Model *model);
void freeModelDataArrays(Model *model);
void freeModelRateArrays(Model *model);
void freeModelParameterArrays(Model *model);

// ---- Printing ----

// Prints the model's description through printer (the console when null), with what the
// settings say of its state space and rate categories; the subset rate when the analysis of the
// context (may be null) has several models in effect.
void printModel(const LikelihoodSettings &settings, const LikelihoodContext *context, const Model *model,
                const PatternData *patternData, bool heading, bool showFrequencyValues, bool continuousGamma,
                PrintFunction printer);
// The nucleotide substitution-type lines of a parameter block.
void printNucleotideSubstitutionTypes(const ModelParameters *params, const char *symbols, bool codonForm,
                                      PrintFunction printer);
