// Turns the lset settings into a substitution model for the data at hand: state space and
// symbols, substitution types, frequencies, rate matrix and rate classes, "estimate" choices as
// -1; storage of a model's arrays, its starting values, the frequencies the engine uses, and
// the marking of rates as "estimate".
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
#include "data/data_set.h"
#include "data/generated_data.h"
#include "data/genetic_codes.h"
#include "data/ry_coding.h"
#include "likelihood/likelihood_context.h"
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
// One symbol per sense codon, 64 distinct characters in all. A code with 61 sense codons uses the
// characters up to '8', so the length of the symbol string is the state count here as for the
// other data kinds.
constexpr const char *kCodonSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#$";
constexpr const char *kAminoAcidSymbols = "ARNDCQEGHILKMFPSTWYV";
constexpr int32_t kCodonMtype = 2;    // the mtype keyword "codon"
constexpr int32_t kLeastSquaresInitialLengths = 1;  // initBrLenMethod "LS"
constexpr int32_t kVariantF84 = 1;

// The length of each upper-triangle array: 6 for 4 states, 190 for 20, and 0 for n of 0 or 1,
// which callers treat as "no such array".
uint32_t pairCount(uint32_t n) { return n * (n - 1) / 2; }

// Standard data of every kind (the Mk model too) take the k-state settings.
bool takesKStateSettings(uint32_t kind) {
  return kind == kModelStandardTwoState || kind == kModelStandardMultiState || kind == kModelMk;
}

// The user frequencies of the settings, by data kind.
const double *userFrequencies(const LikelihoodSettings &s, uint32_t kind) {
  if (kind == kModelAminoAcid) return s.aaFreqs.data();
  if (takesKStateSettings(kind)) return s.genFreqs.data();
  return s.baseFreqs.data();
}
// The k-state values exist only once the settings were made for the data's symbols.
const double *userKStateRates(const LikelihoodSettings &s, uint32_t pairs) {
  // A vector sized for another number of states gives null rather than being read past its end or
  // with its pairs misplaced. The caller then falls back on its own defaults.
  return s.genRates.size() == pairs && pairs > 0 ? s.genRates.data() : nullptr;
}
const int32_t *userKStateClasses(const LikelihoodSettings &s, uint32_t pairs) {
  return s.genClasses.size() == pairs && pairs > 0 ? s.genClasses.data() : nullptr;
}

// True when each of the first n-1 values lies within 1e-10 of 1/n (the last is not compared).
bool frequenciesAreEqual(const double *values, uint32_t n) {
  // No values at all count as equal, so a user mode without a list ends as equal frequencies in
  // setFrequencyMode.
  if (!values || n == 0) return true;
  // Written as i + 1 < n, not i < n - 1, to stay clear of unsigned wrap-around. With n = 4 the
  // first three values are compared with 0.25; the fourth follows from them when the list sums to
  // 1.
  for (uint32_t i = 0; i + 1 < n; i++)
    if (std::fabs(values[i] - 1.0 / n) > kEqualFrequencyTolerance) return false;
  return true;
}

// The state space of the data: kind, symbols and (through the model) the matrix choice.
struct StateSpace {
  uint32_t kind = kModelNucleotide;
  std::string symbols;
};

