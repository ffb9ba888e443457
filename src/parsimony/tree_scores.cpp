// The body of pscores: each selected tree is loaded into the working tree and scored with
// per-character lengths where the request needs them; then the score file, the table of
// tree measures, the compatible-character lists and the per-character tables.
#include "parsimony/tree_scores.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "parsimony/competing_tree_tests.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/parsimony_settings.h"
#include "parsimony/stepmatrix_data.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_options.h"

// Indexed by the kMeasure constants, so the rows must keep their order: scoreTrees' values,
// isFileColumn and the tables all use the same index. The title heads a per-character table; the
// short heading labels file columns and console rows.
const ScoreMeasureInfo kScoreMeasures[kMeasureCount] = {
    {"Tree lengths", "Length"},
    {"Number compatible", "# Compatible"},
    {"Consistency indices", "CI"},
    {"Retention indices", "RI"},
    {"Rescaled consistency indices", "RC"},
    {"Homoplasy indices", "HI"},
    {"Goloboff fits", "G-fit"},
};

// Releases what an early return leaves behind: scoreTrees ends the progress meter after its last
// tree but does not free it, and on an interrupt or error it does not even reach that point.
ScoresWork::~ScoresWork() {
  for (Set *&s : compatible) s = freeSet(s);
  if (progress) freeProgress(progress);
}

namespace {

// Either bit is enough to take a character out of the lengths, sets, files and tables here.
constexpr uint32_t kExcludedLike = kCharExcluded | kCharEliminated;

// Decimal digits of n, used for column widths; 0 counts as one digit. For 1234 the loop divides
// three times (123, 12, 1) and d ends at 4.
int digitsOf(uint64_t n) {
  int d = 1;
  while (n >= 10) n /= 10, d++;
  return d;
}

// A threshold of 0 stands for no threshold. A threshold of 1 also brings in the compatible count:
// each character is then capped at its minimum plus 1, so whole-number lengths tell just whether
// it reached the minimum.
bool isThresholdRun() { return parsimonyOptions.threshold != 0; }
bool wantsGoloboff() { return parsimonyOptions.Gfit || parsimonyOptions.goloboff; }
// The count of compatible characters is a column of the file and the tables.
bool wantsCountColumn() {
  return parsimonyOptions.compatibility || parsimonyOptions.cmpList || parsimonyOptions.threshold == 1;
}
// The count is a row of the console table.
bool showsCountRow() { return parsimonyOptions.compatibility || parsimonyOptions.threshold == 1; }
// The compatible count is not among these: it compares lengths with minima directly and does not
// depend on the sum of minimum lengths that gates the fit rows.
bool anyFitMeasureRequested() {
  const ParsimonyOptions &o = parsimonyOptions;
  return o.CI || o.RI || o.RC || o.HI || wantsGoloboff();
}

int lengthDecimals() { return getParsimonyWeightDecimals(); }
// Used for the character lengths in the score file; the console tables keep to lengthDecimals.
int scoreDecimals() { return parsimonyOptions.goloboff ? 5 : getParsimonyWeightDecimals(); }

bool isExcluded(const DataSet *ds, uint32_t c) { return (ds->charStatus[c] & kExcludedLike) != 0; }

std::string fixedText(int decimals, double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, x);
  return text;
}

// Whether the tables print a "+" after lengths: some character's steps within its
// polymorphic terminals are only a lower bound.
bool lengthsCarryPlus(const DataSet *ds) { return hasInfinitePolymorphicLengths(ds); }

// A right-aligned cell of the given width; a marked value takes a "+" in its last column.
void printMarkedCell(int width, const std::string &text, bool marked) {
  // Both branches fill the same number of columns. A marked number moves one place left, so
  // callers widen their columns by one when lengthsCarryPlus holds.
  if (marked)
    printHooks.print("%*s+", width - 1, text.c_str());
  else
    printHooks.print("%*s", width, text.c_str());
}

} // namespace

// Reads work.lengths, so it answers for whichever tree's lengths are there now: the last one
// scored per character, or the one printCharacterTables has put back. The cap comes before the
// weight: length 7, minimum 2, threshold 3 and weight 2 give min(7, 5) = 5, then 10.
double pscoresCharacterLength(const ScoresWork &work, uint32_t c) {
  const DataSet *ds = work.dataSet;
  // The size test covers a work.lengths that has not been filled for this character, which then
  // counts as 0.
  if (isExcluded(ds, c) || c >= work.lengths.size()) return 0;
  double length = work.lengths[c];
  if (isThresholdRun()) {
    const ParsimonyData *pd = getParsimonyData(ds);
    if (pd && c < pd->rangeMinimum.size()) length = std::min(length, parsimonyOptions.threshold + double(pd->rangeMinimum[c]));
  }
  if (work.anyNonUnitWeight) length *= ds->weights[c].weight;
  return length;
}

