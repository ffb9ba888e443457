// The table of node ages and branch lengths of a rooted tree whose nodes carry heights (the
// ages estimated by bpp, for one): one row per tip, then per internal node, in one unit.
#pragma once

struct DataSet;
struct Tree;

// Prints the table for the tree (its node heights computed beforehand), lengths and ages
// multiplied by scale.
void printNodeAgeTable(Tree *tree, const DataSet *dataSet, double scale);