// Besides filling out, this stores the settings' choices that depend on the data type (nstKind,
// aaMatrixIndex or stdMatrixType) in the model. It must therefore run before the rate arrays are
// sized and the settings applied. A non-zero result means an error was reported, and the build
// stops.
int chooseStateSpace(Model *model, const LikelihoodSettings &s, DataSet *ds, uint32_t dataType, StateSpace *out) {
  uint32_t type = dataType == kNoDataType ? static_cast<uint32_t>(kDataTypeDna) : dataType;
  if (isNucleotideDataType(type)) {
    model->params.nstKind = static_cast<uint32_t>(s.NST);
    // Generated nucleotides keep their four states whatever a replicate happens to show.
    if (ds && !generatingData() && isRYCoded(ds)) {
      out->kind = kModelPurinePyrimidine;
      out->symbols = "RY";
    } else if (s.mtype == kCodonMtype) {
      // The code is looked up here for its number of sense codons, which fixes the state count. A
      // negative code number marks a name that is not known.
      GeneticCodeInfo info;
      makeGeneticCodeInfo(&info, s.geneticCode.c_str());
      if (info.codeNumber < 0) return printHooks.error(0, "Genetic code \"%s\" is not known.", s.geneticCode.c_str());
      out->kind = kModelCodon;
      out->symbols.assign(kCodonSymbols, std::min<uint32_t>(info.senseCodonCount, 64));
    } else {
      out->kind = kModelNucleotide;
      // DNA and RNA differ in one symbol, which is enough for buildModelFromSettings to treat a
      // change between them as a new state space.
      out->symbols = type == kDataTypeRna ? "ACGU" : "ACGT";
    }
    return 0;
  }
  if (type == kDataTypeProtein) {
    out->kind = kModelAminoAcid;
    out->symbols = kAminoAcidSymbols;
    model->aaMatrixIndex = static_cast<uint32_t>(s.aaRMatrixType);
    return 0;
  }
  if (type == kDataTypeStandard) {
    // Without a data set, or with an empty symbol list, the model falls back on the two states 0
    // and 1.
    out->symbols = ds && ds->symbols[0] ? ds->symbols : "01";
    if (!ds || !ds->respectCase)
      for (char &c : out->symbols) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Stored for buildOtherSettings, which refuses one value of it as a request for estimation.
    model->stdMatrixType = static_cast<uint32_t>(s.genRMatrixType);
    // Generated standard data get the plain k-state model, never the conditioned one.
    if (!generatingData() && (ds ? isConditionedOnVariability(ds, s.condVar) : s.condVar != 0))
      out->kind = kModelMk;
    else
      out->kind = out->symbols.size() == 2 ? kModelStandardTwoState : kModelStandardMultiState;
    return 0;
  }
  return printHooks.error(0, "Likelihood models are available only for nucleotide, amino-acid and standard data.");
}

// An array that exists is kept with its contents and without a check of its length. Callers must
// free it first whenever the state count has changed.
template <typename T> int allocateIfMissing(T **array, uint32_t count) {
  if (*array || count == 0) return 0;
  *array = allocateArrayOf<T>(count);
  return *array ? 0 : 1;
}

// Step 3 of building: the arrays of a model with a rate matrix; 0, or 1 when memory runs out.
int allocateRateArrays(Model *model) {
  ModelParameters &p = model->params;
  uint32_t n = model->stateCount, m = pairCount(n);
  // The working arrays and Q are made afresh in each build, while the parameter arrays (rates,
  // rateClass, userClass) survive unless buildModelFromSettings freed them for new symbols. If an
  // allocation below fails, what was already made stays attached to the model, where the free
  // functions find it.
  freeModelRateArrays(model);
  if (allocateIfMissing(&p.rates, m) || allocateIfMissing(&model->workRates[0], m)) return 1;
  // With six substitution types the rates of a codon model belong to its 4-state nucleotide
  // process, so these arrays have pairCount(4) = 6 elements whatever the number of codons.
  if (p.dataKind == kModelCodon && p.nstKind == kNstSix) {
    ModelParameters &c = model->codonParams;
    if (allocateIfMissing(&c.rates, 6) || allocateIfMissing(&c.rateClass, 6) || allocateIfMissing(&c.userClass, 6) ||
        allocateIfMissing(&model->workCodonRates[0], 6) || allocateIfMissing(&model->workCodonRates[1], 6))
      return 1;
  } else {
    if (allocateIfMissing(&model->workRates[1], m)) return 1;
    // Two states have a single pair and so nothing to group into classes. Amino-acid and Mk models
    // get no class arrays either, which is why later code tests rateClass and userClass for null.
    bool classes = n > 2 && (p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine ||
                             p.dataKind == kModelStandardMultiState);
    if (classes && (allocateIfMissing(&p.rateClass, m) || allocateIfMissing(&p.userClass, m))) return 1;
  }
  model->rateMatrix = reinterpret_cast<double **>(allocateMatrix(sizeof(double), n, n, 0));
  return model->rateMatrix ? 0 : 1;
}

