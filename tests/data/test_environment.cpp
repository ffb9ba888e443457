// Set-up of the data-set test binary: the option catalogue holds the data tables alone,
// the analyses above the data set are absent (their hooks keep the stand-alone defaults),
// and the program-wide records are reset before every test.
#include "data/data_options.h"
#include "lang/interp_options.h"
#include "lang/lang_state.h"
#include "lang/option_catalogue.h"
#include "lang/option_registry.h"
#include "support/state_reset.h"

namespace {

using namespace optflags;

// The program-wide settings that the data readers obey, as the program's `set` tables hold
// them (this binary does not link those tables): registered here with their factory
// defaults, so that every reset of all options restores them between tests.
const OptionRow programWideSettings[] = {
    {.name = "warnRedef", .kind = YesNo | F, .variable = &dataOptions.warnRedef, .defInt = 1},
    {.name = "dataStorage", .kind = TwoChoice | F, .variable = &dataOptions.dataStorage,
     .defInt = 1, .values = "full\0compact\0"},
    {.name = "errorStop", .kind = YesNo | F, .variable = &interpOptions.errorStop, .defInt = 1},
    {.name = "warnReset", .kind = YesNo | F, .variable = &interpOptions.warnReset, .defInt = 1},
    {.name = "warnBlkName", .kind = YesNo | F, .variable = &interpOptions.warnBlkName,
     .defInt = 1},
};
const OptionSetBlock programWideBlocks[] = {{kSetOptions, programWideSettings}};
std::span<const OptionSetBlock> programWideOptionBlocks() { return programWideBlocks; }

// The data tables alone, with the program-wide settings above at their defaults.
void installDataCatalogue() {
  static constexpr OptionBlockGroup groups[] = {programWideOptionBlocks, dataOptionBlocks};
  installOptionCatalogue(groups, {});
  resetOptionSet(0, true);
}

const auto *const environment = ::testing::AddGlobalTestEnvironment(
    new testing_support::ResetEnvironment(resetCommandLanguageState, installDataCatalogue));

} // namespace
