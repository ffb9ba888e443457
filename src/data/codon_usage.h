// The codon tally of the active data set (per active taxon, over the included nucleotide
// characters read as codons) and the codonUsage command that shows, per taxon, how each
// degenerate amino acid's codons are used.
#pragma once

#include <cstdint>
#include <vector>

#include "data/genetic_codes.h"

struct DataSet;

struct CodonFrequencyTable {
  std::vector<uint32_t> counts;  // activeTaxonCount rows of 64 codon counts
  const DataSet *dataSet = nullptr;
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

int codonUsageCommand();
