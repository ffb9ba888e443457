// Stand-in of the distance subsystem: keeps the user's distance matrix, and listens to the
// data-set code's events that change the distances or their setting.
#include "distance/services.h"

#include "data/analysis_services.h"
#include "distance/distance_calculation.h"
#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"

#include "data/analysis_preparation.h"
#include "data/data_events.h"
#include "data/data_set.h"

void freeDistanceMatrices(bool includeUserMatrix) {
  freeDistanceScoring();
  invalidateComputedDistanceMatrix();
  if (includeUserMatrix) userDistanceMatrix() = freeDistanceMatrix(userDistanceMatrix());
}
void invalidateDistanceMatrix() {
  freeDistanceScoring();
  invalidateComputedDistanceMatrix();
}

namespace {
constexpr int32_t kUserDistance = 0;  // "user" among the values of the distance setting

// New character types change the distances that count character differences.
void onCharacterTypesChanged() {
  if (isCharacterDifferenceDistance(distanceOptions.distance)) invalidateDistanceMatrix();
}
void onUserDistancesRead() {
  distanceOptions.distance = kUserDistance;
  freeDistanceScoring();  // it may hold the previous user matrix
}
// After characters are installed: a "user" distance setting with no user matrix becomes P,
// and a sequence distance (abs to NG86) on data that are neither nucleotide nor protein
// becomes mean.
void onCharactersInstalled(const DataSet *dataSet) {
  // Codes of the distance setting: 0 user, 2 mean, 3 abs ... 17 NG86, 4 P.
  constexpr int32_t kMean = 2, kAbs = 3, kP = 4, kNG86 = 17;
  int32_t &distance = distanceOptions.distance;
  if (distance == kUserDistance && !userDistanceMatrix()) distance = kP;
  if (distance >= kAbs && distance <= kNG86 && !(dataSet->dataFlags & (kDataNucleotide | kDataProtein)))
    distance = kMean;
}
// The distance criterion scores trees against the matrix of the active taxa, unless the
// caller makes its own scoring state.
int prepareScoring(const AnalysisRequest &request) {
  if (request.criterion != kDistanceCriterion || request.setupOnly || (request.flags & kPrepareNoDistanceScoring))
    return 0;
  return prepareDistanceScoring(request.dataSet, false);
}
} // namespace

void registerDistanceListeners() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  registerDscoresTreeList();
  registerSaveDistFileName();
  DataEvents &events = dataEvents();
  events.activeTaxaChanging.add([] { freeDistanceMatrices(false); });
  events.characterTypesChanged.add(onCharacterTypesChanged);
  events.charactersInstalled.add(onCharactersInstalled);
  events.userDistancesRead.add(onUserDistancesRead);
  events.scoringPreparing.add(prepareScoring);
  events.dataSetReleasing.add([](DataSet *, bool) { freeDistanceMatrices(true); });
  events.charactersReleasing.add([](DataSet *) { freeDistanceMatrices(true); });
  // The kept matrix also follows the count of data changes; these say so directly.
  events.characterWeightsChanged.add(invalidateComputedDistanceMatrix);
  events.characterStatusChanged.add(invalidateComputedDistanceMatrix);
  events.cellsChanged.add(invalidateComputedDistanceMatrix);
  events.geneticCodeChanged.add(invalidateComputedDistanceMatrix);
  events.charactersInstalled.add([](const DataSet *) { invalidateComputedDistanceMatrix(); });
  events.derivedDataDropped.add([](DataSet *) { invalidateComputedDistanceMatrix(); });
  events.recordFreeing.add([](DataSet *) { invalidateComputedDistanceMatrix(); });
}
