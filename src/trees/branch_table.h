// The branch-length table of a tree: one row per branch (node, connected node, length and
// the criterion's extra columns) and the sum of the lengths.
#pragma once

#include <cstdint>
#include <string>

struct DataSet;
struct Tree;
struct TreeNode;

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
  // Under likelihood: which columns the table has, and a node's standard error (negative:
  // none) and the -lnL difference of its branch at zero length. Null outside likelihood.
  int (*likelihoodColumns)() = nullptr;  // LikelihoodBranchColumns
  void (*likelihoodBranchValues)(const TreeNode *node, double *standardError, double *lnLDifference) = nullptr;
  // Under the UCM setting the common branch length shown for every branch; 0 otherwise.
  double (*commonBranchLength)() = nullptr;
  // A value in at most maxWidth characters with the decimals (standard errors).
  std::string (*formatValue)(int maxWidth, int decimals, double value) = nullptr;
};

// The likelihood columns of the table.
enum LikelihoodBranchColumns : int {
  kLikelihoodLengthsOnly = 0,     // user-defined lengths: no standard errors
  kLikelihoodClockColumns = 1,    // distances from the root and to the tips
  kLikelihoodStandardErrors = 2,  // estimated lengths
  kLikelihoodZeroLengthCrude = 3, // standard errors and the crude zero-length test
  kLikelihoodZeroLengthFull = 4,  // standard errors and the full zero-length test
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
