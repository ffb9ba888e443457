// Taxon and character labels of the data blocks (Taxlabels, Charlabels, Charstatelabels,
// Defaultlabels), the rules a label must pass, and the installing of a character block as
// the active data set or its joining to the characters already present.
#pragma once

#include <cstdint>

struct DataSet;

int readTaxLabels(DataSet *ds);
int readCharLabels(DataSet *ds);
int readCharStateLabels(DataSet *ds);
int makeDefaultTaxonLabels(DataSet *ds);

// The tokenizer's validator for label tokens: non-zero when the token may be a label.
int checkLabelToken(const char *token, int quoted);
// Reads one label token (at most 127 characters) checked by checkLabelToken; the tokenizer's
// result code.
int readLabelToken(char *buffer, int size);

int storeTaxonLabel(uint32_t row, const char *label, DataSet *ds, bool useNumber);
int storeCharacterLabel(DataSet *ds, uint32_t c, const char *label, bool skip);
void makeNumberedTaxonLabels(DataSet *ds, const char *prefix);
void markMatrixRead(DataSet *ds, bool characters, bool distances);

// Makes the block's characters the active data set, or joins them after those of the active
// record; the installed record, or null on failure (the active record is then unchanged).
DataSet *installDataBlock(DataSet *ds, bool join);
