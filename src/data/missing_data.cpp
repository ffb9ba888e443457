// The missData command: per-taxon missing cells, per-subset completeness of each taxon for a
// character partition, the count of taxa that reach the completeness threshold in each subset,
// and the optional exclusion of the subsets that some taxon fails to cover.
#include "data/missing_data.h"

#include <algorithm>
#include <new>
#include <string>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_commands.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "data/taxon_status.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

namespace {

// Marks a character that belongs to no subset in the map from makeSubsetIndexMap. Subset indices
// run from 0 to subsetCount - 1, so a comparison with a real index does not match it.
constexpr uint32_t kNoSubset = 0xFFFFFFFFu;

// The share of non-missing cells of a taxon in a subset (0 for a subset without included
// characters, which no taxon can be said to cover).
double coveredShare(const SubsetMissingCounts &counts, uint32_t subset, uint32_t taxa, uint32_t t) {
  // The result is a fraction from 0 to 1, so callers divide the percent threshold by 100 before
  // comparing. With 8 included characters and 2 missing cells it is 0.75.
  uint32_t included = counts.included[subset];
  if (included == 0) return 0;
  // The counts lie in one flat array, one run of active taxa per subset: with 5 taxa, subset 2 and
  // taxon 3 are at 2 * 5 + 3 = 13. The unsigned subtraction cannot wrap, because
  // countMissingBySubset adds to both counts for the same characters only.
  return static_cast<double>(included - counts.missing[size_t{subset} * taxa + t]) / included;
}

// The percentages are of all characters, excluded ones too, unlike the subset tables, which count
// included characters only. missingAll is indexed by active taxon.
void printTaxonSummary(DataSet *ds, bool withPartition, std::vector<uint32_t> &missingAll) {
  int d = printWidthOfUnsigned(ds->taxonCount);
  int nameWidth = std::max(8, getLongestTaxonLabel(ds, 32));
  printHooks.print("\nMissing data summary%s:\n", withPartition ? " over all partition subsets" : "");
  printHooks.print("\n%*s  %-*s  %13s\n", d, "", nameWidth, "", "Missing characters (sites)");
  printHooks.print("%*s%s\n", d + nameWidth + 4, "", std::string(26, '-').c_str());
  char heading[512];
  int length = std::snprintf(heading, sizeof heading, "%*s  %-*s  %13s%13s", d, "", nameWidth, "Taxon", "Number",
                             "Percent");
  printHooks.print("%s\n%s\n", heading, std::string(static_cast<size_t>(std::max(length, 0)), '-').c_str());
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
    double percent = ds->charCount ? 100.0 * missingAll[t] / ds->charCount : 0.0;
    printHooks.print("%*d  %-*s  %13d%13.3f\n", d, static_cast<int>(getTaxonNumber(ds, t)), nameWidth,
                     getTaxonName(ds, t), static_cast<int>(missingAll[t]), percent);
  }
}

// One of the two tables with the taxa as columns, each cell right-aligned in its column and
// its heading over the cell's last position; false when interrupted.
template <typename Cell>
bool printSubsetByTaxonTable(DataSet *ds, const Partition *p, const std::vector<uint32_t> &shown, int nameWidth,
                             int columnWidth, const char *title, Cell cell) {
  // Filled by printColumnHeadings with the taxa of the current block of columns; count says how
  // many entries are valid.
  std::vector<uint32_t> indices(ds->taxonCount + 1);
  int32_t next = 0;
  bool firstBlock = true;
  // Each pass prints the rows of all shown subsets for one block of taxa, then goes on from the
  // taxon where the headings stopped.
  while (next >= 0 && static_cast<uint32_t>(next) < ds->taxonCount) {
    uint32_t count = 0;
    int32_t after = printColumnHeadings(true, static_cast<uint32_t>(next), firstBlock, nameWidth + columnWidth - 1,
                                        false, title,
                                        "Subset", indices.data(), &count, nullptr, columnWidth);
    if (after < 0) break;
    for (uint32_t s : shown) {
      printHooks.print("%-*s", nameWidth, getSubsetName(p, s).c_str());
      // The headings give original taxon indices while the counts are stored by active taxon, so
      // each index is translated before the cell is printed.
      for (uint32_t k = 0; k < count; k++) cell(s, ds->taxa->taxonToActive[indices[k]]);
      printHooks.print("\n");
      // Checked after every row, so that a long table can be stopped midway; the caller still has
      // its sets to free.
      if (isInterruptPending()) return false;
    }
    firstBlock = false;
    next = after;
  }
  return !isInterruptPending();
}

} // namespace

