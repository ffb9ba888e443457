// Turns the lset settings into a substitution model for the data at hand: state space and
// symbols, substitution types, frequencies, rate matrix and rate classes, "estimate" choices as
// -1; storage of a model's arrays, its starting values, the frequencies the engine uses, and
// the EstAll and FixAll actions that rewrite the settings of every named model.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/eigen_system.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/row_matrix.h"
#include "core/string_utils.h"
#include "data/codon_usage.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/genetic_codes.h"
#include "data/ry_coding.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/model_tables.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"

namespace {

constexpr uint32_t kNoDataType = 2147483647u;
constexpr double kEqualFrequencyTolerance = 1e-10;
constexpr double kMinimumEngineFrequency = 1e-5;
constexpr const char *kCodonSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#$";
constexpr const char *kAminoAcidSymbols = "ARNDCQEGHILKMFPSTWYV";
constexpr int32_t kCodonMtype = 2;    // the mtype keyword "codon"
constexpr int32_t kLeastSquaresInitialLengths = 1;  // initBrLenMethod "LS"
constexpr int32_t kVariantF84 = 1;

uint32_t pairCount(uint32_t n) { return n * (n - 1) / 2; }

// Standard data of every kind (the Mk model too) take the k-state settings.
bool takesKStateSettings(uint32_t kind) {
  return kind == kModelStandardTwoState || kind == kModelStandardMultiState || kind == kModelMk;
}

// The user values that the lset handlers keep beside the option variables, by data kind.
int nucleotideFrequencyMode() { return likelihoodUserValues.baseFreqMode; }
void setNucleotideFrequencyMode(int mode) { likelihoodUserValues.baseFreqMode = mode; }
double *userFrequencies(uint32_t kind) {
  if (kind == kModelAminoAcid) return likelihoodUserValues.aaFreqs;
  if (takesKStateSettings(kind)) return likelihoodUserValues.genFreqs;
  return likelihoodUserValues.baseFreqs;
}
void storeUserFrequencies(uint32_t kind, const double *values, uint32_t n) {
  uint32_t capacity = kind == kModelAminoAcid ? 20 : takesKStateSettings(kind) ? 64 : 4;
  std::copy(values, values + std::min(n, capacity), userFrequencies(kind));
  if (takesKStateSettings(kind)) likelihoodUserValues.genFreqCount = static_cast<int32_t>(std::min(n, capacity));
  if (kind == kModelPurinePyrimidine || kind == kModelNucleotide)
    likelihoodUserValues.baseFreqCount = static_cast<int32_t>(n);
}
// The k-state values exist only once the settings were made for the data's symbols.
const double *userKStateRates(uint32_t pairs) {
  return likelihoodUserValues.genPairCount == static_cast<int32_t>(pairs) ? likelihoodUserValues.genRates : nullptr;
}
const int32_t *userKStateClasses(uint32_t pairs) {
  return likelihoodUserValues.genPairCount == static_cast<int32_t>(pairs) ? likelihoodUserValues.genClasses : nullptr;
}
void storeUserRates(uint32_t kind, const double *values, uint32_t n) {
  if (kind == kModelAminoAcid) {
    std::copy(values, values + std::min<uint32_t>(n, 190), likelihoodUserValues.aaRates);
    likelihoodOptions.aaRMatrixType = static_cast<int32_t>(kUserAminoAcidMatrix);
  } else if (takesKStateSettings(kind) && likelihoodUserValues.genRates &&
             likelihoodUserValues.genPairCount == static_cast<int32_t>(n)) {
    std::copy(values, values + n, likelihoodUserValues.genRates);
    likelihoodOptions.genRMatrixType = static_cast<int32_t>(kUserAminoAcidMatrix);
  }
}
int codonFrequencyMode() { return likelihoodUserValues.codonFreqMode; }
const double *userCodonFrequencies() { return likelihoodUserValues.codonFreqs; }

// True when each of the first n-1 values lies within 1e-10 of 1/n (the last is not compared).
bool frequenciesAreEqual(const double *values, uint32_t n) {
  if (!values || n == 0) return true;
  for (uint32_t i = 0; i + 1 < n; i++)
    if (std::fabs(values[i] - 1.0 / n) > kEqualFrequencyTolerance) return false;
  return true;
}

// The state space of the data: kind, symbols and (through the model) the matrix choice.
struct StateSpace {
  uint32_t kind = kModelNucleotide;
  std::string symbols;
};

int chooseStateSpace(Model *model, DataSet *ds, uint32_t dataType, StateSpace *out) {
  uint32_t type = dataType == kNoDataType ? static_cast<uint32_t>(kDataTypeDna) : dataType;
  if (isNucleotideDataType(type)) {
    model->params.nstKind = static_cast<uint32_t>(likelihoodOptions.NST);
    if (ds && isRYCoded(ds)) {
      out->kind = kModelPurinePyrimidine;
      out->symbols = "RY";
    } else if (likelihoodOptions.mtype == kCodonMtype) {
      GeneticCodeInfo info;
      makeGeneticCodeInfo(&info, dataOptions.genCode);
      if (info.codeNumber < 0) return printHooks.error(0, "Genetic code \"%s\" is not known.", dataOptions.genCode);
      out->kind = kModelCodon;
      out->symbols.assign(kCodonSymbols, std::min<uint32_t>(info.senseCodonCount, 64));
    } else {
      out->kind = kModelNucleotide;
      out->symbols = type == kDataTypeRna ? "ACGU" : "ACGT";
    }
    return 0;
  }
  if (type == kDataTypeProtein) {
    out->kind = kModelAminoAcid;
    out->symbols = kAminoAcidSymbols;
    model->aaMatrixIndex = static_cast<uint32_t>(likelihoodOptions.aaRMatrixType);
    return 0;
  }
  if (type == kDataTypeStandard) {
    out->symbols = ds && ds->symbols[0] ? ds->symbols : "01";
    if (!ds || !ds->respectCase)
      for (char &c : out->symbols) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    model->stdMatrixType = static_cast<uint32_t>(likelihoodOptions.genRMatrixType);
    if (ds ? isConditionedOnVariability(ds) : likelihoodOptions.condVar != 0)
      out->kind = kModelMk;
    else
      out->kind = out->symbols.size() == 2 ? kModelStandardTwoState : kModelStandardMultiState;
    return 0;
  }
  return printHooks.error(0, "Likelihood models are available only for nucleotide, amino-acid and standard data.");
}

template <typename T> int allocateIfMissing(T **array, uint32_t count) {
  if (*array || count == 0) return 0;
  *array = allocateArrayOf<T>(count);
  return *array ? 0 : 1;
}

// Step 3 of building: the arrays of a model with a rate matrix; 0, or 1 when memory runs out.
int allocateRateArrays(Model *model) {
  ModelParameters &p = model->params;
  uint32_t n = model->stateCount, m = pairCount(n);
  freeModelRateArrays(model);
  if (allocateIfMissing(&p.rates, m) || allocateIfMissing(&model->workRates[0], m)) return 1;
  if (p.dataKind == kModelCodon && p.nstKind == kNstSix) {
    ModelParameters &c = model->codonParams;
    if (allocateIfMissing(&c.rates, 6) || allocateIfMissing(&c.rateClass, 6) || allocateIfMissing(&c.userClass, 6) ||
        allocateIfMissing(&model->workCodonRates[0], 6) || allocateIfMissing(&model->workCodonRates[1], 6))
      return 1;
  } else {
    if (allocateIfMissing(&model->workRates[1], m)) return 1;
    bool classes = n > 2 && (p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine ||
                             p.dataKind == kModelStandardMultiState);
    if (classes && (allocateIfMissing(&p.rateClass, m) || allocateIfMissing(&p.userClass, m))) return 1;
  }
  model->rateMatrix = reinterpret_cast<double **>(allocateMatrix(sizeof(double), n, n, 0));
  return model->rateMatrix ? 0 : 1;
}

void copyNucleotideRateSettings(double rates[6], int32_t classes[6]) {
  const LikelihoodOptions &o = likelihoodOptions;
  const double r[6] = {o.rAC, o.rAG, o.rAT, o.rCG, o.rCT, o.rGT};
  const int32_t c[6] = {o.cAC, o.cAG, o.cAT, o.cCG, o.cCT, o.cGT};
  std::copy(r, r + 6, rates);
  std::copy(c, c + 6, classes);
}

// The codon part of building (step 4).
void buildCodonSettings(Model *model) {
  const LikelihoodOptions &o = likelihoodOptions;
  ModelParameters &c = model->codonParams;
  c.stateCount = 4;
  c.dataKind = kModelNucleotide;
  c.nstKind = static_cast<uint32_t>(o.NST);
  model->omega = o.estOmega ? kEstimateParameter : o.userOmega;
  if (c.nstKind == kNstSix) {
    double rates[6];
    int32_t classes[6];
    copyNucleotideRateSettings(rates, classes);
    setRateMatrixFromSettings(&c, rates, classes, o.estRmatrixDna != 0);
  } else if (c.nstKind == kNstTwo) {
    c.kappa = o.estTKappa ? kEstimateParameter : o.userKappa;
  }
  ModelParameters &p = model->params;
  p.freqsEqual = p.freqsEmpirical = p.freqsEstimated = p.freqsIntrinsic = 0;
  if (p.freqs) p.freqs[0] = 0.0;
  model->codonFreqMode = static_cast<uint32_t>(codonFrequencyMode());
  if (model->codonFreqMode == kCodonFreqEqual ||
      (model->codonFreqMode == 6 && frequenciesAreEqual(userCodonFrequencies(), p.stateCount))) {
    p.freqsEqual = 1;
  } else if (model->codonFreqMode == kCodonFreqEstimate) {
    p.freqsEstimated = 1;
    if (p.freqs) p.freqs[0] = kEstimateParameter;
  } else {
    p.freqsEmpirical = 1;
  }
}

// The frequency mode of the model's data kind and its user vector.
int frequencyModeOf(uint32_t kind) {
  if (kind == kModelAminoAcid) return likelihoodOptions.aaFreqMode;
  if (takesKStateSettings(kind)) return likelihoodOptions.genFreqMode;
  return nucleotideFrequencyMode();
}

void setFrequencyModeOf(uint32_t kind, int mode) {
  if (kind == kModelAminoAcid)
    likelihoodOptions.aaFreqMode = mode;
  else if (takesKStateSettings(kind))
    likelihoodOptions.genFreqMode = mode;
  else
    setNucleotideFrequencyMode(mode);
}

// The non-codon part of building (step 5); 0, or 1 after an error.
int buildOtherSettings(Model *model) {
  const LikelihoodOptions &o = likelihoodOptions;
  ModelParameters &p = model->params;
  setFrequencyMode(&p, frequencyModeOf(p.dataKind), userFrequencies(p.dataKind));
  bool nucleotide = p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine;
  if (nucleotide && p.nstKind == kNstTwo) {
    p.tiTvRatio = o.estTratio ? kEstimateParameter : o.userTratio;
    p.f84Variant = o.variant == kVariantF84 && !p.freqsEqual;
  }
  if (!modelUsesRateMatrix(model)) return 0;
  if (nucleotide) {
    double rates[6];
    int32_t classes[6];
    copyNucleotideRateSettings(rates, classes);
    setRateMatrixFromSettings(&p, rates, classes, o.estRmatrixDna != 0);
  } else if (p.dataKind == kModelAminoAcid) {
    bool user = model->aaMatrixIndex == kUserAminoAcidMatrix;
    if (setAminoAcidRateMatrix(model, user ? likelihoodUserValues.aaRates : nullptr)) return 1;
  } else {
    uint32_t m = pairCount(p.stateCount);
    std::vector<double> ones(m, 1.0);
    std::vector<int32_t> identity(m);
    for (uint32_t i = 0; i < m; i++) identity[i] = static_cast<int32_t>(i);
    const double *rates = userKStateRates(m) ? userKStateRates(m) : ones.data();
    const int32_t *classes = userKStateClasses(m) ? userKStateClasses(m) : identity.data();
    setRateMatrixFromSettings(&p, rates, p.userClass ? classes : nullptr,
                              o.estRmatrixKst != 0 || model->stdMatrixType == 2147483647u);
  }
  return 0;
}

} // namespace

