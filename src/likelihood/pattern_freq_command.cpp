// The patternFreq command: the distinct columns of the matrix (its compact storage) with the
// number of included characters of each, their frequencies and, for non-integer weights,
// the weighted frequencies.
#include "likelihood/likelihood_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"

// One pass over the characters adds up the count and weight of each column and notes whether some
// weight is fractional; a second pass prints a row per column in storage order. The first must
// finish before printing starts, because the fractional flag and the totals shape each row. The
// result is 0 when done, 2 when interrupted part-way through the table, and 1 if the closing
// semicolon is not accepted.
int patternFreqCommand() {
  if (!areCommandArgumentsPreset() && expectSemicolon() != 0) return 1;
  DataSet *ds = getActiveDataSet();
  if (ds == nullptr || !ds->compactStorage || ds->compactColumns == nullptr)
    return printHooks.error(0, "The '%s' command currently requires compact data storage, but this has been suppressed.",
                            getCommandNameForHandler(patternFreqCommand));
  const ColumnPatternTable *table = ds->compactColumns;
  uint32_t columns = getPatternCount(table);
  std::vector<uint32_t> counts(columns, 0);
  std::vector<double> weights(columns, 0.0);
  uint32_t n = 0;
  double totalWeight = 0;
  bool nonInteger = false;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & (kCharExcluded | kCharEliminated)) continue;
    uint32_t column = getColumnIndexOfCharacter(table, c);
    // A character without a stored column is left out here, before it can reach n or the totals,
    // and the test also keeps the vector index in range.
    if (column >= columns) continue;
    double w = c < ds->weights.size() ? ds->weights[c].weight : 1.0;
    counts[column]++;
    weights[column] += w;
    n++;
    totalWeight += w;
    // The cast drops the fraction, so 2.5 differs from 2 while 3.0 equals 3. One such weight turns
    // on the last two columns for the whole table.
    if (w != static_cast<double>(static_cast<int64_t>(w))) nonInteger = true;
  }
  int w = static_cast<int>(ds->activeTaxonCount);
  // The heading word takes seven places even when w is smaller, so narrow rows are padded to
  // match: four taxa print four symbols and three blanks, and the totals line uses field = 7.
  int field = w < 7 ? 7 : w;
  printHooks.print("\nCharacter (site) pattern frequencies:\n\n");
  char heading[512];
  int length = std::snprintf(heading, sizeof heading, "%10s    %*s%10s%14s%14s%14s\n", "index", w, "pattern", "count",
                             "frequency", "wt", "wtd_frequency");
  printHooks.print("%s", heading);
  printDashedRule(length - 1, 0);
  const uint8_t *const *cells = getPatternColumns(table);
  double sumFrequency = 0, sumLast = 0;
  std::string symbols;
  for (uint32_t i = 0; i < columns; i++) {
    if (isInterruptPending()) return 2;
    printHooks.print("%10u    ", i);
    symbols.clear();
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      // Row t of the printed pattern is the t-th active taxon, while the cells are indexed by the
      // taxon's number in the whole matrix.
      uint32_t r = ds->taxa ? ds->taxa->activeToTaxon[t] : t;
      uint8_t code = cells[i][r];
      symbols += code < ds->symbolCount ? ds->symbols[code] : '-';
    }
    printHooks.print("%s", symbols.c_str());
    if (w < 7) printHooks.print("%*s", 7 - w, "");
    // With no character included, n is 0 and the frequencies print as 0 instead of dividing by it.
    double frequency = n ? static_cast<double>(counts[i]) / n : 0;
    printHooks.print("%10u%14.8f", counts[i], frequency);
    sumFrequency += frequency;
    if (nonInteger) {
      double weighted = totalWeight != 0 ? weights[i] / totalWeight : 0;
      printHooks.print("%14.8f%14.8f", weights[i], weighted);
      sumLast += weighted;
    } else {
      sumLast += frequency;
    }
    printHooks.print("\n");
  }
  printDashedRule(length - 1, 0);
  printHooks.print("%10s    %*s%10u%14.8f%14s%14.8f\n", "totals", field, "", n, sumFrequency, "-", sumLast);
  return 0;
}
