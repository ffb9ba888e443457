// Readers of the NEXUS DATA, TAXA, CHARACTERS and DISTANCES blocks: the block command loop,
// Dimensions, Format (symbols and EQUATE macros), Options, Eliminate and Title, and the
// allocation of the taxa.
#pragma once

#include <cstdint>

struct DataSet;
struct DistanceMatrix;
struct OptionDescriptor;

// The most taxa a data set may hold (NTax above it is refused).
constexpr uint32_t kMaxDataSetTaxa = 16384;

enum DataBlockKind : int { kBlockData = 0, kBlockTaxaKind = 1, kBlockCharactersKind = 2, kBlockDistancesKind = 3 };

// The block being read; reachable while it is read by the option handlers and validators.
struct DataBlockContext {
  DataSet *dataSet = nullptr;
  DataSet *previous = nullptr;
  int kind = 0;
  uint8_t readingTaxonNames = 0;
  uint8_t skipRequested = 0;
  uint8_t symbolsGiven = 0;
  uint8_t matrixRead = 0;
  uint8_t taxaOrderInconsistent = 0;
  uint8_t gapInAmbiguity = 0;
  uint8_t joined = 0;  // the block's characters were joined to the previous record's
  // The user distance matrix in force before the block's Matrix replaced it: freed when the
  // block ends well, put back when it fails.
  uint8_t userMatrixReplaced = 0;
  DistanceMatrix *replacedUserMatrix = nullptr;
};

DataBlockContext *getDataBlockContext();  // null outside a block
// The block reader's record (no block being read); part of the data layer's reset.
void resetBlockReaderRecord();

// Reads one block into dataSet (previous: the active record a CHARACTERS block joins); 0 done,
// 1 error, 2 interrupted.
int readDataBlock(int kind, DataSet *dataSet, DataSet *previous);
// A DATA, TAXA, CHARACTERS or DISTANCES block met in the input (sourceName: where it is read
// from, remembered as the active data file) read into the active data set, made when there
// is none: the characters of a CHARACTERS block beside others go to a new record sharing the
// taxa; any other block replaces the data held, after the question when askBeforeReset. 0
// done, 1 error, 2 interrupted, -1 the user declined the reset.
int readBlockIntoActiveDataSet(int kind, const char *sourceName, bool askBeforeReset);
DataSet *copyTaxaPart(DataSet *dataSet);
int allocateTaxa(DataSet *dataSet, uint32_t n);
void freeTaxaStorage(DataSet *dataSet);

// Block commands (each reads its own arguments and the ';').
int readDimensions(DataSet *dataSet);
int readFormat(DataSet *dataSet);
int readBlockOptions(DataSet *dataSet);
int readEliminate(DataSet *dataSet);
int readBlockTitle(DataSet *dataSet);
int setUpCharacters(DataSet *dataSet);

// Whether a matrix of the data type (DNA, RNA, nucleotide or protein; false for the others)
// reads c, in either case, as one of the type's own states or built-in EQUATE symbols.
bool isPredefinedStateSymbol(int dataType, int c);

// Adds one EQUATE definition: 0 ok, 1 after a reported error.
int addEquateMacro(DataSet *dataSet, int symbol, const char *expansion, bool polymorphism, bool userDefined);

// Custom handlers of the Format and Options commands.
int parseSymbolsOption(int operation, OptionDescriptor *option, void *place);
int parseEquateOption(int operation, OptionDescriptor *option, void *place);
int parseZapOption(int operation, OptionDescriptor *option, void *place);