// ---- Building ----

int buildModelFromSettings(Model *model, DataSet *dataSet, uint32_t dataType) {
  const LikelihoodOptions &o = likelihoodOptions;
  StateSpace space;
  if (chooseStateSpace(model, dataSet, dataType, &space)) return 1;
  auto n = static_cast<uint32_t>(space.symbols.size());
  ModelParameters &p = model->params;
  bool newSymbols = compareIgnoringCase(space.symbols.c_str(), model->stateSymbols) != 0 ||
                    model->symbolMtype != static_cast<uint32_t>(o.mtype);
  if (newSymbols) {
    // Freed under the old kind: a codon model's nucleotide block goes too.
    freeModelParameterArrays(model);
    resetPreviousEstimates(model);
  }
  p.dataKind = space.kind;
  p.stateCount = n;
  model->stateCount = n;
  if (newSymbols) {
    p.freqs = allocateArrayOf<double>(n);
    if (!p.freqs) return 1;
    if (space.kind == kModelCodon && !(model->codonParams.freqs = allocateArrayOf<double>(4))) return 1;
    copyStringBounded(model->stateSymbols, space.symbols.c_str(), sizeof model->stateSymbols);
    model->symbolMtype = static_cast<uint32_t>(o.mtype);
  }
  if (modelUsesRateMatrix(model)) {
    if (allocateRateArrays(model)) return 1;
  } else {
    p.rates = static_cast<double *>(freeMemory(p.rates));
    p.userClass = static_cast<uint32_t *>(freeMemory(p.userClass));
  }
  if (space.kind == kModelCodon)
    buildCodonSettings(model);
  else if (buildOtherSettings(model))
    return 1;
  if (int rc = setupSiteRateOptions(model, dataSet)) return rc;
  if (o.estModelRates) model->subsetRate = kEstimateParameter;
  model->clock = o.clock;
  if (o.UCM) p.freqsEqual = 1;
  if (space.kind == kModelCodon) copyStringBounded(model->geneticCode, dataOptions.genCode, sizeof model->geneticCode);
  if (space.kind == kModelMk && o.initBrLenMethod == kLeastSquaresInitialLengths)
    return printHooks.error(0, "Least-squares branch-length initialization is not allowed when likelihoods are "
                               "conditioned on character variability.");
  model->built = 1;
  return 0;
}

