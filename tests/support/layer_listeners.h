// The listeners of the layers up to the search code, registered lowest first as the program
// does at start-up: the test binaries of the search layer and above hear the events as the
// program does.
#pragma once

#include "data/services.h"
#include "distance/services.h"
#include "likelihood/services.h"
#include "parsimony/services.h"
#include "search/services.h"
#include "trees/services.h"

namespace testing_support {

inline void registerListenersThroughSearch() {
  registerDataListeners();
  registerTreeListeners();
  registerParsimonyListeners();
  registerDistanceListeners();
  registerLikelihoodListeners();
  registerSearchListeners();
}

} // namespace testing_support
