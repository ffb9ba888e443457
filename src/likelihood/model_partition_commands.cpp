// The commands on named models and model partitions: showModels lists the stored models,
// modPartition defines a partition of the characters whose subsets name stored models, and
// showMPartition lists such partitions.
#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/data_commands.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/command_table.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"
#include "likelihood/services.h"

namespace {

// A model worth listing: one whose state space is known.
bool isListedModel(const Model *m) {
  return m->params.dataKind == kModelNucleotide || m->params.dataKind == kModelCodon || m->stateCount != 0;
}

// Frequencies are computed from the data for the models in effect only; the others show the
// kind of their frequencies without values.
bool isModelInEffect(const LikelihoodContext *context, const Model *model) {
  if (context == nullptr) return false;
  for (const Model *m = getFirstModelInEffect(*context); m; m = getNextModelInEffect(m))
    if (m == model) return true;
  return false;
}

} // namespace

int showModelsCommand() {
  DataSet *ds = getActiveDataSet();
  if (ds && (ds->dataFlags & kDataCharacters)) {
    int rc = prepareAnalysis(kLikelihoodCriterion, 0, false);
    if (rc) return rc;
  }
  bool any = false;
  const LikelihoodContext *context = sessionLikelihoodContext();
  const LikelihoodSettings settings = likelihoodSettingsFromOptions();
  for (Model *m = getDefaultModel(); m; m = getNextNamedModel(m)) {
    if (!isListedModel(m)) continue;
    if (!any) {
      printHooks.print("\nCurrently defined models:\n");
      changeIndent(2);
      any = true;
    }
    printModel(settings, context, m, getCurrentPatternData(), true, isModelInEffect(context, m), false, nullptr);
  }
  if (any)
    changeIndent(-2);
  else
    printHooks.print("\nNo models have been defined.\n");
  return 0;
}

int showMPartitionCommand() {
  NamedSet *first = getAssumptionsState()->modelPartitions;
  NamedSet *chosen = nullptr;
  if (selectNamedSet(first, "Model-partition", &chosen, false)) return 1;
  changeInterruptScope(1);
  int result = 0;
  for (NamedSet *s = chosen ? chosen : first; s && !result; s = chosen ? nullptr : s->next)
    result = printPartitionDefinition(s, "model");
  bool interrupted = changeInterruptScope(0) != 0;
  return result ? result : interrupted ? 2 : 0;
}

int modPartitionCommand() {
  const char *name = getCommandNameForHandler(modPartitionCommand);
  return definePartition(0, kModelPartitionKind, "model", name ? name : "modPartition");
}
