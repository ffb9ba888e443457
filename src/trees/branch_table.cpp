// The branch-length table: one row per branch with its connected node and length, the
// extra columns of the table kind (possible lengths under parsimony, distances from the root
// under a clock, standard errors and the zero-length test under likelihood, clustering levels
// of rooted distance trees, initial and final lengths of an optimisation), then the sum.
#include "trees/branch_table.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/distributions.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_criterion.h"
#include "trees/tree_rooting.h"
#include "trees/trees_in_memory.h"

namespace {

// A branch held at zero can make a site impossible: its -lnL is then the likelihood code's
// infinite score (9e36), and the difference from it is infinite rather than a number to print.
constexpr double kImpossibleScoreDifference = 1e36;

enum TableKind { kInitialFinal, kParsimonyKind, kClockKind, kZeroLengthKind, kStandardErrorKind, kClusteringKind,
                 kPlainKind };

struct TableWriter {
  int criterion;
  int decimals;
  std::string format(int width, double value) const {
    return treeCriterion().formatLength(criterion, width, decimals, value);
  }
};

// "Name (n)*": the tip's name cut to 16 characters, its number and the outgroup mark.
std::string tipLabel(const Tree *tree, const TreeNode *tip, const TipOutgroup &outgroup, uint32_t number) {
  char label[64];
  std::snprintf(label, sizeof label, "%.16s (%u)%c", getNodeTaxonName(tree, tip).c_str(), number,
                outgroup.contains(static_cast<uint32_t>(tip->number)) ? '*' : ' ');
  return label;
}

// A tip by its slot: the tip an unrooted tree hangs from has a child.
bool isTip(const Tree *tree, const TreeNode *node) { return node >= tree->tips && node < tree->tips + tree->ntax; }

// The tree height: the lengths from the first taxon's tip up to the root.
double treeHeight(const Tree *tree, double scale) {
  double height = 0;
  for (const TreeNode *p = tree->tips; p && p->parent && p->parent != tree->root; p = p->parent) height += scale * p->length;
  return height;
}

} // namespace

namespace {
// The kind of table under likelihood, by the columns the likelihood settings give.
TableKind likelihoodKind(int columns) {
  switch (columns) {
  case kLikelihoodClockColumns: return kClockKind;
  case kLikelihoodStandardErrors: return kStandardErrorKind;
  case kLikelihoodZeroLengthCrude:
  case kLikelihoodZeroLengthFull: return kZeroLengthKind;
  default: return kPlainKind;
  }
}
} // namespace

