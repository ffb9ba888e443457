// The lset command: parses the likelihood settings, stores them as the default model or under
// a model name, and carries out the one-shot EstAll and FixAll actions, which rewrite the
// parameters of every named model and the settings of the default one.
#include "likelihood/lset_command.h"

#include <algorithm>

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"
#include "likelihood/model_tables.h"

namespace {

uint32_t pairCount(uint32_t n) { return n * (n - 1) / 2; }

// Standard data of every kind (the Mk model too) take the k-state settings.
bool takesKStateSettings(uint32_t kind) {
  return kind == kModelStandardTwoState || kind == kModelStandardMultiState || kind == kModelMk;
}

// The settings of the default model follow the rates EstAll marked "estimate".
void markDefaultRatesEstimated(const ModelParameters &p) {
  if (p.nstKind == kNstTwo) {
    if (p.kappaForm)
      likelihoodOptions.estTKappa = 1;
    else
      likelihoodOptions.estTratio = 1;
  } else if (p.nstKind == kNstSix && p.rates) {
    likelihoodOptions.estRmatrixDna = 1;
  }
}

// The frequency mode setting of a data kind: 0 empirical, 1 equal, 2 estimate, 3 user values.
void setFrequencyModeOf(uint32_t kind, int mode) {
  if (kind == kModelAminoAcid)
    likelihoodOptions.aaFreqMode = mode;
  else if (takesKStateSettings(kind))
    likelihoodOptions.genFreqMode = mode;
  else
    likelihoodUserValues.baseFreqMode = mode;
}

void storeUserFrequencies(uint32_t kind, const double *values, uint32_t n) {
  LikelihoodUserValues &u = likelihoodUserValues;
  uint32_t capacity = kind == kModelAminoAcid ? 20 : takesKStateSettings(kind) ? 64 : 4;
  double *user = kind == kModelAminoAcid ? u.aaFreqs : takesKStateSettings(kind) ? u.genFreqs : u.baseFreqs;
  std::copy(values, values + std::min(n, capacity), user);
  if (takesKStateSettings(kind)) u.genFreqCount = static_cast<int32_t>(std::min(n, capacity));
  if (kind == kModelPurinePyrimidine || kind == kModelNucleotide) u.baseFreqCount = static_cast<int32_t>(n);
}

// Fixed exchangeabilities become the user matrix of their data kind (the k-state values only
// once they were made for the data's symbols).
void storeUserRates(uint32_t kind, const double *values, uint32_t n) {
  LikelihoodUserValues &u = likelihoodUserValues;
  if (kind == kModelAminoAcid) {
    std::copy(values, values + std::min<uint32_t>(n, 190), u.aaRates);
    likelihoodOptions.aaRMatrixType = static_cast<int32_t>(kUserAminoAcidMatrix);
  } else if (takesKStateSettings(kind) && u.genRates && u.genPairCount == static_cast<int32_t>(n)) {
    std::copy(values, values + n, u.genRates);
    likelihoodOptions.genRMatrixType = static_cast<int32_t>(kUserAminoAcidMatrix);
  }
}

// The models in effect of the session's analysis have rates of their own (as the settings say
// now: FixAll turns the estimate off on the way).
bool subsetRatesInEffect() {
  const LikelihoodContext *context = sessionLikelihoodContext();
  return context != nullptr && getModelsInEffectCount(*context) >= 2 &&
         (likelihoodOptions.estModelRates || likelihoodUserValues.modelRatesFromPrevious);
}

} // namespace

