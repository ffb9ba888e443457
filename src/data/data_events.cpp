// The events of the data-set code, and the option value hooks that announce them.
#include "data/data_events.h"

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "lang/option_registry.h"

DataEvents &dataEvents() {
  static DataEvents events;
  return events;
}

void releasePackedData(DataSet *dataSet) {
  // The packed data go so that they are packed again when next asked for (the listeners raise
  // the level of change for that), but no cell and no setting changed: the data flags and the
  // character summary made from them still hold, and are not computed again.
  const uint8_t flagsValid = dataSet ? dataSet->dataFlagsValid : 0;
  const uint8_t summaryValid = dataSet ? dataSet->charSummaryValid : 0;
  dataEvents().packedDataReleasing.announce(dataSet);
  if (dataSet == nullptr) return;
  dataSet->dataFlagsValid = flagsValid;
  dataSet->charSummaryValid = summaryValid;
}

int invalidatePreparedDataOnChange(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) raiseDataChangedLevel(3);
  return 0;
}

int invalidateTreeScoresOnChange(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) {
    dataEvents().treeScoresInvalid.announce();
    dataEvents().estimatesInvalid.announce();
  }
  return 0;
}
