// The Matrix command of DATA and CHARACTERS blocks: rows with their labels in normal,
// interleaved or transposed layout, every cell decoded into a cell code (symbols, missing, gap
// and match symbols, EQUATE macros, polymorphisms and uncertainties) and stored.
#pragma once

#include <cstdint>

#include "data/data_set.h"

struct DataSet;
struct EquateMacro;
struct Set;

int readMatrix(DataSet *ds);
// Whether rows in normal or interleaved layout are read by runs of symbols already decoded
// (one scan of the input for a row's plain cells) or cell by cell; both store the same. For
// tests that compare the two ways; returns the previous setting.
bool setMatrixSymbolRuns(bool on);

using EquateLookup = const EquateMacro *[256];

int readCell(uint32_t row, uint32_t c, int symbolChar, const EquateLookup &equates, uint8_t *symbolCache,
             DataSet *ds);
CellCode parseStateSymbol(DataSet *ds, int symbolChar, uint32_t taxon, uint32_t c);
int readStateSet(uint32_t row, uint32_t c, int closingChar, const EquateLookup &equates, DataSet *ds, uint64_t *mask);
CellCode findOrAddStateCombination(uint64_t mask, DataSet *ds);
// The taxon index the row belongs to, or -1 after a reported error.
int64_t readRowLabel(DataSet *ds, uint32_t row, bool storeLabels, bool matchByName, bool searchAll, Set *seen);
int readRowCharacterLabel(DataSet *ds, uint32_t c);
