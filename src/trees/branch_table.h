// The branch-length table of a tree: one row per branch (node, connected node, length and
// the criterion's extra columns) and the sum of the lengths.
#pragma once

#include <cstdint>
#include <string>

struct DataSet;
struct Tree;

// Criterion code of a table of user-defined lengths.
constexpr int kUserLengthsCriterion = 2147483647;

// How lengths are printed: the score formatter and its thresholds belong to the layer that
// owns the criterion, which fills these in at start-up. Until then lengths print with plain
// fixed decimals.
struct BranchTableHooks {
  std::string (*formatLength)(int criterion, int width, int decimals, double value);
  double (*setZeroThreshold)(double value);      // 0 restores the default; returns the previous
  double (*setExponentThreshold)(double value);  // the same
  int (*lengthDecimals)(int criterion);          // parsimony weight or distance precision decimals
};

extern BranchTableHooks branchTableHooks;
void resetBranchTableHooks();

// Prints the table; tree number 0 selects the initial/final kind (initial lengths in the
// node's minChanges slot); criterion 0, 1, 2 or kUserLengthsCriterion; every length is
// multiplied by scale. With sumOnly only the sum line is printed.
void printBranchTable(Tree *tree, const DataSet *dataSet, int32_t treeNumber, bool userLengths, int criterion,
                      double scale, bool sumOnly);
// The heading "Branch lengths and linkages for tree #N" (unless sumOnly) and the table.
void printTreeBranchLengths(Tree *tree, const DataSet *dataSet, int32_t treeNumber, bool userLengths, int criterion,
                            bool sumOnly);
