// Lundberg rooting: the root goes on the branch where a taxon with the current ancestral
// states would join the tree at the least parsimony cost.
#pragma once

struct DataSet;
struct Tree;

// Records that branch as tree->rootBranch (lower, upper); with reportTies, lists the branches
// that tie with it. 0, or 1 after a reported error (data not prepared, records unavailable).
int locateLundbergRoot(Tree *tree, DataSet *dataSet, bool reportTies);
