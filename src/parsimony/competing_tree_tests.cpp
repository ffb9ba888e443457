// The Kishino-Hasegawa, Templeton and winning-sites tests of pscores. Every tree is set
// against the best (shortest) tree on the per-character lengths that the scoring left in
// the work record; the printed tables follow the pscores layout.
#include "parsimony/competing_tree_tests.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

#include "core/distributions.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/tree_scores.h"

namespace {

// A score with the score decimals, no wider than maxWidth (decimals dropped to fit).
std::string scoreText(double x, int maxWidth) {
  char text[64];
  // Takes the first number of decimals that fits: 12345.678 in 8 columns becomes 12345.68. With no
  // decimals left the text is returned even when it is still too wide, so digits before the point
  // are not lost.
  for (int decimals = getParsimonyDecimals(); decimals >= 0; decimals--) {
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    if (static_cast<int>(std::strlen(text)) <= maxWidth) break;
  }
  return text;
}

// "%8.4f", or " <0.0001" below 5e-5 (width 8); wide gives the 10-wide form.
std::string probabilityText(double p, bool wide) {
  char text[32];
  // Below this limit four decimals would round to 0.0000, which would read as a probability of
  // zero.
  if (p < 5e-5) return wide ? "   <0.0001" : " <0.0001";
  std::snprintf(text, sizeof text, wide ? "%10.4f" : "%8.4f", p);
  return text;
}

// The comparison is strict, so a p of exactly 0.05 gets a blank. The blank keeps the columns
// aligned.
char significance(double p) { return p < 0.05 ? '*' : ' '; }

std::string dashes(size_t n) { return "  " + std::string(n, '-') + "\n"; }

// The index is the tree's position in the work record, not the number printed for it, which comes
// from treeNumbers.
double treeLength(const ScoresWork &w, uint32_t i) { return w.values[kMeasureLength][i]; }

// With a tolerance of 0 every nonzero difference counts in signedRankTests, which is enough when
// lengths need no allowance for rounding.
double comparisonTolerance() { return parsimonyNeedsTolerance() ? getParsimonyTolerance() : 0.0; }

// The non-excluded characters and a tree's row of the length matrix as doubles.
std::vector<uint32_t> testedCharacters(const ScoresWork &w) {
  // Collects character numbers, not positions among the included ones, because the rows from
  // lengthRow keep entries for excluded characters too.
  std::vector<uint32_t> chars;
  for (uint32_t c = 0; c < w.dataSet->charCount; c++)
    if (!(w.dataSet->charStatus[c] & (kCharExcluded | kCharEliminated))) chars.push_back(c);
  return chars;
}
std::vector<double> lengthRow(const ScoresWork &w, uint32_t i) {
  // The matrix holds one run of charCount entries per tree: with 100 characters, tree index 2
  // occupies entries 200 to 299. The size_t type also makes the offset product wider than 32 bits
  // on 64-bit platforms.
  const size_t nchar = w.dataSet->charCount;
  return std::vector<double>(w.lengthMatrix.begin() + i * nchar, w.lengthMatrix.begin() + (i + 1) * nchar);
}

// "      P = 0.1234" or "      P < 0.0001", with "*" when significant.
void printDetailedP(double p) {
  if (p < 5e-5)
    printHooks.print("      P < 0.0001");
  else
    printHooks.print("      P = %.4f", p);
  if (p < 0.05) printHooks.print("*");
}

// The detailed report of one pair.
void printPairDetails(const ScoresWork &w, uint32_t best, uint32_t other, const SignedRankResult &r) {
  // Leaving here also protects the division by n in the winning-sites statistic further down.
  if (r.n == 0) {
    printHooks.print("\n   All characters have same length on both trees.\n");
    return;
  }
  // These rows are indexed by character number, while the differences and ranks of r are indexed
  // by k. r must therefore come from this same pair of trees.
  const std::vector<double> b = lengthRow(w, best), t = lengthRow(w, other);
  char head[32];
  printHooks.print("\n%19c------ Changes ------%16c----- Ranks -----\n", ' ', ' ');
  printHooks.print("%-16s", "Character");
  std::snprintf(head, sizeof head, "Tree %u", w.treeNumbers[best]);
  printHooks.print("%12s", head);
  std::snprintf(head, sizeof head, "Tree %u", w.treeNumbers[other]);
  printHooks.print("%12s", head);
  printHooks.print("  Difference    Positive Negative\n");
  const std::string rule(73, '-');
  printHooks.print("%s\n", rule.c_str());
  for (size_t k = 0; k < r.n; k++) {
    const uint32_t c = r.characters[k];
    printHooks.print("%-16s", formatNumberedCharacterLabel(w.dataSet, c, 16).c_str());
    printHooks.print("%12s%12s%12s", scoreText(b[c], 12).c_str(), scoreText(t[c], 12).c_str(),
                     scoreText(r.differences[k], 11).c_str());
    // The sign picks the column: positive ranks end 11 columns on, negative ones 20, and the
    // latter are printed with a minus. Ranks themselves are stored unsigned.
    if (r.differences[k] > 0)
      printHooks.print("%11.3g\n", r.ranks[k]);
    else
      printHooks.print("%20.3g\n", -r.ranks[k]);
  }
  printHooks.print("%s\n", rule.c_str());
  // The label's 6 columns and 46 more make 52, the width of the character label and three 12-wide
  // columns above, so the total ends under the differences.
  printHooks.print("Totals%46s", scoreText(r.totalDifference, 46).c_str());
  printHooks.print("%11g%9g\n", r.rankSumPlus, -r.rankSumMinus);
  printHooks.print("\n   Templeton (Wilcoxon signed-ranks) test:\n");
  printHooks.print("      N = %u\n", r.n);
  printHooks.print("      Test statistic (T) = %g\n", std::min(r.rankSumPlus, r.rankSumMinus));
  printDetailedP(r.p);
  printHooks.print(" (\bnormal approximation with z = %f", r.z);
  if (r.n <= 25) printHooks.print("; consult a table for exact significance level");
  printHooks.print(")\n");
  printHooks.print("\n   Winning-sites (sign) test:\n");
  printHooks.print("      N = %u\n", r.n);
  printHooks.print("      Number of positive differences = %u\n", r.positives);
  printHooks.print("      Number of negative differences = %u\n", r.negatives);
  // The share of positive differences, for example 7 of 10 gives 0.7; the p that follows is based
  // on the counts.
  printHooks.print("      Test statistic = %f\n", static_cast<double>(r.positives) / r.n);
  printDetailedP(r.signP);
  if (r.signExact)
    printHooks.print(" (exact binomial test)\n");
  else
    printHooks.print(" (normal approximation with z = %f)\n", r.signZ);
}

// One row of the nonparametric table (after the tree number and length).
void printPairRow(const SignedRankResult &r) {
  // Each pair takes two lines, positive rank sum and count above, negative below. When nothing
  // differs, z and both probabilities are shown as dashes, since no test was made.
  if (r.n == 0) {
    printHooks.print("%12.1f%6d%8c%8c %10d%10c\n", 0.0, 0, '-', '-', 0, '-');
    printHooks.print("%34.1f%33d\n", 0.0, 0);
    return;
  }
  printHooks.print("%12.1f%6u%9.4f", r.rankSumPlus, r.n, r.z);
  printHooks.print("%s%c%9u", probabilityText(r.p, false).c_str(), significance(r.p), r.positives);
  printHooks.print("%s%c\n", probabilityText(r.signP, true).c_str(), significance(r.signP));
  // The width 34 is 8 + 14 + 12, which puts this sum under the positive one, and 33 does the same
  // for the counts. The cast comes before the minus because negating an unsigned count would wrap
  // around.
  printHooks.print("%34.1f%33d\n", -r.rankSumMinus, -static_cast<int>(r.negatives));
}

// The rows of a test table in display order: the tree number and length, then "(best)" in
// bestWidth for the best tree, else the row the test prints. 0, or -1 when interrupted.
template <typename Row>
int printTreeRows(const ScoresWork &w, int bestWidth, Row row) {
  // displayOrder and bestTree both hold tree indices, so they compare directly. The row callback
  // continues a line already begun and must end it itself.
  const uint32_t best = static_cast<uint32_t>(w.bestTree);
  for (uint32_t i : w.displayOrder) {
    if (isInterruptPending()) return -1;
    printHooks.print("%8u%14s", w.treeNumbers[i], scoreText(treeLength(w, i), 13).c_str());
    if (i == best)
      printHooks.print("%*s\n", bestWidth, "(best)");
    else
      row(i);
  }
  return 0;
}

} // namespace

