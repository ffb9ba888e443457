// Entry points of the data-set subsystem that the program calls: the active data set
// record, the blocks it holds, the data-block readers, the release of its parts, and the
// registration of the data layer with the command language.
#pragma once

#include <cstdint>

struct DataSet;

// Blocks word bits (as the command table's data requirement).
enum : uint32_t { kBlockTaxa = 0x1, kBlockCharacters = 0x2, kBlockDistances = 0x4 };

DataSet *newDataSetSharingTaxa(DataSet *from);  // for a CHARACTERS block joining characters
uint32_t getDataSetBlocks(const DataSet *dataSet);
uint32_t getActiveDataSetBlocks();
void setDataSetStorage(DataSet *dataSet, int storage);

char *getActiveDataFileName();  // 4096-byte buffer

// Release of the parts of a data set (in the order the release of a data set uses them).
void freeDataSetMatrix(DataSet *dataSet);
void freeDataSetTaxa(DataSet *dataSet);
void clearDataSetCharacters(DataSet *dataSet);
void freeDataSetRecord(DataSet *dataSet);
// The release of a data set with everything hung on it, its taxa and named sets (and with
// freeRecord its record): the analyses hear of it through the data events.
void releaseDataSet(DataSet *dataSet, bool freeRecord);
// The release of the data set's characters alone, for data about to be replaced on the same
// taxa: the analyses drop what they derived from the matrix, the taxa, named sets, trees and
// named models stay.
void releaseDataSetCharacters(DataSet *dataSet);

// Tells the command table which data blocks are present (the commands' data requirement);
// called once at start-up, before the layers above register theirs.
void registerDataListeners();

// The data layer's reset between tests, over the command language's: the assumption sets
// (and the record of the data set the built-in sets were made from) are released, so that
// a data set made at the address of a freed one starts afresh; the active data set record
// (all but the data set), the character-status, preparation (with the status timer), user
// types and block-reader records start as at start-up, and a global taxon-label mapping is
// dropped. The assumption sets take the option handlers' selections and snapshots with them.
void resetDataState();
