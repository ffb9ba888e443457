// Set-up of the data-set test binary: the option catalogue holds the data tables alone, the
// data layer registers with the command language, the analyses above the data set are absent
// (nobody listens to its events, its questions get the stand-alone answers), and the
// program-wide records are reset before every test.
#include "data/data_options.h"
#include "data/services.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "support/program_wide_options.h"
#include "support/state_reset.h"

namespace {

// The data tables alone, with the program-wide settings at their defaults.
void installDataCatalogue() {
  static constexpr OptionBlockGroup groups[] = {testing_support::programWideOptionBlocks,
                                                dataOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
  registerDataListeners();
}

const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetDataState, installDataCatalogue));

} // namespace
