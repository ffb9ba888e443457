// The events of the data-set code, and the option value hooks that announce them.
#include "data/data_events.h"

#include "data/analysis_preparation.h"
#include "lang/option_registry.h"

DataEvents &dataEvents() {
  static DataEvents events;
  return events;
}

void releasePackedData(DataSet *dataSet) { dataEvents().packedDataReleasing.announce(dataSet); }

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
