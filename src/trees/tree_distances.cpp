// The treeDist command: compares the selected trees pairwise or with one reference tree by
// one of the tree-to-tree measures, prints the distances as a table and as a frequency
// distribution, and can write them to a tab-delimited file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/data_set.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/agreement_subtrees.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_distance_measures.h"
#include "trees/tree_distances.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/tree_criterion.h"
#include "trees/trees_in_memory.h"

namespace {

// Stands for a largest distance that is not known, which drops the normD column, and is also the
// starting value of smallest, so that the first recorded distance replaces it.
constexpr double kUnknownMaximum = 3.4028234663852886e38;
// At this limit the pair count still fits 32 bits: 65536 * 65535 = 4294901760 is below 2^32, while
// one more tree would overflow the product n * (n - 1) that sizes the progress meter.
constexpr uint32_t kTreeLimit = 65536;

// Indexed by the measure number, so the order must follow the kMeasure constants; the names also
// go into titles and error messages.
const char *const kMeasureNames[] = {"RF (= symmetric difference)", "\"d1\" agreement", "\"d\" agreement", "ABC",
                                     "matching", "Kuhner-Felsenstein Bs", "path-length"};
// Indexed by treeOptions.plDistAlg, in the order of PathLengthAlgorithm.
const char *const kPathAlgorithmNames[] = {"O(N^3)", "O(N^2)", "modified Bryant-Scornavacca"};


// The state of one treeDist run. treeDistCommand sets the measure, the tree list and the array
// sizes, recordDistance adds the results, and the printing and file functions only read them.
// Either vector or matrix is sized, by mode, and only when keepValues is set; rawValues serves the
// real-valued measures and histogram the others.
struct DistanceRun {
  int measure = kMeasureSymDiff;
  uint32_t reference = 0;          // 1-based reference tree, 0 for all pairs
  std::vector<uint32_t> trees;     // 1-based tree numbers in increasing order
  bool rooted = false;
  uint32_t ntax = 0;
  double maximumPossible = kUnknownMaximum;
  bool realValued = false;
  bool keepValues = false;
  std::vector<uint32_t> histogram;
  std::vector<double> rawValues;
  std::vector<double> matrix;      // lower triangle, row i holds columns 0..i-1
  std::vector<double> vector;      // by list position (reference mode)
  std::vector<double> falsePositives, falseNegatives;
  double smallest = kUnknownMaximum, largest = 0.0;
  bool allEven = true;
  ProgressMeter *meter = nullptr;
};

// Needs column < row. Row 3, column 1 gives 3 * 2 / 2 + 1 = 4, after the three cells of rows 1 and
// 2. With column 0 and the number of trees as row it gives the size of the whole triangle: 6 for 4
// trees. The cast widens the product before it can overflow.
size_t triangleIndex(uint32_t row, uint32_t column) { return static_cast<size_t>(row) * (row - 1) / 2 + column; }

// With no buffer and size 0, snprintf writes nothing and returns the number of characters the
// value would take.
int widthOf(long long value) { return std::snprintf(nullptr, 0, "%lld", value); }

} // namespace

// A number outside the table gives an empty string rather than a read past its end.
const char *treeDistanceMeasureName(int measure) {
  return measure >= 0 && measure <= kMeasurePathLength ? kMeasureNames[measure] : "";
}

// Returns 0 on success, the reverse of loadTreeFromBuffer, where 0 means failure. With check set,
// a tree that fails requireAllTaxa is refused too.
int loadTreeForDistance(uint32_t treeNumber, Tree *tree, bool check) {
  if (loadTreeFromBuffer(nullptr, treeNumber, tree) == 0) return printHooks.error(0, "Tree %u could not be loaded.", treeNumber);
  if (check && requireAllTaxa(tree, static_cast<int>(treeNumber), "; cannot compute tree distances") != 0) return 1;
  return 0;
}

