// Set-up of the parsimony test binary: the trees and the parsimony code register their
// listeners as at start-up, and the program-wide records are reset before every test.
#include "data/services.h"
#include "parsimony/services.h"
#include "support/state_reset.h"
#include "trees/services.h"

namespace {

void registerParsimonyLayers() {
  registerDataListeners();
  registerTreeListeners();
  registerParsimonyListeners();
}

const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetTreeState, registerParsimonyLayers));

} // namespace
