// Data-set services that are still stand-ins (the remembered output names), the data layer's
// registration with the command language, and its reset of its records between tests.
#include "data/services.h"

#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/generated_data.h"
#include "data/named_sets.h"
#include "data/nexus_data_blocks.h"
#include "data/taxon_status.h"
#include "data/user_types.h"
#include "lang/command_table.h"
#include "lang/lang_state.h"

void clearRememberedOutputNames() {}

void registerDataListeners() { setDataBlocksQuery(getActiveDataSetBlocks); }

void resetDataState() {
  resetCommandLanguageState();
  releaseNamedSets(false);
  resetActiveDataRecord();
  resetCharacterStatusRecord();
  resetPreparationRecord();
  resetUserTypesRecord();
  resetBlockReaderRecord();
  dropTaxonLabelMap();
  resetGeneratedDataMode();
}
