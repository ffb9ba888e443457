// Stand-in of the trees subsystem: no trees in memory; TREES blocks cannot be read yet.
#include "trees/services.h"

#include "core/print_hooks.h"
#include "data/analysis_hooks.h"
#include "data/data_set.h"
#include "lang/nexus_tokenizer.h"
#include "trees/tree_options.h"

namespace {
bool treesSaved = true;
}

uint32_t getTreeCount(const DataSet *) { return 0; }
bool areTreesSaved() { return treesSaved; }
void setTreesSaved(bool saved) { treesSaved = saved; }
int getTreeSource() { return 0; }
void resetTrees(int, int) {}
void freeAgreementSets() {}
int closeTreeOutputFile() { return 0; }

int readTreeBlockFromInput() {
  return readTreesFile(3, 0x400, 1, -1, treeOptions.getAllBlocks, treeOptions.getRooted, treeOptions.getUnrooted, 1);
}

int readTreesFile(int, uint32_t, int, int, int, int, int, int) {
  printHooks.error(0, "Reading TREES blocks is not available yet.");
  skipBlock();
  return 1;
}

bool canComputeBranchLengths(const DataSet *ds) {
  if (ds != nullptr && (ds->dataFlags & (0x2 | 0x4))) return true;
  return treeOptions.storeBrLens != 0;
}

bool branchLengthsUsable() {
  const DataSet *ds = getActiveDataSet();
  return treeOptions.storeBrLens != 0 && (ds == nullptr || !(ds->dataFlags & (0x2 | 0x4)));
}

void registerTreeHooks() {
  analysisHooks.treeCount = getTreeCount;
  analysisHooks.resetTrees = resetTrees;
  analysisHooks.setTreesSaved = setTreesSaved;
  analysisHooks.freeAgreementSets = freeAgreementSets;
}
