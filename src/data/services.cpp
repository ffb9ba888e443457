// The data layer's registration with the command language (and of the output-file names it
// remembers for the data set), and its reset of its records between tests.
#include "data/services.h"

#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_export.h"
#include "data/data_set.h"
#include "data/generated_data.h"
#include "data/named_sets.h"
#include "data/nexus_data_blocks.h"
#include "data/taxon_status.h"
#include "data/user_types.h"
#include "lang/command_table.h"
#include "lang/lang_state.h"

void registerDataListeners() {
  setDataBlocksQuery(getActiveDataSetBlocks);
  registerExportFileName();
}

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
