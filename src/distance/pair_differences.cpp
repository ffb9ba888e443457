// The pairDiff command: for pairs of taxa of nucleotide data, how their bases pair up; a short
// table of transition, transversion and identity counts per pair, and a long form with the
// table of base pairings, raw and with ambiguous cells apportioned.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/character_lists.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "distance/distance_calculation.h"
#include "distance/distance_commands.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

namespace {

// Names longer than this are cut in both tables, so two taxa that agree in their first 32
// characters print the same label.
constexpr size_t kMaxLabel = 32;

// The pairs shown, by taxon over all taxa; every taxon until a list names others.
Set *pairSelection = nullptr;

// One pair's tally: the raw weights of its unambiguous pairings (state x of the first taxon,
// y of the second), the pairings with ambiguous cells apportioned (proportions), and the weight
// compared.
struct PairTally {
  // Both are k by k tables stored by rows, the cell for states x and y at x * k + y. They are not
  // in the same unit: raw holds weights, adjusted holds proportions that must be multiplied by
  // sites before they compare with raw.
  std::vector<double> raw, adjusted;
  double sites = 0;
  // Falls short of sites when part of the compared weight lies on ambiguous cells; printLongForm
  // uses that gap to decide whether a second table is worth printing.
  double rawTotal() const {
    double sum = 0;
    for (double x : raw) sum += x;
    return sum;
  }
};

// Rounds first, so that the width fits the number as count() prints it: 999.6 becomes 1000 and
// needs four characters.
int digitsOf(double value) { return static_cast<int>(std::to_string(std::llround(value)).size()); }

std::string labelOf(const DataSet *ds, uint32_t taxon) { return std::string(getTaxonName(ds, taxon)).substr(0, kMaxLabel); }

// The pairs of active taxa i < j that are both selected.
std::vector<std::pair<uint32_t, uint32_t>> selectedPairs(const DataSet *ds) {
  // Holds positions among the active taxa, which the tally functions take. The selection is
  // indexed over all taxa from 0, while getTaxonNumber counts from 1, hence the subtraction in the
  // test.
  std::vector<uint32_t> taxa;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++)
    if (isSetMember(pairSelection, getTaxonNumber(ds, t) - 1)) taxa.push_back(t);
  // Taxa are gathered in ascending order, so the first of a pair is the lower: 0, 2 and 5 give
  // (0,2), (0,5) and (2,5). With fewer than two taxa selected the list is empty and the loops over
  // it do nothing.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (size_t a = 0; a < taxa.size(); a++)
    for (size_t b = a + 1; b < taxa.size(); b++) pairs.emplace_back(taxa[a], taxa[b]);
  return pairs;
}

// The caller keeps work across its loop over pairs and passes it to each call. Both tables are
// sized to k * k and zeroed before their raw pointers are handed over.
PairTally tallyOf(const DistanceSites &sites, uint32_t i, uint32_t j, PairTallyWork &work) {
  const uint32_t k = sites.stateCount;
  PairTally t;
  t.raw.assign(size_t(k) * k, 0.0);
  t.adjusted.assign(size_t(k) * k, 0.0);
  t.sites = tallyPairDivergence(sites, i, j, true, InvariantRemoval{}, t.adjusted.data(), work, t.raw.data());
  return t;
}

// The columns of the short table over the bases A, C, G, T: the difference pairs (both orders
// summed) and the identities.
const int kDifferencePairs[6][2] = {{0, 2}, {1, 3}, {0, 1}, {0, 3}, {1, 2}, {2, 3}};
// Titles run parallel to kDifferencePairs. The two transitions must stay in front, since
// printShortTable counts the columns with p < 2 as transitions and sets its heading groups by that
// split.
const char *const kDifferenceTitles[6] = {"AG", "CT", "AC", "AT", "CG", "GT"};
const char *const kIdentityTitles[4] = {"AA", "CC", "GG", "TT"};

// Each cell is rounded by itself, so with fractional weights a row need not add up to its printed
// total: three cells of 1.4 print as 1 each, their sum of 4.2 as 4. The long result matches the
// %ld formats.
long count(double x) { return std::lround(x); }

