// The parsimony subsystem's registration with the layers below it: its packed data follow the
// data-set code's events (prepared for an analysis, released with a record or data set), and
// the tree lists its commands remember are forgotten with the trees; and its reset between
// tests.
#include "parsimony/services.h"

#include "data/data_events.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/reconstruction_commands.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/tree_scores.h"
#include "trees/services.h"

void resetParsimonyState() {
  resetTreeState();
  forgetReconstruction();
}

void registerParsimonyListeners() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  DataEvents &events = dataEvents();
  events.analysisPreparing.add([](const AnalysisRequest &request) {
    // The packed data the level of change asks for.
    if (!(request.dataSet->dataFlags & kDataCharacters)) return 0;
    return prepareParsimonyForAnalysis(request.dataSet, request.criterion, request.setupOnly) != 0 ? 1 : 0;
  });
  events.dataSetReleasing.add([](DataSet *dataSet, bool) { releaseParsimonyData(dataSet); });
  events.charactersReleasing.add(releaseParsimonyData);
  events.recordFreeing.add(releaseParsimonyData);
  events.packedDataReleasing.add(releaseParsimonyData);
  registerPscoresTreeList();
  registerReconstructionTreeList();
}