void printBranchTable(Tree *tree, const DataSet *dataSet, int32_t treeNumber, bool userLengths, int criterion,
                      double scale, bool sumOnly) {
  bool rooted = (tree->flags & kTreeRooted) != 0;
  const int likelihoodColumns = criterion == 1 ? treeCriterion().branchTableColumns() : 0;
  TableKind kind = treeNumber == 0                                   ? kInitialFinal
                   : criterion == 0 && !userLengths                  ? kParsimonyKind
                   : criterion == 1                                  ? likelihoodKind(likelihoodColumns)
                   : criterion == 2 && rooted && !userLengths        ? kClusteringKind
                                                                     : kPlainKind;
  TableWriter out{criterion, 5};
  double previousZero = 0;
  if (userLengths || criterion == kUserLengthsCriterion) {
    const TreeBuffer *buffer = getTreeBuffer(dataSet);
    out.decimals = buffer ? static_cast<int>(getBranchLengthDecimals(buffer)) : 5;
  } else {
    out.decimals = treeCriterion().lengthDecimals(criterion);
  }
  if (criterion == 0 && !userLengths) previousZero = treeCriterion().setZeroThreshold(std::ldexp(1.0, -126));
  double previousExponent = treeCriterion().setExponentThreshold(100000.0);

  static const char *const kHeaders[][3] = {
      {"", "                    Connected        --- Branch lengths ---\n",
       "   Node              to node          Initial         Final\n"},
      {"                                     Assigned       Minimum       Maximum\n",
       "                    Connected          branch      possible      possible\n",
       "   Node              to node           length        length        length\n"},
      {"", "                    Connected          Branch        Distance        Distance\n",
       "   Node              to node           length       from root         to tips\n"},
      {"", "                    Connected          Branch    Standard    --- L.R. test ---\n",
       "   Node              to node           length       error    lnL diff      P*\n"},
      {"", "                    Connected          Branch    Standard\n",
       "   Node              to node           length       error\n"},
      {"", "                    Connected          Branch      Clustering\n",
       "   Node              to node           length           level\n"},
      {"", "                    Connected          Branch\n", "   Node              to node           length\n"},
  };
  static const int kRuleWidths[] = {59, 73, 77, 78, 57, 61, 45};
  if (!sumOnly) {
    printHooks.print("\n");
    for (const char *line : kHeaders[kind])
      if (*line) printHooks.print("%s", line);
    printDashedRule(kRuleWidths[kind], 0);
  }
  ensureTraversal(tree, 0);
  const bool heights = kind == kClusteringKind || kind == kClockKind;
  double height = heights ? treeHeight(tree, scale) : 0;
  const double common = criterion == 1 ? treeCriterion().commonBranchLength() : 0;
  // A species tree's tips are numbered as the species, not through the active taxa.
  const uint32_t *tipMap =
      dataSet && dataSet->taxa && !isSpeciesTree(tree) ? dataSet->taxa->activeToTaxon.data() : nullptr;
  const TipOutgroup outgroup(tree, dataSet);
  // Distances from the root, by slot, for the clustering levels.
  std::vector<double> fromRoot(tree->slotCount + 1, 0.0);
  double sum = 0;
  TreeNode *realRoot = tree->root->firstChild;
  for (TreeNode *node = realRoot; node; node = node->next) {
    if (isInterruptPending()) break;
    // Only the basal root node of a rooted tree is no node of the table ("root"); an unrooted
    // tree hangs from one of its own nodes, to which the nodes below it are connected.
    TreeNode *connected = rooted && node->parent == tree->root ? nullptr : node->parent;
    double length = scale * node->length;
    if (common > 0) length = common;  // UCM: one length for every branch
    if (heights && rooted) {
      if (node == realRoot) {
        if (!sumOnly && kind == kClusteringKind)
          printHooks.print("%6u%22s%17c%16s\n", getNodeDisplayNumber(node, tree), "(root)", '-',
                           out.format(12, 2 * height).c_str());
        else if (!sumOnly)
          printHooks.print("%6u%22s%17c%16s%16s\n", getNodeDisplayNumber(node, tree), "(root)", '-',
                           out.format(12, 0).c_str(), out.format(12, height).c_str());
        continue;
      }
      fromRoot[slotOf(tree, node)] = length + (connected ? fromRoot[slotOf(tree, connected)] : 0);
    } else if (rooted && node == realRoot && criterion == 1) {
      // Under likelihood a rooted tree is scored unrooted: its real root has no branch of its
      // own, nor statistics (it has a row in the clock table alone).
      continue;
    }
    if (!rooted && kind != kInitialFinal) {
      // A root placed only for display: the upper root-branch node gets no row and the lower
      // one is connected to it with both lengths.
      TreeNode *lower = tree->rootBranch[0], *upper = tree->rootBranch[1];
      if (lower && upper) {
        if (node == upper) continue;
        if (node == lower) {
          connected = upper;
          if (upper->length != kUnsetBranchLength) length += scale * upper->length;
        }
      }
    }
    // Label columns; with sumOnly the row is built but not printed.
    std::string row;
    if (connected && isTip(tree, connected)) {
      appendFormatted(row, "%-23s%3u", tipLabel(tree, connected, outgroup, getMappedNodeDisplayNumber(connected, tree, tipMap)).c_str(),
                       getNodeDisplayNumber(node, tree));
    } else if (isTip(tree, node)) {
      std::string label = tipLabel(tree, node, outgroup, getMappedNodeDisplayNumber(node, tree, tipMap));
      if (connected)
        appendFormatted(row, "%-23s%3u", label.c_str(), getNodeDisplayNumber(connected, tree));
      else
        appendFormatted(row, "%-23s%3s", label.c_str(), "root");
    } else {
      appendFormatted(row, "%6u", getNodeDisplayNumber(node, tree));
      if (connected)
        appendFormatted(row, "%20u", getNodeDisplayNumber(connected, tree));
      else
        appendFormatted(row, "%20s", "root");
    }
    if (kind == kInitialFinal) {
      appendFormatted(row, "%19s%14s", out.format(14, scale * node->minChanges).c_str(), out.format(14, length).c_str());
    } else {
      appendFormatted(row, "%19s", out.format(14, length).c_str());
      sum += length;
      if (kind == kParsimonyKind) {
        appendFormatted(row, "%14s%14s", out.format(12, node->minChanges).c_str(), out.format(12, node->maxChanges).c_str());
      } else if (kind == kClusteringKind) {
        if (isTip(tree, node))
          appendFormatted(row, "%16s", "-");
        else
          appendFormatted(row, "%16s", out.format(12, 2 * (height - fromRoot[slotOf(tree, node)])).c_str());
      } else if (kind == kClockKind) {
        const double from = rooted ? fromRoot[slotOf(tree, node)] : 0;
        appendFormatted(row, "%16s%16s", out.format(12, from).c_str(),
                        out.format(12, isTip(tree, node) ? 0.0 : height - from).c_str());
      } else if (kind == kStandardErrorKind || kind == kZeroLengthKind) {
        double se = -1, difference = 0;
        treeCriterion().branchStatistics(node, &se, &difference);
        if (se < 0)
          appendFormatted(row, "%12s", "-");
        else
          appendFormatted(row, "%12s",
                          treeCriterion().formatValue(11, 5, se).c_str());
        if (kind == kZeroLengthKind) {
          if (difference >= kImpossibleScoreDifference) {
            appendFormatted(row, "%12s%9s", "Infinite", "<0.001");
          } else if (difference < 0.001) {
            appendFormatted(row, "%12s%9.3f", "<0.001", 1.0);
          } else {
            appendFormatted(row, "%12.3f", difference);
            const double p = chiSquarePValue(1, 2 * difference);
            if (p < 0.001)
              appendFormatted(row, "%9s", "<0.001");
            else
              appendFormatted(row, "%9.3f", p);
          }
        }
      }
    }
    if (!sumOnly) printHooks.print("%s\n", row.c_str());
  }
  if (sumOnly) {
    printHooks.print("  Sum of branch lengths = %s\n", out.format(0, sum).c_str());
  } else {
    printDashedRule(kRuleWidths[kind], 0);
    printHooks.print("%-*s%19s\n", 26, "Sum", out.format(17, sum).c_str());
    if (kind == kZeroLengthKind)
      printHooks.print("\n   * \bProbability of obtaining a likelihood ratio as large or larger than the observed ratio "
                       "under the null hypothesis that a branch has zero length (%s reoptimization after forcing a "
                       "branch length to zero)\n",
                       likelihoodColumns == kLikelihoodZeroLengthCrude ? "crude test with no" : "full");
  }
  treeCriterion().setExponentThreshold(previousExponent);
  if (criterion == 0 && !userLengths) treeCriterion().setZeroThreshold(previousZero);
}

void printTreeBranchLengths(Tree *tree, const DataSet *dataSet, int32_t treeNumber, bool userLengths, int criterion,
                            bool sumOnly) {
  ensureTraversal(tree, 0);
  if (!sumOnly)
    printHooks.print("\nBranch lengths and linkages for tree #%d%s\n", treeNumber,
                     (tree->flags & kTreeRooted) ? "" : " (unrooted)");
  printBranchTable(tree, dataSet, treeNumber, userLengths, userLengths ? kUserLengthsCriterion : criterion, 1.0, sumOnly);
}