// The codon part of building (step 4).
void buildCodonSettings(Model *model, const LikelihoodSettings &o) {
  // The state count must be set before setRateMatrixFromSettings is called below, because that
  // function works out the number of rates from it: 6 for 4 states.
  ModelParameters &c = model->codonParams;
  c.stateCount = 4;
  c.dataKind = kModelNucleotide;
  c.nstKind = static_cast<uint32_t>(o.NST);
  model->omega = o.estOmega ? kEstimateParameter : o.userOmega;
  if (c.nstKind == kNstSix) {
    setRateMatrixFromSettings(&c, o.nucleotideRates.data(), o.nucleotideClasses.data(), o.estRmatrixDna != 0);
  } else if (c.nstKind == kNstTwo) {
    c.kappa = o.estTKappa ? kEstimateParameter : o.userKappa;
  }
  ModelParameters &p = model->params;
  p.freqsEqual = p.freqsEmpirical = p.freqsEstimated = p.freqsIntrinsic = 0;
  // Removes an "estimate" marker left by an earlier build, which would otherwise outlive a change
  // of the frequency mode.
  if (p.freqs) p.freqs[0] = 0.0;
  model->codonFreqMode = static_cast<uint32_t>(o.codonFreqMode);
  std::copy(o.codonFreqs.begin(), o.codonFreqs.end(), model->userCodonFreqs);
  // A user list (mode 6) that turns out flat gets the same flag as the equal mode, though
  // codonFreqMode keeps its value 6.
  if (model->codonFreqMode == kCodonFreqEqual ||
      (model->codonFreqMode == 6 && frequenciesAreEqual(model->userCodonFreqs, p.stateCount))) {
    p.freqsEqual = 1;
  } else if (model->codonFreqMode == kCodonFreqEstimate) {
    p.freqsEstimated = 1;
    if (p.freqs) p.freqs[0] = kEstimateParameter;
  } else {
    // This flag also covers the modes computed from nucleotide frequencies and a user list that is
    // not flat. codonFreqMode tells them apart when fillCodonFrequencies picks its source.
    p.freqsEmpirical = 1;
  }
}

// The frequency mode of the model's data kind.
int frequencyModeOf(const LikelihoodSettings &s, uint32_t kind) {
  if (kind == kModelAminoAcid) return s.aaFreqMode;
  if (takesKStateSettings(kind)) return s.genFreqMode;
  return s.baseFreqMode;
}