// 0, or 2 when interrupted.
int printShortTable(const DistanceSites &sites, const DataSet *ds,
                    const std::vector<std::pair<uint32_t, uint32_t>> &pairs) {
  const uint32_t k = sites.stateCount;
  PairTallyWork work;
  // Each column is as wide as its own largest count needs: the six difference sums (both orders)
  // and the four identities.
  double largestDifference[6] = {0, 0, 0, 0, 0, 0}, largestIdentity[4] = {0, 0, 0, 0};
  // Widths must be known before the heading is printed, so this pass tallies the pairs once for
  // their maxima and the printing loop tallies them again; no pair's table is kept in between.
  for (const auto &[i, j] : pairs) {
    // The two-state table has fixed column widths and needs no maxima, and the indexing below
    // holds for four states only.
    if (k != 4) break;
    const PairTally t = tallyOf(sites, i, j, work);
    for (int p = 0; p < 6; p++) {
      const int x = kDifferencePairs[p][0], y = kDifferencePairs[p][1];
      largestDifference[p] = std::max(largestDifference[p], t.raw[x * 4 + y] + t.raw[y * 4 + x]);
    }
    for (int x = 0; x < 4; x++) largestIdentity[x] = std::max(largestIdentity[x], t.raw[x * 4 + x]);
  }
  int diff[6], same[4];
  // The extra character keeps neighbouring columns apart. Width 4 serves up to 999; a largest
  // count of 12345 gives 5 + 1 = 6.
  for (int p = 0; p < 6; p++) diff[p] = largestDifference[p] > 999 ? digitsOf(largestDifference[p]) + 1 : 4;
  for (int x = 0; x < 4; x++) same[x] = largestIdentity[x] > 9999 ? digitsOf(largestIdentity[x]) + 1 : 5;
  // Measured over the active taxa, selected or not, so the name column does not depend on which
  // pairs are shown.
  size_t longest = 0;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) longest = std::max(longest, labelOf(ds, t).size());
  const int nameWidth = std::max(6, static_cast<int>(longest) + 2);
  if (k == 2) {
    printHooks.print("%-*s       AC      AA      CC  P-diff  total\n", nameWidth, "Taxa");
  } else {
    // The fixed text fits the least widths: 8 for two transition columns, 16 for four transversion
    // columns, 20 for four identities. Dashes make up the excess, so widths 5 and 4 add one dash.
    // Lowering a minimum width without changing these constants would make a repeat count
    // negative, which turns into a huge string size.
    printHooks.print("%*s  ---ti--%s -------tv------%s  -------ident------%s prop ti/tv\n", nameWidth, " ",
                     std::string(diff[0] + diff[1] - 8, '-').c_str(),
                     std::string(diff[2] + diff[3] + diff[4] + diff[5] - 16, '-').c_str(),
                     std::string(same[0] + same[1] + same[2] + same[3] - 20, '-').c_str());
    printHooks.print("%-*s ", nameWidth, "Taxa");
    for (int p = 0; p < 6; p++) printHooks.print("%*s", diff[p], kDifferenceTitles[p]);
    for (int x = 0; x < 4; x++) printHooks.print("%*s", same[x], kIdentityTitles[x]);
    printHooks.print(" diff ratio total\n");
  }
  printDashedRule(2147483647, 0);
  for (const auto &[i, j] : pairs) {
    const PairTally t = tallyOf(sites, i, j, work);
    // Only unambiguous pairings count here, so the proportion and the total in this table leave
    // out weight on ambiguous cells.
    const double total = t.rawTotal();
    printHooks.print("%s vs.\n", labelOf(ds, i).c_str());
    if (k == 2) {
      // With two states, cells 1 and 2 are the two orders of a difference, and cells 0 and 3 the
      // identities.
      const double ac = t.raw[1] + t.raw[2];
      printHooks.print(" %-*s%8ld%8ld%8ld%8.2f%7ld\n", nameWidth, labelOf(ds, j).c_str(), count(ac), count(t.raw[0]),
                       count(t.raw[3]), total > 0 ? ac / total : 0.0, count(total));
    } else {
      printHooks.print(" %-*s", nameWidth, labelOf(ds, j).c_str());
      double sameTotal = 0, transitions = 0;
      for (int p = 0; p < 6; p++) {
        const int x = kDifferencePairs[p][0], y = kDifferencePairs[p][1];
        const double pairCount = t.raw[x * 4 + y] + t.raw[y * 4 + x];
        if (p < 2) transitions += pairCount;
        printHooks.print("%*ld", diff[p], count(pairCount));
      }
      for (int x = 0; x < 4; x++) {
        sameTotal += t.raw[x * 4 + x];
        printHooks.print("%*ld", same[x], count(t.raw[x * 4 + x]));
      }
      // Transversions are what remains: a total of 100 with 90 identical and 6 transitions leaves
      // 10 differences and 4 transversions, printed as 0.10 and 1.50.
      const double differences = total - sameTotal, transversions = differences - transitions;
      printHooks.print("%5.2f", total > 0 ? differences / total : 0.0);
      // Without transversions the ratio has no value; the dashes fill the same six characters, so
      // the total stays in its column.
      if (transversions > 0)
        printHooks.print("%6.2f", transitions / transversions);
      else
        printHooks.print("   ---");
      printHooks.print("%6ld\n", count(total));
    }
    // Checked after a complete row, so an interrupt never leaves a line half printed.
    if (isInterruptPending()) return 2;
  }
  return 0;
}

