// The stateFreq command: the base or amino-acid frequencies of every taxon, their mean, and the
// chi-squared test of the homogeneity of the frequencies across taxa.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/console_writer.h"
#include "core/distributions.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "lang/nexus_tokenizer.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/state_frequency_table.h"

namespace {

int digitsOf(uint64_t n) { return static_cast<int>(std::to_string(n).size()); }

std::string fixed(int decimals, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// 0, or 2 when interrupted.
int printFrequencies(DataSet *ds, const StateFrequencyTable &t) {
  const uint32_t k = t.modelStates;
  // Seven is the length of "Overall", the longest row label printed here; names are cut to this
  // width where they are printed, so the columns stay aligned.
  const int labelWidth = std::max(7, std::min(16, getLongestTaxonLabel(ds, 16)));
  // A frequency such as 0.12345 takes seven characters, so width 8 still leaves a blank between
  // columns.
  const int stateWidth = k < 5 ? 12 : 8;
  // The mean of the sites is printed with two decimals, three characters more than its whole part:
  // 1000 characters give 4 + 5 = 9.
  const int sitesWidth = std::max(9, digitsOf(ds->charCount) + 5);
  const bool nucleotide = (ds->dataFlags & kDataNucleotide) != 0;
  // The mean over taxa weighs each by its sites; the overall row is printed when it differs.
  std::vector<double> mean(k, 0.0);
  // The column sums run over observed states but the mean over all model states, so unobserved
  // states keep 0. Two taxa with 100 sites at 0.2 and 300 sites at 0.4 give (20 + 120) / 400 =
  // 0.35.
  for (size_t o = 0; o < t.observed.size(); o++) mean[t.observed[o]] = t.total > 0 ? t.columnSums[o] / t.total : 0;
  bool overallDiffers = false;
  // Compared as printed text, so that rounding in the single-precision counts does not bring up a
  // second row that reads the same: 0.250001 and 0.250004 both print as 0.25000.
  for (uint32_t s = 0; s < k; s++) overallDiffers |= fixed(5, mean[s]) != fixed(5, t.overall()[s]);
  // At least one state a block, since a step of zero would keep the loop below from advancing.
  const uint32_t perBlock = std::max(1u, fitColumns(stateWidth, labelWidth + sitesWidth, nullptr));
  for (uint32_t s0 = 0; s0 < k; s0 += perBlock) {
    const uint32_t s1 = std::min(k, s0 + perBlock);
    const bool last = s1 == k;
    printHooks.print("\n%s frequencies%s:\n\n%-*s", nucleotide ? "Base" : "Amino-acid", s0 ? " (cont.)" : "",
                     labelWidth, "Taxon");
    for (uint32_t s = s0; s < s1; s++) printHooks.print("%*c", stateWidth, t.symbols[s]);
    if (last) printHooks.print("%*s", sitesWidth, "# sites");
    printHooks.print("\n");
    printDashedRule(2147483647, 0);
    for (uint32_t taxon = 0; taxon < t.taxa; taxon++) {
      printHooks.print("%-*.*s", labelWidth, labelWidth, getTaxonName(ds, taxon));
      for (uint32_t s = s0; s < s1; s++) {
        // A taxon without sites has no frequencies to show; a dash keeps it apart from a true
        // 0.00000.
        if (t.sites[taxon] > 0) printHooks.print("%*.5f", stateWidth, t.frequenciesOf(taxon)[s]);
        else printHooks.print("%*s", stateWidth, "-");
      }
      if (last) printHooks.print("%*lld", sitesWidth, static_cast<long long>(t.sites[taxon]));
      printHooks.print("\n");
      if (isInterruptPending()) return 2;
    }
    printDashedRule(2147483647, 0);
    printHooks.print("%-*s", labelWidth, "Mean");
    for (uint32_t s = s0; s < s1; s++) {
      if (t.total > 0) printHooks.print("%*.5f", stateWidth, mean[s]);
      else printHooks.print("%*s", stateWidth, "-");
    }
    if (last) printHooks.print("%*.2f", sitesWidth, t.taxa ? t.total / t.taxa : 0.0);
    printHooks.print("\n");
    if (overallDiffers) {
      printHooks.print("%-*s", labelWidth, "Overall");
      for (uint32_t s = s0; s < s1; s++) printHooks.print("%*.5f", stateWidth, t.overall()[s]);
      printHooks.print("\n");
    }
  }
  if (t.observed.size() < k) {
    printHooks.print("\nThe following states were not observed in the data set: ");
    // Walks the model states and the observed ones side by side, which works only because observed
    // is in increasing order. With four states and observed {0, 2}, the symbols of 1 and 3 are
    // printed.
    for (uint32_t s = 0, o = 0; s < k; s++) {
      if (o < t.observed.size() && t.observed[o] == s) {
        o++;
        continue;
      }
      printHooks.print("%c", t.symbols[s]);
    }
    printHooks.print("\n");
  }
  return 0;
}

// 0, or 2 when interrupted.
int printHomogeneityTest(DataSet *ds, const StateFrequencyTable &t) {
  // Past this point there is at least one taxon with sites, so the division by the total and the
  // taxon count less one below are both sound.
  if (t.total <= 0) return 0;
  const size_t k = t.observed.size();
  const int labelWidth = std::max(7, std::min(16, getLongestTaxonLabel(ds, 16)));
  // The digits of the largest count, three characters for the point and decimals, and two blanks:
  // 99.6 rounds to "100" and gives 8.
  const int width = static_cast<int>(fixed(0, t.largest).size()) + 5;
  const uint32_t perBlock = std::max(1u, fitColumns(width, labelWidth + 4, nullptr));
  // Summed while the expected rows are printed, across all blocks, so each cell must be visited
  // exactly once.
  double statistic = 0;
  for (size_t o0 = 0; o0 < k; o0 += perBlock) {
    const size_t o1 = std::min(k, o0 + perBlock);
    printHooks.print(o0 == 0 ? "\nChi-squared test of homogeneity of state frequencies across taxa:\n\n"
                             : "\nChi-squared test (cont.):\n\n");
    printHooks.print("%-*s    ", labelWidth, "Taxon");
    for (size_t o = o0; o < o1; o++) printHooks.print("%*c", width, t.symbols[t.observed[o]]);
    printHooks.print("\n");
    printDashedRule(2147483647, 0);
    for (uint32_t taxon = 0; taxon < t.taxa; taxon++) {
      printHooks.print("%-*.*s  O ", labelWidth, labelWidth, getTaxonName(ds, taxon));
      // A taxon without sites keeps its O and E labels but gets no numbers and adds nothing to the
      // statistic.
      const bool any = t.sites[taxon] > 0;
      for (size_t o = o0; o < o1 && any; o++) printHooks.print("%*.2f", width, t.counts[taxon * k + o]);
      printHooks.print("\n%-*s  E ", labelWidth, "");
      for (size_t o = o0; o < o1 && any; o++) {
        // Row total times column total over the grand total: 100 sites, a column sum of 300 and a
        // total of 1200 expect 25, and a count of 30 then adds 5 * 5 / 25 = 1.
        const double expected = t.columnSums[o] > 0 ? static_cast<double>(t.sites[taxon]) * t.columnSums[o] / t.total : 0;
        printHooks.print("%*.2f", width, expected);
        if (expected > 0) {
          const double difference = t.counts[taxon * k + o] - expected;
          statistic += difference * difference / expected;
        }
      }
      printHooks.print("\n");
      if (isInterruptPending()) return 2;
    }
  }
  // Only observed states count, as a column of zeros tests nothing: 10 taxa and 4 states give 9 *
  // 3 = 27. The check on k keeps the unsigned k - 1 from wrapping.
  const int df = static_cast<int>((ds->activeTaxonCount - 1) * (k > 0 ? k - 1 : 0));
  if (df < 1) {
    printHooks.print("\nChi-square test cannot be performed: zero degrees of freedom\n");
    return 0;
  }
  printHooks.print("\nChi-square = %f (df=%d), P = %.8f\n", statistic, df, chiSquarePValue(static_cast<uint32_t>(df), statistic));
  printHooks.print("Warning: \bThis test ignores correlation due to phylogenetic structure.\n");
  return 0;
}

} // namespace

int stateFreqCommand() {
  if (!areCommandArgumentsPreset() && expectSemicolon() != 0) return 1;
  DataSet *ds = getActiveDataSet();
  // No return may come between this and the matching call with 0 below, which is why the steps
  // hand on rc instead of leaving early.
  changeInterruptScope(1);
  StateFrequencyTable table;
  int rc = computeTaxonStateFrequencies(likelihoodSettingsFromOptions(), sessionLikelihoodContext(), ds, "stateFreq",
                                        table);
  // An interrupted table is incomplete, so code 2 skips the printing just as an error does.
  if (rc == 0) rc = printFrequencies(ds, table);
  if (rc == 0) rc = printHomogeneityTest(ds, table);
  changeInterruptScope(0);
  return rc;
}