// The non-codon part of building (step 5); 0, or 1 after an error.
int buildOtherSettings(Model *model, const LikelihoodSettings &o) {
  ModelParameters &p = model->params;
  // The Mk model requires equal frequencies: "estimate" has nothing to estimate there (the
  // optimiser would look for a rate matrix the model does not have and stop the analysis).
  int frequencyMode = frequencyModeOf(o, p.dataKind);
  if (p.dataKind == kModelMk && frequencyMode == 2) frequencyMode = 1;
  // Comes before the F84 choice below, which reads the freqsEqual flag set here.
  setFrequencyMode(&p, frequencyMode, userFrequencies(o, p.dataKind));
  bool nucleotide = p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine;
  if (nucleotide && p.nstKind == kNstTwo) {
    p.tiTvRatio = o.estTratio ? kEstimateParameter : o.userTratio;
    // With equal base frequencies F84 and HKY are the same model, so the variant is noted just for
    // unequal ones.
    p.f84Variant = o.variant == kVariantF84 && !p.freqsEqual;
  }
  if (!modelUsesRateMatrix(model)) return 0;
  if (nucleotide) {
    setRateMatrixFromSettings(&p, o.nucleotideRates.data(), o.nucleotideClasses.data(), o.estRmatrixDna != 0);
  } else if (p.dataKind == kModelAminoAcid) {
    // Only nucleotide exchangeabilities have a block of the optimiser: an amino-acid or k-state
    // matrix marked for estimation would be scored with its marker as rates (a zero likelihood).
    if (o.estRmatrixAA != 0)
      return printHooks.error(0, "The amino-acid exchangeabilities cannot be estimated.\tChoose a named matrix "
                                 "(e.g. 'aaRMatrix=WAG') or give the values with 'aaRMatrix'.");
    // A user-given matrix starts from the user values.
    bool user = model->aaMatrixIndex >= kUserAminoAcidMatrix;
    // The user's values are passed for a user matrix alone; with a built-in matrix the null
    // pointer says that there are none.
    if (setAminoAcidRateMatrix(model, false, user ? o.aaRates.data() : nullptr)) return 1;
  } else {
    if (o.estRmatrixKst != 0 || model->stdMatrixType == 2147483647u)
      return printHooks.error(0, "The exchangeabilities of \"standard\" data cannot be estimated.\tUse "
                                 "'genRmatrix=oneST' or give the values with 'genRmatrix'.");
    uint32_t m = pairCount(p.stateCount);
    // Defaults for settings that hold no values for this number of states: equal rates, and each
    // pair in a user class of its own. With 3 states that is rates 1, 1, 1 and classes 0, 1, 2. As
    // nothing is estimated, rateClass is then derived from the rate values, and the three equal
    // rates share class 0.
    std::vector<double> ones(m, 1.0);
    std::vector<int32_t> identity(m);
    for (uint32_t i = 0; i < m; i++) identity[i] = static_cast<int32_t>(i);
    const double *rates = userKStateRates(o, m) ? userKStateRates(o, m) : ones.data();
    const int32_t *classes = userKStateClasses(o, m) ? userKStateClasses(o, m) : identity.data();
    // A two-state model has no userClass array; passing null skips the classification and leaves
    // the class count at the number of pairs, which is 1.
    setRateMatrixFromSettings(&p, rates, p.userClass ? classes : nullptr, false);
  }
  return 0;
}

} // namespace

// ---- Building ----

