// The distance matrix shown as a table: column blocks that fit the output width, each row led
// by the taxon's number and label; undefined values are marked with an asterisk and the cells
// after one are printed a column narrower so that the columns stay aligned.
#include "distance/distance_matrix_display.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "data/ry_coding.h"
#include "distance/distance_settings_report.h"
#include "distance/distance_types.h"

namespace {

// Caps both the space reserved for labels and the characters printed of each, so a longer taxon
// name is cut instead of pushing its row's cells out of line.
constexpr int kMaxLabelWidth = 32;

int digitsOf(uint32_t n) { return static_cast<int>(std::to_string(n).size()); }

} // namespace

// Takes the largest decimals among the weights of characters still in use, so weights with 0 and 2
// decimals give 2. A character without a status entry counts as included; a null data set gives 0.
int characterWeightDecimals(const DataSet *ds) {
  int decimals = 0;
  if (!ds) return 0;
  for (uint32_t c = 0; c < ds->charCount && c < ds->weights.size(); c++) {
    const uint32_t status = c < ds->charStatus.size() ? ds->charStatus[c] : 0;
    if (!(status & (kCharExcluded | kCharEliminated))) decimals = std::max(decimals, int(ds->weights[c].decimals));
  }
  return decimals;
}

// Returns the cell width, including two columns of spacing, and hands back through decimals the
// precision that formatDistanceValue must be given for its text to fit. The default precision
// applies only where the kind of distance does not fix its own.
int distanceColumnWidth(const DistanceMatrix &m, const DataSet *ds, int defaultDecimals, int *decimals) {
  int d = defaultDecimals;
  if (m.kind == kDistanceUser) d = m.decimals;
  else if (m.kind == kDistanceTotal) d = characterWeightDecimals(ds);
  else if (m.kind == kDistanceAbs && !m.ratios) d = characterWeightDecimals(ds);
  *decimals = d;
  // Values above 100 print in "%g" form (12 wide at most with their spaces); those below keep
  // the decimals, which in files may be more than fit there (a cell must not run into the next).
  if (d > 0 && m.largest > 100) return std::max(12, printWidthOfFixed(d, 100.0) + 2);
  return printWidthOfFixed(d, m.largest) + 2;
}

// The limit of 100 has to match the one in distanceColumnWidth. With 5 decimals, 100 prints as
// 100.00000, while 123456.7 becomes 1.2346e+05, whose 10 characters plus two spaces fill the 12
// columns allowed there. With 0 decimals a value stays in fixed form whatever its size.
std::string formatDistanceValue(int decimals, double value) {
  char text[64];
  if (decimals != 0 && value > 100)
    std::snprintf(text, sizeof text, "%.*g", 5, value);
  else
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string distanceMatrixTitle(const DistanceMatrix &m, const DataSet *ds) {
  const bool nucleotide = ds && (ds->dataFlags & kDataNucleotide);
  char text[160];
  if (!nucleotide && ds && (ds->dataFlags & kDataCharacters) &&
      (m.kind == kDistanceJC || m.kind == kDistanceF81 || m.kind == kDistanceLogDet)) {
    const uint32_t states = (ds->dataFlags & kDataProtein) ? 20 : ds->symbolCount;
    std::snprintf(text, sizeof text, "%s (%u-state) distance matrix", distanceTypeName(m.kind), states);
  } else if (m.ratios) {
    std::snprintf(text, sizeof text, "Ti/tv ratios for %s distance", distanceTypeName(m.kind));
    return text;
  } else {
    std::snprintf(text, sizeof text, "%s distance matrix", distanceTypeName(m.kind));
  }
  // The cast matters because toupper is undefined for a negative char.
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// A pair without a shared site is stored as negative zero, which compares equal to 0, so only the
// sign bit tells it from a true zero distance. The largest value stands for undefined only when
// undefinedCount is nonzero; otherwise it is an ordinary distance.
bool isUndefinedDistance(const DistanceMatrix &m, double value) {
  return (value == 0 && std::signbit(value)) || (m.undefinedCount != 0 && value == m.largest);
}

int printDistanceMatrix(const DistanceMatrix &m, DataSet *ds) {
  const uint32_t n = m.taxonCount;
  int decimals = 5;
  const int width = distanceColumnWidth(m, ds, 5, &decimals);
  // The last taxon's number is taken as the widest. The test of n keeps n - 1 from wrapping round
  // on an empty matrix.
  const int numberWidth = n ? digitsOf(getTaxonNumber(ds, n - 1)) : 1;
  int labelWidth = 0;
  for (uint32_t i = 0; i < n; i++) labelWidth = std::max(labelWidth, static_cast<int>(std::strlen(getTaxonName(ds, i))));
  labelWidth = std::min(labelWidth, kMaxLabelWidth);
  const int rowHead = numberWidth + 1 + labelWidth;
  // At least one column per block, since a step of 0 would keep the block loop from ending.
  const uint32_t perBlock = std::max(1u, fitColumns(width, rowHead, nullptr));
  const std::string title = distanceMatrixTitle(m, ds);
  printHooks.print("\n%s\n", title.c_str());
  changeIndent(2);
  printDistanceSettings(false, false, false, ds, nullptr);
  changeIndent(-2);
  for (uint32_t c0 = 0; c0 < n; c0 += perBlock) {
    // c1 is inclusive: 10 taxa at 4 per block give columns 0-3, 4-7 and 8-9.
    const uint32_t c1 = std::min(n, c0 + perBlock) - 1;
    printHooks.print("\n%*s", rowHead, "");
    for (uint32_t c = c0; c <= c1; c++) printHooks.print("%*u", width, getTaxonNumber(ds, c));
    printHooks.print("\n");
    // Only the lower triangle is shown, so rows above c0 have no cell in this block.
    for (uint32_t r = c0; r < n; r++) {
      printHooks.print("%*u %-*.*s", numberWidth, getTaxonNumber(ds, r), labelWidth, kMaxLabelWidth,
                       getTaxonName(ds, r));
      // After an undefined value's asterisk the next cell is a column narrower.
      int current = width;
      for (uint32_t c = c0; c <= std::min(r, c1); c++) {
        if (c == r) {
          printHooks.print("%*s", current, "-");
          current = width;
          continue;
        }
        const double value = m.at(r, c);
        if (!isUndefinedDistance(m, value)) {
          printHooks.print("%*s", current, formatDistanceValue(decimals, value).c_str());
          current = width;
        } else if (m.ratios) {
          // Here the asterisk replaces the number inside the full width, so the next cell needs no
          // narrowing.
          printHooks.print("%*c", current, '*');
          current = width;
        } else {
          // fabs drops the sign of a negative zero, which would otherwise print as -0.00000.
          printHooks.print("%*s*", current, formatDistanceValue(decimals, std::fabs(value)).c_str());
          current = width - 1;
        }
      }
      printHooks.print("\n");
      if (isInterruptPending()) return 2;
    }
    if (c1 + 1 < n) printHooks.print("\n%s (continued)\n", title.c_str());
  }
  if (m.ratios && m.undefinedCount) printHooks.print("\n  * Ti/tv ratio undefined\n");
  else if (m.noSharedCount + m.undefinedCount) printHooks.print("\n  * Undefined distance\n");
  return 0;
}
