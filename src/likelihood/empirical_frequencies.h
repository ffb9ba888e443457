// Empirical state frequencies counted over the compressed site patterns: overall or for one
// taxon, over a model's range of patterns, with ambiguous cells shared out among their states
// in proportion to the current estimates.
#pragma once

#include <cstdint>

struct DataSet;
struct Model;
struct PatternData;

// The weighted frequencies of the n model states into freqs (n from the record's pattern
// set), over the taxa 0..ntax-1 (lastTaxon -1) or the one taxon lastTaxon, over the model's
// patterns (all patterns for a null model); returns the number of sites, rounded.
int64_t computeEmpiricalStateFrequencies(const DataSet *dataSet, const PatternData *record, const Model *model,
                                         int32_t lastTaxon, double *freqs);
// Shares the counts of ambiguity codes among their states in proportion to freqs, starting
// from equal frequencies, until the frequencies settle (at most 20 rounds); codeStates and
// codeStateOffset as in the pattern set (code n, all states, ignored). Returns the total.
double apportionAmbiguousCounts(const uint8_t *codeStates, const uint32_t *codeStateOffset, uint32_t codeCount,
                                uint32_t n, const double *counts, double *freqs);
