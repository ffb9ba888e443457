// Node-age tables of qAge: one row per tip and per internal node (postorder), the branch
// length and node age in coalescent units or substitutions per site, and their bootstrap
// standard errors and intervals.
#include "species/node_age_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "search/node_age_table.h"
#include "species/sim_tree.h"
#include "trees/tree.h"

namespace {

// Passes the value through shownNodeAgeValue before rounding, so that table figures get the same
// treatment whichever column they stand in.
std::string formatted(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, shownNodeAgeValue(value));
  return text;
}

} // namespace

// One tail size serves both ends: the larger of the two requirements is taken, so either quantile
// finds its order statistics. Both lists must start empty, because addBootstrapValue uses their
// length to tell whether it is still filling.
void resetBootstrapStatistic(BootstrapStatistic *s, uint32_t nreps) {
  runningStatsReset(&s->stats);
  s->replicates = nreps;
  s->tail = std::max(quantileTailSize(nreps, 0.025), quantileTailSize(nreps, 0.975));
  s->low.clear();
  s->high.clear();
}

// Keeps just the k smallest and k largest values, each list sorted, instead of all replicates.
// With k = 2 and the values 5, 1, 3: after two values low is {1, 5} and high is {5, 1}; then 3
// displaces 5 from low and 1 from high, giving {1, 3} and {5, 3}.
void addBootstrapValue(BootstrapStatistic *s, double x) {
  runningStatsAdd(&s->stats, x);
  const size_t k = s->tail;
  // While filling, every value enters both lists, so they grow in step and the size of low speaks
  // for high too.
  if (s->low.size() < k) {
    s->low.insert(std::upper_bound(s->low.begin(), s->low.end(), x), x);
    s->high.insert(std::upper_bound(s->high.begin(), s->high.end(), x, std::greater<double>()), x);
    return;
  }
  // The last element of low is its largest, the one to give up. A value equal to it would leave
  // the list unchanged and is skipped. The test of k keeps k - 1 from wrapping when the tail is 0.
  if (k > 0 && x < s->low[k - 1]) {
    s->low.pop_back();
    s->low.insert(std::upper_bound(s->low.begin(), s->low.end(), x), x);
  }
  if (k > 0 && x > s->high[k - 1]) {
    s->high.pop_back();
    s->high.insert(std::upper_bound(s->high.begin(), s->high.end(), x, std::greater<double>()), x);
  }
}

double bootstrapStandardError(const BootstrapStatistic &s) { return std::sqrt(runningStatsVariance(&s.stats, false)); }

// Rebuilds a sorted array of n places in which only the tails are real and the middle stays 0. For
// n = 5, low {1, 2} and high {9, 8} it is {1, 2, 0, 8, 9}. This works only while the tails cover
// the places that the quantiles read.
void bootstrapInterval(const BootstrapStatistic &s, double *low, double *high) {
  const uint32_t n = s.stats.count;
  if (n == 0) {
    *low = *high = 0.0;
    return;
  }
  // The order statistics the quantiles read lie within the tails.
  std::vector<double> sorted(n, 0.0);
  // The tails overlap when n is below twice the tail size. That does no harm, as both lists come
  // from the same values: for 1, 2, 3 and a tail of 2, high writes 3 and 2, then low writes 1 and
  // the same 2 again.
  for (size_t i = 0; i < s.high.size() && i < n; i++) sorted[n - 1 - i] = s.high[i];
  for (size_t i = 0; i < s.low.size() && i < n; i++) sorted[i] = s.low[i];
  *low = quantileOfSorted(sorted.data(), n, 0.025);
  *high = quantileOfSorted(sorted.data(), n, 0.975);
}

