// Empirical state frequencies of nucleotide or amino-acid data per taxon, counted over the
// compressed site patterns with ambiguous cells shared out: the table behind stateFreq and the
// compositional filter of nsFilter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DataSet;
struct LikelihoodContext;
struct LikelihoodSettings;

struct StateFrequencyTable {
  uint32_t modelStates = 0;           // K
  std::string symbols;                // the model's state symbols
  std::vector<uint32_t> observed;     // the model states that occur, in increasing order
  uint32_t taxa = 0;
  std::vector<float> counts;          // per taxon, per observed state
  std::vector<int64_t> sites;         // per taxon: its weighted count of non-missing cells
  std::vector<double> frequencies;    // per taxon, then all taxa together: K each
  std::vector<double> columnSums;     // per observed state
  double total = 0;
  double largest = 0;
  const double *frequenciesOf(uint32_t taxon) const { return frequencies.data() + size_t(taxon) * modelStates; }
  const double *overall() const { return frequencies.data() + size_t(taxa) * modelStates; }
};

// The table of the active taxa, the patterns compressed first for the models in effect of the
// analysis (null, or none in effect: the default model under the settings); commandName names
// the command in error 822 for data that are neither nucleotide nor amino-acid. 0, 1 after an
// error, 2 interrupted (the table as far as it got).
int computeTaxonStateFrequencies(const LikelihoodSettings &settings, LikelihoodContext *analysis, DataSet *dataSet,
                                 const char *commandName, StateFrequencyTable &table);

// The model state of each active taxon at each included character: -1 for a character
// without a pattern or a cell that is not a single state.
struct TaxonCellStates {
  std::vector<uint32_t> characters;   // the included characters with a pattern
  std::vector<int16_t> states;        // characters x taxa
};
int collectTaxonCellStates(DataSet *dataSet, TaxonCellStates &out);
