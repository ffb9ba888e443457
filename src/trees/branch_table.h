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

// The likelihood columns of the table (TreeCriterion::branchTableColumns).
enum LikelihoodBranchColumns : int {
  kLikelihoodLengthsOnly = 0,     // user-defined lengths: no standard errors
  kLikelihoodClockColumns = 1,    // distances from the root and to the tips
  kLikelihoodStandardErrors = 2,  // estimated lengths
  kLikelihoodZeroLengthCrude = 3, // standard errors and the crude zero-length test
  kLikelihoodZeroLengthFull = 4,  // standard errors and the full zero-length test
};

// Prints the table; tree number 0 selects the initial/final kind (initial lengths in the
// node's minChanges slot); criterion 0, 1, 2 or kUserLengthsCriterion; every length is
// multiplied by scale. With sumOnly only the sum line is printed.
void printBranchTable(Tree *tree, const DataSet *dataSet, int32_t treeNumber, bool userLengths, int criterion,
                      double scale, bool sumOnly);
// The heading "Branch lengths and linkages for tree #N" (unless sumOnly) and the table.
void printTreeBranchLengths(Tree *tree, const DataSet *dataSet, int32_t treeNumber, bool userLengths, int criterion,
                            bool sumOnly);
