// The hooks through which the data-set code reaches the analyses above it, with the
// stand-alone defaults that hold until those analyses register theirs.
#include "data/analysis_hooks.h"

#include "core/string_utils.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/services.h"
#include "lang/option_registry.h"

namespace {
// Lives outside the hook table, so copying the table back does not restore it; resetAnalysisHooks
// zeroes it separately.
int32_t standAloneCriterion = 0;

int defaultCriterion() { return standAloneCriterion; }
void defaultSetCriterion(int criterion) { standAloneCriterion = criterion; }
// The name is chosen by range check: a stored 2 gives "distance", while a stored 7 falls back to
// index 0 and gives "parsimony", although defaultCriterion still returns 7.
char *defaultDescribeCriterion(char *buffer, int size) {
  static const char *const names[] = {"parsimony", "likelihood", "distance"};
  int c = standAloneCriterion;
  copyStringBounded(buffer, names[c >= 0 && c <= 2 ? c : 0], static_cast<size_t>(size));
  return buffer;
}
uint32_t noTrees(const DataSet *) { return 0; }
void ignoreTreeReset(int, int) {}
void ignoreFlag(bool) {}
void nothing() {}
const uint8_t *noStateCounts(const DataSet *) { return nullptr; }
int noModelsNeeded(int, bool) { return 0; }
int noDistanceScoring(DataSet *) { return 0; }
int noParsimonyData(DataSet *, int, bool) { return 0; }
const NodeStateSource *noReconstruction(const DataSet *) { return nullptr; }
void ignoreDataSet(DataSet *) {}
void ignoreInstalledData(const DataSet *) {}
// Alone, a data set holds only what the data-set code itself made.
void releaseDataSetAlone(DataSet *dataSet, bool keepTaxa, bool, bool freeRecord) {
  freeDataSetMatrix(dataSet);
  clearRememberedOutputNames();
  // keepTaxa counts only when the data set has blocks; without them the named sets and taxa go
  // even if the caller asked to keep them.
  if (getDataSetBlocks(dataSet) && keepTaxa) {
    clearDataSetCharacters(dataSet);
  } else {
    releaseNamedSets(false);
    freeDataSetTaxa(dataSet);
  }
  clearDataSetCharacters(dataSet);
  if (freeRecord) {
    // The active pointer is dropped before the record is freed, so it never points at freed
    // memory.
    if (dataSet == getActiveDataSet()) setActiveDataSet(nullptr);
    freeDataSetRecord(dataSet);
  }
}

// Three entries are null rather than stubs: parsimonyPairDistance, likelihoodDistances and
// namedSetReleased. Callers must test these before calling. Designated initializers have to follow
// the member order of AnalysisHooks.
constexpr AnalysisHooks standAloneHooks = {
    .criterion = defaultCriterion,
    .setCriterion = defaultSetCriterion,
    .describeCriterion = defaultDescribeCriterion,
    .treeCount = noTrees,
    .releaseTrees = ignoreDataSet,
    .resetTrees = ignoreTreeReset,
    .setTreesSaved = ignoreFlag,
    .freeAgreementSets = nothing,
    .treeScoreChanged = nothing,
    .likelihoodEstimatesChanged = nothing,
    .parsimonyStateCounts = noStateCounts,
    .releaseParsimonyData = ignoreDataSet,
    .prepareParsimony = noParsimonyData,
    .nodeStateSource = noReconstruction,
    .parsimonyPairDistance = nullptr,
    .freeComputedDistances = nothing,
    .characterTypesChanged = nothing,
    .charactersInstalled = ignoreInstalledData,
    .userDistancesRead = nothing,
    .prepareDistanceScoring = noDistanceScoring,
    .likelihoodDistances = nullptr,
    .patternsChanged = ignoreFlag,
    .prepareModels = noModelsNeeded,
    .namedSetReleased = nullptr,
    .freeQuartetData = ignoreDataSet,
    .releaseDataSet = releaseDataSetAlone,
    .clearScoreValuedOptions = nothing,
};
} // namespace

// A writable copy of a constant table, initialized before any dynamic initializer runs, so entries
// can be replaced that early without being overwritten.
AnalysisHooks analysisHooks = standAloneHooks;

void resetAnalysisHooks() {
  analysisHooks = standAloneHooks;
  standAloneCriterion = 0;
}

int currentCriterion() { return analysisHooks.criterion(); }

// Level 3 marks everything derived from the data as stale; an unchanged value leaves the prepared
// data usable.
int invalidatePreparedDataOnChange(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) raiseDataChangedLevel(3);
  return 0;
}

// Drops scores only: the data-changed level is not raised here, so this function itself does not
// force the data to be prepared again.
int invalidateTreeScoresOnChange(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) {
    analysisHooks.treeScoreChanged();
    analysisHooks.likelihoodEstimatesChanged();
  }
  return 0;
}
