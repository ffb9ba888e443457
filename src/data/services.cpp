// Stand-in of the data-set subsystem: one record that never holds a block, and block readers
// that report that reading data is not available yet.
#include "data/services.h"

#include <cstring>

#include "core/memory.h"
#include "core/print_hooks.h"
#include "interp/nexus_tokenizer.h"

struct DataSet {
  uint32_t dataFlags;
  uint32_t taxonCount;
  uint32_t charCount;
  int storage;
};

namespace {
DataSet *activeDataSet = nullptr;
char activeDataFileName[4096];

int notAvailable(const char *what) {
  printHooks.error(0, "Reading %s blocks is not available yet.", what);
  skipBlock();
  return 1;
}
} // namespace

DataSet *getActiveDataSet() { return activeDataSet; }
void setActiveDataSet(DataSet *dataSet) { activeDataSet = dataSet; }
DataSet *newDataSet() { return static_cast<DataSet *>(allocateMemory(sizeof(DataSet))); }
DataSet *newDataSetSharingTaxa(DataSet *from) {
  DataSet *ds = newDataSet();
  if (ds && from) {
    ds->dataFlags = from->dataFlags & kBlockTaxa;
    ds->taxonCount = from->taxonCount;
  }
  return ds;
}
uint32_t getDataSetBlocks(const DataSet *dataSet) { return dataSet ? dataSet->dataFlags & 7 : 0; }
uint32_t getActiveDataSetBlocks() { return getDataSetBlocks(activeDataSet); }
void setDataSetStorage(DataSet *dataSet, int storage) {
  if (dataSet) dataSet->storage = storage;
}

int readDataBlock(int kind, DataSet *, DataSet *) {
  static const char *const kNames[] = {"DATA", "TAXA", "CHARACTERS", "DISTANCES"};
  return notAvailable(kNames[kind & 3]);
}
int readSetsBlock() { return notAvailable("SETS"); }
int readCodonsBlock() { return notAvailable("CODONS"); }
int readAssumptionsBlock() { return notAvailable("ASSUMPTIONS"); }

char *getActiveDataFileName() { return activeDataFileName; }
void clearRememberedOutputNames() {}

void freeDataSetMatrix(DataSet *) {}
void freeDataSetTaxa(DataSet *dataSet) {
  if (!dataSet) return;
  dataSet->dataFlags = 0;
  dataSet->taxonCount = 0;
  dataSet->charCount = 0;
}
void clearDataSetCharacters(DataSet *dataSet) {
  if (!dataSet) return;
  dataSet->dataFlags &= ~kBlockCharacters;
  dataSet->charCount = 0;
}
void freeDataSetRecord(DataSet *dataSet) { freeMemory(dataSet); }