double scoreWorkingTree(ScoresWork &work, bool perCharacter, bool arraysReady) {
  DataSet *ds = work.dataSet;
  TreePostorderArrays &arrays = work.arrays;
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1e37;
  // Fails when the tree lacks an active taxon, since the arrays number the tips by taxon.
  if (!arraysReady && !makeFitchTreeOfTree(work.tree, pd->taxonCount, arrays)) {
    // A threshold score is summed from per-character lengths, so it is as impossible here as the
    // lengths themselves; the fallback below yields just a total.
    if (perCharacter || isThresholdRun()) {
      printHooks.error(0, "Per-character lengths need trees that hold every active taxon.");
      return 1e37;
    }
    return computeTreeParsimonyLength(ds, work.tree, 1e37);
  }
  // A tree read as rooted from an unrooted description: its top trichotomy as two binary
  // nodes, which the kernels combine far faster than a multifurcation.
  splitTopTrichotomy(arrays, pd);
  if (!perCharacter && !isThresholdRun()) return computeFitchTreeLength(ds, arrays.tree, 1e37);
  double length = computeCharacterLengths(ds, arrays.tree, work.lengths);
  // Written as a negated comparison so that NaN counts as failure too. It must come before the
  // threshold score, which would otherwise be built from lengths of a failed run.
  if (!(length < 1e37)) return length;
  // The capped score replaces the plain length as the tree's length in everything that follows,
  // sorting and choice of the best tree included.
  if (isThresholdRun()) return computeThresholdScore(ds, work.lengths);
  return length;
}

namespace {
// The columns of the score file, for the tree lines and the character lines alike.
bool isFileColumn(int m) {
  const ParsimonyOptions &o = parsimonyOptions;
  // Every writer of the file asks this function, so headings, tree lines and character lines stay
  // aligned. The default case is the Goloboff column.
  switch (m) {
  case kMeasureLength: return o.TL;
  case kMeasureCompatible: return wantsCountColumn();
  case kMeasureCI: return o.CI;
  case kMeasureRI: return o.RI;
  case kMeasureRC: return o.RC;
  case kMeasureHI: return o.HI;
  default: return wantsGoloboff();
  }
}
} // namespace

// The caller's text supplies the leading column or columns; each measure then brings its own tab
// in front, so no tab is left at the end.
void writeScoreFileColumnHeads(const char *first) {
  writeOutputFileText(first);
  for (int m = 0; m < kMeasureCount; m++)
    if (isFileColumn(m)) writeOutputFileTexts("\t", kScoreMeasures[m].heading, nullptr);
}