// Makes one pass over the characters, finding the subset of each through the map. Returns 0, or 1
// when the map or the arrays cannot be allocated; the map is freed on either path.
int countMissingBySubset(const DataSet *ds, const Partition *p, SubsetMissingCounts *out) {
  uint32_t taxa = ds->activeTaxonCount;
  uint32_t *map = makeSubsetIndexMap(p);
  if (map == nullptr) return 1;
  try {
    out->missing.assign(size_t{p->subsetCount} * taxa, 0);
    out->included.assign(p->subsetCount, 0);
  } catch (const std::bad_alloc &) {
    freeSubsetIndexMap(map);
    reportAllocationFailure();
    return 1;
  }
  // The partition may cover fewer elements than the data set has characters; those past its end
  // count towards no subset.
  for (uint32_t c = 0; c < ds->charCount && c < p->elementCount; c++) {
    uint32_t s = map[c];
    // Skipping before either count is raised keeps missing at or below included, which
    // coveredShare relies on.
    if (s == kNoSubset || (ds->charStatus[c] & kCharExcluded)) continue;
    out->included[s]++;
    for (uint32_t t = 0; t < taxa; t++)
      if (isCellMissing(ds, t, c)) out->missing[size_t{s} * taxa + t]++;
  }
  freeSubsetIndexMap(map);
  return 0;
}

