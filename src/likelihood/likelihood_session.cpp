// The session's likelihood context: one value, open while an analysis needs it, closed with the
// engine; the settings taken from the options; and the initialisation that commands start
// through it.
#include "likelihood/likelihood_session.h"

#include <optional>

#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/ml_initialisation.h"

namespace {
// Open from the first analysis until the engine is taken down; empty in between.
std::optional<LikelihoodContext> session;
bool initialising = false;
} // namespace

LikelihoodSettings likelihoodSettingsFromOptions() {
  return makeLikelihoodSettings(likelihoodOptions, likelihoodUserValues);
}

LikelihoodContext *sessionLikelihoodContext() { return session ? &*session : nullptr; }

bool isSessionAnalysisInitialising() { return initialising; }

LikelihoodContext &openSessionLikelihoodContext() {
  if (!session) session.emplace();
  return *session;
}

void closeSessionLikelihoodContext(bool freePatternSets) {
  releaseLikelihoodAnalysis(sessionLikelihoodContext(), freePatternSets);
  if (!session) return;
  releaseLikelihoodContext(*session);
  session.reset();
}

int initializeSessionAnalysis(bool resetFirst, bool mlDistanceMode, bool distanceStarts, bool allowEmptyTaxa,
                              Tree *tree) {
  const LikelihoodSettings settings = likelihoodSettingsFromOptions();
  const bool outer = initialising;
  initialising = true;
  int rc = initializeML(openSessionLikelihoodContext(), settings, resetFirst, mlDistanceMode, distanceStarts,
                        allowEmptyTaxa, tree);
  initialising = outer;
  if (settings.modelPartition.empty()) forgetModelRatesWithoutPartition();
  // A failed initialisation released what the context held (its models in effect too): the
  // context goes with it. One that failed before touching the context stays as it was.
  if (rc != 0 && session && session->firstModelInEffect == nullptr) {
    releaseLikelihoodContext(*session);
    session.reset();
  }
  return rc;
}
