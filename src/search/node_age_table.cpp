// The node-age table: the node, the node it connects to, the branch length and the node age,
// with as many decimals as the longest branch length needs, then the sum of the lengths.
#include "search/node_age_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/print_hooks.h"
#include "trees/tree.h"

namespace {

// The width of a number alone. printNodeAgeTable adds 4 for spacing, so each value cell is 17
// wide.
constexpr int kValueWidth = 13;

} // namespace

// Without this a length of -1e-9 would print with a minus sign before zeros.
double shownNodeAgeValue(double value) { return std::fabs(value) < 1e-8 ? 0.0 : value; }

int significantNodeAgeDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.8f", shownNodeAgeValue(value));
  const char *point = std::strchr(text, '.');
  if (!point) return 0;
  // Counts down from the 8 digits printed: point[0] is the point itself, so point[decimals] is the
  // last digit still kept. 0.125 gives "0.12500000" and 3; 2 gives 0.
  int decimals = static_cast<int>(std::strlen(point + 1));
  while (decimals > 0 && point[decimals] == '0') decimals--;
  return decimals;
}

std::string nodeAgeTipLabel(const Tree *tree, const TreeNode *node) {
  char label[64];
  std::snprintf(label, sizeof label, "%.16s (%u)", getNodeTaxonName(tree, node).c_str(), getNodeDisplayNumber(node, tree));
  return label;
}

void printNodeAgeTable(Tree *tree, const DataSet *, double scale) {
  std::vector<TreeNode *> order(tree->slotCount + 1);
  order.resize(collectPostorder(tree, order.data()));
  const TreeNode *top = getStartNode(tree);
  // The branch lengths alone set the decimals, at least one. Ages are rounded to the same number,
  // and the top node, which has no branch to show, is left out.
  int decimals = 1;
  int labelWidth = 4;
  for (const TreeNode *p : order) {
    if (p != top) decimals = std::max(decimals, significantNodeAgeDecimals(p->length * scale));
    if (!p->firstChild) labelWidth = std::max(labelWidth, static_cast<int>(nodeAgeTipLabel(tree, p).size()));
  }
  const int cell = kValueWidth + 4;
  printHooks.print("%*s Connected    \n", labelWidth, "");
  printHooks.print("%-*s   to node%*s%*s\n", labelWidth, "Node", cell, "Branch length", cell, "Node age");
  const std::string rule(static_cast<size_t>(labelWidth + 10 + 2 * cell), '-');
  printHooks.print("%s\n", rule.c_str());
  double sum = 0.0;
  // Tips are printed in the first pass and internal nodes in the second, both in postorder.
  for (int pass = 0; pass < 2; pass++) {
    for (const TreeNode *p : order) {
      const bool tip = p->firstChild == nullptr;
      if (tip != (pass == 0)) continue;
      if (tip)
        printHooks.print("%-*s", labelWidth, nodeAgeTipLabel(tree, p).c_str());
      else
        printHooks.print("%-*u", labelWidth, getNodeDisplayNumber(p, tree));
      if (p == top) {
        printHooks.print("%10s%*c", "-", cell, '-');
      } else {
        const double length = p->length * scale;
        // Adds the unrounded lengths, so the total can differ in its last decimal from the sum of
        // the printed rows.
        sum += length;
        printHooks.print("%10u%*.*f", getNodeDisplayNumber(p->parent, tree), cell, decimals, shownNodeAgeValue(length));
      }
      printHooks.print("%*.*f\n", cell, decimals, shownNodeAgeValue(p->height * scale));
    }
  }
  printHooks.print("%s\n", rule.c_str());
  // The label spans the node column and the 10 characters of the connection column, which puts the
  // sum under the branch lengths.
  printHooks.print("%-*s%*.*f\n\n", labelWidth + 10, "Sum", cell, decimals, shownNodeAgeValue(sum));
}