void setFrequencyMode(ModelParameters *params, int mode, const double *userValues) {
  params->freqsEqual = params->freqsEmpirical = params->freqsEstimated = params->freqsIntrinsic = 0;
  if (params->freqs) params->freqs[0] = 0.0;
  if (mode == 4) params->freqsIntrinsic = 1;
  if (mode == 1 || (mode == 3 && frequenciesAreEqual(userValues, params->stateCount))) params->freqsEqual = 1;
  if (mode == 0) params->freqsEmpirical = 1;
  if (mode == 2) {
    params->freqsEstimated = 1;
    if (params->freqs) params->freqs[0] = kEstimateParameter;
  }
  if (mode == 3 && params->freqs && userValues) std::copy(userValues, userValues + params->stateCount, params->freqs);
}

void setRateMatrixFromSettings(ModelParameters *params, const double *userRates, const int32_t *userClasses,
                               bool estimate) {
  uint32_t m = pairCount(params->stateCount);
  params->rateClassCount = m;
  if (params->rates) {
    if (estimate)
      params->rates[0] = kEstimateParameter;
    else if (userRates)
      std::copy(userRates, userRates + m, params->rates);
  }
  if (userClasses && params->userClass) {
    for (uint32_t i = 0; i < m; i++) params->userClass[i] = static_cast<uint32_t>(userClasses[i]);
    classifyRateClasses(params, estimate);
  }
}

