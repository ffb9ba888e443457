// The codon tally of the active data set (per active taxon, over the included nucleotide
// characters read as codons), the codon frequencies derived from it (empirical, F1x4, F3x4,
// CF3x4), the codonUsage command (how each taxon uses the codons of every degenerate amino
// acid) and the modProject command (terms for comparing models of different state spaces).
#pragma once

#include <cstdint>
#include <vector>

#include "data/genetic_codes.h"

struct DataSet;

struct CodonFrequencyTable {
  std::vector<uint32_t> counts;  // activeTaxonCount rows of 64 codon counts
  const DataSet *dataSet = nullptr;
  double positionFreqs[4][4] = {};   // rows: codon positions 1-3, then all positions
  double correctedFreqs[3][4] = {};  // the CF3x4 position frequencies
  double empirical[kCodonCount] = {};
  double f1x4[kCodonCount] = {};
  double f3x4[kCodonCount] = {};
  double cf3x4[kCodonCount] = {};
  double aminoAcidFreqs[kCodonCount] = {};       // by amino-acid number
  double aminoAcidCf3x4[kCodonCount] = {};
  uint32_t codonsPerAminoAcid[kCodonCount] = {};  // by amino-acid number
  uint8_t codonObserved[kCodonCount] = {};
  uint32_t *row(uint32_t activeTaxon) { return counts.data() + size_t{activeTaxon} * kCodonCount; }
  const uint32_t *row(uint32_t activeTaxon) const { return counts.data() + size_t{activeTaxon} * kCodonCount; }
};

// What a tally met besides complete codons.
struct CodonTallyProblems {
  uint32_t gapCodons = 0, partialGapCodons = 0, ambiguousCodons = 0;
  uint32_t firstPartialGapTaxon = 0, firstPartialGapChar = 0;
};

// A table sized for the data set's active taxa; null when memory runs out (reported).
CodonFrequencyTable *newCodonFrequencyTable(const DataSet *dataSet);
CodonFrequencyTable *freeCodonFrequencyTable(CodonFrequencyTable *table);  // null-safe; null
// Counts every complete codon of every active taxon (stops too) and reports what was left
// out through reportCodonTallyProblems.
CodonTallyProblems tallyCodons(CodonFrequencyTable *table, const GeneticCodeInfo &info);

// Tallies the codons and fills the empirical frequencies (unobserved sense codons get one
// pseudo-count) and the position frequencies; with products also F1x4 and F3x4, with cf3x4 the
// CF3x4 correction, with aminoAcidCf3x4 the CF3x4 amino-acid sums. 0, or 1 when the minimiser's
// workspace could not be made.
int computeCodonFrequencies(CodonFrequencyTable *table, const GeneticCodeInfo &info, bool products, bool cf3x4,
                            bool aminoAcidCf3x4);

// Codon-frequency kinds of a codon model.
enum CodonFrequencyKind : int {
  kCodonFreqEqual = 0,
  kCodonFreqF1x4 = 1,
  kCodonFreqF3x4 = 2,
  kCodonFreqCF3x4 = 3,
  kCodonFreqF6n = 4,
  kCodonFreqEstimate = 5,
  kCodonFreqPrevious = 6,
};
const char *getCodonFrequencyKindName(int kind);
// The frequencies of a kind for the sense codons, in codon order, into out (senseCodonCount
// values) from the active taxa of the data set. 0, or 1 for the kinds that take their values
// from the model itself (estimate, previous) and when the computation fails.
int getCodonModelFrequencies(int kind, const DataSet *dataSet, const GeneticCodeInfo &info, double *out);
// The codon-frequency line of a model report; with values, freqs holds one per sense codon.
void printCodonFrequencySetting(bool withValues, int kind, const double *freqs, const GeneticCodeInfo &info,
                                PrintFunction print);
