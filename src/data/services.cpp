// Data-set services that are still stand-ins (the remembered output names), and the data
// layer's reset of its records between tests.
#include "data/services.h"

#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/nexus_data_blocks.h"
#include "data/taxon_status.h"
#include "data/user_types.h"
#include "lang/lang_state.h"

void clearRememberedOutputNames() {}

void resetDataState() {
  resetCommandLanguageState();
  releaseNamedSets(false);
  resetActiveDataRecord();
  resetCharacterStatusRecord();
  resetPreparationRecord();
  resetUserTypesRecord();
  resetBlockReaderRecord();
  dropTaxonLabelMap();
}
