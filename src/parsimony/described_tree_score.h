// The score lines of a tree description under parsimony: the tree length (or the Goloboff
// fit) and the fit indices of the characters to the tree.
#pragma once

struct DataSet;
struct Tree;

// Prints the length (or Goloboff fit) of the tree, which holds every active taxon, and its
// consistency, homoplasy, retention and rescaled consistency indices. 0, or 1 after a
// reported error.
int printDescribedTreeScore(Tree *tree, DataSet *dataSet);