int buildModelFromSettings(Model *model, const LikelihoodSettings &o, DataSet *dataSet, uint32_t dataType) {
  StateSpace space;
  if (chooseStateSpace(model, o, dataSet, dataType, &space)) return 1;
  auto n = static_cast<uint32_t>(space.symbols.size());
  ModelParameters &p = model->params;
  // The same symbols mean the same state count, so existing arrays still fit and are kept. The
  // mtype setting is compared too, because it decides between nucleotide and codon models.
  bool newSymbols = compareIgnoringCase(space.symbols.c_str(), model->stateSymbols) != 0 ||
                    model->symbolMtype != static_cast<uint32_t>(o.mtype);
  if (newSymbols) {
    // Freed under the old kind: a codon model's nucleotide block goes too.
    freeModelParameterArrays(model);
    resetPreviousEstimates(model);
  }
  // Set after the old arrays are freed but before anything is allocated or filled, because the
  // steps below size their arrays and choose their branch by kind and state count.
  p.dataKind = space.kind;
  p.stateCount = n;
  model->stateCount = n;
  if (newSymbols) {
    // If an allocation fails, the function returns before the new symbols are stored. A repeated
    // build for the same data then still sees a new state space and allocates again.
    p.freqs = allocateArrayOf<double>(n);
    if (!p.freqs) return 1;
    if (space.kind == kModelCodon && !(model->codonParams.freqs = allocateArrayOf<double>(4))) return 1;
    copyStringBounded(model->stateSymbols, space.symbols.c_str(), sizeof model->stateSymbols);
    model->symbolMtype = static_cast<uint32_t>(o.mtype);
  }
  if (modelUsesRateMatrix(model)) {
    if (allocateRateArrays(model)) return 1;
  } else {
    // A model in closed form has no exchangeabilities. Dropping old ones keeps code that tests
    // rates for null from taking them as current.
    p.rates = static_cast<double *>(freeMemory(p.rates));
    p.userClass = static_cast<uint32_t *>(freeMemory(p.userClass));
  }
  if (space.kind == kModelCodon)
    buildCodonSettings(model, o);
  else if (buildOtherSettings(model, o))
    return 1;
  if (int rc = setupSiteRateOptions(model, o, dataSet)) return rc;
  if (o.estModelRates) model->subsetRate = kEstimateParameter;
  model->clock = o.clock;
  // Comes after the frequency settings so that it overrides them: for models other than codon
  // models, getModelStateFrequencies tests freqsEqual before it looks at the other flags.
  if (o.UCM) p.freqsEqual = 1;
  // Kept in the model because the codon table and the codon frequencies are worked out later from
  // the model, without the settings.
  if (space.kind == kModelCodon) copyStringBounded(model->geneticCode, o.geneticCode.c_str(), sizeof model->geneticCode);
  if (space.kind == kModelMk && o.initBrLenMethod == kLeastSquaresInitialLengths)
    return printHooks.error(0, "Least-squares branch-length initialization is not allowed when likelihoods are "
                               "conditioned on character variability.");
  // Reached when each step has succeeded. prepareModelForData reads this flag to decide whether a
  // build is still needed.
  model->built = 1;
  return 0;
}

void setFrequencyMode(ModelParameters *params, int mode, const double *userValues) {
  // At most one flag is set afterwards: empirical for mode 0, equal for 1, estimated for 2,
  // intrinsic for 4. Mode 3 with unequal user values sets none, and getModelStateFrequencies then
  // falls through to the values in freqs.
  params->freqsEqual = params->freqsEmpirical = params->freqsEstimated = params->freqsIntrinsic = 0;
  if (params->freqs) params->freqs[0] = 0.0;
  if (mode == 4) params->freqsIntrinsic = 1;
  // A flat user list such as 0.25, 0.25, 0.25, 0.25 becomes "equal", which lets the engine take
  // the equal-frequency path. The values are still copied to freqs below.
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
  // Stands when no classes are given or there is no array for them: each pair then counts as a
  // class of its own. Otherwise classifyRateClasses replaces it.
  params->rateClassCount = m;
  if (params->rates) {
    // The marker overwrites the first rate and leaves the rest as they were, so a reader must test
    // rates[0] before using the array.
    if (estimate)
      params->rates[0] = kEstimateParameter;
    else if (userRates)
      std::copy(userRates, userRates + m, params->rates);
  }
  if (userClasses && params->userClass) {
    // The cast turns a user class of -1 into 0xffffffff, which is kZeroRateClass: that is how a
    // rate fixed at zero arrives here.
    for (uint32_t i = 0; i < m; i++) params->userClass[i] = static_cast<uint32_t>(userClasses[i]);
    // For estimation the user's classes decide which rates share a value. For given rates the
    // values themselves decide, and userClass is just kept for a later markRatesEstimated.
    classifyRateClasses(params, estimate);
  }
}

