// The score lines of a tree description under parsimony: the tree length (or the Goloboff
// fit) and the fit indices of the characters to the tree.
#pragma once

#include <vector>

struct DataSet;

// Prints the tree's length (or Goloboff fit, from the per-character lengths) and its
// consistency, homoplasy, retention and rescaled consistency indices. The minimum and maximum
// possible lengths must be those of the tree's taxa (computeMinMaxLengthsForTree).
void printDescribedTreeScore(const DataSet *dataSet, double length, const std::vector<float> &lengths);
