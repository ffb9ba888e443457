// Stand-in of the likelihood subsystem: pattern records without patterns, the list of named
// models with its "default" entry, and the likelihood listeners to the data-set code's events.
#include "likelihood/services.h"

#include "trees/tree.h"

#include "distance/distance_options.h"

#include "data/analysis_services.h"
#include "data/data_events.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/ml_distances.h"
#include "likelihood/ml_initialisation.h"

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/run_state.h"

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
    if (criterion != kLikelihood && !likelihoodInUse) closeSessionLikelihoodContext(false);
    // Under likelihood the engine is brought in line with the settings and data; starting
    // lengths from distances are prepared for least squares and the clock.
    if (criterion == kLikelihood) {
      return initializeSessionAnalysis(false, false, startLengthsFromDistances(likelihoodSettingsFromOptions()), false,
                                       getWorkingTree());
    }
  }
  return 0;
}
} // namespace

void releaseLikelihoodEngine(bool freePatternSets, bool keepOptions) {
  if (!keepOptions) forgetDataBoundLikelihoodSettings();
  closeSessionLikelihoodContext(freePatternSets);
}

int computeSessionLikelihoodDistances(DataSet *dataSet, DistanceMatrix &matrix) {
  // The start lengths of the analysis being initialised: its own models.
  if (isSessionAnalysisInitialising() && sessionLikelihoodContext())
    return computeLikelihoodDistances(*sessionLikelihoodContext(), dataSet, matrix);
  // The engine in distance mode: the models prepared for the data with their working values.
  if (int rc = initializeSessionAnalysis(false, true, false, true, nullptr))
    return rc == 2 || isInterruptPending() ? 2 : 1;
  return computeLikelihoodDistances(*sessionLikelihoodContext(), dataSet, matrix);
}

void registerLikelihoodListeners() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  DataEvents &events = dataEvents();
  events.estimatesInvalid.add(clearLikelihoodEstimatesValid);
  // The patterns were compressed over the taxa active before, with the former weights, over
  // the characters included before or from the former cells.
  events.activeTaxaChanging.add([] { invalidatePatterns(true); });
  events.characterWeightsChanged.add([] { invalidatePatterns(true); });
  events.characterStatusChanged.add([] { invalidatePatterns(true); });
  events.cellsChanged.add([] { invalidatePatterns(true); });
  events.analysisPreparing.add(
      [](const AnalysisRequest &request) { return prepareModels(request.criterion, request.setupOnly); });
  events.namedSetReleasing.add(forgetReleasedNamedSet);
  // A data set released takes the engine and the named models along; the site-specific rates
  // go back to equal while the record stays.
  events.dataSetReleasing.add([](DataSet *, bool freeRecord) {
    releaseLikelihoodEngine(true, false);
    freeNamedModels();
    if (freeRecord) return;
    createNamedModels(1);
    resetSiteSpecificRates();
  });
  // Characters replaced on the same taxa: the engine goes, the named models stay.
  events.charactersReleasing.add([](DataSet *) {
    releaseLikelihoodEngine(true, true);
    resetSiteSpecificRates();
  });
  events.dataSetFreed.add([] { releaseLikelihoodStorage(true, true); });
}