void classifyRateClasses(ModelParameters *params, bool fromClasses) {
  uint32_t m = pairCount(params->stateCount);
  std::vector<uint32_t> classes(m, kZeroRateClass);
  uint32_t count = 0;
  if (fromClasses) {
    params->hasZeroRates = 0;
    for (uint32_t i = 0; i < m && params->userClass; i++) {
      if (params->userClass[i] == kZeroRateClass) {
        params->hasZeroRates = 1;
        continue;
      }
      if (classes[i] != kZeroRateClass) continue;
      for (uint32_t j = i; j < m; j++)
        if (params->userClass[j] == params->userClass[i]) classes[j] = count;
      count++;
    }
    params->ratesRestricted = params->hasZeroRates || count < m;
    if (params->rates) params->rates[0] = kEstimateParameter;
  } else if (params->rates) {
    for (uint32_t i = 0; i < m; i++) {
      if (i > 0 && params->rates[i] == 0.0) continue;
      for (uint32_t j = 0; j < i && classes[i] == kZeroRateClass; j++)
        if (params->rates[j] == params->rates[i]) classes[i] = classes[j];
      if (classes[i] == kZeroRateClass) classes[i] = count++;
    }
    params->hasZeroRates = 0;
  }
  params->rateClassCount = count;
  if (params->rateClass) std::copy(classes.begin(), classes.end(), params->rateClass);
}