namespace {

// index is a position in the selection, not a tree number; treeNumbers translates it. The buffer
// call reports failure as 0, the reverse of the convention used here.
int loadSelectedTree(ScoresWork &work, uint32_t index) {
  if (loadTreeFromBuffer(nullptr, work.treeNumbers[index], work.tree) == 0)
    return printHooks.error(0, "Tree %u could not be loaded.", work.treeNumbers[index]);
  return 0;
}

// The selected tree ready to score, and the minimum and maximum lengths over its taxa. A
// stored tree that holds every active taxon is turned into the kernels' arrays straight
// from its links (arraysReady), without loading the working tree.
int prepareSelectedTree(ScoresWork &work, uint32_t index, bool &arraysReady) {
  DataSet *ds = work.dataSet;
  const ParsimonyData *pd = getParsimonyData(ds);
  // The tests run in order and stop at the first failure, so links are not read for data that are
  // not prepared, and arrays are not built from links that could not be read. A failure at any
  // step falls back to loading the tree.
  arraysReady = pd && pd->taxonCount == ds->activeTaxonCount &&
                readStoredTreeLinks(nullptr, work.treeNumbers[index], work.links) &&
                makeFitchTreeOfLinks(work.links, pd->taxonCount, work.arrays);
  // No tree is passed: this route is taken just by trees that hold every active taxon, so
  // rootedness is all that the limits still need from the tree.
  if (arraysReady) return computeMinMaxLengthsOver(ds, nullptr, work.links.rooted);
  if (loadSelectedTree(work, index)) return 1;
  return computeMinMaxLengthsForTree(work.tree, ds);
}

// Scores every selected tree into the measure arrays; with testsWanted also fills the length
// matrix and finds the best tree.
int scoreTrees(ScoresWork &work, bool testsWanted) {
  // Returns 0 when done, 1 on an error and 2 on an interrupt; computeTreeScores passes these on.
  // The value arrays and compatible sets are indexed by selection position and must already be
  // sized for n trees, as they are written by index. The sets must start empty, since members are
  // just added.
  DataSet *ds = work.dataSet;
  const ParsimonyOptions &o = parsimonyOptions;
  // Each of these needs work.lengths. Without any of them the kernels can return the total alone,
  // which saves the per-character work.
  const bool perCharacter =
      testsWanted || (work.file && o.single) || wantsGoloboff() || work.wantCompatibleSets || isThresholdRun();
  showStatusText("Calculating parsimony scores...");
  // The smallest score starts at 0 and so drops just for negative scores, whose minus sign the
  // table width has to allow for.
  work.totalLength = work.goloboffSum = work.smallestGoloboff = 0;
  const uint32_t n = static_cast<uint32_t>(work.treeNumbers.size());
  // One row per tree, one column per character: with 10 characters, tree 2's character 4 is at 2 *
  // 10 + 4 = 24. The size_t keeps the product from wrapping at 32 bits. It is allocated for the
  // tests alone because of its size.
  if (testsWanted) work.lengthMatrix.assign(size_t(n) * ds->charCount, 0.0f);
  work.bestTree = -1;
  for (uint32_t i = 0; i < n; i++) {
    bool arraysReady = false;
    if (prepareSelectedTree(work, i, arraysReady)) return 1;
    const ParsimonyData *pd = getParsimonyData(ds);
    // Characters without fit measures are left out of the tree's indices by their lengths.
    const bool withoutFit = anyFitMeasureRequested() && anyCharacterWithoutFitMeasures(ds);
    // Fit indices that leave some characters out need to know those characters' lengths, so such
    // data force the per-character route.
    double length = scoreWorkingTree(work, perCharacter || withoutFit, arraysReady);
    // An interrupted run and a failed one look the same in the length, so the pending interrupt
    // decides which is returned.
    if (!(length < 1e37)) return isInterruptPending() ? 2 : 1;
    if (work.wantCompatibleSets) {
      Set *set = work.compatible[i];
      for (uint32_t c = 0; c < ds->charCount; c++) {
        if (isExcluded(ds, c)) continue;
        // Compares the raw length, before threshold cap and weight: with a minimum of 1, a length
        // of 1 makes the character compatible with the tree and 2 does not. Constant characters
        // fit any tree.
        if ((ds->charStatus[c] & kCharConstant) || work.lengths[c] == pd->rangeMinimum[c]) addSetMember(set, c);
      }
    }
    work.values[kMeasureLength][i] = length;
    work.totalLength += length;
    TreeFitIndices fit = computeTreeFitIndices(ds, length, withoutFit ? &work.lengths : nullptr);
    // RC is the product of CI and RI, so asking for RC fills those two arrays as well; they need
    // room for every tree even when their own rows are not printed.
    if (o.CI || o.RC) work.values[kMeasureCI][i] = fit.ci;
    if (o.RI || o.RC) work.values[kMeasureRI][i] = fit.ri;
    if (o.RC) work.values[kMeasureRC][i] = fit.rc;
    if (o.HI) work.values[kMeasureHI][i] = fit.hi;
    if (wantsGoloboff()) {
      double g = computeImpliedWeightsScore(ds, work.lengths);
      work.values[kMeasureGoloboff][i] = g;
      work.goloboffSum += g;
      work.smallestGoloboff = std::min(work.smallestGoloboff, g);
    }
    if (isInterruptPending()) return 2;
    if (testsWanted) {
      // A strict comparison, so of equally short trees the earliest in the selection stays the
      // best one.
      if (work.bestTree < 0 || compareParsimonyScores(length, work.values[kMeasureLength][work.bestTree]) < 0)
        work.bestTree = static_cast<int32_t>(i);
      // Stores the values after cap and weight, with 0 for excluded characters, so a row adds up
      // in the same terms as the tree's score.
      for (uint32_t c = 0; c < ds->charCount; c++)
        work.lengthMatrix[size_t(i) * ds->charCount + c] = static_cast<float>(pscoresCharacterLength(work, c));
    }
    if (work.progress && advanceProgress(work.progress)) return 2;
  }
  if (work.progress) endProgress(work.progress);
  // The working tree ends holding the last tree scored, as when every tree is loaded.
  if (n && loadSelectedTree(work, n - 1)) return 1;
  // Holds selection positions, so sorting reorders the output while treeNumbers, values and
  // compatible stay as they are.
  work.displayOrder.resize(n);
  for (uint32_t i = 0; i < n; i++) work.displayOrder[i] = i;
  if (treeOptions.sortTrees) {
    showStatusText("Sorting trees by score...");
    const std::vector<double> &len = work.values[kMeasureLength];
    // Stable, so trees of equal length keep the order of the selection: lengths 12, 10, 12 give
    // the order 1, 0, 2.
    std::stable_sort(work.displayOrder.begin(), work.displayOrder.end(),
                     [&](uint32_t a, uint32_t b) { return len[a] < len[b]; });
  }
  return 0;
}

// A per-character value of the score file and the tables; -3 ("-") when unavailable.
std::string characterCellText(ScoresWork &work, uint32_t treeIndex, uint32_t c, int m, int fitDecimals, int lengthDecimalsUsed) {
  // Lengths exist even for characters without fit measures, so this comes before that test. Apart
  // from the compatible set, which treeIndex selects, values come from work.lengths: the tree must
  // be the last one scored.
  if (m == kMeasureLength) return formatRealShort(lengthDecimalsUsed, pscoresCharacterLength(work, c));
  // writeScoreFile compares the cell with this exact text to keep a plus sign off it.
  if (!hasFitMeasures(work.dataSet, c)) return "-";
  if (m == kMeasureCompatible) return isSetMember(work.compatible[treeIndex], c) ? "1" : "0";
  char text[32];
  int decimals = (m == kMeasureGoloboff && parsimonyOptions.gPeeWee) ? 1 : fitDecimals;
  return formatFitValue(text, sizeof text, decimals, characterFitValue(work.dataSet, work.lengths, c, FitMeasure(m), nullptr));
}

// Writes each tree's line from the stored measures and, with single set, its character lines
// below. Needs scoreTrees to have run, and the compatible sets filled whenever wantsCountColumn
// holds. Returns nonzero when a tree cannot be scored again or the writer has failed.
int writeScoreFile(ScoresWork &work) {
  DataSet *ds = work.dataSet;
  const ParsimonyOptions &o = parsimonyOptions;
  for (uint32_t i : work.displayOrder) {
    writeOutputFileFormatted("%u", work.treeNumbers[i]);
    if (o.TL) writeOutputFileTexts("\t", fixedText(lengthDecimals(), work.values[kMeasureLength][i]).c_str(), nullptr);
    if (wantsCountColumn()) writeOutputFileFormatted("\t%u", setSize(work.compatible[i]));
    char text[32];
    // Relies on CI, RI, RC and HI having consecutive constants.
    for (int m = kMeasureCI; m <= kMeasureHI; m++)
      if (isFileColumn(m)) writeOutputFileTexts("\t", formatFitValue(text, sizeof text, 6, work.values[m][i]), nullptr);
    if (wantsGoloboff()) writeOutputFileFormatted("\t%.*f", o.gPeeWee ? 1 : 6, work.values[kMeasureGoloboff][i]);
    writeOutputFileNewline();
    if (!o.single) continue;
    // work.lengths holds a single tree's lengths, so the tree is scored again here, after its
    // minimum and maximum lengths, which the fit values depend on.
    if (loadSelectedTree(work, i) || computeMinMaxLengthsForTree(work.tree, ds) || !(scoreWorkingTree(work, true) < 1e37))
      return 1;
    for (uint32_t c = 0; c < ds->charCount; c++) {
      if (isExcluded(ds, c)) continue;
      // One empty cell per measure moves the character rows to the right of the tree columns. With
      // lengths and CI requested, a tree line fills columns 1 to 3 and the character number lands
      // in column 4.
      for (int m = 0; m < kMeasureCount; m++)
        if (isFileColumn(m)) writeOutputFileChar('\t');
      writeOutputFileFormatted("\t%d", c + 1);
      for (int m = 0; m < kMeasureCount; m++)
        if (isFileColumn(m)) {
          std::string cell = characterCellText(work, i, c, m, 6, scoreDecimals());
          if (cell != "-" && isPolymorphicLengthInfinite(ds, c)) cell += '+';
          writeOutputFileTexts("\t", cell.c_str(), nullptr);
        }
      writeOutputFileNewline();
    }
  }
  return outputFileWriterFailed() ? 1 : 0;
}

// Prints the trees side by side in blocks that fit the output width, one row per measure. Needs at
// least one tree, since the widths come from the largest tree number and length. Returns 2 on an
// interrupt, else 0.
int printTreeTable(ScoresWork &work) {
  const ParsimonyOptions &o = parsimonyOptions;
  const ParsimonyData *pd = getParsimonyData(work.dataSet);
  // Without a positive sum of minimum lengths there is nothing to base the indices on, so the fit
  // rows are dropped and lengths or counts may still print.
  const bool showFit = anyFitMeasureRequested() && pd->fitMinimumSum > 0;
  const bool countRow = showsCountRow();
  if (!o.TL && !showFit && !countRow) return 0;
  showStatusText("Outputting parsimony scores...");
  const uint32_t n = static_cast<uint32_t>(work.treeNumbers.size());
  int treeWidth = std::max(4, digitsOf(*std::max_element(work.treeNumbers.begin(), work.treeNumbers.end())));
  double largest = *std::max_element(work.values[kMeasureLength].begin(), work.values[kMeasureLength].end());
  // W is the widest cell of any row, with room for the plus sign; cells are printed at W + 1,
  // which leaves a blank between columns.
  int W = std::max(treeWidth, static_cast<int>(fixedText(lengthDecimals(), largest).size()) + (lengthsCarryPlus(work.dataSet) ? 1 : 0));
  if (showFit) {
    // Five columns hold a value such as 0.500.
    W = std::max({W, static_cast<int>(fixedText(3, work.smallestGoloboff).size()), 5});
    printHooks.print("  Sum of min. possible lengths = %s\n", fixedText(lengthDecimals(), pd->fitMinimumSum).c_str());
    printHooks.print("  Sum of max. possible lengths = %s\n", fixedText(lengthDecimals(), fitIndexMaximumSum(work.dataSet)).c_str());
  }
  if (countRow) W = std::max(W, digitsOf(work.dataSet->charCount));
  // 12 is the length of "# Compatible"; the other labels fit in 7 with a blank.
  const int label = wantsCountColumn() ? 12 : 7;
  // With an output width of 80, a label of 7 and W of 5, a block takes 73 / 6 = 12 trees. At least
  // one is taken, or the block loop would not advance on a narrow display.
  const int perBlock = std::max(1, (getOutputWidth() - label) / (W + 1));
  char text[32];
  for (uint32_t first = 0; first < n; first += perBlock) {
    uint32_t last = std::min<uint32_t>(n, first + perBlock);
    printHooks.print("\n%-*s", label, "Tree #");
    for (uint32_t k = first; k < last; k++) printHooks.print("%*u", W + 1, work.treeNumbers[work.displayOrder[k]]);
    printHooks.print("\n");
    // Passes each cell printer a selection position already taken through displayOrder, so it can
    // index the stored values directly.
    auto row = [&](int m, auto cell) {
      printHooks.print("%-*s", label, kScoreMeasures[m].heading);
      for (uint32_t k = first; k < last; k++) cell(work.displayOrder[k]);
      printHooks.print("\n");
    };
    if (o.TL)
      row(kMeasureLength, [&](uint32_t i) {
        printMarkedCell(W + 1, fixedText(lengthDecimals(), work.values[kMeasureLength][i]), lengthsCarryPlus(work.dataSet));
      });
    if (countRow) row(kMeasureCompatible, [&](uint32_t i) { printHooks.print("%*u", W + 1, setSize(work.compatible[i])); });
    if (pd->fitMinimumSum > 0) {
      for (int m = kMeasureCI; m <= kMeasureHI; m++) {
        // Tests the options themselves, because the CI and RI arrays are also filled when RC alone
        // is wanted.
        bool asked = (m == kMeasureCI && o.CI) || (m == kMeasureRI && o.RI) || (m == kMeasureRC && o.RC) || (m == kMeasureHI && o.HI);
        if (asked) row(m, [&](uint32_t i) { printHooks.print("%*s", W + 1, formatFitValue(text, sizeof text, 3, work.values[m][i])); });
      }
      if (wantsGoloboff())
        row(kMeasureGoloboff,
            [&](uint32_t i) { printHooks.print("%*.*f", W + 1, o.gPeeWee ? 1 : 3, work.values[kMeasureGoloboff][i]); });
    }
    if (isInterruptPending()) return 2;
  }
  return 0;
}

void printCompatibleLists(ScoresWork &work) {
  int treeWidth = std::max(4, digitsOf(*std::max_element(work.treeNumbers.begin(), work.treeNumbers.end())));
  printHooks.print("\nCompatible characters for each tree:\n");
  char line[256];
  // The returned length of the heading sets the length of the dashed rule, which therefore follows
  // the tree number width.
  int length = std::snprintf(line, sizeof line, "%*s%14s      List of compatible characters", treeWidth, "Tree", "N");
  printHooks.print("\n%s\n", line);
  printHooks.print("%s\n", std::string(static_cast<size_t>(length), '-').c_str());
  for (uint32_t i : work.displayOrder) {
    printHooks.print("%*u%14u      \b", treeWidth, work.treeNumbers[i], setSize(work.compatible[i]));
    outputSetMembers(work.compatible[i], printHooks.print, kNoSetMember, "", " ", nullptr, 0, 1);
    printHooks.print("\n");
  }
}

// The per-character tables of every requested measure.
int printCharacterTables(ScoresWork &work) {
  // Works in two passes: every tree is scored again and its raw lengths kept, with the extremes of
  // each character; then each measure's table is printed in blocks of characters, putting one
  // tree's lengths back at a time. It needs displayOrder but none of scoreTrees' lengths. Returns
  // 0, 1 on an error or 2 on an interrupt.
  DataSet *ds = work.dataSet;
  const ParsimonyOptions &o = parsimonyOptions;
  const uint32_t n = static_cast<uint32_t>(work.treeNumbers.size()), nchar = ds->charCount;
  // Per-character lengths of every tree, and their extremes.
  std::vector<std::vector<float>> lengths(n);
  // The extremes start the wrong way round, so a character that is not counted keeps smallest
  // above largest; the code below recognizes it by that.
  work.smallest.assign(nchar, 1e37f);
  work.largest.assign(nchar, -1e37f);
  work.lengthsVary = false;
  for (uint32_t i = 0; i < n; i++) {
    if (loadSelectedTree(work, i) || computeMinMaxLengthsForTree(work.tree, ds) ||
        !(scoreWorkingTree(work, true) < 1e37))
      return isInterruptPending() ? 2 : 1;
    if (isInterruptPending()) return 2;
    // Kept without cap and weight, because pscoresCharacterLength applies both when the lengths
    // are put back.
    lengths[i] = work.lengths;
    for (uint32_t c = 0; c < nchar; c++) {
      if (!isCountedCharacter(ds, getParsimonyData(ds), c)) continue;
      float x = static_cast<float>(pscoresCharacterLength(work, c));
      work.smallest[c] = std::min(work.smallest[c], x);
      work.largest[c] = std::max(work.largest[c], x);
      if (work.smallest[c] != work.largest[c]) work.lengthsVary = true;
    }
  }
  // A value of 1 restricts the tables to varying characters; other nonzero values show them all.
  const bool varOnly = o.single == 1;
  // This ends the tables of every requested measure, not just the lengths, and counts as success,
  // so the tests after it still run.
  if (varOnly && !work.lengthsVary) {
    printHooks.print("\nTree lengths constant over trees for all characters.\n");
    return 0;
  }
  const bool noneExcluded = [&] {
    for (uint32_t c = 0; c < nchar; c++)
      if (isExcluded(ds, c)) return false;
    return true;
  }();
  double longest = 0;
  // Starting from 0 skips the -1e37 left by characters that were not counted.
  for (uint32_t c = 0; c < nchar; c++)
    if (work.largest[c] > longest) longest = work.largest[c];
  const int lengthWidth = static_cast<int>(formatRealShort(lengthDecimals(), longest).size()) + (lengthsCarryPlus(work.dataSet) ? 1 : 0);
  for (int m = 0; m < kMeasureCount; m++) {
    if (!work.columns[m]) continue;
    int valueWidth = m == kMeasureLength ? lengthWidth : m == kMeasureCompatible ? 2 : (m == kMeasureGoloboff && o.gPeeWee) ? 4 : 5;
    // The column must also hold its heading: with 1200 characters the numbers need 4 places even
    // where the values need 2.
    const int W = std::max(valueWidth, digitsOf(nchar));
    // The 8 is the width of the row labels, such as "Minimum " and "Tree    ".
    const int perLine = std::max(1, (getOutputWidth() - 8) / (W + 1));
    printHooks.print("\n%s for each %scharacter:\n", kScoreMeasures[m].title, noneExcluded ? "" : "non-excluded ");
    if (varOnly) printHooks.print("   (only characters whose values vary over trees are shown)\n");
    std::vector<uint32_t> shown;
    bool withoutFit = false;  // characters left out for want of fit measures
    for (uint32_t c = 0; c < nchar; c++) {
      if (isExcluded(ds, c)) continue;
      // These characters still appear in the length table; elsewhere they are dropped and the note
      // under the table says so.
      if (m != kMeasureLength && !hasFitMeasures(ds, c)) {
        withoutFit = true;
        continue;
      }
      if (varOnly && compareParsimonyScores(work.smallest[c], work.largest[c]) == 0) continue;
      // Smallest above largest means that no tree supplied a length, so there is no variation to
      // show.
      if (varOnly && work.smallest[c] > work.largest[c]) continue;  // constant characters
      shown.push_back(c);
    }
    bool anyLeftOut = false;
    for (size_t first = 0; first < shown.size(); first += perLine) {
      size_t last = std::min(shown.size(), first + perLine);
      std::vector<double> best(last - first, -1), worst(last - first, -1);
      // seen marks columns that have had a defined value, so the -1 they start with does not enter
      // a comparison.
      std::vector<bool> seen(last - first, false), leftOut(last - first, false);
      for (uint32_t t = 0; t < n; t++) {
        // The block's heading is printed with the first tree. In range mode the tree loop prints
        // nothing else and just gathers the best and worst values.
        if (t == 0) {
          char head[32];
          int width = 8;
          printHooks.print("\n%s", o.range ? "Range   " : "Tree    ");
          for (size_t k = first; k < last; k++) {
            width += std::snprintf(head, sizeof head, "%*u", W + 1, shown[k] + 1);
            printHooks.print("%s", head);
          }
          printHooks.print("\n%s\n", std::string(static_cast<size_t>(width), '-').c_str());
        }
        uint32_t i = work.displayOrder[t];
        // pscoresCharacterLength and characterFitValue read work.lengths, so this tree's lengths
        // must be in place before any cell is made.
        work.lengths = lengths[i];
        if (!o.range) printHooks.print("%4u    ", work.treeNumbers[i]);
        for (size_t k = first; k < last; k++) {
          uint32_t c = shown[k];
          double value;
          std::string cell;
          if (m == kMeasureLength) {
            value = pscoresCharacterLength(work, c);
            cell = formatRealShort(lengthDecimals(), value);
          } else if (m == kMeasureCompatible) {
            value = isSetMember(work.compatible[i], c) ? 1 : 0;
            cell = value ? "1" : "0";
          } else {
            bool notInTotals = false;
            value = characterFitValue(ds, work.lengths, c, FitMeasure(m), &notInTotals);
            if (m == kMeasureGoloboff && notInTotals && (ds->charStatus[c] & kCharUninformative)) leftOut[k - first] = true;
            char text[32];
            cell = formatFitValue(text, sizeof text, (m == kMeasureGoloboff && o.gPeeWee) ? 1 : 3, value);
          }
          if (!o.range) printMarkedCell(W + 1, cell, isPolymorphicLengthInfinite(ds, c));
          // An undefined value is shown in its cell but kept out of the best and worst.
          if (value != kFitUndefined) {
            size_t col = k - first;
            if (!seen[col]) best[col] = worst[col] = value, seen[col] = true;
            // For the homoplasy index lower is better: values 0.2 and 0.5 give best 0.2 and worst
            // 0.5, while for the other measures the larger value is best. The length table ignores
            // both and prints smallest and largest.
            best[col] = m == kMeasureHI ? std::min(best[col], value) : std::max(best[col], value);
            worst[col] = m == kMeasureHI ? std::max(worst[col], value) : std::min(worst[col], value);
          }
        }
        if (!o.range) printHooks.print("\n");
        if (isInterruptPending()) return 2;
      }
      // With a single tree these rows would repeat its values, except in range mode, where they
      // are the table's whole content.
      if (n > 1 || o.range) {
        char text[32];
        auto extremes = [&](const char *label, bool first_) {
          printHooks.print("%s", label);
          for (size_t k = first; k < last; k++) {
            size_t col = k - first;
            if (m == kMeasureLength) {
              uint32_t c = shown[k];
              float x = first_ ? work.smallest[c] : work.largest[c];
              // Turns the untouched starting values of plus or minus 1e37 into 0; the test at 1e36
              // allows for float rounding.
              if (x > 1e36f || x < -1e36f) x = 0;  // constant characters
              printMarkedCell(W + 1, formatRealShort(lengthDecimals(), x), isPolymorphicLengthInfinite(ds, c));
            } else {
              double x = first_ ? best[col] : worst[col];
              int decimals = m == kMeasureCompatible ? 0 : (m == kMeasureGoloboff && o.gPeeWee) ? 1 : 3;
              printHooks.print("%*s", W + 1, formatFitValue(text, sizeof text, decimals, x));
            }
          }
          printHooks.print("\n");
        };
        if (m == kMeasureLength) {
          extremes("Minimum ", true);
          extremes("Maximum ", false);
        } else {
          extremes("Best    ", true);
          extremes("Worst   ", false);
        }
      }
      // Adds a row of asterisks under the block's columns that were left out of the totals; the
      // explanation is printed once, after the last block.
      if (m == kMeasureGoloboff && std::find(leftOut.begin(), leftOut.end(), true) != leftOut.end()) {
        anyLeftOut = true;
        printHooks.print("        ");
        for (size_t k = first; k < last; k++)
          printHooks.print("%*s", W + 1, leftOut[k - first] ? "*" : " ");  // with gUninf included, those without steps
        printHooks.print("\n");
      }
    }
    if (anyLeftOut) printHooks.print("   * \bThese uninformative characters are not included in total Goloboff scores\n");
    if (withoutFit)
      printHooks.print("\n   Note: \b%s could not be calculated for asymmetric stepmatrix characters.\n", kScoreMeasures[m].title);
  }
  return 0;
}

} // namespace

