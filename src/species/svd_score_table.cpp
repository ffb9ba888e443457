// The SVD score table: column widths from the numbers of quartets and taxa, three rows per
// quartet in the split order 12|34, 13|24, 14|23, singular values when asked.
#include "species/svd_score_table.h"

#include <cstdio>
#include <string>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "data/data_helpers.h"
#include "species/species_options.h"

namespace {

int digits(uint64_t x) {
  int d = 1;
  while (x >= 10) {
    x /= 10;
    d++;
  }
  return d;
}

int numberWidth(uint64_t count) {
  int w = digits(count) + 2;
  // This is not a plain minimum: 210 quartets need 5 columns and get 9, while 99999 need 7 and get
  // 7. Anything narrower than the heading "quartet" is widened to 9.
  return w >= 7 ? w : 9;
}

// Width of a row before the singular values.
int prefixWidth(const SvdScoreSettings &settings, uint32_t ntax, uint64_t count) {
  int tw = digits(ntax) + 1;
  // The terms mirror the print calls in printSvdScoreRows: number, two blanks, four taxa, " |", a
  // blank with the 12-wide score, and the optional weight. For 10 taxa, 210 quartets and no
  // weights that is 9 + 2 + 12 + 2 + 13 = 38. Change both together, or the fit test and the indent
  // of wrapped values go wrong.
  return numberWidth(count) + 2 + 4 * tw + 2 + 13 + (settings.weighting != QuartetWeighting::None ? 10 : 0);
}

// Whether a row with all K^2 singular values fits the output width.
bool valuesFit(const SvdScoreSettings &settings, uint32_t ntax, uint64_t count) {
  return prefixWidth(settings, ntax, count) + 10 * static_cast<int>(settings.K * settings.K) <= getOutputWidth();
}

} // namespace

void printSvdScoreHeader(const SvdScoreSettings &settings, uint32_t ntax, uint64_t count) {
  bool showSV = speciesOptions.svdShowSV != 0;
  uint32_t K2 = settings.K * settings.K;
  int nw = numberWidth(count), tw = digits(ntax) + 1;
  // Three blanks, "split" and these dashes on both sides take 3 + 4 * digits + 5 columns, the same
  // as the 2 + 4 * (digits + 1) + 2 of a row, so the score column lines up.
  std::string dashes(static_cast<size_t>(2 * digits(ntax)), '-');
  printHooks.print("\nSVD scores for each quartet\n\n");
  bool fits = valuesFit(settings, ntax, count);
  if (showSV && fits) {
    std::string rule(static_cast<size_t>(10 * K2 / 2 - 10), '-');
    printHooks.print("%*s   %s singular values %s\n", prefixWidth(settings, ntax, count) - 3, "", rule.c_str(),
                     rule.c_str());
  }
  std::string line;
  char text[64];
  std::snprintf(text, sizeof text, "%*s   ", nw, "quartet");
  line += text;
  line += dashes + "split" + dashes;
  std::snprintf(text, sizeof text, " %12s", "score");
  line += text;
  if (settings.weighting != QuartetWeighting::None) {
    std::snprintf(text, sizeof text, "%10s", "weight");
    line += text;
  }
  if (showSV && fits) {
    for (uint32_t i = 1; i <= K2; i++) {
      std::snprintf(text, sizeof text, "%10u", i);
      line += text;
    }
  } else if (showSV) {
    // For K = 4 this adds 2 + 31 + 17 + 30 = 80 columns, the width of the eight values on a
    // wrapped row's first line.
    line += "  " + std::string(settings.K == 4 ? 31 : 10, '-') + " singular values " +
            std::string(settings.K == 4 ? 30 : 9, '-');
  }
  (void)tw;
  printHooks.print("%s\n%s\n", line.c_str(), std::string(line.size(), '-').c_str());
}

void printSvdScoreRows(const SvdScoreSettings &settings, uint64_t position, const uint32_t t[4],
                       const QuartetVerdict &verdict, uint32_t ntax, uint64_t count) {
  bool showSV = speciesOptions.svdShowSV != 0;
  uint32_t K2 = settings.K * settings.K;
  int nw = numberWidth(count), tw = digits(ntax) + 1;
  // Row k must pair the taxa as scores[k], weights[k] and values[k] do. Zero-based taxa 2, 5, 7, 9
  // print as 3 6 | 8 10, then 3 8 | 6 10, then 3 10 | 6 8.
  const uint32_t order[3][4] = {{t[0], t[1], t[2], t[3]}, {t[0], t[2], t[1], t[3]}, {t[0], t[3], t[1], t[2]}};
  for (int k = 0; k < 3; k++) {
    if (k == 0)
      printHooks.print("%*d", nw, static_cast<int>(position + 1));
    else
      printHooks.print("%*s", nw, "");
    char score[64];
    formatRealInWidth(10, 6, score, verdict.scores[k]);
    printHooks.print("  %*d%*d |%*d%*d %12s", tw, static_cast<int>(order[k][0] + 1), tw,
                     static_cast<int>(order[k][1] + 1), tw, static_cast<int>(order[k][2] + 1), tw,
                     static_cast<int>(order[k][3] + 1), score);
    if (settings.weighting != QuartetWeighting::None) printHooks.print("%10.6f", verdict.weights[k]);
    // With K = 2 there are only four values, so the break before index 8 is never reached, even
    // when the row does not fit.
    bool fits = valuesFit(settings, ntax, count);
    if (showSV)
      for (uint32_t i = 0; i < K2; i++) {
        char value[64];
        formatRealInWidth(8, 6, value, verdict.values[k][i]);
        // A narrow output takes the values on two lines, eight on the first.
        if (!fits && i == 8) printHooks.print("\n%*s", prefixWidth(settings, ntax, count), "");
        printHooks.print("%10s", value);
      }
    // Rejection applies to the whole quartet, so only its first row carries the mark.
    if (k == 0 && verdict.rejected) printHooks.print(" (rejected)");
    printHooks.print("\n");
  }
}