void markRatesEstimated(ModelParameters *params, bool isDefault) {
  if (params->nstKind == kNstTwo) {
    if (params->kappaForm) {
      params->kappa = kEstimateParameter;
      if (isDefault) likelihoodOptions.estTKappa = 1;
    } else {
      params->tiTvRatio = kEstimateParameter;
      if (isDefault) likelihoodOptions.estTratio = 1;
    }
  } else if (params->nstKind == kNstSix && params->rates) {
    params->rates[0] = kEstimateParameter;
    classifyRateClasses(params, true);
    if (isDefault) likelihoodOptions.estRmatrixDna = 1;
  }
}

// ---- Models for an analysis ----

Model *getModelForSettings(const char *name, DataSet *dataSet, bool announce) {
  uint32_t type = dataSet ? dataSet->dataType : kNoDataType;
  Model *model = nullptr;
  if (name && name[0]) {
    model = storeNamedModel(name, announce);
  } else {
    model = getDefaultModel();
    if (model && buildModelFromSettings(model, dataSet, type)) model = nullptr;
  }
  if (!model || prepareModelForData(model, false, dataSet, type)) return nullptr;
  return model;
}

int prepareModelForData(Model *model, bool force, DataSet *dataSet, uint32_t dataType) {
  if (!dataSet || !(dataSet->dataFlags & kDataCharacters)) return 0;
  if (!model->built || force) {
    if (buildModelFromSettings(model, dataSet, dataType)) {
      freeModelWorkStorage(model);
      return 1;
    }
  } else if (model->prepared) {
    return 0;
  }
  uint32_t n = model->stateCount, m = pairCount(n);
  freeModelDataArrays(model);
  model->stateFreqs = allocateArrayOf<double>(n);
  model->empiricalFreqs = allocateArrayOf<double>(n);
  model->prevFreqs = allocateArrayOf<double>(n);
  model->prevRates = m ? allocateArrayOf<double>(m) : nullptr;
  if (!model->stateFreqs || !model->empiricalFreqs || !model->prevFreqs || (m && !model->prevRates)) {
    freeModelWorkStorage(model);
    return 1;
  }
  model->prevFreqs[0] = kEstimateParameter;
  if (model->prevRates && modelUsesRateMatrix(model)) model->prevRates[0] = kEstimateParameter;
  model->prepared = 1;
  return 0;
}

namespace {

// The sense-codon frequencies of a codon model: from its codon-frequency table by mode (the
// empirical ones where the mode has no column of its own), the user list, or equal.
void fillCodonFrequencies(const Model *model, double *out) {
  uint32_t n = model->stateCount;
  const CodonFrequencyTable *t = model->codonFreqTable;
  const double *byCodon = nullptr;
  switch (model->codonFreqMode) {
  case kCodonFreqEqual: break;
  case kCodonFreqF1x4: byCodon = t ? t->f1x4 : nullptr; break;
  case kCodonFreqF3x4: byCodon = t ? t->f3x4 : nullptr; break;
  case kCodonFreqCF3x4: byCodon = t ? t->cf3x4 : nullptr; break;
  case 6: byCodon = likelihoodUserValues.codonFreqs; break;
  default: byCodon = t ? t->empirical : nullptr; break;
  }
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, model->geneticCode);
  double sum = 0;
  if (byCodon && info.codeNumber >= 0 && info.senseCodonCount == n)
    for (uint32_t s = 0; s < n; s++) sum += out[s] = byCodon[info.codonOfSense[s]];
  if (sum <= 0) {
    std::fill(out, out + n, 1.0 / n);
    return;
  }
  for (uint32_t s = 0; s < n; s++) out[s] /= sum;
}

} // namespace