// The table of one pair's pairings (values: raw counts or apportioned weights) and its lines
// on the proportion of differences and the transition/transversion ratio.
void printPairingTable(const std::vector<double> &values, uint32_t k, bool adjusted) {
  // Row totals belong to the first taxon's states, column totals to the second's.
  std::vector<double> rowTotal(k, 0.0), columnTotal(k, 0.0);
  double total = 0, same = 0;
  for (uint32_t x = 0; x < k; x++)
    for (uint32_t y = 0; y < k; y++) {
      rowTotal[x] += values[x * k + y];
      columnTotal[y] += values[x * k + y];
      total += values[x * k + y];
      if (x == y) same += values[x * k + y];
    }
  const double differences = total - same;
  const char *const groups[2] = {"A + G", "C + T"};
  if (k == 2) {
    // Apportioned weights are usually fractions and get fixed decimals; raw ones use %g, which
    // prints whole counts without a decimal point.
    if (adjusted) {
      printHooks.print("                  A + G       C + T      totals\n");
      printHooks.print("     -------------------------------+----------\n");
      for (uint32_t x = 0; x < 2; x++)
        printHooks.print("      %5s%12.3f%12.3f |%10.3f\n", groups[x], values[x * 2], values[x * 2 + 1], rowTotal[x]);
      printHooks.print("     -------------------------------+----------\n");
      printHooks.print("     totals%12.3f%12.3f |%10.3f\n", columnTotal[0], columnTotal[1], total);
      printHooks.print("\n        Proportion of sites differing = %.4f/%g = %.4f\n", differences, total,
                       total > 0 ? differences / total : 0.0);
    } else {
      printHooks.print("               A + G    C + T     totals\n");
      printHooks.print("     -------------------------+---------\n");
      for (uint32_t x = 0; x < 2; x++)
        printHooks.print("      %5s%9g%9g |%9g\n", groups[x], values[x * 2], values[x * 2 + 1], rowTotal[x]);
      printHooks.print("     -------------------------+---------\n");
      printHooks.print("     totals%9g%9g |%9g\n", columnTotal[0], columnTotal[1], total);
      printHooks.print("\n        Proportion of sites differing = %g/%g = %.4f\n", differences, total,
                       total > 0 ? differences / total : 0.0);
    }
    return;
  }
  const char *bases = "ACGT";
  // States run A, C, G, T, so these are cells 2 and 8 for A with G, and 7 and 13 for C with T.
  const double transitions = values[0 * 4 + 2] + values[2 * 4 + 0] + values[1 * 4 + 3] + values[3 * 4 + 1];
  const double transversions = differences - transitions;
  if (adjusted) {
    printHooks.print("                   A           C           G           T           totals\n");
    printHooks.print("     -------------------------------------------------------+------------\n");
    for (uint32_t x = 0; x < 4; x++)
      printHooks.print("        %c  %12.3f%12.3f%12.3f%12.3f |%12.3f\n", bases[x], values[x * 4], values[x * 4 + 1],
                       values[x * 4 + 2], values[x * 4 + 3], rowTotal[x]);
    printHooks.print("     -------------------------------------------------------+------------\n");
    printHooks.print("     totals%12.3f%12.3f%12.3f%12.3f |%12.3f\n", columnTotal[0], columnTotal[1], columnTotal[2],
                     columnTotal[3], total);
    printHooks.print("\n        Proportion of sites differing = %.4f/%g = %.4f\n", differences, total,
                     total > 0 ? differences / total : 0.0);
    printHooks.print("        Apparent transition/transversion ratio = %.4f/%.4f = ", transitions, transversions);
  } else {
    printHooks.print("                  A       C       G       T    totals\n");
    printHooks.print("     ---------------------------------------+--------\n");
    for (uint32_t x = 0; x < 4; x++)
      printHooks.print("        %c  %8g%8g%8g%8g |%8g\n", bases[x], values[x * 4], values[x * 4 + 1], values[x * 4 + 2],
                       values[x * 4 + 3], rowTotal[x]);
    printHooks.print("     ---------------------------------------+--------\n");
    printHooks.print("     totals%8g%8g%8g%8g |%8g\n", columnTotal[0], columnTotal[1], columnTotal[2], columnTotal[3],
                     total);
    printHooks.print("\n        Proportion of sites differing = %g/%g = %.4f\n", differences, total,
                     total > 0 ? differences / total : 0.0);
    printHooks.print("        Apparent transition/transversion ratio = %g/%g = ", transitions, transversions);
  }
  // Completes the ratio line that either branch above left open without a newline.
  if (transversions > 0)
    printHooks.print("%.4f\n", transitions / transversions);
  else
    printHooks.print("undefined\n");
}