int estimateAllParameters() {
  LikelihoodOptions &o = likelihoodOptions;
  for (Model *m = getDefaultModel(); m; m = getNextNamedModel(m)) {
    bool isDefault = m->namedIndex == 0;
    ModelParameters &p = m->params;
    if (p.dataKind == kModelCodon) {
      markRatesEstimated(&m->codonParams);
      if (isDefault) markDefaultRatesEstimated(m->codonParams);
    } else if (p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine) {
      markRatesEstimated(&p);
      if (isDefault) markDefaultRatesEstimated(p);
    }
    // Amino-acid and k-state exchangeabilities have no block of the optimiser: they stay as
    // given (marked for estimation, every later model built from them would be refused).
    if (p.dataKind != kModelMk && p.freqs && !p.freqsEqual && !p.freqsEmpirical) {
      p.freqs[0] = kEstimateParameter;
      if (isDefault) setFrequencyModeOf(p.dataKind, 2);
    }
    if (p.dataKind != kModelMk) {
      if (modelNamesSiteRates(m)) {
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
    if (subsetRatesInEffect()) {
      o.estModelRates = 1;
      likelihoodUserValues.modelRatesFromPrevious = 0;
      m->subsetRate = kEstimateParameter;
      m->rateScaler = 1.0;
    }
  }
  return 0;
}

int fixAllParameters() {
  LikelihoodOptions &o = likelihoodOptions;
  // Decided once: clearing the estimate on the way must not stop the later models' rates from
  // being fixed.
  const bool subsetRates = subsetRatesInEffect();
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
    if (subsetRates && m->subsetRate == kEstimateParameter) m->subsetRate = m->prevSubsetRate;
  }
  // The model-subset rates stay in effect at their estimates ("previous"); with the estimate
  // merely turned off they would all return to 1.
  if (subsetRates && werePreviousSubsetRatesEstimated()) {
    o.estModelRates = 0;
    likelihoodUserValues.modelRatesFromPrevious = 1;
  }
  return 0;
}

namespace {

// Builds or rebuilds the model of the name from the settings; 0 when it was built.
int buildModelFromSettings(const char *modelName, DataSet *dataSet) {
  // "none" names no model: the settings rebuild the default one.
  const char *name = modelName != nullptr && compareIgnoringCase(modelName, "none") != 0 ? modelName : "";
  return getModelForSettings(likelihoodSettingsFromOptions(), name, dataSet, false, sessionLikelihoodContext()) ==
                 nullptr
             ? 1
             : 0;
}

// The one-shot EstAll and FixAll actions after the model was built.
int applyOneShotActions() {
  LikelihoodOptions &o = likelihoodOptions;
  if (o.estAllParams && o.fixAllParams) {
    const char *est = getOptionNameForVariable(kLikelihoodSettingsOptions, &o.estAllParams);
    const char *fix = getOptionNameForVariable(kLikelihoodSettingsOptions, &o.fixAllParams);
    return printHooks.error(0, "'%s' and '%s' may not be specified simultaneously.\tPlease use one or the other.", est,
                            fix);
  }
  if (o.estAllParams) {
    printHooks.print("\n'EstAllParams' specified; all model parameters will be estimated");
    bool empirical = false;
    for (Model *m = getNamedModel(0); m != nullptr && !empirical; m = getNextNamedModel(m))
      empirical = m->params.freqsEmpirical != 0;
    if (empirical) printHooks.print(" (except for state frequencies set to 'empirical')");
    printHooks.print(".\n");
    return estimateAllParameters();
  }
  if (o.fixAllParams) {
    printHooks.print("\n'FixAllParams' specified; all previously estimated model parameters will be fixed to their "
                     "current settings.\n");
    return fixAllParameters();
  }
  return 0;
}

} // namespace

int applyLsetActions(const char *modelName, DataSet *dataSet) {
  if (buildModelFromSettings(modelName, dataSet) != 0) return 1;
  return applyOneShotActions();
}

int lsetCommand() {
  LikelihoodOptions &o = likelihoodOptions;
  o.model[0] = '\0';
  o.fixAllParams = 0;
  o.estAllParams = 0;
  // The settings as they were, put back when the model they now describe cannot be built (site
  // rates without a rate set, for instance), so that a refused lset changes nothing.
  OptionList *before = newOptionListWithSnapshot(kLsetOptions);
  if (before == nullptr) return 1;
  int rc = 1;
  if (parseCommandOptions(kLsetOptions, nullptr, nullptr) > 0) {
    if (buildModelFromSettings(o.model, getActiveDataSet()) != 0) {
      const bool defaultModel = o.model[0] == '\0' || compareIgnoringCase(o.model, "none") == 0;
      restoreOptionSnapshot(before);
      // The failed build left the default model half filled from the refused settings (as
      // showModels would print it): build it again from the settings as they were.
      if (defaultModel) buildModelFromSettings("", getActiveDataSet());
    } else
      rc = applyOneShotActions();
  }
  freeOptionList(before);
  return rc;
}
