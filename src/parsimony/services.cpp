// Stand-in of the parsimony subsystem: nothing is ever hung on a data set.
#include "parsimony/services.h"

#include "data/analysis_hooks.h"

void releaseParsimonyData(DataSet *) {}
const uint8_t *getParsimonyStateCounts(const DataSet *) { return nullptr; }

void registerParsimonyHooks() { analysisHooks.parsimonyStateCounts = getParsimonyStateCounts; }