void getModelStateFrequencies(const Model *model, double *out) {
  const ModelParameters &p = model->params;
  uint32_t n = model->stateCount;
  if (n == 0) return;
  if (p.dataKind == kModelCodon) {
    fillCodonFrequencies(model, out);
    return;
  }
  if (p.dataKind == kModelMk || !p.freqs || p.freqsEqual) {
    std::fill(out, out + n, 1.0 / n);
    return;
  }
  const double *source = p.freqs;
  if ((p.freqsEmpirical || p.freqsEstimated) && model->empiricalFreqs)
    source = model->empiricalFreqs;
  else if (p.freqsIntrinsic && model->intrinsicFreqs)
    source = model->intrinsicFreqs;
  for (uint32_t i = 0; i < n; i++) out[i] = std::max(source[i], kMinimumEngineFrequency);
}

// ---- Starting values ----

int initModelParameters(Model *model) {
  ModelParameters &p = model->params;
  uint32_t m = pairCount(model->stateCount);
  model->workPInvar = p.pInvar;
  if (p.dataKind == kModelCodon) {
    ModelParameters &c = model->codonParams;
    bool knownOmega = model->omega != kEstimateParameter;
    if (knownOmega) model->workOmega = model->omega;
    if (c.nstKind == kNstSix && c.rates && c.rates[0] != kEstimateParameter && model->workCodonRates[0])
      std::copy(c.rates, c.rates + 6, model->workCodonRates[0]);
    else if (c.nstKind == kNstTwo && c.kappa != kEstimateParameter)
      model->workCodonKappa = c.kappa;
    if (knownOmega) return buildCodonRateMatrix(model, model->omega);
    return 0;
  }
  if (modelUsesRateMatrix(model)) {
    bool estimatedNucleotideSix = p.dataKind == kModelNucleotide && p.nstKind == kNstSix && p.rates &&
                                  p.rates[0] == kEstimateParameter;
    if (p.rateClassCount > 1 && (estimatedNucleotideSix || p.freqsEstimated)) {
      // The optimiser builds the matrix once it has values.
      if (p.freqsEstimated && p.rates && model->workRates[0]) std::copy(p.rates, p.rates + m, model->workRates[0]);
      return 0;
    }
    if (model->workRates[0] && p.rates) {
      if (estimatedNucleotideSix) {
        for (uint32_t k = 0; k < m; k++)
          model->workRates[0][k] = p.rateClass && p.rateClass[k] == kZeroRateClass ? 0.0 : 1.0;
      } else {
        std::copy(p.rates, p.rates + m, model->workRates[0]);
      }
    }
    int rc = rebuildModelRateMatrix(model);
    if (rc) return rc;
  } else if (p.dataKind == kModelNucleotide) {
    model->workTiTv = p.tiTvRatio;
    bool ratioEstimated = p.nstKind == kNstTwo && p.tiTvRatio == kEstimateParameter;
    if (!ratioEstimated && !p.freqsEstimated) setupHKYCoefficients(model);
  } else if (!p.freqsEstimated) {
    normalizeEqualInput(model);
  }
  if (p.pInvar != 0.0 && p.pInvar != kEstimateParameter && likelihoodOptions.invarSiteMem == 0 &&
      !p.freqsEstimated)
    return fillInvariantSiteProbabilities(model, getCurrentPatternData());
  return 0;
}

// ---- Releasing storage ----