// Filters the differences, ranks their sizes, sums the ranks by sign and derives both tests from
// these sums and counts. The vectors are indexed by character number; characters selects the
// entries that take part.
SignedRankResult signedRankTests(const std::vector<double> &best, const std::vector<double> &other,
                                 const std::vector<uint32_t> &characters, double tolerance) {
  SignedRankResult r;
  for (uint32_t c : characters) {
    const double d = other[c] - best[c];
    // Written as a negated comparison so that a NaN difference is left out as well.
    if (!(std::fabs(d) > tolerance)) continue;
    r.characters.push_back(c);
    r.differences.push_back(d);
    r.totalDifference += d;
  }
  r.n = static_cast<uint32_t>(r.differences.size());
  // The defaults, z 0 and both probabilities 1, stand for trees that do not differ; further on the
  // variance would be 0.
  if (r.n == 0) return r;
  // Ranks of |d|, ties sharing the mean of the ranks they occupy.
  std::vector<uint32_t> order(r.n);
  // Only this index array is sorted, so differences, characters and ranks stay in character order.
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return std::fabs(r.differences[a]) < std::fabs(r.differences[b]); });
  r.ranks.assign(r.n, 0);
  double tieSum = 0;
  for (uint32_t first = 0; first < r.n;) {
    // Ties are measured against the first member of the group, not the neighbour, so tiny gaps
    // cannot add up and chain unequal sizes together.
    const double start = std::fabs(r.differences[order[first]]);
    uint32_t last = first;
    while (last + 1 < r.n && std::fabs(r.differences[order[last + 1]]) - start <= 1e-12) last++;
    // Positions are made 1-based before averaging. For sizes 1, 1, 1, 2 the first three share rank
    // 2 and add 2 * 3 * 4 = 24 to tieSum; the last gets rank 4 and adds 0.
    const double rank = (first + 1 + last + 1) / 2.0, t = last - first + 1;
    tieSum += (t - 1) * t * (t + 1);
    for (uint32_t k = first; k <= last; k++) r.ranks[order[k]] = rank;
    first = last + 1;
  }
  for (uint32_t k = 0; k < r.n; k++) {
    if (r.differences[k] > 0)
      r.rankSumPlus += r.ranks[k], r.positives++;
    else
      r.rankSumMinus += r.ranks[k], r.negatives++;
  }
  const double n = r.n;
  const double T = std::min(r.rankSumPlus, r.rankSumMinus);
  // The smaller rank sum less its expected value, over the standard deviation with the variance
  // reduced for ties. Differences 1, 1, 1, -2 give sums 6 and 4, so T is 4, the mean 5, the
  // variance 7.5 - 0.5 = 7 and z about -0.378.
  r.z = (T - n * (n + 1) / 4) / std::sqrt(n * (n + 1) * (2 * n + 1) / 24 - tieSum / 48);
  r.p = 2 * (1 - normalCdf(std::fabs(r.z)));
  if (r.n > 30) {
    // Continuity correction: the count moves half a step towards n / 2. With 26 positives of 40,
    // signZ is 5.5 / 3.162, about 1.74.
    const double c = r.positives > r.negatives ? -0.5 : r.positives < r.negatives ? 0.5 : 0.0;
    r.signExact = false;
    r.signZ = std::fabs(r.positives + c - n / 2) / (std::sqrt(n) / 2);
    r.signP = 2 * (1 - normalCdf(r.signZ));
  } else {
    // signZ stays 0 and signExact true on this path; printPairDetails relies on the flag to choose
    // its wording.
    r.signP = signTestPValue(r.n, r.positives);
  }
  return r;
}

