// The built-in substitution-model tables: the named nucleotide models that model selection
// compares, and the empirical amino-acid models (exchangeabilities and frequencies) that the
// aaRMatrix setting chooses, with the names and keywords the settings show.
#pragma once

#include <cstdint>

struct Model;

// One named nucleotide model: its number of substitution types (ModelNstKind), the rate class
// of each pair AC, AG, AT, CG, CT, GT, and whether its frequencies are free.
struct NucleotideModelRow {
  const char *name;
  uint32_t nstKind;
  uint8_t rateClass[6];
  uint8_t unequalFreqs;
};
inline constexpr uint32_t kNucleotideModelCount = 22;
extern const NucleotideModelRow kNucleotideModelTable[kNucleotideModelCount];

// The amino-acid states in model order.
inline constexpr char kAminoAcidOrder[] = "ARNDCQEGHILKMFPSTWYV";
inline constexpr uint32_t kAminoAcidPairCount = 190;

// One empirical amino-acid model. `exchangeabilities` (190 values) by rows of the lower
// triangle: pair (i, j), j < i, at i(i-1)/2 + j; `freqs` (20 values) in amino-acid order, the
// published ones scaled to sum 1. Null exchangeabilities mark a model whose published values
// this build does not carry.
struct AminoAcidModelRow {
  const char *displayName;
  const char *keyword;
  const double *exchangeabilities;
  const double *freqs;
};
// Rows 1 to 7 of the aaMatrixIndex (0 is "oneST", all exchangeabilities equal).
inline constexpr uint32_t kAminoAcidModelCount = 7;
extern const AminoAcidModelRow kAminoAcidModelTable[kAminoAcidModelCount];

// The row of an aaMatrixIndex from 1 to 7, else null.
const AminoAcidModelRow *getAminoAcidModelRow(uint32_t index);
// Loads the chosen amino-acid matrix into the model's params (rates marked "estimate" with
// estimate; userRates, when given, are the 190 user values in model order, for a user-given
// matrix). 0, or 1 (after an error message) when memory runs out or the chosen row has no
// values.
int setAminoAcidRateMatrix(Model *model, bool estimate, const double *userRates);

// The display name of an aaMatrixIndex ("oneST" for 0), null past the table.
const char *getAminoAcidMatrixName(uint32_t index);
// The keyword list of the aaRMatrix choices: "oneST" then each row's keyword, each ended by
// NUL, the list ended by an empty entry.
const char *getAminoAcidMatrixKeywords();
// The usage text "(<rAC>...<rYV>)|estimate|previous|oneST|JTT|...|LG".
const char *getAminoAcidMatrixUsage();
// Builds the names, keyword list and usage text at start-up; 0, or 1 when memory runs out.
int buildAminoAcidMatrixChoices();
