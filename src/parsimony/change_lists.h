// The change lists of tree descriptions: for every character, each branch of the tree on
// which its reconstruction changes state, with the states at both ends.
#pragma once

struct DataSet;
struct Tree;
struct TreeReconstruction;

// Prints the change lists of the reconstructed tree (the tree the reconstruction was made
// on). 0, or 2 when interrupted.
int printChangeLists(Tree *tree, const DataSet *dataSet, const TreeReconstruction &reconstruction);
