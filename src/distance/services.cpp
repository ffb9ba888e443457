// Stand-in of the distance subsystem: keeps the user's distance matrix.
#include "distance/services.h"

#include "distance/distance_options.h"

#include "data/analysis_hooks.h"

void freeDistanceMatrices(bool includeUserMatrix) {
  if (includeUserMatrix) userDistanceMatrix() = freeDistanceMatrix(userDistanceMatrix());
}
void invalidateDistanceMatrix() {}

namespace {
constexpr int32_t kUserDistance = 0;  // "user" among the values of the distance setting

void freeComputedDistances() { freeDistanceMatrices(false); }
// New character types change the distances that count character differences.
void onCharacterTypesChanged() {
  if (isCharacterDifferenceDistance(distanceOptions.distance)) invalidateDistanceMatrix();
}
void onUserDistancesRead() { distanceOptions.distance = kUserDistance; }
} // namespace

void registerDistanceHooks() {
  analysisHooks.freeComputedDistances = freeComputedDistances;
  analysisHooks.characterTypesChanged = onCharacterTypesChanged;
  analysisHooks.userDistancesRead = onUserDistancesRead;
}