void classifyRateClasses(ModelParameters *params, bool fromClasses) {
  uint32_t m = pairCount(params->stateCount);
  // Each pair starts as "fixed at zero", which also serves below as "no class yet". Pairs that no
  // step reaches keep it.
  std::vector<uint32_t> classes(m, kZeroRateClass);
  uint32_t count = 0;
  if (fromClasses) {
    params->hasZeroRates = 0;
    // Numbers the classes from 0 in order of first appearance. User classes 5, 2, 5, zero, 2, 7
    // become 0, 1, 0, zero, 1, 2 with a count of 3; the zero class is not counted.
    for (uint32_t i = 0; i < m && params->userClass; i++) {
      if (params->userClass[i] == kZeroRateClass) {
        params->hasZeroRates = 1;
        continue;
      }
      // This pair already got its number from an earlier member of its class.
      if (classes[i] != kZeroRateClass) continue;
      for (uint32_t j = i; j < m; j++)
        if (params->userClass[j] == params->userClass[i]) classes[j] = count;
      count++;
    }
    // Restricted means fewer free rates than pairs: some pairs share a class or are fixed at zero.
    // Six distinct classes for four states leave the matrix unrestricted.
    params->ratesRestricted = params->hasZeroRates || count < m;
    // Classifying from user classes implies estimation, so the marker is set here as well.
    if (params->rates) params->rates[0] = kEstimateParameter;
  } else if (params->rates) {
    // Gives pairs with exactly the same rate the same class. Rates 1, 2, 1, 0, 2, 1 become classes
    // 0, 1, 0, zero, 1, 0 with a count of 2. A zero rate after the first position stays in the
    // zero class.
    for (uint32_t i = 0; i < m; i++) {
      if (i > 0 && params->rates[i] == 0.0) continue;
      for (uint32_t j = 0; j < i && classes[i] == kZeroRateClass; j++)
        if (params->rates[j] == params->rates[i]) classes[i] = classes[j];
      if (classes[i] == kZeroRateClass) classes[i] = count++;
    }
    params->hasZeroRates = 0;
  }
  params->rateClassCount = count;
  // The count is stored even when there is no rateClass array to receive the classes.
  if (params->rateClass) std::copy(classes.begin(), classes.end(), params->rateClass);
}

void markRatesEstimated(ModelParameters *params) {
  // With two types the marker goes to the one parameter the model uses, kappa or the ratio. A
  // one-type model has nothing to mark and is left unchanged.
  if (params->nstKind == kNstTwo) {
    if (params->kappaForm)
      params->kappa = kEstimateParameter;
    else
      params->tiTvRatio = kEstimateParameter;
  } else if (params->nstKind == kNstSix && params->rates) {
    params->rates[0] = kEstimateParameter;
    // The classes may so far have been derived from rate values; from now on the user's classes
    // must decide which rates are estimated together.
    classifyRateClasses(params, true);
  }
}

// ---- Models for an analysis ----

Model *getModelForSettings(const LikelihoodSettings &settings, const char *name, DataSet *dataSet, bool announce,
                           LikelihoodContext *inEffect) {
  uint32_t type = dataSet ? dataSet->dataType : kNoDataType;
  Model *model = nullptr;
  if (name && name[0]) {
    model = storeNamedModel(settings, name, announce, inEffect);
  } else {
    model = getDefaultModel();
    // The default model is built again on each call, so it follows changed settings. A failed
    // build gives null to the caller, but the model itself stays in place.
    if (model && buildModelFromSettings(model, settings, dataSet, type)) model = nullptr;
  }
  if (!model || prepareModelForData(model, settings, false, dataSet, type)) return nullptr;
  return model;
}