// Runs the request in a fixed order: scoring, score file, heading and settings, tree table,
// compatible lists, character tables, tests. The later steps use what scoring leaves in the work
// object. The first nonzero result ends the run and is returned: 2 for an interrupt, other values
// for errors.
int computeTreeScores(ScoresWork &work) {
  const ParsimonyOptions &o = parsimonyOptions;
  const uint32_t n = static_cast<uint32_t>(work.treeNumbers.size());
  // The tests compare trees, so a single tree leaves them out, along with the length matrix they
  // need.
  const bool testsWanted = (o.KHTest || o.nonparamTest) && n > 1;
  int rc = 0;
  // When just the character tables are wanted this pass is skipped, since printCharacterTables
  // scores the trees itself.
  if (o.overall || testsWanted || work.file) {
    if ((rc = scoreTrees(work, testsWanted)) != 0) return rc;
    if (work.file) {
      // Closed now, so that a full disk is known before the file is announced; a file whose
      // rows could not all be made is dropped.
      const int failed = closeOrDiscardOutputFileWriter(work.file, writeScoreFile(work));
      // The writer is finished with either way, so the pointer is cleared before the failure
      // return and nobody can close it twice.
      work.file = nullptr;
      if (failed) return 1;
      work.fileWritten = true;
    }
  }
  const ParsimonyData *pd = getParsimonyData(work.dataSet);
  printHooks.print("\nLen\bgths ");
  if (anyFitMeasureRequested() && pd && pd->fitMinimumSum > 0) printHooks.print("and fit measures ");
  printHooks.print("of trees in memory%s:\n", "");
  changeIndent(2);
  printParsimonySettings(work.dataSet, 0, false, printHooks.print);
  if (work.fileWritten) printHooks.print("\nTree scores written to file \"%s\"\n", work.fileName.c_str());
  if (!treeOptions.displayOut) printHooks.print("Output to main window suppressed (results sent only to file)\n");
  changeIndent(-2);
  // The stored lengths must not be empty: printTreeTable takes their maximum, and the means below
  // divide by n.
  if (o.overall && treeOptions.displayOut && !work.values[kMeasureLength].empty()) {
    if ((rc = printTreeTable(work)) != 0) return rc;
    if (o.means) {
      printHooks.print("\nMean tree length = %f\n", work.totalLength / n);
      if (wantsGoloboff()) printHooks.print("Mean Goloboff score = %f\n", work.goloboffSum / n);
    }
  }
  // displayOrder is filled by scoreTrees, so without a scoring pass there are no sets to list and
  // this is skipped.
  if (o.cmpList && !work.displayOrder.empty()) printCompatibleLists(work);
  if (o.single && treeOptions.displayOut) {
    // No scoring pass means no sorted order, so the trees are shown as selected.
    if (work.displayOrder.empty()) {
      work.displayOrder.resize(n);
      for (uint32_t i = 0; i < n; i++) work.displayOrder[i] = i;
    }
    if ((rc = printCharacterTables(work)) != 0) return rc;
  }
  if (testsWanted) {
    // Checked after the tables, so those still print when there are too few characters for a test.
    if (work.includedCount < 3) {
      printHooks.print("\nParsimony tests are not performed when there are fewer than 3 (included) characters.\n");
    } else {
      if (o.KHTest && (rc = printKishinoHasegawaTest(work)) != 0) return rc;
      if (o.nonparamTest && (rc = printNonparametricTests(work)) != 0) return rc;
    }
  }
  return 0;
}