// Returns the code of prepareAnalysis when that fails, 1 on an option or allocation failure, and 2
// when the table of counts is interrupted. A later interruption skips the exclusion but still
// returns 0.
int missDataCommand() {
  int rc = prepareAnalysis(kCurrentCriterion, 0, true);
  if (rc != 0) return rc;
  if (parseCommandOptions(kMissDataOptions, nullptr, nullptr) < 1) {
    // Cleared here too, so that a partition read before the parsing failed does not carry over to
    // the next run.
    setCharPartitionOption(nullptr);
    return 1;
  }
  DataSet *ds = getActiveDataSet();
  NamedSet *partitionSet = getCharPartitionOption();
  setCharPartitionOption(nullptr);  // a partition is chosen for one run only
  Partition *p = partitionSet ? getSetPartition(partitionSet) : nullptr;
  bool full = dataOptions.missDataOutput == 0;
  bool exclude = p != nullptr && dataOptions.missDataExclude;
  double threshold = dataOptions.missDataThreshold;
  uint32_t taxa = ds->activeTaxonCount;

  std::vector<uint32_t> missingAll;
  SubsetMissingCounts counts;
  std::vector<uint32_t> shown;
  try {
    missingAll.assign(taxa, 0);
    for (uint32_t t = 0; t < taxa; t++)
      for (uint32_t c = 0; c < ds->charCount; c++)
        if (isCellMissing(ds, t, c)) missingAll[t]++;
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  // Without a partition counts stays empty, and everything below that reads it depends on p.
  if (p && countMissingBySubset(ds, p, &counts)) return 1;
  Set *toExclude = nullptr, *previousExcluded = nullptr;
  if (exclude) {
    toExclude = newSet(ds->charCount);
    // Taken before anything is excluded, so that newly excluded characters can be told from those
    // already out.
    previousExcluded = makeExcludedCharSet(ds);
    if (toExclude == nullptr || previousExcluded == nullptr) {
      freeSet(toExclude);
      freeSet(previousExcluded);
      return 1;
    }
  }

  // Both ways out below this point call changeInterruptScope(0) and free the two sets; a new
  // return must do the same.
  changeInterruptScope(1);
  bool interrupted = false;
  if (full) printTaxonSummary(ds, p != nullptr, missingAll);
  int subsetWidth = 0;
  if (p) {
    subsetWidth = std::max(6, getLongestSubsetName(p, false)) + 1;
    // The full output leaves out subsets without included characters. Otherwise they stay in the
    // list, but their characters are already excluded and drop out in the set difference below.
    for (uint32_t s = 0; s < p->subsetCount; s++)
      if (!full || counts.included[s] > 0) shown.push_back(s);
  }
  if (p && full && !isInterruptPending()) {
    uint32_t setAside = p->subsetCount - static_cast<uint32_t>(shown.size());
    if (setAside > 0)
      printHooks.print("\nNote: \b%d partition subset(s) contain no included characters and are not shown in the "
                       "output below.\n",
                       static_cast<int>(setAside));
    // A taxon's total over all characters bounds its count in any subset, so the largest total
    // fits every column: 137 gives 3 digits plus 2 spaces, a width of 5.
    uint32_t largest = 0;
    for (uint32_t m : missingAll) largest = std::max(largest, m);
    int columnWidth = printWidthOfUnsigned(largest) + 2;
    std::string title = "\nMissing data counts for character partition '" + std::string(partitionSet->name) + "'";
    if (!printSubsetByTaxonTable(ds, p, shown, subsetWidth, columnWidth, title.c_str(), [&](uint32_t s, uint32_t t) {
          printHooks.print("%*d", columnWidth, static_cast<int>(counts.missing[size_t{s} * taxa + t]));
        })) {
      changeInterruptScope(0);
      freeSet(toExclude);
      freeSet(previousExcluded);
      return 2;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "\nSubsets%s for which percentage of non-missing entries is at least %g%% (partition '%s')",
                  setAside > 0 ? " containing included characters" : "", threshold, partitionSet->name);
    // An interruption here does not return at once; the flag skips the later steps and control
    // reaches the common cleanup.
    interrupted = !printSubsetByTaxonTable(ds, p, shown, subsetWidth, 2, text, [&](uint32_t s, uint32_t t) {
      printHooks.print("%*c", 2, coveredShare(counts, s, taxa, t) >= threshold / 100 ? '*' : ' ');
    });
  }
  if (p && !interrupted && !isInterruptPending()) {
    printHooks.print("\nCounts of taxa meeting non-missing threshold (%g%%) for subsets of partition '%s':\n\n",
                     threshold, partitionSet->name);
    char heading[256];
    int length = std::snprintf(heading, sizeof heading, "%*s%*s%*s Complete?", subsetWidth, "subset", 10, "# Taxa",
                               10, "% Taxa");
    printHooks.print("%s\n%s\n", heading, std::string(static_cast<size_t>(std::max(length, 0)), '-').c_str());
    uint32_t *map = exclude ? makeSubsetIndexMap(p) : nullptr;
    for (uint32_t s : shown) {
      uint32_t reaching = 0;
      for (uint32_t t = 0; t < taxa; t++)
        if (coveredShare(counts, s, taxa, t) >= threshold / 100) reaching++;
      // One taxon below the threshold makes the subset incomplete: with 11 of 12 taxa reaching it,
      // the row shows 91.67 and no star.
      bool complete = reaching == taxa;
      if (full)
        printHooks.print("%-*s%10d%10.2f %c\n", subsetWidth, getSubsetName(p, s).c_str(), static_cast<int>(reaching),
                         taxa ? 100.0 * reaching / taxa : 0.0, complete ? '*' : ' ');
      // All characters of an incomplete subset are collected, whichever taxon fell short. Nothing
      // is excluded until the loop has ended without an interruption.
      if (map != nullptr && !complete)
        for (uint32_t c = 0; c < ds->charCount && c < p->elementCount; c++)
          if (map[c] == s) addSetMember(toExclude, c);
    }
    freeSubsetIndexMap(map);
  }
  interrupted = interrupted || isInterruptPending();
  if (exclude && !interrupted) {
    printHooks.print("\nExcluding partition subsets that are incomplete (fail to achieve non-missing threshold of "
                     "%g%% in one or more taxa)...\n\n",
                     threshold);
    changeIndent(4);
    // Leaves only the characters not excluded before, so an empty result means that this run has
    // nothing to add.
    setDifference(toExclude, previousExcluded, toExclude);
    if (setSize(toExclude) == 0)
      printHooks.print("\nAll partition subsets reached the completeness threshold; no (additional) characters "
                       "excluded.\n");
    else
      excludeCharsAndReport(toExclude, previousExcluded, ds, true);
    changeIndent(-4);
  }
  requestBlankLine();
  changeInterruptScope(0);
  freeSet(toExclude);
  freeSet(previousExcluded);
  return 0;
}