// Walks the tree once to settle the column widths and decimals, then prints the rows. The scales
// apply to the tree's own lengths and heights only; bootstrap values are printed as stored, so
// they must already be in the unit that scale gives. With intervals, secondScale has no effect on
// the output.
void printNodeAgeTable(Tree *tree, double scale, const NodeAgeIntervals *intervals, double secondScale) {
  std::vector<TreeNode *> order(tree->slotCount + 1);
  order.resize(collectPostorder(tree, order.data()));
  const TreeNode *top = getStartNode(tree);
  const bool both = !intervals && secondScale > 0.0;
  // One number of decimals serves the whole table: the most that any branch length needs in a
  // printed unit. Node ages, errors and bounds follow it without being examined.
  int decimals = 1;
  int labelWidth = 4;
  for (const TreeNode *p : order) {
    if (p != top) {
      decimals = std::max(decimals, significantNodeAgeDecimals(p->length * scale));
      if (both) decimals = std::max(decimals, significantNodeAgeDecimals(p->length * secondScale));
    }
    if (!p->firstChild) labelWidth = std::max(labelWidth, static_cast<int>(nodeAgeTipLabel(tree, p).size()));
  }
  // The headings and the rule repeat these widths as literals: with intervals 14 is valueWidth +
  // 4, 12 is valueWidth + 2, and 25 is two bounds of 9 with their spaces, brackets and dash. A
  // change here must be made there too.
  const int valueWidth = intervals ? 10 : 13;
  const int cell = valueWidth + 4;
  const int boundWidth = 9;
  printHooks.print("%*s Connected    ", labelWidth, "");
  if (intervals) {
    printCenteredHeading(" Branch lengths ", 49, 0);
    printCenteredHeading(" Node ages ", 49, 4);
    printHooks.print("\n%-*s   to node", labelWidth, "Node");
    printHooks.print("%*s%*s  ", 14, "length", 12, "stderr");
    printCenteredHeading(" 95% CI ", 25, 0);
    printHooks.print("%*s%*s  ", 14, "age", 12, "stderr");
    printCenteredHeading(" 95% CI ", 25, 0);
    printHooks.print("\n");
  } else {
    if (both) {
      printCenteredHeading(" Coalescent units ", 30, 4);
      printCenteredHeading(" Substitutions/site ", 30, 4);
    }
    printHooks.print("\n%-*s   to node%*s%*s", labelWidth, "Node", cell, "Branch length", cell, "Node age");
    if (both) printHooks.print("%*s%*s", cell, "Branch length", cell, "Node age");
    printHooks.print("\n");
  }
  // With intervals each group takes 14 + 12 + 2 + 25 = 53 columns, so a label width of 4 gives 4 +
  // 10 + 106 = 120. Rows reach the same width through 51 columns per group and a gap of 4.
  const int ruleLength = labelWidth + 10 + (intervals ? 2 * (14 + 12 + 2 + 25) : (both ? 4 : 2) * cell);
  printDashedRule(ruleLength, 0);
  // A value with (with intervals) its standard error and interval.
  auto valueCell = [&](double value, const BootstrapStatistic *statistic, double unitScale) {
    printHooks.print("%*s", cell, formatted(value * unitScale, decimals).c_str());
    if (!intervals) return;
    // Tip ages arrive here without a statistic. Dashes of full width keep the row aligned.
    if (!statistic || statistic->stats.count == 0) {
      printHooks.print("%*s  (%*s - %*s)", valueWidth + 2, "-", boundWidth, "-", boundWidth, "-");
      return;
    }
    double low = 0, high = 0;
    bootstrapInterval(*statistic, &low, &high);
    printHooks.print("%*s  (%*s - %*s)", valueWidth + 2, formatted(bootstrapStandardError(*statistic), decimals).c_str(),
                     boundWidth, formatted(low, decimals).c_str(), boundWidth, formatted(high, decimals).c_str());
  };
  auto noneCell = [&]() {
    printHooks.print("%*c", cell, '-');
    if (intervals) printHooks.print("%*s  (%*s - %*s)", valueWidth + 2, "-", boundWidth, "-", boundWidth, "-");
  };
  double sum = 0.0, secondSum = 0.0;
  // The first pass prints the tips, the second the internal nodes, both in postorder.
  for (int pass = 0; pass < 2; pass++) {
    for (const TreeNode *p : order) {
      const bool tip = p->firstChild == nullptr;
      if (tip != (pass == 0)) continue;
      const uint32_t slot = slotOf(tree, p);
      if (tip)
        printHooks.print("%-*s", labelWidth, nodeAgeTipLabel(tree, p).c_str());
      else
        printHooks.print("%-*u", labelWidth, getNodeDisplayNumber(p, tree));
      const BootstrapStatistic *ageStatistic = intervals && !tip ? &intervals->age[slot] : nullptr;
      // The top node has no branch and is left out, which also keeps the parent lookup to nodes
      // below it. A tip borrows its parent's age statistic, so its slot in the length list is
      // never read.
      const BootstrapStatistic *lengthStatistic = nullptr;
      if (intervals && p != top)
        lengthStatistic = tip ? &intervals->age[slotOf(tree, p->parent)] : &intervals->length[slot];
      if (p == top) {
        printHooks.print("%10s", "-");
        noneCell();
      } else {
        // The totals add unrounded lengths, so the printed sum can differ in its last digit from
        // the sum of the printed rows.
        sum += p->length * scale;
        secondSum += p->length * secondScale;
        printHooks.print("%10u", getNodeDisplayNumber(p->parent, tree));
        valueCell(p->length, lengthStatistic, scale);
      }
      if (intervals && !tip) printHooks.print("    ");
      if (intervals && tip) printHooks.print("    ");
      valueCell(p->height, ageStatistic, scale);
      if (both) {
        if (p == top)
          printHooks.print("%*c", cell, '-');
        else
          valueCell(p->length, nullptr, secondScale);
        valueCell(p->height, nullptr, secondScale);
      }
      printHooks.print("\n");
    }
  }
  printDashedRule(ruleLength, 0);
  // The label spans the node and parent columns. For two units an empty cell then skips the first
  // age column, so that the second total lands under the second branch lengths.
  printHooks.print("%-*s%*s", labelWidth + 10, "Sum", cell, formatted(sum, decimals).c_str());
  if (both) printHooks.print("%*s%*s", cell, "", cell, formatted(secondSum, decimals).c_str());
  printHooks.print("\n\n");
}