int prepareModelForData(Model *model, const LikelihoodSettings &settings, bool force, DataSet *dataSet,
                        uint32_t dataType) {
  // Without characters there is nothing to prepare, and that counts as success.
  if (!dataSet || !(dataSet->dataFlags & kDataCharacters)) return 0;
  // The default model follows the settings and the data: built before the data were recoded
  // as purines and pyrimidines, it is built again for them.
  if (model->built && model == getDefaultModel() && isNucleotideDataType(dataType) && !generatingData() &&
      (model->params.dataKind == kModelPurinePyrimidine) != isRYCoded(dataSet))
    force = true;
  if (!model->built || force) {
    if (buildModelFromSettings(model, settings, dataSet, dataType)) {
      freeModelWorkStorage(model);
      return 1;
    }
  } else if (model->prepared) {
    // Built and prepared already: the arrays stay, and with them the previous estimates they hold.
    return 0;
  }
  uint32_t n = model->stateCount, m = pairCount(n);
  freeModelDataArrays(model);
  model->stateFreqs = allocateArrayOf<double>(n);
  model->empiricalFreqs = allocateArrayOf<double>(n);
  model->prevFreqs = allocateArrayOf<double>(n);
  // A model with one state has no pairs, so a null pointer here is a failure only when m is not 0;
  // the test below allows for that.
  model->prevRates = m ? allocateArrayOf<double>(m) : nullptr;
  if (!model->stateFreqs || !model->empiricalFreqs || !model->prevFreqs || (m && !model->prevRates)) {
    freeModelWorkStorage(model);
    return 1;
  }
  // A first value of -1 means that there are no previous estimates yet.
  model->prevFreqs[0] = kEstimateParameter;
  if (model->prevRates && modelUsesRateMatrix(model)) model->prevRates[0] = kEstimateParameter;
  model->prepared = 1;
  return 0;
}

int rebuildCodonFrequencyTable(Model *model, const DataSet *dataSet) {
  // Freed before any early return, so no table of older data or of another frequency mode is left
  // behind.
  model->codonFreqTable = freeCodonFrequencyTable(model->codonFreqTable);
  // Equal and user frequencies need no table.
  if (model->params.dataKind != kModelCodon || model->codonFreqMode == kCodonFreqEqual || model->codonFreqMode == 6)
    return 0;
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, model->geneticCode);
  // Without a table fillCodonFrequencies falls back on equal frequencies, so this is not an error.
  if (info.codeNumber < 0 || !dataSet) return 0;
  CodonFrequencyTable *table = newCodonFrequencyTable(dataSet);
  if (table == nullptr) return 1;
  // The tally's warnings (gaps and ambiguities in codons) were shown when the codon patterns
  // were compressed: not again for the table.
  struct QuietTally {
    // Holds a copy of the whole set of hooks. The destructor puts it back when the inner block
    // ends, by whichever way it is left; the error hook stays active meanwhile.
    PrintHooks saved = printHooks;
    static int print(const char *, ...) { return 0; }
    static int warning(int, const char *, ...) { return 0; }
    QuietTally() {
      printHooks.print = print;
      printHooks.warning = warning;
    }
    ~QuietTally() { printHooks = saved; }
  };
  int rc;
  {
    QuietTally quiet;
    rc = computeCodonFrequencies(table, info, true, model->codonFreqMode == kCodonFreqCF3x4, false);
  }
  if (rc != 0) {
    // The table is attached to the model only after a successful tally, so here it must be freed
    // directly.
    freeCodonFrequencyTable(table);
    return 1;
  }
  model->codonFreqTable = table;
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
  case 6: byCodon = model->userCodonFreqs; break;
  default: byCodon = t ? t->empirical : nullptr; break;
  }
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, model->geneticCode);
  double sum = 0;
  // The table has one entry per codon while the model counts sense codons, and codonOfSense maps
  // one to the other. If the code is unknown or its sense codons do not number n, nothing is read
  // and the sum stays 0.
  if (byCodon && info.codeNumber >= 0 && info.senseCodonCount == n)
    for (uint32_t s = 0; s < n; s++) sum += out[s] = byCodon[info.codonOfSense[s]];
  // Catches the equal mode, a missing table, a code that does not fit and a list of zeros alike.
  // With 61 states each gets 1/61.
  if (sum <= 0) {
    std::fill(out, out + n, 1.0 / n);
    return;
  }
  // Entries for stop codons are left out, so the rest need not sum to 1. If the sense codons add
  // up to 0.96, a value of 0.024 becomes 0.025.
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
  // User frequencies set none of the flags tested below and keep this source.
  const double *source = p.freqs;
  if ((p.freqsEmpirical || p.freqsEstimated) && model->empiricalFreqs)
    source = model->empiricalFreqs;
  else if (p.freqsIntrinsic && model->intrinsicFreqs)
    source = model->intrinsicFreqs;
  // A state absent from the data still gets a small frequency; the others give up what it
  // takes, so the frequencies keep their sum (the closed forms rely on a sum of 1).
  std::copy(source, source + n, out);
  applyFrequencyFloor(out, n, kMinimumEngineFrequency);
}

