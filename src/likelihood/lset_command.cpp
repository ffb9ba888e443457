// The lset command: parses the likelihood settings, stores them as the default model or under
// a model name, and carries out the one-shot EstAll and FixAll actions.
#include "likelihood/lset_command.h"

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"

int applyLsetActions(const char *modelName, DataSet *dataSet) {
  // "none" names no model: the settings rebuild the default one.
  const char *name = modelName != nullptr && compareIgnoringCase(modelName, "none") != 0 ? modelName : "";
  if (getModelForSettings(name, dataSet, false) == nullptr) return 1;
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

int lsetCommand() {
  LikelihoodOptions &o = likelihoodOptions;
  o.model[0] = '\0';
  o.fixAllParams = 0;
  o.estAllParams = 0;
  if (parseCommandOptions(kLsetOptions, nullptr, nullptr) <= 0) return 1;
  return applyLsetActions(o.model, getActiveDataSet());
}
