// Named likelihood models as simulation models: the check that every parameter is fixed, and
// the reading of frequencies, exchangeabilities and site-rate settings into a SimModelSpec.
#include "species/sim_model_source.h"

#include <cstring>
#include <strings.h>

#include "core/print_hooks.h"
#include "data/data_set.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/model.h"

// Turns a likelihood model into the plain values a simulation model is built from. The model has
// to hold fixed numbers throughout, so one with estimated parameters or empirical frequencies is
// refused with an error. A model named "default" is rebuilt from the settings before that check,
// so the check judges the rebuilt parameters.
bool checkModelFixedForSimulation(const Model *model) {
  const ModelParameters &p = model->params;
  if (countEstimatedParameters(model) > 0 || p.freqsEmpirical || p.freqsEstimated) {
    printHooks.error(0, "Estimated parameters and/or empirical state frequencies are not allowed in models used for "
                        "simulation.\tMake sure that all parameters of model '%s' are set to fixed values rather than "
                        "\"estimate\" or \"empirical\".",
                     getModelName(model));
    return false;
  }
  return true;
}

int simModelSpecFromModel(Model *model, const LikelihoodSettings &settings, DataSet *dataSet, bool twoState,
                          bool discreteGamma, SimModelSpec &spec) {
  // Built for the data to come, not for the characters of an earlier replicate.
  if (strcasecmp(getModelName(model), "default") == 0 &&
      buildModelFromSettings(model, settings, nullptr, twoState ? static_cast<uint32_t>(kDataTypeStandard) : 2147483647u))
    return 1;
  if (!checkModelFixedForSimulation(model)) return 1;
  const ModelParameters &p = model->params;
  spec = SimModelSpec{};
  spec.name = getModelName(model);
  spec.stateCount = twoState ? 2 : 4;
  spec.discreteGamma = discreteGamma;
  // Values that are not positive mean the feature is off, which the spec writes as 0.
  spec.gammaShape = p.gammaShape > 0 ? p.gammaShape : 0;
  spec.pInvar = p.pInvar > 0 ? p.pInvar : 0;
  spec.gammaCategories = p.gammaCategories ? p.gammaCategories : 4;
  if (twoState) {
    // Two-state specs take equal frequencies and keep the default exchangeabilities; the model's
    // own are not read.
    spec.freqs[0] = spec.freqs[1] = 0.5;
    return 0;
  }
  double freqs[4] = {0.25, 0.25, 0.25, 0.25};
  // A model without 4 states keeps equal frequencies. The copy also feeds the kappa conversion
  // below.
  if (model->stateCount == 4) getModelStateFrequencies(model, freqs);
  std::memcpy(spec.freqs, freqs, sizeof freqs);
  // Equal rates remain for models that match neither case below.
  for (double &r : spec.rates) r = 1.0;
  if (p.dataKind == kModelNucleotide && p.nstKind == kNstSix && p.rates) {
    for (int k = 0; k < 6; k++) spec.rates[k] = p.rates[k];
  } else if (p.dataKind == kModelNucleotide && p.nstKind == kNstTwo) {
    // Entries 1 and 4 are AG and CT, the transitions, so a kappa of 4 gives 1 4 1 1 4 1.
    double kappa = p.kappaForm && p.kappa > 0 ? p.kappa : convertTiTvRatioToKappa(freqs, false, p.tiTvRatio);
    spec.rates[1] = spec.rates[4] = kappa;
  }
  return 0;
}
