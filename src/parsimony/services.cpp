// The parsimony subsystem's registration with the layers below it: the data-set code
// reaches the packed parsimony data through the analysis hooks.
#include "parsimony/services.h"

#include "data/analysis_hooks.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_scores.h"

void registerParsimonyHooks() {
  analysisHooks.parsimonyStateCounts = getParsimonyStateCounts;
  analysisHooks.releaseParsimonyData = releaseParsimonyData;
  analysisHooks.prepareParsimony = prepareParsimonyForAnalysis;
  registerPscoresTreeList();
}