namespace {

// Stores one distance (row -1: the tree at list position column against the reference) and
// counts it in the histogram or the raw distribution; advances the meter when asked.
int recordDistance(DistanceRun &run, int64_t row, uint32_t column, double distance, bool advance) {
  // Single values are stored only when a table or a file will need them; the distributions below
  // are built in any case.
  if (run.keepValues) {
    if (row < 0)
      run.vector[column] = distance;
    else
      run.matrix[triangleIndex(static_cast<uint32_t>(row), column)] = distance;
  }
  // The extremes set the range of the integer histogram and the column width of the tables, so
  // every distance must pass through here before anything is printed.
  run.smallest = std::min(run.smallest, distance);
  run.largest = std::max(run.largest, distance);
  // Real values have no bin of their own; they are kept as they are and put into classes once all
  // are known.
  if (run.realValued && run.measure != kMeasureAgreement) {
    run.rawValues.push_back(distance);
  } else {
    // The cast drops the fraction, so an agreement distance of 2.75 is counted in bin 2, which
    // prints as the range 2.00-2.99.
    size_t bin = static_cast<size_t>(distance);
    // A distance beyond the expected largest grows the histogram rather than writing past it.
    if (bin >= run.histogram.size()) run.histogram.resize(bin + 1, 0);
    run.histogram[bin]++;
    // One odd distance is enough to make the histogram list every value. The agreement measure is
    // left out because its command setup has already cleared allEven.
    if (run.measure != kMeasureAgreement && (static_cast<uint64_t>(distance) & 1)) run.allEven = false;
  }
  // A nonzero code from the meter goes back through the distance loops, which stop at once and
  // hand it to the command.
  if (advance && run.meter) return advanceProgress(run.meter);
  return 0;
}

// These measures are refused before the run when the trees in memory have no lengths, and
// loadChecked tests each tree again as it is loaded.
bool needsLengths(int measure) { return measure == kMeasureKF || measure == kMeasurePathLength; }

int loadChecked(const DistanceRun &run, uint32_t number, Tree *tree) {
  if (loadTreeForDistance(number, tree, true) != 0) return 1;
  if (needsLengths(run.measure) && !treeHasBranchLengths(tree))
    return printHooks.error(0, "Tree %u has no branch lengths; cannot compute %s distances.", number,
                            kMeasureNames[run.measure]);
  return 0;
}

// firstSplits must already hold the canonical splits of first; secondSplits is working space that
// is refilled where a measure needs it. Only the symmetric difference writes fp and fn, so the
// pairwise loop, which handles that measure elsewhere, can pass null. A failed agreement measure
// comes back as the largest double, which callers turn into an error.
double pairDistance(const DistanceRun &run, Tree *first, const CanonicalSplits &firstSplits, Tree *second,
                    CanonicalSplits *secondSplits, uint32_t *fp, uint32_t *fn) {
  switch (run.measure) {
    case kMeasureABC:
      collectCanonicalSplits(second, run.rooted, secondSplits);
      return abcDistance(first, firstSplits, second, *secondSplits, run.rooted);
    case kMeasureMatching:
      collectCanonicalSplits(second, run.rooted, secondSplits);
      // A rooted tree counts its root as one more tip, so 10 taxa give 10 unrooted and 11 rooted.
      return static_cast<double>(matchingDistance(firstSplits, *secondSplits, run.ntax + (run.rooted ? 1 : 0)));
    case kMeasureAgD1: {
      // The distance is the number of taxa left out of the agreement subtree: 10 taxa with a
      // subtree of 7 give 3. A negative size means failure.
      int32_t size = agreementSubtreeSize(first, second, run.rooted);
      return size < 0 ? std::numeric_limits<double>::max() : static_cast<double>(run.ntax) - size;
    }
    case kMeasureAgreement:
      if (double d = agreementDistance(first, second, run.ntax, run.rooted); d >= 0) return d;
      return std::numeric_limits<double>::max();
    case kMeasureKF:
      return branchScoreDistance(first, second, run.rooted, false);
    case kMeasurePathLength:
      return pathLengthDistance(first, second, treeOptions.plDistAlg);
    default: {
      // splitDistance takes its reference groups as a TaxonSetArray, so the splits already
      // collected are handed over in that form instead of being collected again for each tree.
      TaxonSetArray reference;
      reference.ntax = run.ntax;
      reference.nwords = firstSplits.nwords;
      reference.words = firstSplits.words;
      reference.count = firstSplits.count;
      return splitDistance(&reference, second, run.rooted, fp, fn);
    }
  }
}

// Every selected tree against the reference tree, in list order.
int referenceDistances(DistanceRun &run, Tree *first, Tree *second) {
  // The reference stays in first for the whole loop, so it is loaded and its splits are collected
  // just once.
  if (loadChecked(run, run.reference, first) != 0) return 1;
  CanonicalSplits firstSplits, secondSplits;
  if (collectCanonicalSplits(first, run.rooted, &firstSplits) != 0) return printHooks.error(0, "Out of memory.");
  for (uint32_t k = 0; k < run.trees.size(); k++) {
    // The reference is in the list but is not compared with itself. Its slot keeps the initial 0,
    // and the table prints a dash there; this is why the meter counts n - 1 steps.
    if (run.trees[k] == run.reference) continue;
    if (loadChecked(run, run.trees[k], second) != 0) return 1;
    uint32_t fp = 0, fn = 0;
    double d = pairDistance(run, first, firstSplits, second, &secondSplits, &fp, &fn);
    // Tested before the distance is looked at, so that an interrupt ends the run with code 2 and
    // not with a message about a distance that could not be computed.
    if (isInterruptPending()) return 2;
    if (!std::isfinite(d) || d == std::numeric_limits<double>::max())
      return printHooks.error(0, "The distance between trees %u and %u could not be computed.", run.reference,
                              run.trees[k]);
    // These arrays have a size only for the symmetric difference to a reference tree; for other
    // measures fp and fn stay 0 and are dropped.
    if (!run.falsePositives.empty()) {
      run.falsePositives[k] = fp;
      run.falseNegatives[k] = fn;
    }
    int rc = recordDistance(run, -1, k, d, true);
    if (rc != 0) return rc;
  }
  return 0;
}

// Every pair of selected trees; the symmetric difference through shared split identities.
int pairwiseDistances(DistanceRun &run, Tree *first, Tree *second) {
  uint32_t n = static_cast<uint32_t>(run.trees.size());
  // Each tree is loaded once here, and the pairs are then compared from the stored identities
  // alone. Trees are added in list order, so table index i is list position i.
  if (run.measure == kMeasureSymDiff) {
    SymmetricDifferenceTable table(run.ntax);
    for (uint32_t i = 0; i < n; i++) {
      if (loadChecked(run, run.trees[i], first) != 0) return 1;
      if (table.addTree(first, run.rooted) != 0) return printHooks.error(0, "Out of memory.");
    }
    for (uint32_t i = 1; i < n; i++)
      for (uint32_t j = 0; j < i; j++) {
        int rc = recordDistance(run, i, j, table.distance(i, j), true);
        if (rc != 0) return rc;
      }
    return 0;
  }
  CanonicalSplits firstSplits, secondSplits;
  // Row i is compared with columns 0 to i - 1, the order of the lower triangle. Tree i stays in
  // first while the others are loaded in turn into second, so n trees cost n * (n - 1) / 2 loads
  // of the second tree.
  for (uint32_t i = 1; i < n; i++) {
    if (loadChecked(run, run.trees[i], first) != 0) return 1;
    if (collectCanonicalSplits(first, run.rooted, &firstSplits) != 0) return printHooks.error(0, "Out of memory.");
    for (uint32_t j = 0; j < i; j++) {
      if (loadChecked(run, run.trees[j], second) != 0) return 1;
      double d = pairDistance(run, first, firstSplits, second, &secondSplits, nullptr, nullptr);
      if (isInterruptPending()) return 2;
      if (!std::isfinite(d) || d == std::numeric_limits<double>::max())
        return printHooks.error(0, "The distance between trees %u and %u could not be computed.", run.trees[i],
                                run.trees[j]);
      int rc = recordDistance(run, i, j, d, true);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- output

std::string runTitle(const DistanceRun &run) {
  std::string title = std::string("Distribution of ") + kMeasureNames[run.measure] + " distances ";
  title += run.reference ? "to tree " + std::to_string(run.reference) : std::string("between trees");
  if (run.measure == kMeasurePathLength)
    title += std::string(" (computed using ") + kPathAlgorithmNames[treeOptions.plDistAlg] + " algorithm)";
  return title;
}

// The title without "Distribution of ", its first letter upper-cased.
std::string tableTitle(const DistanceRun &run) {
  // Relies on runTitle starting with exactly this prefix; a change of wording there must be made
  // here too. "Distribution of matching distances to tree 3" becomes "Matching distances to tree
  // 3".
  std::string title = runTitle(run).substr(std::strlen("Distribution of "));
  title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  return title;
}

// The "d" agreement distance is counted in whole-number classes but printed as a real.
bool printedAsReal(const DistanceRun &run) { return run.realValued || run.measure == kMeasureAgreement; }

int valueDecimals(const DistanceRun &run) { return printedAsReal(run) ? 4 : 0; }

// The largest distance takes the most characters, so its width serves all: 12.5 as a real prints
// as 12.5000 and needs 7.
int valueWidth(const DistanceRun &run) {
  return std::snprintf(nullptr, 0, "%.*f", valueDecimals(run), run.largest);
}

void printReferenceTable(const DistanceRun &run) {
  // The list is in increasing order, so its last entry is the widest tree number.
  uint32_t largestNumber = run.trees.empty() ? 1 : run.trees.back();
  int w = 1 + std::max(widthOf(largestNumber), valueWidth(run));
  // The 13 is the width of the row labels. An output width of 80 with columns of 5 gives (80 - 13)
  // / 5 = 13 trees a line. At least one is needed, or the loop below would not advance.
  int perLine = std::max(1, (getOutputWidth() - 13) / w);
  printHooks.print("\n%s", tableTitle(run).c_str());
  uint32_t n = static_cast<uint32_t>(run.trees.size());
  for (uint32_t first = 0; first < n; first += static_cast<uint32_t>(perLine)) {
    uint32_t last = std::min(n, first + static_cast<uint32_t>(perLine));
    printHooks.print("\n\nTree number  ");
    for (uint32_t k = first; k < last; k++) printHooks.print("%*u", w, run.trees[k]);
    // Prints one labelled row for the current block of columns; it captures first and last by
    // reference, so each block needs its own.
    auto row = [&](const char *label, const std::vector<double> &values, int decimals) {
      printHooks.print("\n%-*s", 13, label);
      for (uint32_t k = first; k < last; k++) {
        if (run.trees[k] == run.reference)
          printHooks.print("%*s", w, "-");
        else
          printHooks.print("%*.*f", w, decimals, values[k]);
      }
    };
    row("Distance", run.vector, valueDecimals(run));
    if (!run.falsePositives.empty() && treeOptions.distErrorRates) {
      row("False +", run.falsePositives, 0);
      row("False -", run.falseNegatives, 0);
    }
  }
  printHooks.print("\n");
}

// Prints the lower triangle in blocks of columns that fit the output width. Needs a list that is
// not empty, which the command ensures by asking for at least two trees.
void printPairTable(const DistanceRun &run) {
  uint32_t n = static_cast<uint32_t>(run.trees.size());
  uint32_t largestNumber = run.trees.back();
  int labelWidth = widthOf(largestNumber) + 1;
  int w = 1 + std::max(widthOf(largestNumber), valueWidth(run));
  int perBlock = std::max(1, (getOutputWidth() - labelWidth) / w);
  std::string title = tableTitle(run);
  for (uint32_t first = 0; first < n; first += static_cast<uint32_t>(perBlock)) {
    uint32_t last = std::min(n, first + static_cast<uint32_t>(perBlock));
    printHooks.print("\n%c%s%s", title[0], title.c_str() + 1, first ? " (continued)" : "");
    printHooks.print("\n\n%*s", labelWidth, "");
    for (uint32_t k = first; k < last; k++) printHooks.print("%*u", w, run.trees[k]);
    // Rows above the block's first column have no cell in it, so each block starts at its own
    // diagonal: with 10 columns a block, the second starts at list position 10.
    for (uint32_t i = first; i < n; i++) {
      printHooks.print("\n%-*u", labelWidth, run.trees[i]);
      for (uint32_t j = first; j < last && j <= i; j++) {
        if (j == i)
          printHooks.print("%*s", w, "-");
        else
          printHooks.print("%*.*f", w, valueDecimals(run), run.matrix[triangleIndex(i, j)]);
      }
    }
    printHooks.print("\n");
  }
}

// Draws a corner and a line of dashes; the labelWidth + 1 blanks put the corner right above or
// below the bars' '|'.
void printRule(int labelWidth, int length, char end) {
  printHooks.print("%*s%c%s\n", labelWidth + 1, "", end, std::string(static_cast<size_t>(std::max(0, length - 1)), '-').c_str());
}

void printIntegerHistogram(const DistanceRun &run) {
  if (run.histogram.empty()) return;
  uint32_t largestCount = *std::max_element(run.histogram.begin(), run.histogram.end());
  // Without any count there is nothing to print, and the bar scaling below would divide by zero.
  if (largestCount == 0) return;
  // Three taxa (two rooted) have no group to differ in: a largest distance of 0 normalises
  // nothing, so the column is left out as for an unknown largest distance.
  bool known = run.maximumPossible != kUnknownMaximum && run.maximumPossible > 0;
  int w = widthOf(static_cast<long long>(run.largest));
  // The label width must match the formats in the loop: " (0.500)" adds 8 characters to the
  // number, and "2.00-2.99" takes two numbers plus 7.
  int lw = known ? w + 8 : (run.measure == kMeasureAgreement ? 2 * w + 7 : w);
  // The 4 makes a full line fit exactly: label, " |", a bar of available - 1 marks, then "
  // (count)" add up to the output width.
  int available = getOutputWidth() - (widthOf(largestCount) + lw + 4);
  if (available < 2) available = 2;
  printHooks.print("\n%s\n\n", runTitle(run).c_str());
  if (run.measure == kMeasureAgreement)
    printHooks.print("%*s\n", lw, "D range");
  else if (known)
    printHooks.print("%*s  normD\n", w, "D");
  else
    printHooks.print("%*s\n", w, "D");
  printRule(lw, available, '/');
  // When all distances are even, the odd rows would all be empty, so they are skipped. The start
  // is the smallest distance, which is then even itself.
  uint32_t step = run.allEven ? 2 : 1;
  uint32_t low = static_cast<uint32_t>(run.smallest), high = static_cast<uint32_t>(run.largest);
  markPreformattedOutput(1);
  for (uint32_t d = low; d <= high; d += step) {
    uint32_t count = d < run.histogram.size() ? run.histogram[d] : 0;
    if (known)
      printHooks.print("%*u (%4.3f) %c", w, d, d / run.maximumPossible, '|');
    else if (run.measure == kMeasureAgreement)
      printHooks.print("%*u.00-%*u.99 %c", w, d, w, d, '|');
    else
      printHooks.print("%*u %c", w, d, '|');
    // The largest count gets available - 1 marks and the others are rounded to the nearest: with
    // 40 marks, a count of 1 against a largest of 3 gives 13. A small count can round to no mark,
    // but its number is still printed.
    auto bars = static_cast<size_t>(std::floor(static_cast<double>(count) * (available - 1) / largestCount + 0.5));
    printHooks.print("%s (%u)\n", std::string(bars, '#').c_str(), count);
  }
  markPreformattedOutput(0);
  printRule(lw, available, '\\');
}

// Real-valued distances in 20 classes, as the criterion's score distributions print.
void printRealHistogram(const DistanceRun &run) {
  if (run.rawValues.empty()) return;
  std::string title = "\n" + runTitle(run);
  treeCriterion().printValueDistribution(run.rawValues.data(), run.rawValues.size(), title.c_str(), 20);
}

// With leadingTab the value is one cell of a matrix row, and the caller ends the line; without it
// the value ends the line itself.
void writeValue(const DistanceRun &run, double value, bool leadingTab) {
  if (printedAsReal(run))
    writeOutputFileFormatted(leadingTab ? "\t%.6f" : "%.6f\n", value);
  else
    writeOutputFileFormatted(leadingTab ? "\t%d" : "%d\n", static_cast<int>(value));
}

void writeDistanceFile(const DistanceRun &run) {
  uint32_t n = static_cast<uint32_t>(run.trees.size());
  if (run.reference) {
    writeOutputFileFormatted("tree\tdistance to tree %u\n", run.reference);
    for (uint32_t k = 0; k < n; k++) {
      if (run.trees[k] == run.reference) continue;
      writeOutputFileFormatted("%d\t", static_cast<int>(run.trees[k]));
      writeValue(run, run.vector[k], false);
    }
    return;
  }
  // The header row lists the tree numbers. Each row below holds the lower triangle and ends with
  // the 0 of its diagonal, so the first tree's row has nothing but that 0 and is written apart
  // from the loop.
  writeOutputFileText("tree");
  for (uint32_t k = 0; k < n; k++) writeOutputFileFormatted("\t%u", run.trees[k]);
  writeOutputFileText("\n");
  if (n) writeOutputFileFormatted("%d\t0\n", static_cast<int>(run.trees[0]));
  for (uint32_t i = 1; i < n; i++) {
    writeOutputFileFormatted("%d", static_cast<int>(run.trees[i]));
    for (uint32_t j = 0; j < i; j++) writeValue(run, run.matrix[triangleIndex(i, j)], true);
    writeOutputFileText("\t0\n");
  }
}

} // namespace

// Zero means no reference, so later runs compare all pairs unless a tree is named again.
void forgetReferenceTree() { treeOptions.distRefTree = 0; }

// Runs the command in a fixed order: tree selection, options, checks, sizing of the arrays,
// distances, printing, then the file. Returns 0 on success and the failing step's code otherwise.
int treeDistCommand() {
  static Set *rememberedList = nullptr;
  static bool registered = false;
  if (!registered) {
    // Registered only on the first call. The address is handed over, so the list pointer has to be
    // static and outlive the call.
    registerRememberedTreeList(&rememberedList);
    registered = true;
  }
  Set *selection = nullptr;
  if (getTreeSelection(&rememberedList, &selection, true, true) != 0) return 1;
  // From here on, each return frees the selection.
  std::unique_ptr<Set, Set *(*)(Set *)> ownedSelection(selection, freeSet);
  if (ensurePathBuffer(&treeOptions.distFile, "") != 0) return 1;
  // Cleared before the options are parsed, so that an earlier command's append or replace does not
  // carry over.
  interpOptions.append = interpOptions.replace = 0;
  if (parseTreeList(selection, true, false) != 0) return 1;
  // Settings that fail the checks below are not kept.
  const TreeOptions saved = treeOptions;
  auto restoreSettings = [&saved]() {
    treeOptions.distMeasure = saved.distMeasure;
    treeOptions.distRefTree = saved.distRefTree;
    treeOptions.distFd = saved.distFd;
    treeOptions.distErrorRates = saved.distErrorRates;
    treeOptions.distShowAll = saved.distShowAll;
    treeOptions.plDistAlg = saved.plDistAlg;
  };
  if (parseOptionsToSemicolon(kTreeDistOptions) != 0) return 1;
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  uint32_t treeCount = getBufferTreeCount(buffer);
  if (!treeOptions.distShowAll && !treeOptions.distFd) {
    restoreSettings();
    return printHooks.error(727, "Nothing for \"%s\" to do. Request either 'ShowAll' or 'FD'.", "treeDist");
  }
  if (treeOptions.distRefTree < 0 || static_cast<uint32_t>(treeOptions.distRefTree) > treeCount) {
    restoreSettings();
    return printHooks.error(749, "You must specify a tree number between %d and %d", 1, static_cast<int>(treeCount));
  }
  DistanceRun run;
  run.measure = treeOptions.distMeasure;
  if ((run.measure == kMeasureAgD1 || run.measure == kMeasureAgreement) &&
      checkRootingForOutput(getActiveDataSet(), true) != 0)
    return 1;
  run.reference = static_cast<uint32_t>(treeOptions.distRefTree);
  // Set members count from 0 and tree numbers from 1. Adding the reference gives it a place in the
  // list even when the user did not select it.
  if (run.reference) addSetMember(selection, run.reference - 1);
  // Walking the buffer in order makes the list increasing and free of duplicates, and the tables
  // rely on that order.
  for (uint32_t i = 0; i < treeCount; i++)
    if (isSetMember(selection, i)) run.trees.push_back(i + 1);
  if (run.trees.size() > kTreeLimit)
    return printHooks.error(0, "VOKR* currently enforces a limit of 65536 trees for tree-to-tree distances.");
  if (run.trees.size() < 2) return printHooks.error(0, "At least two trees are needed to compute tree-to-tree distances.");
  if (needsLengths(run.measure) && !(hasStoredBranchLengths(buffer) && usesStoredBranchLengths())) {
    restoreSettings();
    return printHooks.error(0, "The trees in memory have no branch lengths; cannot compute %s distances.",
                            kMeasureNames[run.measure]);
  }
  run.rooted = areTreesRooted(buffer);
  run.ntax = getBufferTaxonCount(buffer);
  // The root counts as one more taxon, so t, the most groups a tree can have, is n - 3 unrooted
  // and n - 2 rooted: 7 or 8 for 10 taxa. The test on the next line keeps very small trees from
  // wrapping below zero.
  uint32_t nPrime = run.ntax + (run.rooted ? 1 : 0);
  uint32_t t = nPrime > 3 ? nPrime - 3 : 0;
  run.realValued = run.measure == kMeasureKF || run.measure == kMeasurePathLength;
  size_t histogramSize = 0;
  switch (run.measure) {
    case kMeasureSymDiff:
      // Two trees that share no group differ in all groups of both: with t = 7 the largest
      // distance is 14, and bins 0 to 14 make 15.
      run.maximumPossible = 2.0 * t;
      histogramSize = 2 * static_cast<size_t>(t) + 1;
      break;
    case kMeasureAgD1:
      run.maximumPossible = t;
      histogramSize = static_cast<size_t>(t) + 1;
      run.allEven = false;
      break;
    case kMeasureAgreement:
      // maximumPossible stays unknown here, so the histogram prints ranges and no normalised
      // column.
      histogramSize = static_cast<size_t>(t) + 1;
      run.allEven = false;
      break;
    case kMeasureABC:
      // The taxon count is rounded down to an even number, so 11 taxa count as 10. The size is
      // only a start, as recordDistance grows the histogram when needed.
      histogramSize = static_cast<size_t>(run.ntax & ~1u) * t + 1;
      break;
    case kMeasureMatching:
      histogramSize = static_cast<size_t>(t) * t + 1;
      break;
    default:
      break;
  }
  uint32_t n = static_cast<uint32_t>(run.trees.size());
  std::string fileName = treeOptions.distFile ? treeOptions.distFile : "";
  run.keepValues = treeOptions.distShowAll || !fileName.empty();
  try {
    if (!run.realValued) run.histogram.assign(histogramSize, 0);
    if (run.keepValues) {
      if (run.reference)
        run.vector.assign(n, 0.0);
      else
        run.matrix.assign(triangleIndex(n, 0), 0.0);
    }
    // The error counts are gathered whenever they can be, and the option distErrorRates only
    // decides whether they are printed.
    if (run.measure == kMeasureSymDiff && run.reference) {
      run.falsePositives.assign(n, 0.0);
      run.falseNegatives.assign(n, 0.0);
    }
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Insufficient memory to compute tree-to-tree distances.");
  }
  OutputFileWriter *file = nullptr;
  // Opened before the distances are computed, so a file that cannot be opened ends the command
  // before the long part starts.
  if (!fileName.empty()) {
    file = openOutputFileWriter(fileName.c_str(), interpOptions.replace, interpOptions.append);
    if (!file) return 1;
  }
  // Two trees serve the whole run, and each load reuses one of them.
  OwnedTree first(newTree(run.ntax, 0, true)), second(newTree(run.ntax, 0, true));
  if (!first || !second) {
    const int failed = printHooks.error(0, "Insufficient memory to compute tree-to-tree distances.");
    return closeOrDiscardOutputFileWriter(file, failed);  // the file named stays as it was
  }
  TimeStamp started;
  stampTimer(&started);
  run.meter = newProgress(run.reference ? n - 1 : n * (n - 1) / 2, 0, "Computing tree-to-tree distances");
  // The distance functions return a code on errors and interrupts, so control still comes to the
  // matching call with 0 below.
  enterOrLeaveInterruptScope(1);
  int rc = run.reference ? referenceDistances(run, first.get(), second.get())
                         : pairwiseDistances(run, first.get(), second.get());
  if (run.meter) freeProgress(run.meter);
  run.meter = nullptr;
  if (rc == 0) {
    if (treeOptions.distShowAll) {
      if (run.reference)
        printReferenceTable(run);
      else
        printPairTable(run);
    }
    if (treeOptions.distFd) {
      if (run.realValued)
        printRealHistogram(run);
      else
        printIntegerHistogram(run);
    }
  }
  enterOrLeaveInterruptScope(0);
  if (file) {
    // The write functions take no file argument, so the writer has to be made current first.
    OutputFileWriter *previous = setCurrentOutputWriter(file);
    if (rc == 0) writeDistanceFile(run);
    // Puts the earlier writer back before this one is closed. If the earlier one was this same
    // writer, none is left current, so that no later output goes to a closed file.
    setCurrentOutputWriter(previous == file ? nullptr : previous);
    // An interrupted or failed run leaves the file as it was before (an appended one too).
    rc = closeOrDiscardOutputFileWriter(file, rc);
  }
  // Tested again because closing the file can change rc; the success messages appear only when
  // that step worked too.
  if (rc == 0) {
    TimeStamp ended;
    stampTimer(&ended);
    printHooks.print("\nTime used for tree distance calculations = %s\n", formatWallTime(&started, &ended).c_str());
    if (!fileName.empty()) printHooks.print("\nTree-to-tree distances written to file: %s\n", fileName.c_str());
  }
  return rc;
}
