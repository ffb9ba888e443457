// The change and apomorphy lists of tree descriptions: for every character, each branch of
// the tree on which its reconstruction changes state, and for every branch, each character
// that changes on it, with the states at both ends.
#pragma once

struct DataSet;
struct Tree;
struct TreeReconstruction;

// Prints the change lists of the reconstructed tree (the tree the reconstruction was made
// on). 0, or 2 when interrupted.
int printChangeLists(Tree *tree, const DataSet *dataSet, const TreeReconstruction &reconstruction);
// Prints the apomorphy lists of the reconstructed tree. 0, or 2 when interrupted.
int printApomorphyLists(Tree *tree, const DataSet *dataSet, const TreeReconstruction &reconstruction);
