// The parsimony subsystem's registration with the layers below it.
#include "parsimony/services.h"

#include "data/analysis_preparation.h"
#include "parsimony/parsimony_data.h"

void installParsimonyHooks() { setParsimonyPreparationHook(prepareParsimonyForAnalysis); }
