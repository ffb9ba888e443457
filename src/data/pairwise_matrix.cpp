// Taxon-by-taxon tables in column blocks: the heading of every block with the taxon numbers
// of its columns, then one row per taxon with its number, label and cells.
#include "data/pairwise_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"

namespace {

// Lays out one square table as a run of column blocks, with column and row heads taken from the
// data set through the taxa array. The widths are fixed once, before the first block, so the
// columns line up through the whole table. Each cell is then read straight from the row-major
// array, and one flag carries the need for a footnote past the last block.
constexpr int kMaxLabelWidth = 32;

int digitsOf(uint32_t n) { return static_cast<int>(std::to_string(n).size()); }

} // namespace

int printPairwiseMatrix(const DataSet *ds, const double *square, uint32_t n, const uint32_t *taxa,
                        const PairwiseMatrixLayout &how) {
  if (n == 0) return 0;
  const int numberWidth = digitsOf(n) + 2;
  int labelWidth = 0;
  for (uint32_t i = 0; i < n; i++) labelWidth = std::max(labelWidth, static_cast<int>(std::strlen(getTaxonName(ds, taxa[i]))));
  labelWidth = std::min(labelWidth, kMaxLabelWidth);
  const int rowHead = numberWidth + labelWidth + 1;
  // At least one column is taken even when nothing fits, since a step of 0 would keep the block
  // loop from ending.
  const uint32_t perBlock = std::max(1u, fitColumns(how.columnWidth, rowHead, nullptr));
  const bool both = how.layout == kBothTriangles;
  bool undefinedShown = false;
  for (uint32_t c0 = 0; c0 < n; c0 += perBlock) {
    const uint32_t c1 = std::min(n, c0 + perBlock) - 1;
    printHooks.print("\n%s", how.title);
    if (c0 > 0) printHooks.print(" (continued)");
    printHooks.print("\n");
    if (both) {
      printHooks.print("\n   Below diagonal: %s\n", how.belowLabel ? how.belowLabel : "");
      printHooks.print("   Above diagonal: %s\n", how.aboveLabel ? how.aboveLabel : "");
    }
    printHooks.print("\n%*s", rowHead, "");
    for (uint32_t c = c0; c <= c1; c++) printHooks.print("%*u", how.columnWidth, getTaxonNumber(ds, taxa[c]));
    printHooks.print("\n");
    // Triangles start at row c0 because earlier rows have no cell in this block. With n = 5 and
    // two columns a block, the second block (c0 = 2) prints rows 2 to 4.
    for (uint32_t r = both ? 0 : c0; r < n; r++) {
      printHooks.print("%*u %-*.*s", numberWidth, getTaxonNumber(ds, taxa[r]), labelWidth, kMaxLabelWidth,
                       getTaxonName(ds, taxa[r]));
      const uint32_t last = both ? c1 : std::min(c1, r);
      for (uint32_t c = c0; c <= last; c++) {
        if (c == r) {
          printHooks.print("%*c", how.columnWidth, '-');
          continue;
        }
        const uint32_t i = how.layout == kUpperTriangle ? c : r, j = how.layout == kUpperTriangle ? r : c;
        const double value = square[size_t(i) * n + j];
        // Negative zero compares equal to 0, so the sign bit is what tells it from a real zero.
        if (value == 0 && std::signbit(value)) {
          printHooks.print("%*s", how.columnWidth, "0*");
          undefinedShown = true;
          continue;
        }
        printHooks.print("%*.*f", how.columnWidth, i > j ? how.belowDecimals : how.decimals, value);
      }
      printHooks.print("\n");
      if (isInterruptPending()) return 2;
    }
  }
  if (undefinedShown) printHooks.print("\n%*s = undefined distance arbitrarily set to zero\n", numberWidth, "*");
  return 0;
}
