// The runAstral command: a species tree from the gene trees in memory by Astral. The gene-tree
// file is exposed for the tests.
#pragma once

#include <string>

struct DataSet;
struct Set;

// Writes the selected trees (0-based numbers in the set), in increasing order, as Newick
// topologies with the taxa's safe names, one per line, to the file. 0, or 1 after a reported
// error.
// taxa, when given, receives the taxa the trees written hold between them.
int writeAstralGeneTrees(const DataSet *dataSet, const Set *selection, const std::string &path, Set *taxa = nullptr);
