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
#include "trees/tree.h"

namespace {

std::string formatted(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, shownNodeAgeValue(value));
  return text;
}

} // namespace

void resetBootstrapStatistic(BootstrapStatistic *s, uint32_t nreps) {
  runningStatsReset(&s->stats);
  s->replicates = nreps;
  s->tail = std::max(quantileTailSize(nreps, 0.025), quantileTailSize(nreps, 0.975));
  s->low.clear();
  s->high.clear();
}

void addBootstrapValue(BootstrapStatistic *s, double x) {
  runningStatsAdd(&s->stats, x);
  const size_t k = s->tail;
  if (s->low.size() < k) {
    s->low.insert(std::upper_bound(s->low.begin(), s->low.end(), x), x);
    s->high.insert(std::upper_bound(s->high.begin(), s->high.end(), x, std::greater<double>()), x);
    return;
  }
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

void bootstrapInterval(const BootstrapStatistic &s, double *low, double *high) {
  const uint32_t n = s.stats.count;
  if (n == 0) {
    *low = *high = 0.0;
    return;
  }
  // The order statistics the quantiles read lie within the tails.
  std::vector<double> sorted(n, 0.0);
  for (size_t i = 0; i < s.high.size() && i < n; i++) sorted[n - 1 - i] = s.high[i];
  for (size_t i = 0; i < s.low.size() && i < n; i++) sorted[i] = s.low[i];
  *low = quantileOfSorted(sorted.data(), n, 0.025);
  *high = quantileOfSorted(sorted.data(), n, 0.975);
}

void printNodeAgeTable(Tree *tree, double scale, const NodeAgeIntervals *intervals, double secondScale) {
  std::vector<TreeNode *> order(tree->slotCount + 1);
  order.resize(collectPostorder(tree, order.data()));
  const TreeNode *top = getStartNode(tree);
  const bool both = !intervals && secondScale > 0.0;
  int decimals = 1;
  int labelWidth = 4;
  for (const TreeNode *p : order) {
    if (p != top) {
      decimals = std::max(decimals, significantNodeAgeDecimals(p->length * scale));
      if (both) decimals = std::max(decimals, significantNodeAgeDecimals(p->length * secondScale));
    }
    if (!p->firstChild) labelWidth = std::max(labelWidth, static_cast<int>(nodeAgeTipLabel(tree, p).size()));
  }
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
  const int ruleLength = labelWidth + 10 + (intervals ? 2 * (14 + 12 + 2 + 25) : (both ? 4 : 2) * cell);
  printDashedRule(ruleLength, 0);
  // A value with (with intervals) its standard error and interval.
  auto valueCell = [&](double value, const BootstrapStatistic *statistic, double unitScale) {
    printHooks.print("%*s", cell, formatted(value * unitScale, decimals).c_str());
    if (!intervals) return;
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
      const BootstrapStatistic *lengthStatistic = nullptr;
      if (intervals && p != top)
        lengthStatistic = tip ? &intervals->age[slotOf(tree, p->parent)] : &intervals->length[slot];
      if (p == top) {
        printHooks.print("%10s", "-");
        noneCell();
      } else {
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
  printHooks.print("%-*s%*s", labelWidth + 10, "Sum", cell, formatted(sum, decimals).c_str());
  if (both) printHooks.print("%*s%*s", cell, "", cell, formatted(secondSum, decimals).c_str());
  printHooks.print("\n\n");
}