// 0, or 2 when interrupted.
int printLongForm(const DistanceSites &sites, const DataSet *ds,
                  const std::vector<std::pair<uint32_t, uint32_t>> &pairs) {
  const uint32_t k = sites.stateCount;
  PairTallyWork work;
  for (const auto &[i, j] : pairs) {
    const PairTally t = tallyOf(sites, i, j, work);
    if (t.sites <= 0) continue;  // nothing to compare
    printHooks.print("\n%s vs. %s:\n\n", labelOf(ds, i).c_str(), labelOf(ds, j).c_str());
    printPairingTable(t.raw, k, false);
    // When the raw total reaches sites, no weight was on ambiguous cells and the adjusted table
    // would tell nothing new.
    if (t.rawTotal() < t.sites) {
      printHooks.print("\n     After adjusting for gaps/ambiguities:\n\n");
      std::vector<double> apportioned(t.adjusted);
      // Turns proportions back into weights: 0.25 of 200 compared sites becomes 50.
      for (double &x : apportioned) x *= t.sites;
      printPairingTable(apportioned, k, true);
    }
    if (isInterruptPending()) return 2;
  }
  return 0;
}

// Returns 0, 1 after an error, or 2 when a table was interrupted.
int runPairDiff(DataSet *ds) {
  const std::vector<std::pair<uint32_t, uint32_t>> pairs = selectedPairs(ds);
  DistanceSites sites;
  if (collectDistanceSites(ds, sites) != 0) return 1;
  // Four bases, or the two of purine/pyrimidine coding.
  if (sites.stateCount != 2) {
    uint64_t seen = 0;
    // Clearing the lowest set bit leaves zero only for a mask with a single state: 4 & 3 is 0, but
    // 5 & 4 is 4. An ambiguous cell is therefore no evidence that its bases occur.
    for (uint64_t m : sites.masks)
      if (m && !(m & (m - 1))) seen |= m;
    if (seen != sites.allStates)
      return printHooks.error(819, "In this context, VOKR* requires presence of either all 4 bases, or a recoding "
                                   "into purines (A,G) versus pyrimidines (CT).");
  }
  printHooks.print("\nBase differences for pairs of sequences:\n");
  requestBlankLine();
  if (!dataOptions.shortFmt && !dataOptions.longFmt) {
    printHooks.print("\nNeither \"short\" nor \"long\" format requested.  Long format will be used.\n");
    // Written to the shared options, so the long format is still set after this command returns.
    dataOptions.longFmt = 1;
  }
  int rc = 0;
  if (dataOptions.shortFmt) {
    rc = printShortTable(sites, ds, pairs);
    // An interrupted short table also cancels the long form.
    if (rc == 0 && dataOptions.longFmt) rc = printLongForm(sites, ds, pairs);
  } else {
    rc = printLongForm(sites, ds, pairs);
  }
  return rc;
}

} // namespace

int pairDiffCommand() {
  DataSet *ds = getActiveDataSet();
  if (requireNucleotideData(ds, "pairDiff") != 0) return skipCommandAfterError();
  // Taxa are parsed into this temporary set, and pairSelection is changed only after the options
  // have parsed too, so a command that fails to parse leaves the earlier selection alone. Each
  // later return must free the set first.
  Set *list = newSet(ds->taxonCount);
  if (!list) return 1;
  if (parseTaxonList(ds, ";/", list, nullptr) != 0) {
    freeSet(list);
    return skipCommandAfterError();
  }
  const int parsed = parseCommandOptions(kPairDiffOptions, nullptr, nullptr);
  if (parsed < 1) {
    freeSet(list);
    // Zero from the option parser is reported as failure; a negative result ends the command
    // quietly with 0.
    return parsed == 0 ? 1 : 0;
  }
  // A selection made for a different number of taxa cannot index this data set, so it is replaced
  // by one holding every taxon, as is a missing or empty one.
  if (!pairSelection || setSize(pairSelection) == 0 || getSetUniverseSize(pairSelection) != ds->taxonCount) {
    freeSet(pairSelection);
    pairSelection = newSet(ds->taxonCount);
    if (!pairSelection || fillSet(pairSelection, ds->taxonCount) != 0) {
      freeSet(list);
      return 1;
    }
  }
  // A command that names no taxa keeps the selection in force, so a list given once also serves
  // later commands.
  if (setSize(list) > 0) copySet(list, pairSelection);
  freeSet(list);
  if (prepareAnalysis(kDistanceCriterion, 0, true) != 0) return 1;
  return runPairDiff(ds);
}
