// The services of the analysis in force as the data-set code sees them, and the stand-alone
// ones that hold until the layers above install theirs.
#include "data/analysis_services.h"

namespace {
const char *const kCriterionNames[] = {"parsimony", "likelihood", "distance"};

AnalysisServices *installed = nullptr;

AnalysisServices &standAlone() {
  static AnalysisServices services;
  return services;
}
} // namespace

std::string AnalysisServices::describeCriterion() const {
  const int c = criterion();
  return kCriterionNames[c >= 0 && c <= 2 ? c : 0];
}

AnalysisServices &analysisServices() { return installed ? *installed : standAlone(); }

void setAnalysisServices(AnalysisServices *services) {
  installed = services;
  if (!services) standAlone().switchCriterion(0);
}

int currentCriterion() { return analysisServices().criterion(); }