namespace {

// The running sums of one compared quantity.
struct ErrorSums {
  // The infinite starting values give way to the first value added. Without any they remain, and
  // fixedOrDash prints them as dashes.
  double absolute = 0, squared = 0, low = INFINITY, high = -INFINITY;
  double estimatedSum = 0, trueSum = 0;
  double smallest[4] = {INFINITY, INFINITY, INFINITY, INFINITY}, largest[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
  uint32_t n = 0;
  void add(double estimated, double truth) {
    const double d = std::fabs(estimated - truth);
    // This order of estimated, true, difference and squared difference is that of the printed
    // columns, and the summary lines index smallest and largest by it.
    const double v[4] = {estimated, truth, d, d * d};
    for (int k = 0; k < 4; k++) {
      smallest[k] = std::min(smallest[k], v[k]);
      largest[k] = std::max(largest[k], v[k]);
    }
    absolute += d;
    squared += d * d;
    estimatedSum += estimated;
    trueSum += truth;
    low = std::min(low, truth);
    high = std::max(high, truth);
    n++;
  }
  // The normalized errors are percentages of the range of the true values, so a single value, or
  // equal ones, leaves them NaN. For true values 1 and 3 estimated as 2 and 3: RMSE is 0.7071, MAE
  // 0.5 and the range 2, hence NRMSE 35.36 and RAE 25.
  void finish(EstimationErrors &e, int k) const {
    const double range = high - low;
    e.rmse[k] = n ? std::sqrt(squared / n) : NAN;
    e.mae[k] = n ? absolute / n : NAN;
    e.nrmse[k] = n && range > 0 ? e.rmse[k] * 100 / range : NAN;
    e.rae[k] = n && range > 0 ? e.mae[k] * 100 / range : NAN;
  }
};

std::string fixedOrDash(double value, const char *format) {
  if (!std::isfinite(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

} // namespace

// Finds for each node its counterpart in the true tree, from the tips upward, then compares
// lengths and heights pair by pair. Depths, tip counts and the taxon index of the true tree are
// prepared first because the matching relies on them. Nodes without a counterpart enter neither
// the table nor the sums.
EstimationErrors compareWithTrueTree(Tree *tree, double scale, const SimTree &truth, double trueScale,
                                     const std::vector<int32_t> &trueTaxon, bool substitutions, bool detail) {
  EstimationErrors e{};
  e.substitutions = substitutions;
  // Depths and tip nodes of the true tree, for common ancestors.
  std::vector<uint32_t> depth(truth.size(), 0);
  std::vector<int32_t> tipOfTaxon;
  std::vector<uint32_t> tipsBelow(truth.size(), 0);
  // Preorder puts a parent before its children, so the parent's depth is known when a child reads
  // it.
  for (uint32_t k : truth.preorder) {
    if (truth.parent[k] >= 0) depth[k] = depth[static_cast<uint32_t>(truth.parent[k])] + 1;
    if (truth.isTip(k) && truth.taxon[k] >= 0) {
      // Taxon numbers may come in any order; gaps are filled with -1 and so count as unmatched.
      if (static_cast<size_t>(truth.taxon[k]) >= tipOfTaxon.size()) tipOfTaxon.resize(truth.taxon[k] + 1, -1);
      tipOfTaxon[truth.taxon[k]] = static_cast<int32_t>(k);
    }
  }
  // Going backward through the preorder completes a node's count before it is added to its
  // parent's.
  for (size_t i = truth.preorder.size(); i-- > 0;) {
    uint32_t k = truth.preorder[i];
    if (truth.isTip(k)) tipsBelow[k] = 1;
    if (truth.parent[k] >= 0) tipsBelow[static_cast<uint32_t>(truth.parent[k])] += tipsBelow[k];
  }
  // The deeper node climbs, and a goes first on equal depth, until both are the same node. With a
  // at depth 3, b at depth 1 and only the root in common, a climbs three times and then b once. A
  // negative a means nothing has been matched yet, so b is taken.
  auto ancestor = [&](int32_t a, int32_t b) {
    if (a < 0) return b;
    while (a != b) {
      if (depth[a] >= depth[b]) a = truth.parent[a];
      else b = truth.parent[b];
    }
    return a;
  };
  std::vector<TreeNode *> order(tree->slotCount + 1);
  order.resize(collectPostorder(tree, order.data()));
  const TreeNode *top = getStartNode(tree);
  std::vector<int32_t> counterpart(tree->slotCount + 1, -1);
  std::vector<uint32_t> tips(tree->slotCount + 1, 0);
  // Postorder is needed here: an internal node merges the counterparts and tip counts that its
  // children have already stored.
  for (const TreeNode *p : order) {
    const uint32_t s = slotOf(tree, p);
    if (!p->firstChild) {
      const int32_t taxon = p->number >= 0 && static_cast<size_t>(p->number) < trueTaxon.size() ? trueTaxon[p->number] : -1;
      counterpart[s] = taxon >= 0 && static_cast<size_t>(taxon) < tipOfTaxon.size() ? tipOfTaxon[taxon] : -1;
      tips[s] = 1;
    } else {
      for (const TreeNode *c = p->firstChild; c; c = c->nextSibling) {
        const int32_t k = counterpart[slotOf(tree, c)];
        if (k >= 0) counterpart[s] = counterpart[s] < 0 ? k : ancestor(counterpart[s], k);
        tips[s] += tips[slotOf(tree, c)];
      }
      // The counterpart lies above all the matched tips, so when every tip is matched, equal
      // counts mean equal tip sets. A node over A and B, set against a true tree ((A,C),B), gets
      // an ancestor with 3 tips instead of 2 and raises the flag.
      if (counterpart[s] < 0 || tipsBelow[counterpart[s]] != tips[s]) e.topologyDiffers = true;
    }
  }
  // The true length is that of the branch above the counterpart. Where the topologies differ,
  // several nodes may share one counterpart and so be compared with the same branch.
  auto trueLength = [&](int32_t k) {
    return truth.parent[k] < 0 ? 0.0 : (truth.height[truth.parent[k]] - truth.height[k]) * trueScale;
  };
  if (detail) {
    printHooks.print("\nComparison of estimated node ages%s to true tree\n\n",
                     substitutions ? " (in substitutions/site)" : " (in coalescent units)");
    printHooks.print("%8s", "");
    printCenteredHeading(" Branch lengths ", 56, 0);
    printCenteredHeading(" Node ages ", 56, 4);
    printHooks.print("\n%6s  %14s%14s%14s%14s    %14s%14s%14s%14s\n", "Node", "estimated", "true", "|diff|", "squaredDiff",
                     "estimated", "true", "|diff|", "squaredDiff");
    printDashedRule(8 + 4 * 14 + 4 + 4 * 14, 0);
  }
  ErrorSums lengths, ages;
  // Reversed postorder lists each parent before its children, with siblings in reverse order.
  std::vector<const TreeNode *> preorder(order.rbegin(), order.rend());
  for (const TreeNode *p : preorder) {
    const int32_t k = counterpart[slotOf(tree, p)];
    if (k < 0) continue;
    const bool tip = p->firstChild == nullptr;
    if (detail) printHooks.print("%6u  ", getNodeDisplayNumber(p, tree));
    // The top node has no branch to compare, and tips get no age comparison below, so neither adds
    // a trivial zero difference to the errors.
    if (p != top) {
      const double estimated = p->length * scale, expected = trueLength(k), d = std::fabs(estimated - expected);
      lengths.add(estimated, expected);
      if (detail)
        printHooks.print("%14.8f%14.8f%14.8f%14s", estimated, expected, d, fixedOrDash(d * d, "%.8f").c_str());
    } else if (detail) {
      printHooks.print("%14s%14s%14s%14s", "-", "-", "-", "-");
    }
    if (!tip) {
      const double estimated = p->height * scale, expected = truth.height[k] * trueScale, d = std::fabs(estimated - expected);
      ages.add(estimated, expected);
      if (detail) printHooks.print("    %14.8f%14.8f%14.8f%14s", estimated, expected, d, fixedOrDash(d * d, "%.8f").c_str());
    } else if (detail) {
      printHooks.print("    %14s%14s%14s%14s", "-", "-", "-", "-");
    }
    if (detail) printHooks.print("\n");
  }
  if (detail) {
    printDashedRule(8 + 4 * 14 + 4 + 4 * 14, 0);
    // Mean, minimum and maximum share one layout. The mean under squaredDiff is the RMSE before
    // its root is taken; a quantity without values prints dashes in all three lines.
    auto line = [&](const char *label, int which) {
      printHooks.print("%-6s  ", label);
      for (const ErrorSums *sums : {&lengths, &ages}) {
        if (sums == &ages) printHooks.print("    ");
        for (int c = 0; c < 4; c++) {
          double v = which == 0 ? (sums->n ? (c == 0   ? sums->estimatedSum
                                               : c == 1 ? sums->trueSum
                                               : c == 2 ? sums->absolute
                                                        : sums->squared) /
                                                  sums->n
                                           : NAN)
                     : which == 1 ? sums->smallest[c]
                                  : sums->largest[c];
          printHooks.print("%14s", fixedOrDash(v, "%.8f").c_str());
        }
      }
      printHooks.print("\n");
    };
    line("Mean", 0);
    line("Min ", 1);
    line("Max ", 2);
    if (e.topologyDiffers)
      printHooks.print("\nNote: \bThe tree being evaluated differs in topology from the true tree. Each node on the tree "
                       "being estimated is compared to the MRCA of its leaf set on the true tree.\n");
  }
  // Index 0 holds branch lengths and index 1 node ages, the order in which printErrorStatistics
  // prints its columns.
  lengths.finish(e, 0);
  ages.finish(e, 1);
  return e;
}

// Prints a row per statistic and a pair of columns per record. The column headings are written for
// at most two records, though the loops take count as it is.
void printErrorStatistics(const EstimationErrors *records, int count) {
  printHooks.print("\nEstimation-error statistics for node ages and branch lengths\n\n");
  auto unitName = [](const EstimationErrors &r) { return r.substitutions ? " Substitutions/site " : " Coalescent units "; };
  printHooks.print("%-34s", "");
  for (int r = 0; r < count; r++) printCenteredHeading(unitName(records[r]), 26, r ? 4 : 0);
  printHooks.print("\n%-34s%13s%13s", "Statistic", "branch length", "node age");
  if (count > 1) printHooks.print("    %13s%13s", "branch length", "node age");
  printHooks.print("\n");
  // Each record takes two columns of 13, with gaps of 4 between records: two records give 34 + 52
  // + 4 = 90.
  printDashedRule(34 + 26 * count + 4 * (count - 1), 0);
  const struct {
    const char *label;
    const double EstimationErrors::*values;
    bool percent;
  } lines[] = {{"Root mean square error (RMSE)", nullptr, false},
               {"Mean absolute error (MAE)", nullptr, false},
               {"Normalized RMSE (NRMSE)", nullptr, true},
               {"Relative absolute error (RAE)", nullptr, true}};
  for (int l = 0; l < 4; l++) {
    printHooks.print("%-34s", lines[l].label);
    for (int r = 0; r < count; r++) {
      const EstimationErrors &e = records[r];
      // The choice by row number must follow the order of the labels above. The percentages were
      // already multiplied by 100 in ErrorSums::finish, so the format only appends the sign.
      const double *v = l == 0 ? e.rmse : l == 1 ? e.mae : l == 2 ? e.nrmse : e.rae;
      if (r) printHooks.print("    ");
      for (int k = 0; k < 2; k++)
        printHooks.print("%13s", fixedOrDash(v[k], lines[l].percent ? "%12.4f%%" : "%10.8f").c_str());
    }
    printHooks.print("\n");
  }
}
