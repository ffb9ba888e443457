// Stand-in of the likelihood subsystem: pattern records without patterns, and the list of
// named models with its "default" entry.
#include "likelihood/services.h"

#include "likelihood/ml_distances.h"

#include "trees/tree.h"

#include "distance/distance_options.h"

#include "data/analysis_hooks.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/ml_initialisation.h"

#include <string>
#include <vector>

#include "core/memory.h"

void resetSiteSpecificRates() {}

namespace {
constexpr int kLikelihood = 1, kDistance = 2;
constexpr int32_t kMLDistance = 15;  // "ML" among the values of the distance setting

// The named models an analysis needs; the engine is kept only while the criterion in force
// still needs it.
int prepareModels(int criterion, bool setupOnly) {
  if (getNamedModelCount() == 0 && createNamedModels(1) != 0) return 1;
  if (!setupOnly) {
    int inForce = currentCriterion();
    bool likelihoodInUse = inForce == kLikelihood ||
                           (inForce == kDistance && distanceOptions.distance == kMLDistance);
    if (criterion != kLikelihood && !likelihoodInUse) releaseLikelihoodEngine(false, true);
    // Under likelihood the engine is brought in line with the settings and data; starting
    // lengths from distances are prepared for least squares and the clock.
    if (criterion == kLikelihood) {
      bool distanceStarts = likelihoodOptions.initBrLenMethod == 1 || likelihoodOptions.clock;
      return initializeML(false, false, distanceStarts, false, getWorkingTree());
    }
  }
  return 0;
}
} // namespace

void registerLikelihoodHooks() {
  analysisHooks.likelihoodEstimatesChanged = clearLikelihoodEstimatesValid;
  analysisHooks.patternsChanged = invalidatePatterns;
  analysisHooks.prepareModels = prepareModels;
  analysisHooks.namedSetReleased = forgetReleasedNamedSet;
  analysisHooks.likelihoodDistances = computeLikelihoodDistances;
}
