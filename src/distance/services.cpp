// Stand-in of the distance subsystem: keeps the user's distance matrix.
#include "distance/services.h"

#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"

#include "data/analysis_hooks.h"
#include "data/data_set.h"
#include "trees/tree_condensing.h"

void freeDistanceMatrices(bool includeUserMatrix) {
  freeDistanceScoring();
  if (includeUserMatrix) userDistanceMatrix() = freeDistanceMatrix(userDistanceMatrix());
}
void invalidateDistanceMatrix() { freeDistanceScoring(); }

namespace {
constexpr int32_t kUserDistance = 0;  // "user" among the values of the distance setting

void freeComputedDistances() { freeDistanceMatrices(false); }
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
} // namespace

void registerDistanceHooks() {
  analysisHooks.freeComputedDistances = freeComputedDistances;
  analysisHooks.characterTypesChanged = onCharacterTypesChanged;
  analysisHooks.charactersInstalled = onCharactersInstalled;
  analysisHooks.userDistancesRead = onUserDistancesRead;
  analysisHooks.prepareDistanceScoring = [](DataSet *dataSet) { return prepareDistanceScoring(dataSet, false); };
  treeCondensingHooks.fitDistanceBranchLengths = [](Tree *tree, DataSet *dataSet) {
    double score = 0;
    return scoreTreeByDistanceForOutput(tree, dataSet, &score);
  };
}