// ---- Starting values ----

int initModelParameters(Model *model, const LikelihoodSettings &settings, PatternData *patternData) {
  ModelParameters &p = model->params;
  uint32_t m = pairCount(model->stateCount);
  model->workPInvar = p.pInvar;
  if (p.dataKind == kModelCodon) {
    ModelParameters &c = model->codonParams;
    // The codon matrix depends on omega, so it is built here for a fixed omega alone. For an
    // estimated one just the known nucleotide values are copied, and the function returns without
    // a matrix.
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
        // Reached with at most one free class. Its common rate has no effect, because Q is scaled,
        // so 1 will do: classes 0, 0, zero, 0, 0, 0 give 1, 1, 0, 1, 1, 1.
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
    // The coefficients need both the ratio and the frequencies, so they wait if either is still to
    // be estimated. A one-type model does not use the ratio, and a marker there does not hold them
    // back.
    if (!ratioEstimated && !p.freqsEstimated) setupHKYCoefficients(model);
  } else if (!p.freqsEstimated) {
    normalizeEqualInput(model);
  }
  // The terms contain pInvar and the state frequencies, so they can be filled in advance only when
  // both are known. Codon models have returned above and do not get here.
  if (p.pInvar != 0.0 && p.pInvar != kEstimateParameter && settings.invarSiteMem == 0 &&
      !p.freqsEstimated)
    return fillInvariantSiteProbabilities(model, patternData);
  return 0;
}

// ---- Releasing storage ----

void freeModelDataArrays(Model *model) {
  model->stateFreqs = static_cast<double *>(freeMemory(model->stateFreqs));
  model->empiricalFreqs = static_cast<double *>(freeMemory(model->empiricalFreqs));
  model->prevRates = static_cast<double *>(freeMemory(model->prevRates));
  model->prevFreqs = static_cast<double *>(freeMemory(model->prevFreqs));
  // The empirical frequencies go with these arrays, so the current patterns must drop their flags
  // for them too.
  if (PatternData *pd = getCurrentPatternData()) clearEmpiricalFrequencyFlags(pd);
}

void freeModelRateArrays(Model *model) {
  // The loops work on references, so the model's own pointers are reset; allocateIfMissing relies
  // on finding null after a release.
  for (double *&w : model->workRates) w = static_cast<double *>(freeMemory(w));
  for (double *&w : model->workCodonRates) w = static_cast<double *>(freeMemory(w));
  model->rateMatrix = reinterpret_cast<double **>(freeMatrix(reinterpret_cast<void **>(model->rateMatrix), 0));
}

void freeModelWorkStorage(Model *model) {
  // Patterns compressed for this model are stale once its storage goes.
  invalidatePatterns(false);
  // Parameter arrays are not touched by this function; they hold the model's definition and go
  // through freeModelParameterArrays.
  freeModelDataArrays(model);
  model->rateDist = freeRateDistribution(model->rateDist);
  model->prevSiteRates = static_cast<double *>(freeMemory(model->prevSiteRates));
  model->prevSiteRatesFlag = 0;
  if (model->eigen) freeEigenSystem(model->eigen);
  model->eigen = nullptr;
  model->unreachable = static_cast<uint8_t *>(freeMemory(model->unreachable));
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
  // Both blocks must end with null pointers, because allocateIfMissing would otherwise keep arrays
  // sized for the old state count.
  freeBlock(model->params);
  freeBlock(model->codonParams);  // filled for codon models only; empty otherwise
}
