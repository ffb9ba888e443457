// The TREES block met in a data file, the tree output file closed on the way out, and the
// trees' listeners to the data-set code's events.
#include "trees/services.h"
#include "trees/tree_criterion.h"
#include "trees/tree_distances.h"

#include "data/analysis_preparation.h"
#include "data/data_events.h"
#include "data/data_set.h"
#include "data/services.h"
#include "lang/lang_state.h"
#include "trees/tree_buffer.h"
#include "trees/tree_filter.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_output_file.h"
#include "trees/tree_score_cache.h"
#include "trees/trees_in_memory.h"

int closeTreeOutputFile() { return closeTreeFile(); }

int readTreeBlockFromInput() {
  return readTreesFile(kReplaceTrees, kReadUserDefined, 1, -1, treeOptions.getAllBlocks, treeOptions.getRooted, treeOptions.getUnrooted, 1);
}

bool canComputeBranchLengths(const DataSet *ds) {
  if (ds != nullptr && (ds->dataFlags & (kDataCharacters | kDataDistances))) return true;
  return usesStoredBranchLengths();
}

bool branchLengthsUsable() {
  const DataSet *ds = getActiveDataSet();
  return usesStoredBranchLengths() && (ds == nullptr || !(ds->dataFlags & (kDataCharacters | kDataDistances)));
}

void registerTreeListeners() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The names given to the tree files of saveTrees and matrixRep are forgotten with the data.
  registerDataOutputFileName(&treeOptions.saveTreesFile);
  registerDataOutputFileName(&treeOptions.mrpFile);
  // The data-set code asks the trees layer's criterion about trees until the search layer's
  // takes over.
  setTreeCriterion(nullptr);
  DataEvents &events = dataEvents();
  events.recordFreeing.add(releaseDataSetTrees);
  events.taxaReleasing.add([](DataSet *dataSet) {
    resetTrees(0, 0);
    releaseDataSetTrees(dataSet);
  });
  events.activeTaxaChanging.add(freeAgreementSets);
  events.taxaAllocated.add([] { setTreesSaved(false); });
  events.treeScoresInvalid.add(invalidateCachedTreeScore);
  // Filter limits are scores of the former characters.
  events.characterBlockStarting.add([] { treeOptions.filterMinScore = treeOptions.filterMaxScore = 0; });
  treesResetEvent().add(forgetReferenceTree);
}

void resetTreeState() {
  resetDataState();
  closeTreeFile();
  invalidateCachedTreeScore();
  freeRememberedTreeLists(true);
  setTreeSource(kSourceUserDefined);
  setTreesSaved(true);
  setUsesStoredBranchLengths(false);
  setMaxTreesLimitHit(false);
}
