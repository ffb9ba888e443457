// Small routines on the data set that analyses everywhere call: included-character counts,
// number formatting for tables, numbered character labels, the look-up of a taxon by name or
// number, the minimum-taxa check, tree counts, and the symbols of state sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DataSet;
struct HashTable;

// The label that tables show for an active taxon; getTaxonName unless another is installed.
using TaxonLabelFunction = const char *(*)(const DataSet *dataSet, uint32_t activeIndex);
TaxonLabelFunction setTaxonLabelFunction(TaxonLabelFunction function);  // returns the previous one
TaxonLabelFunction getTaxonLabelFunction();

// Included characters are those without the excluded bit (0x400); mask != 0 narrows the
// count to the characters whose status word has one of its bits.
uint32_t countIncludedChars(const DataSet *dataSet, uint32_t mask);
bool hasIncludedChars(const DataSet *dataSet);
// The indices countIncludedChars counts, in order, in a new array with room for every
// character (release with freeMemory); null when memory runs out.
uint32_t *listIncludedCharIndices(const DataSet *dataSet, uint32_t mask, uint32_t *count);
double sumIncludedWeights(const DataSet *dataSet);

// Error 203 for a list entry whose name is not followed by ":"; found is the character read
// instead (-1 at the end of the input). Returns 1.
int reportMissingColon(int found);

bool isListedConsensusType(int type);
inline uint32_t nodeCountForTaxa(uint32_t n) { return 2 * n + 1; }

// exponentFormat when x != 0 and |x| < threshold, else fixedFormat.
char *formatRealSwitchingToExponent(const char *fixedFormat, const char *exponentFormat, char *buffer,
                                    size_t size, double x, double threshold);
// x in at most width characters with up to decimals decimals, switching to exponent form
// when the fixed form is too wide; out needs room for 64 characters.
char *formatRealInWidth(int width, int decimals, char *out, double x);
// The first n characters of the active taxon's label.
char *copyTaxonLabelPrefix(const DataSet *dataSet, uint32_t activeIndex, size_t n, char *out);
// "7", or "7 (label)" cut to maxWidth (0: no limit).
std::string formatNumberedCharacterLabel(const DataSet *dataSet, uint32_t c, int maxWidth);

// A taxon named by a label (ignoring case) or, failing that, by its number from 1; "." is the
// last taxon. Labels and count default to the input-order labels and the taxon count; a
// translation index (over the entries of labels, numbered from 1) speeds up the label search.
// The index, or -1 when the token names no taxon.
int32_t findTaxon(const char *token, const HashTable *translation, const std::vector<std::string> *labels,
                  const DataSet *dataSet, uint32_t count);

// values[n] = ln of the number of bifurcating trees for n taxa, n up to maxTaxa.
void makeLogTreeCounts(double *values, uint32_t maxTaxa, bool rooted);

// Error 606 (returning 1) when fewer than n taxa are not deleted; subject defaults to
// "This operation", suffix to nothing.
int requireMinTaxa(uint32_t n, const char *subject, const char *suffix);

bool symbolsEqual(int a, int b, bool respectCase);
// The symbols of the set bits of mask, lowest first; "?" for the all-bits mask.
char *getStateSetSymbols(uint64_t mask, const char *symbols, char *out);

// The EQUATE symbol whose expansion is exactly the states of mask (0 when none, and for a
// single state); polymorphic >= 0 must match the macro's form while msTaxa is "variable".
int findEquateSymbolForSet(uint64_t mask, const char *symbols, int polymorphic, const DataSet *dataSet);
// The text of a cell's state set: the gap symbol, "?", "(..)" for a polymorphism, "{..}" for
// an uncertainty, or the single symbol; withEquate appends "=" and the EQUATE symbol.
char *formatStateSet(uint64_t mask, const char *symbols, const DataSet *dataSet, int32_t activeTaxon,
                     uint32_t c, bool withEquate, char *out);
// The symbols with which character c's states are printed.
const char *getCharacterStateSymbols(const DataSet *dataSet, uint32_t c);

// What the character weights look like, rebuilt by scanCharWeights.
struct WeightSummary {
  bool someNotOne, someIncludedNotOne;
  bool someNonInteger, someIncludedNonInteger;
  int maxDecimals, maxIncludedDecimals;
};
void scanCharWeights(const DataSet *dataSet, int criterion);
const WeightSummary &getWeightSummary();

// The data-file name ("untitled" when none) with the extension ".tre"; out holds 4096 bytes.
char *makeTreeFileNameFromData(char *out);
// The remembered tree-file name, rebuilt from the data file while it is empty or still the
// data file's own name; copied into out when given.
char *getDefaultTreeFileName(char *out);
const char *getDefaultTreeFileName();

// Refuses, before anything is allocated for it, a matrix that the rest of the input cannot
// hold: minimumBytes is the least input its entries take (one character each). 0 when it
// may fit or the input's size cannot be known, 1 after the error is reported.
int checkMatrixFitsInput(uint64_t minimumBytes, const char *what);
// Refuses, before anything is allocated for it, a matrix of taxa x characters that cannot be
// stored (cells are numbered in 32 bits) or that needs more memory than the computer has (the
// cells taken `copies` times, and some 40 bytes of arrays per character); advice ends the
// message. 0 when it may fit, 1 after the error is reported.
int checkMatrixSize(uint32_t taxa, uint32_t characters, uint32_t copies, const char *advice);