// A paired t test over the characters, using the scored tree lengths for the total difference. The
// mean is right only if those lengths are the sums of the tested entries and includedCount is
// their number.
int printKishinoHasegawaTest(const ScoresWork &w) {
  const std::vector<uint32_t> chars = testedCharacters(w);
  const uint32_t best = static_cast<uint32_t>(w.bestTree);
  const std::vector<double> b = lengthRow(w, best);
  const double n = w.includedCount;
  printHooks.print("\nKishino-Hasegawa test:\n");
  printHooks.print("                              Length\n");
  printHooks.print("    Tree        Length          diff    s.d.(diff)         t       P*\n");
  printHooks.print("%s", dashes(69).c_str());
  const int rc = printTreeRows(w, 14, [&](uint32_t i) {
    const std::vector<double> t = lengthRow(w, i);
    const double D = treeLength(w, i) - treeLength(w, best), mean = D / n;
    double S = 0;
    for (uint32_t c : chars) S += (t[c] - b[c] - mean) * (t[c] - b[c] - mean);
    double tValue = 0, p = 1, sd = 0;
    // Without spread in the differences the t value would divide by zero, so such a tree keeps t
    // 0, P 1 and deviation 0.
    if (S > DBL_EPSILON) {
      const double var = S / (n - 1);
      tValue = std::fabs(mean / std::sqrt(var / n));
      p = studentTPValue(static_cast<uint32_t>(n - 1), tValue);
      // This is the deviation of the summed difference, not of one character. Differences 1, 0, 0,
      // 1 give D 2, S 1, variance 1/3, deviation 1.1547 and t 1.732, which equals D over the
      // deviation.
      sd = std::sqrt(n * var);
    }
    printHooks.print("%14s%14.5f%10.4f%8s%c\n", scoreText(D, 13).c_str(), sd, tValue, probabilityText(p, false).c_str(),
                     significance(p));
  });
  if (rc != 0) return rc;
  printHooks.print("\n * \bProbability of getting a more extreme T-value under the null hypothesis of no difference "
                   "between the two trees (two-tailed test).  Asterisked values in table (if any) indicate significant "
                   "difference at P < 0.05.\n");
  return 0;
}

