// Storage of the data-set settings; start-up resets them through the option catalogue.
#include "data/data_options.h"
#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "lang/option_registry.h"

DataOptions dataOptions{};

int onGapModeOptionSet(OptionDescriptor *o) {
  if (!hasOptionValueChanged(o)) return 0;
  auto *mode = static_cast<int32_t *>(o->variable);
  if (*mode == 2) {
    printHooks.warning(320, "VOKR* does not support 'GapMode=Indel'.\tThis option is available for "
                            "NEXUS compatibility only; 'GapMode=Missing' will be used instead.");
    *mode = 0;
  }
  // Gaps as a new state must suit every stepmatrix character; the sets of gapped and
  // missing characters follow the new reading.
  DataSet *ds = getActiveDataSet();
  if (*mode == 1 && ds && (ds->dataFlags & kDataCharacters)) {
    // The observed states are read again with gaps as a state; a refusal reads them again.
    ds->dataFlagsValid = 0;
    const int refused = checkAllStepmatrixChars(ds, true);
    ds->dataFlagsValid = 0;
    if (refused) return 1;
  }
  raiseDataChangedLevel(3);
  if (ds && (ds->dataFlags & kDataCharacters)) updateGappedAndMissingSets(ds);
  return 0;
}