void freeModelDataArrays(Model *model) {
  model->stateFreqs = static_cast<double *>(freeMemory(model->stateFreqs));
  model->empiricalFreqs = static_cast<double *>(freeMemory(model->empiricalFreqs));
  model->prevRates = static_cast<double *>(freeMemory(model->prevRates));
  model->prevFreqs = static_cast<double *>(freeMemory(model->prevFreqs));
  if (PatternData *pd = getCurrentPatternData()) clearEmpiricalFrequencyFlags(pd);
}

void freeModelRateArrays(Model *model) {
  for (double *&w : model->workRates) w = static_cast<double *>(freeMemory(w));
  for (double *&w : model->workCodonRates) w = static_cast<double *>(freeMemory(w));
  model->rateMatrix = reinterpret_cast<double **>(freeMatrix(reinterpret_cast<void **>(model->rateMatrix), 0));
}

void freeModelWorkStorage(Model *model) {
  // Patterns compressed for this model are stale once its storage goes.
  invalidatePatterns(false);
  freeModelDataArrays(model);
  model->rateDist = freeRateDistribution(model->rateDist);
  model->prevSiteRates = static_cast<double *>(freeMemory(model->prevSiteRates));
  model->prevSiteRatesFlag = 0;
  if (model->eigen) freeEigenSystem(model->eigen);
  model->eigen = nullptr;
  model->invariantTerms = static_cast<double *>(freeMemory(model->invariantTerms));
  model->codonFreqTable = freeCodonFrequencyTable(model->codonFreqTable);
  freeModelRateArrays(model);
}

void freeModelParameterArrays(Model *model) {
  auto freeBlock = [](ModelParameters &p) {
    p.freqs = static_cast<double *>(freeMemory(p.freqs));
    p.rates = static_cast<double *>(freeMemory(p.rates));
    p.userClass = static_cast<uint32_t *>(freeMemory(p.userClass));
    p.rateClass = static_cast<uint32_t *>(freeMemory(p.rateClass));
  };
  freeBlock(model->params);
  freeBlock(model->codonParams);  // filled for codon models only; empty otherwise
}

// ---- EstAll and FixAll ----

namespace {

bool hasSiteSpecificRates(const Model *m) {
  return m->siteRatePartition || m->siteRateSet || m->siteRatesFromPrevious;
}

} // namespace

int estimateAllParameters() {
  LikelihoodOptions &o = likelihoodOptions;
  for (Model *m = getDefaultModel(); m; m = getNextNamedModel(m)) {
    bool isDefault = m->namedIndex == 0;
    ModelParameters &p = m->params;
    if (p.dataKind == kModelCodon) {
      markRatesEstimated(&m->codonParams, isDefault);
    } else if (p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine) {
      markRatesEstimated(&p, isDefault);
    } else if (p.dataKind != kModelAminoAcid && m->stateCount > 2) {
      classifyRateClasses(&p, true);
      if (isDefault) o.estRmatrixKst = 1;
    }
    if (p.dataKind != kModelMk && p.freqs && !p.freqsEqual && !p.freqsEmpirical) {
      p.freqs[0] = kEstimateParameter;
      if (isDefault) setFrequencyModeOf(p.dataKind, 2);
    }
    if (p.dataKind != kModelMk) {
      if (hasSiteSpecificRates(m)) {
        printHooks.error(0, "\"EstAll\" does not work with site-specific rates.\tI will try to fix this.  In the "
                            "meantime, you can still use \"set siterates=estimate;\".");
      } else {
        if (p.pInvar != 0.0) {
          p.pInvar = kEstimateParameter;
          if (isDefault) o.estPInvar = 1;
        }
        if (p.gammaShape != 0.0) {
          p.gammaShape = kEstimateParameter;
          if (isDefault) o.estGammaShape = 1;
        }
      }
      if (p.dataKind == kModelCodon) {
        m->omega = kEstimateParameter;
        if (isDefault) o.estOmega = 1;
      }
    }
    if (modelRatesInEffect()) {
      o.estModelRates = 1;
      m->subsetRate = kEstimateParameter;
      m->rateScaler = 1.0;
    }
  }
  return 0;
}

