// The TREES block met in a data file, the tree output file closed on the way out, and the
// hooks through which the data-set code reaches the trees in memory.
#include "trees/services.h"
#include "trees/tree_distances.h"

#include "data/analysis_hooks.h"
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

TreeIoHooks treeIoHooks;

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

void registerTreeHooks() {
  analysisHooks.treeCount = getTreeCount;
  analysisHooks.treeFilterActive = isTreeFilterActive;
  analysisHooks.releaseTrees = releaseDataSetTrees;
  analysisHooks.resetTrees = resetTrees;
  analysisHooks.setTreesSaved = setTreesSaved;
  analysisHooks.freeAgreementSets = freeAgreementSets;
  analysisHooks.treeScoreChanged = invalidateCachedTreeScore;
  registerTreeDistanceHooks();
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