// All pairs are tested before anything is printed, so the detailed reports and the table draw on
// the same results.
int printNonparametricTests(const ScoresWork &w) {
  const std::vector<uint32_t> chars = testedCharacters(w);
  const uint32_t best = static_cast<uint32_t>(w.bestTree);
  const std::vector<double> b = lengthRow(w, best);
  const double tolerance = comparisonTolerance();
  // Indexed by tree index like the work record. The best tree's entry stays at its defaults and is
  // not read, because its row shows "(best)".
  std::vector<SignedRankResult> results(w.treeNumbers.size());
  for (uint32_t i : w.displayOrder) {
    if (i == best) continue;
    if (isInterruptPending()) return -1;
    results[i] = signedRankTests(b, lengthRow(w, i), chars, tolerance);
  }
  if (parsimonyOptions.testDetails) {
    for (uint32_t i : w.displayOrder) {
      if (i == best) continue;
      if (isInterruptPending()) return -1;
      printHooks.print("\nComparison of tree %u (best) to tree %u:\n", w.treeNumbers[best], w.treeNumbers[i]);
      printPairDetails(w, best, i, results[i]);
    }
  }
  printHooks.print("\nTempleton (Wilcoxon signed-ranks) and winning-sites (sign) tests:\n\n");
  printHooks.print("                        ----------- Templeton -----------  -- Winning-sites --\n");
  printHooks.print("    Tree        Length   Rank sums*    N        z     P**    counts       P**\n");
  printHooks.print("%s", dashes(76).c_str());
  // An interrupt inside the table leaves the rows already printed and skips the footnotes.
  if (printTreeRows(w, 12, [&](uint32_t i) { printPairRow(results[i]); }) != 0) return -1;
  printHooks.print("\n  * \bWilcoxon signed-ranks test statistic is the smaller of the absolute values of the two rank "
                   "sums.\n");
  printHooks.print(" ** \bApproximate probability of getting a more extreme test statistic under the null hypothesis "
                   "of no difference between the two trees (two-tailed test).  ");
  printHooks.print("Asterisked values in table (if any) indicate significant difference at P < 0.05.  Consult a "
                   "table for critical values of Wilcoxon rank sum when N is 25 or less.\n");
  return 0;
}