int fixAllParameters() {
  LikelihoodOptions &o = likelihoodOptions;
  for (Model *m = getDefaultModel(); m; m = getNextNamedModel(m)) {
    bool isDefault = m->namedIndex == 0;
    ModelParameters &p = m->params;
    uint32_t n = m->stateCount, pairs = pairCount(n);
    if (p.dataKind == kModelCodon) {
      ModelParameters &c = m->codonParams;
      if (c.nstKind == kNstTwo && c.kappa == kEstimateParameter) {
        c.kappa = m->prevKappa;
        if (isDefault && m->prevKappa != kEstimateParameter) {
          o.userKappa = m->prevKappa;
          o.estTKappa = 0;
        }
      } else if (c.nstKind == kNstSix && c.rates && c.rates[0] == kEstimateParameter && m->prevRates &&
                 m->prevRates[0] != kEstimateParameter) {
        std::copy(m->prevRates, m->prevRates + 6, c.rates);
        if (isDefault) {
          double *r[6] = {&o.rAC, &o.rAG, &o.rAT, &o.rCG, &o.rCT, &o.rGT};
          for (int i = 0; i < 6; i++) *r[i] = m->prevRates[i];
          o.estRmatrixDna = 0;
        }
      }
      if (m->omega == kEstimateParameter) {
        m->omega = m->prevOmega;
        if (isDefault && m->prevOmega != kEstimateParameter) {
          o.userOmega = m->prevOmega;
          o.estOmega = 0;
        }
      }
    } else {
      if (modelUsesRateMatrix(m) && p.rates && p.rates[0] == kEstimateParameter && m->prevRates &&
          m->prevRates[0] != kEstimateParameter) {
        std::copy(m->prevRates, m->prevRates + pairs, p.rates);
        if (isDefault) {
          if (p.dataKind == kModelNucleotide) {
            double *r[6] = {&o.rAC, &o.rAG, &o.rAT, &o.rCG, &o.rCT, &o.rGT};
            for (int i = 0; i < 6; i++) *r[i] = m->prevRates[i];
            o.estRmatrixDna = 0;
          } else if (p.dataKind == kModelAminoAcid) {
            o.estRmatrixAA = 0;
          } else {
            o.estRmatrixKst = 0;
          }
          storeUserRates(p.dataKind, m->prevRates, pairs);
        }
      }
      bool nucleotide = p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine;
      if (nucleotide && p.nstKind == kNstTwo && p.tiTvRatio == kEstimateParameter) {
        p.tiTvRatio = m->prevTiTv;
        if (isDefault && m->prevTiTv != kEstimateParameter) {
          o.userTratio = m->prevTiTv;
          o.estTratio = 0;
        }
      }
      if (p.freqs && p.freqs[0] == kEstimateParameter && m->prevFreqs && m->prevFreqs[0] != kEstimateParameter) {
        std::copy(m->prevFreqs, m->prevFreqs + n, p.freqs);
        p.freqsEstimated = 0;
        if (isDefault) {
          storeUserFrequencies(p.dataKind, m->prevFreqs, n);
          setFrequencyModeOf(p.dataKind, 3);
        }
      }
    }
    if (p.dataKind != kModelMk) {
      if (m->estimateSiteRates) {
        printHooks.error(0, "\"FixAll\" does not work with site-specific rates.\tI will try to get this fixed "
                            "soon.  In the meantime, you can still use \"lset siterates=previous;\".");
      } else {
        if (p.pInvar == kEstimateParameter) {
          p.pInvar = m->prevPInvar;
          if (isDefault && m->prevPInvar != kEstimateParameter) {
            o.userPInvar = m->prevPInvar;
            o.estPInvar = 0;
          }
        }
        if (p.gammaShape == kEstimateParameter) {
          p.gammaShape = m->prevShape;
          if (isDefault && m->prevShape != kEstimateParameter) {
            o.userGammaShape = m->prevShape;
            o.estGammaShape = 0;
          }
        }
      }
    }
    if (modelRatesInEffect() && m->subsetRate == kEstimateParameter) {
      m->subsetRate = m->prevSubsetRate;
      if (isDefault) o.estModelRates = 0;
    }
  }
  return 0;
}
